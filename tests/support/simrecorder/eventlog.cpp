// nvrlog_xml.cgi of the simulated recorder: the entries of the asked window
// (start_time and stop_time "YYYY-MM-DD-hh:mm:ss", both included), of the
// asked type and camera when given, latest first, one tag a line.
#include "tests/support/simrecorder/simrecorder.h"

#include <algorithm>

namespace simrecorder {

namespace {

// "YYYY-MM-DD-hh:mm:ss" as the log writes it ("YYYY-MM-DD hh:mm:ss").
std::string LogTime(std::string text)
{
    // The field order is kept; only the separator changes. The fixed widths let the plain string
    // comparisons below follow time order, and text of 10 characters or fewer passes unchanged.
    if (text.size() > 10 && text[10] == '-') text[10] = ' ';
    return text;
}

} // namespace

// An empty parameter turns its filter off. A cutAfterEntries of zero or more stops after that many
// entries, and a negative value sends everything.
std::string EventLogBody(const Config& config, const simhttp::Request& req, int cutAfterEntries)
{
    const std::string from = LogTime(req.Param("start_time"));
    const std::string to = LogTime(req.Param("stop_time"));
    const std::string type = req.Param("type");
    const std::string camera = req.Param("camera");
    std::vector<const LogEntry*> hits;
    for (const LogEntry& e : config.eventLog) {
        if ((!from.empty() && e.dateTime < from) || (!to.empty() && e.dateTime > to)) continue;
        // Type and camera are compared as decimal text, so "07" does not match 7.
        if (!type.empty() && std::to_string(e.type) != type) continue;
        if (!camera.empty() && std::to_string(e.camera) != camera) continue;
        hits.push_back(&e);
    }
    // A stable sort keeps the configured order among entries with equal times.
    std::stable_sort(
        hits.begin(), hits.end(), [](const LogEntry* a, const LogEntry* b) { return a->dateTime > b->dateTime; });
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<log>\r\n";
    out += "<max_seq_num>" + std::to_string(config.logMaxSeqNum) + "</max_seq_num>\r\n";
    out += "<num>" + std::to_string(hits.size()) + "</num>\r\n";
    int n = 0;
    // Numbers count down from logMaxSeqNum: with 3 hits and a maximum of 50, the entries get 50,
    // 49 and 48.
    uint32_t seq = config.logMaxSeqNum;
    for (const LogEntry* e : hits) {
        // A cut reply still reports the full count in <num> and has no closing </log>.
        if (cutAfterEntries >= 0 && n == cutAfterEntries) return out;
        out += "<info>\r\n";
        out += "<seq_num>" + std::to_string(seq--) + "</seq_num>\r\n";
        out += "<level>" + std::to_string(e->level) + "</level>\r\n";
        out += "<date_time>" + e->dateTime + "</date_time>\r\n";
        out += "<type>" + std::to_string(e->type) + "</type>\r\n";
        out += "<camera>" + std::to_string(e->camera) + "</camera>\r\n";
        out += "<event_ID>" + std::to_string(e->eventId) + "</event_ID>\r\n";
        out += "<msg>" + e->msg + "</msg>\r\n";
        out += "</info>\r\n";
        ++n;
    }
    // Even a cut at or beyond the number of hits leaves out the closing tag.
    if (cutAfterEntries >= 0) return out;
    out += "</log>\r\n";
    return out;
}

} // namespace simrecorder
