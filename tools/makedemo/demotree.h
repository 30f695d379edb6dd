// The demo recorder's tree (makedemo --tree), served by tools/simrecorder in
// `make run`: what each channel recorded on each of the days up to now, the
// pictures it shows, and the recorder's event log of those recordings.
//
// Every channel and day holds the same blocks: regular recordings in the
// morning and the afternoon, each in consecutive parts, and an alarm
// recording around noon. A picture a second, small pictures drawn on a flat
// colour of the channel (with a red border in alarm recordings), so that the
// tree stays small and quick to write while the time bars show the blocks at
// zoom 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demotree {

struct Block {
    int startMinute; // minute of the day of the first part's start
    int parts; // consecutive files
    int partMinutes; // length of each
    bool alarm; // record_nvr_alarm (and an alarm entry in the log)
};
inline constexpr Block kBlocks[] = {
    { 9 * 60, 3, 10, false }, // 09:00 to 09:30
    { 12 * 60, 2, 5, true }, // 12:00 to 12:10
    { 15 * 60, 3, 10, false }, // 15:00 to 15:30
};
inline constexpr int kChannels = 4;
inline constexpr int kDays = 3; // today and the two days before
inline constexpr int kWidth = 176;
inline constexpr int kHeight = 144;
inline constexpr int kPictureMs = 1000; // a picture a second
inline constexpr int kGop = 10; // a key picture every 10 s (MPEG-4, H.264)

struct Rgb {
    uint8_t r, g, b;
};
// The flat colour of each channel's pictures, and the alarm border.
inline constexpr Rgb kChannelColour[kChannels]
    = { { 30, 80, 200 }, { 30, 150, 60 }, { 220, 120, 20 }, { 140, 50, 160 } };
inline constexpr Rgb kAlarmColour = { 230, 20, 20 };

// The event log file, in the tree's folder (tools/simrecorder --log-file).
inline constexpr const char* kLogName = "eventlog.txt";

// Writes the tree into dir for the wall clock nowMs (KDTime: ms since 1970
// without a time zone): the days up to now, only recordings that have
// ended by then, and dir/eventlog.txt. Appends each path written to
// *written; false with the reason in *why.
bool WriteDemoTree(const std::string& dir, int64_t nowMs, std::vector<std::string>* written, std::string* why);

} // namespace demotree
