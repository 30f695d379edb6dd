// searchdlg: the recording search dialog on a settings store, as "Play by
// time" opens it; prints what it leaves after OK. See --help.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/settings/settings.h"
#include "selection/savedservers.h"
#include "selection/selectiondlg.h"
#include "servers/videoserver.h"
#include "tools/usageerror.h"

namespace {

// Exit codes: a dialog closed without OK gives 1, and a bad argument gives 2.
enum Exit {
    EXIT_OK = 0,
    EXIT_CANCELLED = 1, // Cancel, Escape or a closed window
    EXIT_USAGE = 2,
};

const char kUsage[] = "usage: searchdlg [--store DIR]\n";

const char kHelp[] = "Opens the \"Search Recordings by Time\" dialog over the saved server list of a settings\n"
                     "store, logging in to every server as the program does. The dialog saves what it always\n"
                     "saves (the selected cameras, the last tab, the event page's values, an edited server list).\n"
                     "\n"
                     "  --store DIR          the settings store's folder (as NORVALE_SETTINGS_DIR; default:\n"
                     "                       the user's store)\n"
                     "  --help               this text\n"
                     "\n"
                     "After OK it prints:\n"
                     "  from <YYYY-MM-DD hh:mm:ss>\n"
                     "  to <YYYY-MM-DD hh:mm:ss>\n"
                     "  type <0 both kinds | 1 regular | 2 alarm>\n"
                     "  divide <0|1>\n"
                     "  quad <0|1>\n"
                     "  tab <0 text | 1 graphical | 2 event>\n"
                     "then one line per selected camera: '<host>:<port> <channel>' (the server's address and\n"
                     "port, the channel from 0).\n"
                     "\n"
                     "Exit codes: 0 OK, 1 the dialog was cancelled (nothing printed), 2 usage.\n";

// Hands the program name and usage text to UsageError and returns its code.
int Usage(const std::string& why) { return UsageError("searchdlg", kUsage, why); }

// Prints to the second; the milliseconds are left out.
void PrintTime(const char* name, const SYSTEMTIME& st)
{
    std::printf(
        "%s %04u-%02u-%02u %02u:%02u:%02u\n", name, st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

} // namespace

int main(int argc, char** argv)
{
    std::string store;
    // Only --help and --store are known; a lone "-" is reported as an unexpected argument, since
    // the option check needs more than one character.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return EXIT_OK;
        }
        if (a == "--store") {
            if (i + 1 >= argc) return Usage("--store needs a folder");
            store = argv[++i];
            // An empty folder is refused, since an empty store would fall back to the user's
            // store.
            if (store.empty()) return Usage("--store needs a folder");
            continue;
        }
        return Usage(a.size() > 1 && a[0] == '-' ? "unknown option " + a : "unexpected argument " + a);
    }
    // The store variable and ResetStores come before the profile is chosen and QApplication is
    // built.
    if (!store.empty()) {
        ::setenv("NORVALE_SETTINGS_DIR", store.c_str(), 1);
        Settings::ResetStores();
    }
    // The program's own profile: the list the program reads.
    AppProfile::SelectProgramProfile();
    QApplication app(argc, argv);

    OwnedServerArray l;
    LoadAddedVideoServerInfo(&l.servers);
    // A default-constructed SELECTIONINFO gives the dialog its initial values.
    SELECTIONINFO info;
    {
        CSelectionDlg dlg(nullptr, &l.servers);
        dlg.m_selInfo = info;
        // Any result other than IDOK exits with 1 and prints nothing.
        if (dlg.DoModal() != IDOK) return EXIT_CANCELLED;
        info = dlg.m_selInfo;
        PrintTime("from", info.m_stStart);
        PrintTime("to", info.m_stEnd);
        std::printf("type %d\ndivide %d\nquad %d\ntab %d\n", info.m_nRecordingType, info.m_bDividePlay,
            info.m_bQuadSearch, info.m_nSelTab);
        // Printed inside the block while the dialog, which holds the selected cameras, still
        // exists; a camera whose server is not found by IP prints port 0.
        for (const CSelectedCamera* c : dlg.m_arrSelectedCameras) {
            const CVideoServer* s = FindServerByIP(l.servers, c->m_strServerIP);
            std::printf("%s:%d %d\n", c->m_strServerIP.c_str(), s != nullptr ? s->GetPort() : 0, c->m_nCameraIndex);
        }
    }
    std::fflush(stdout);
    return EXIT_OK;
}
