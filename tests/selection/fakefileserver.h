// A server whose playback-file query hands over local files of the names
// set per channel (the names carry the times; nothing is read) and whose
// date query answers the dates set per channel; it counts the queries and
// can be made to fail.
#pragma once

#include <QDate>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "servers/videoserver.h"

class FakeFileServer : public CGenericVideoServer {
public:
    explicit FakeFileServer(int channels = 4)
    {
        SetChannelCount(channels);
        SetAddress("fake", "127.0.0.9", 80, "admin", "");
    }
    ~FakeFileServer() override { StopThreads(); }

    // "/record_nvr/channel1/2009-05-01/2009-05-01_10-00-00_10-10-00.kd3" and
    // the like, per channel from 0.
    std::map<int, std::vector<std::string>> files;
    std::map<int, std::vector<QDate>> dates;
    std::atomic<bool> failFiles{false};
    std::atomic<bool> failDates{false};
    // A failure above reads as a recorder that did not answer.
    std::atomic<bool> unanswered{false};
    std::atomic<int> fileQueries{0};
    std::mutex lock;
    std::vector<std::pair<QDate, QDate>> dateRanges;  // asked, in order

    bool QueryAccessRights(bool*) override { return true; }
    bool QueryPlaybackFiles(IPlaybackTarget* target, int ch, const SYSTEMTIME*, const SYSTEMTIME*, int) override
    {
        ++fileQueries;
        if (failFiles) {
            SetLastQueryError("the recorder's recording folders could not be listed", unanswered);
            return false;
        }
        SetLastQueryError("");
        for (const std::string& name : files[ch]) {
            FoundFile f;
            f.access = "local";
            f.path = name;
            target->AddRecordingFile(f);
        }
        return true;
    }
    bool QueryRecordingDates(int ch, std::vector<SYSTEMTIME>* out, const SYSTEMTIME* start, const SYSTEMTIME* end,
                             int) override
    {
        {
            std::lock_guard<std::mutex> g(lock);
            dateRanges.emplace_back(QDate(start->wYear, start->wMonth, start->wDay),
                                    QDate(end->wYear, end->wMonth, end->wDay));
        }
        if (failDates) {
            SetLastQueryError("the recorder's recording folders could not be listed", unanswered);
            return false;
        }
        SetLastQueryError("");
        for (const QDate& d : dates[ch])
            out->push_back(SYSTEMTIME{uint16_t(d.year()), uint16_t(d.month()), 0, uint16_t(d.day()), 0, 0, 0, 0});
        return true;
    }
};
