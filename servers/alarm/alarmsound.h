#pragma once

// The alarm-input sound player: up to 20 WAV files, played one after the
// other, round and round, while their alarm inputs stay raised. One player
// for the whole program, made with the first sound and deleted with the
// last. Nothing in the program raises alarm sounds today; the pollers that
// would are not started.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/event.h"

inline constexpr int ALARM_SOUND_SLOTS = 20;

class CAlarmSound {
public:
    // sink: the GStreamer audio sink element ("autoaudiosink"; tests give "fakesink").
    explicit CAlarmSound(std::string sink = "autoaudiosink");
    ~CAlarmSound();
    CAlarmSound(const CAlarmSound&) = delete;
    CAlarmSound& operator=(const CAlarmSound&) = delete;

    // A 1-based slot for the file, 0 when all 20 are taken or the path is
    // empty or longer than 256 characters.
    int AddSound(const char* path);
    // Stops the slot's sound when it plays, empties the slot and goes on
    // with the next one. Slots outside 1..20 are ignored.
    void RemoveSound(int slot);
    // Plays the next used slot whose file opens, when idle. FALSE when none.
    bool PlayNext();
    bool IsIdle() const { return m_done.IsSet(); }
    int GetSoundCount() const;
    // The slot playing now (1-based), 0 when idle.
    int GetPlayingSlot() const;
    // How many files were started so far (for tests).
    int StartedCount() const { return m_started; }

    // The header check of a WAV file: RIFF/WAVE with a PCM format chunk and
    // a data chunk whose size fits the file.
    static bool CheckWaveFile(const char* path);

private:
    bool Start(int index);
    void StopPipeline();
    void Watch();

    std::string m_sink;
    mutable std::mutex m_lock;
    std::string m_paths[ALARM_SOUND_SLOTS];
    int m_nCount = 0;
    int m_nPlaying = -1;   // index of the slot playing
    int m_nCursor = -1;    // last index started
    void* m_pipeline = nullptr;  // GstElement*
    Event m_done{true, true};    // signalled while no sound plays
    std::thread m_watch;
    std::atomic<bool> m_stopWatch{false};
    std::atomic<int> m_started{0};
};

// The sound of alarm input 0..15 of a server: the path from "TNMaster.CFG"
// beside the program (section "GPIN Sound", key "<name>.<input+1>" or
// "<input+1>" without a name), added to the program's player (made on
// demand). Returns the slot, 0 when the sound cannot be played.
int PlayAlarmSound(int input, const char* serverName);
void StopAlarmSound(int slot);
// The configuration file the sounds are read from (tests point it elsewhere).
void SetAlarmSoundConfig(const std::string& path, const std::string& sink);
// The key PlayAlarmSound reads for an input.
std::string AlarmSoundKey(int input, const char* serverName);
