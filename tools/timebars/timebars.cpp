// timebars: the time-selection dialog of the graphical search for some
// channels of a saved server on one day, through the same queries the
// search makes; a picture of it and the intervals its lanes draw. See --help.
#include <QApplication>
#include <QPixmap>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/settings/settings.h"
#include "selection/monthcalendar.h"
#include "selection/queryrunner.h"
#include "selection/savedservers.h"
#include "selection/timebarmsgs.h"
#include "selection/timeselectiondlg.h"
#include "servers/videoserver.h"
#include "tools/usageerror.h"

namespace {

// Logs in to one saved server and draws the graphical search's time-selection dialog for the
// chosen channels and day, then reports what it drew. main parses and checks every argument before
// anything else runs. It then sets the environment, creates the Qt application and looks up the
// server by id. The login's outcome and the channel count are checked before the dialog exists.
// The dialog is filled in the same order as the graphical tab: channels, the calendar grid's
// recording dates, the base day, then the whole-day selection. Only after every bar knows its day
// is the picture saved and the lanes' intervals printed.
enum Exit {
    EXIT_OK = 0,
    EXIT_FAILED = 1,  // the server could not be reached or asked, or the picture not written
    EXIT_USAGE = 2,
};

const char kUsage[] =
    "usage: timebars [--store DIR] --server ID --channels N[,N...] --day YYYY-MM-DD --grab OUT.png\n";

const char kHelp[] =
    "\n"
    "Opens the time-selection dialog of the graphical search for channels of a saved server\n"
    "on one day: logs in as the search dialog does, asks the recording dates of the month's\n"
    "calendar grid and each channel's files of the day as the bars do, writes a picture of\n"
    "the dialog and prints one line per interval a lane draws:\n"
    "    <channel> <regular|alarm> <hh:mm:ss>-<hh:mm:ss>\n"
    "(channels from 1, in the order given; regular lanes first; an end past midnight shows\n"
    "as 24:mm:ss).\n"
    "\n"
    "  --store DIR          the settings store's folder (as NORVALE_SETTINGS_DIR; default: the\n"
    "                       user's store), whose saved server list names the server\n"
    "  --server ID          the saved server's id (serverlist list shows them)\n"
    "  --channels N,...     channels from 1, at most 32, comma-separated\n"
    "  --day YYYY-MM-DD     the day the bars show (1900-12-01 to 2200-01-31)\n"
    "  --grab OUT.png       where the picture of the dialog goes\n"
    "  --help               this text\n"
    "\n"
    "Exit codes: 0 success, 1 the server is not in the list, is not identified yet (kind 0),\n"
    "cannot be reached or refuses the login, a query failed, or the picture could not be\n"
    "written (the reason on stderr), 2 usage.\n";

// main returns whatever UsageError gives back, so every usage failure leaves through this one path
// with the tool's name and the short usage line.
int Usage(const std::string& why) { return UsageError("timebars", kUsage, why); }

// Every failure after the arguments are accepted ends here: one line on stderr, then exit code 1.
int Fail(const std::string& why)
{
    std::fprintf(stderr, "timebars: %s\n", why.c_str());
    return EXIT_FAILED;
}

// Only plain digits pass, so signs, spaces and an empty piece are refused. At most 9 digits keeps
// atoi within int: 999999999 is below 2^31. Leading zeros are allowed: "007" gives 7.
bool ParseNumber(const std::string& s, int lo, int hi, int* out)
{
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int v = std::atoi(s.c_str());
    if (v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// The hours are not wrapped at 24, so an end past midnight prints as the help describes: 86460
// becomes "24:01:00" and 3725 becomes "01:02:05".
std::string Hms(unsigned t)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", t / 3600, t / 60 % 60, t % 60);
    return buf;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string store, grab, dayText, channelText;
    int serverId = -1;
    bool haveServer = false;
    // --help returns at once wherever it stands, unless an earlier argument has already failed.
    // When a value option is given twice, the last one wins.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return EXIT_OK;
        }
        if (a == "--store" || a == "--server" || a == "--channels" || a == "--day" || a == "--grab") {
            if (i + 1 >= argc)
                return Usage(a + " needs a value");
            // The value is taken as it stands, even when it begins with '-'.
            const std::string v = argv[++i];
            if (a == "--store")
                store = v;
            else if (a == "--grab")
                grab = v;
            else if (a == "--day")
                dayText = v;
            else if (a == "--channels")
                channelText = v;
            else if (!ParseNumber(v, 0, 65535, &serverId))
                return Usage("--server needs a server id, a number 0 to 65535");
            else
                haveServer = true;
            continue;
        }
        // A lone "-" is reported as an unexpected argument, not an unknown option.
        return Usage(a.size() > 1 && a[0] == '-' ? "unknown option " + a : "unexpected argument " + a);
    }
    if (!haveServer || channelText.empty() || dayText.empty() || grab.empty())
        return Usage("--server, --channels, --day and --grab are needed");
    std::vector<int> channels;
    // The loop runs while pos <= size, so a trailing or doubled comma yields an empty piece that
    // ParseNumber refuses. For "1,5": the first pass takes "1" and sets pos to 2, the second takes
    // "5" and sets pos to 4, which ends the loop. Repeated channels are accepted.
    for (size_t pos = 0; pos <= channelText.size();) {
        const size_t comma = std::min(channelText.find(',', pos), channelText.size());
        int ch = 0;
        if (!ParseNumber(channelText.substr(pos, comma - pos), 1, 64, &ch))
            return Usage("--channels needs channel numbers 1 to 64, separated by commas");
        channels.push_back(ch);
        pos = comma + 1;
    }
    // The count is checked only after every number has been parsed, so a bad number is reported
    // ahead of too many channels.
    if (channels.size() > 32)
        return Usage("--channels takes at most 32 channels");
    // The format must match exactly, and an impossible date such as 2023-02-30 gives an invalid
    // QDate.
    const QDate day = QDate::fromString(QString::fromStdString(dayText), QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid() || day < QDate(1900, 12, 1) || day > QDate(2200, 1, 31))
        return Usage("--day needs a date YYYY-MM-DD from 1900-12-01 to 2200-01-31");

    // The variable is set, and the stores reset, before the server list is read below.
    if (!store.empty()) {
        ::setenv("NORVALE_SETTINGS_DIR", store.c_str(), 1);
        Settings::ResetStores();
    }
    // The dialog is drawn for its picture; no screen is needed.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The program's own profile: the list the program reads.
    AppProfile::SelectProgramProfile();
    // Qt picks its platform plugin when QApplication is built, so the offscreen default has to be
    // in place before this line.
    QApplication app(argc, argv);

    OwnedServerArray l;
    // The first saved server whose id matches is used.
    LoadAddedVideoServerInfo(&l.servers);
    auto it = std::find_if(l.servers.begin(), l.servers.end(),
                           [&](const CVideoServer* s) { return s->GetServerId() == serverId; });
    if (it == l.servers.end())
        return Fail("no saved server has the id " + std::to_string(serverId));
    CVideoServer* server = *it;
    const std::string address = server->GetIPAddress() + ":" + std::to_string(server->GetPort());

    // A server of kind 0 is a placeholder until a verification has found
    // what it is: the bars would ask it nothing.
    if (server->GetServerType() == SERVER_KIND_UNKNOWN)
        return Fail(address + ": server " + std::to_string(serverId) +
                    " is not identified yet (kind 0); 'serverlist verify' identifies it");
    // A false return is reported as a cancelled login; the login's other outcomes are read from
    // the authorisation state below.
    if (!RefreshVideoServer(server, nullptr))
        return Fail(address + ": the login was cancelled");
    if (server->GetAuthoState() == AUTHO_REFUSED)
        return Fail(address + ": login refused for user " + server->GetUserName());
    if (server->GetAuthoState() != AUTHO_ACCEPTED) {
        const std::string why = server->GetLastQueryError();
        return Fail(address + ": the server does not answer" + (why.empty() ? "" : ": " + why));
    }
    // Channels are counted from 1 here but passed to the server from 0 (channels[k] - 1).
    for (int ch : channels)
        if (ch > server->GetChannelCount())
            return Fail(address + ": the server has " + std::to_string(server->GetChannelCount()) +
                        " channels; there is no channel " + std::to_string(ch));

    // The dialog's parent is host, so Qt deletes it with host. host takes the dialog's size and is
    // shown so that the dialog can be grabbed.
    QWidget host;
    auto* dlg = new CSelTimeDlg(&host);
    dlg->Create();
    host.resize(dlg->size());
    host.show();
    // Bar k is given the k-th channel as named, so bar indices below map back through channels[k].
    // Each name is cut to 8 characters.
    for (size_t k = 0; k < channels.size(); ++k)
        dlg->SetItem(int(k), CutToCharacters(server->GetChannelName(channels[k] - 1), 8), server,
                     unsigned(channels[k] - 1), nullptr);
    // As the graphical tab: the recording dates of the calendar's grid, then
    // the day on every bar with the whole day selected.
    const QDate first = CalGridFirstDay(QDate(day.year(), day.month(), 1), 1);
    // The query covers 42 days, from the grid's first day to 41 days later.
    dlg->QueryRecordingDates(first, first.addDays(41));
    dlg->SetBaseTime(day.year(), day.month(), day.day());
    // The selection runs from 00:00:00 to 23:59:59 of the day.
    dlg->SetSelTime(DateToSystemTime(day), DateToSystemTime(day, 23, 59, 59));
    CSelTimeListCtrl* list = dlg->GetList();
    // Any bar that could not get its day's files stops the run before a picture is written, and
    // the server's last query error is reported.
    for (int k = 0; k < list->GetBarCount(); ++k)
        if (!list->GetBar(k)->IsDayKnown())
            return Fail(address + ": the files of channel " + std::to_string(channels[size_t(k)]) +
                        " could not be had: " + server->GetLastQueryError());
    // Queued events are handled first, so the grab sees the dialog as it stands after the queries.
    QCoreApplication::processEvents();
    if (!dlg->grab().save(QString::fromStdString(grab), "PNG"))
        return Fail(grab + ": the picture could not be written");

    // For each bar, the regular lane is printed before the alarm lane, and a lane that is null is
    // skipped.
    for (int k = 0; k < list->GetBarCount(); ++k) {
        const CSelTimeBar* bar = list->GetBar(k);
        const std::pair<const char*, const CSelTimeRanges*> lanes[] = {{"regular", bar->GetRegularTimes()},
                                                                     {"alarm", bar->GetAlarmTimes()}};
        for (const auto& [kind, lane] : lanes) {
            if (lane == nullptr)
                continue;
            std::vector<std::pair<unsigned, unsigned>> spans;
            for (const auto& r : *lane)
                spans.emplace_back(r->GetStart(), r->GetEnd());
            // Intervals are sorted by start, then by end, so the output does not depend on the
            // lane's own order.
            std::sort(spans.begin(), spans.end());
            for (const auto& [s, e] : spans)
                std::printf("%d %s %s-%s\n", channels[size_t(k)], kind, Hms(s).c_str(), Hms(e).c_str());
        }
    }
    return EXIT_OK;
}
