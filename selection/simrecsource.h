// A stand-in recording source with fixed, generated answers: recording
// intervals per day and days with recordings, by a pattern of the day's
// date and the channel. It keeps an identity of three texts and a number.
// The dialogs use the server classes instead; tests take its day patterns.
#pragma once

#include <functional>
#include <string>

#include "platform/core/systime.h"
#include "recording/kdtime.h"

class CSimulatedRecordingSource {
public:
    // One interval at a time (the range lives only for the call), kind 1
    // regular or 2 alarm, and the request's user value.
    using IntervalCallback = std::function<void(const CKDTimeRange& range, int kind, void* user)>;
    using DateCallback = std::function<void(const SYSTEMTIME& date, void* user)>;

    struct IntervalRequest {
        SYSTEMTIME start{};
        SYSTEMTIME end{};
        int channel = 0;
        void* user = nullptr;
        IntervalCallback callback;
    };
    struct DateRequest {
        SYSTEMTIME date{};
        int channel = 0;
        void* user = nullptr;
        DateCallback callback;
    };

    CSimulatedRecordingSource() = default;
    virtual ~CSimulatedRecordingSource() = default;

    void SetIdentity(const std::string& text1, int number, const std::string& text2, const std::string& text3);
    // The texts come back as text1, number, text3, text2.
    void GetIdentity(std::string* text1, int* number, std::string* text3, std::string* text2) const;
    bool MatchesIdentity(const std::string& text1, int number, const std::string& text2,
                         const std::string& text3) const;
    bool IsValid() const { return !m_strId1.empty(); }
    bool IsReady() const { return true; }
    bool IsLoggedIn() const { return true; }

    // The intervals of every day from the start's day while the end lies
    // after it; TRUE.
    bool QueryRecordingIntervals(const IntervalRequest& request);
    // Six fixed days of January 2009 by the channel, then the day before
    // the request's date; TRUE.
    bool QueryRecordingDates(const DateRequest& request);

private:
    std::string m_strId1;
    int m_nId = 0;
    std::string m_strId2;
    std::string m_strId3;
    int m_nChannel = 0;
    void* m_pUser = nullptr;
    IntervalCallback m_fnIntervals;
    DateCallback m_fnDates;
};
