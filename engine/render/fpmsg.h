// In-band control frames between a player's producer thread and the decode
// thread of its render.
//
// A control frame is a CKDFrame whose FrameInfo is all zero (stream type 0:
// the producer never queues any other frame of stream type 0) and whose
// payload is exactly one FP_MSG record, copied in and out with memcpy.
// The record is typed: the playing source is a real pointer, the media
// information travels as a copy, and the end-of-playing handshake names an
// atomic counter owned by the player (never a variable on the producer's
// stack) together with the serial the render stores into it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>

#include "recording/kdframe.h"
#include "recording/streamtypes.h"
#include "recording/kdmediasrc.h"

constexpr uint32_t FP_MSG_MAGIC = 0xF3000000u;

enum : uint32_t {
    FP_MSG_RESTART_RENDER_GOP = 0,   // nParam: direction now in effect (1 forward, 0 backward);
                                     // nParam2: the player's serial of the seek taken
    FP_MSG_SET_PLAYING_KDFILE = 1,   // pSource: the source now being read, null after the last;
                                     // nParam: its index in the player's file list, -1 when none;
                                     // nParam2: 0, or why the source cannot be played (FILE_PROBLEM_*);
                                     // fccVideo: the handler of its video (FILE_PROBLEM_UNKNOWN_VIDEO);
                                     // bKeepView: with a reason, the view keeps what it shows and
                                     // only the owner hears of the file (for its row)
    FP_MSG_SET_DECODING_FORMAT = 2,  // nParam: stream type; nParam2: (height << 16) | width, 0 = no size
    FP_MSG_SET_MEDIA_INFO = 3,       // mediaInfo: copy of the source's media information
    FP_MSG_END_OF_PLAYING = 4,       // pEndOfPlaying / nEndSerial: store the serial to confirm
};

// Why a file of the play list cannot be played.
enum : uint32_t {
    FILE_PROBLEM_NONE = 0,
    FILE_PROBLEM_CANNOT_READ = 1,      // missing, not a plain file, or a read error
    FILE_PROBLEM_NOT_A_RECORDING = 2,  // no recording of a kind the player reads
    FILE_PROBLEM_DAMAGED = 3,          // a recording that gives no pictures
    FILE_PROBLEM_UNKNOWN_VIDEO = 4,    // a file whose video is of no stream type the player knows
                                       // (an ordinary H.264 or XVID AVI)
    FILE_PROBLEM_NO_ANSWER = 5,        // the recorder that holds it did not answer its open or a
                                       // read (it stopped answering before or while the file played)
};

// The words the user reads for a problem ("" for none); fccVideo, the
// handler FourCC of the video of FILE_PROBLEM_UNKNOWN_VIDEO, is named in
// them when it is printable, strRecorder, the name of the recorder of
// FILE_PROBLEM_NO_ANSWER ("NVR-SIM [127.0.0.1] does not answer"), when it is
// known ("the recorder does not answer" otherwise).
std::string FileProblemText(uint32_t nProblem, uint32_t fccVideo = 0, const std::string& strRecorder = std::string());
// What the view shows for a file that cannot be played: its name (without
// the folder) and why.
std::string FileProblemMessage(const std::string& strPath, uint32_t nProblem, uint32_t fccVideo = 0,
                               const std::string& strRecorder = std::string());

struct FP_MSG {
    uint32_t dwMagic = FP_MSG_MAGIC;
    uint32_t nType = 0;
    int32_t nParam = 0;
    uint32_t nParam2 = 0;
    uint32_t fccVideo = 0;
    bool bKeepView = false;
    CKDMediaSrc* pSource = nullptr;
    MediaInfo mediaInfo{};
    std::atomic<uint32_t>* pEndOfPlaying = nullptr;
    uint32_t nEndSerial = 0;

    // A new control frame carrying this record; null when memory is short.
    CKDFrame* MakeFrame() const;

    // True when pFrame is a control frame (FrameInfo stream type 0, payload
    // after the media-data offset exactly sizeof(FP_MSG) and starting with the
    // magic); the record is copied to *pOut. Unknown types still answer true:
    // the caller ignores them. False for every other frame, including a
    // 16-byte payload without the magic.
    static bool Parse(CKDFrame* pFrame, FP_MSG* pOut);

    // Helpers for the decode thread.
    static bool IsControlFrame(CKDFrame* pFrame) { return Parse(pFrame, nullptr); }
    // FP_MSG_END_OF_PLAYING: tells the producer that the render reached the end.
    static void ConfirmEndOfPlaying(const FP_MSG& msg);
};

static_assert(std::is_trivially_copyable_v<FP_MSG>, "FP_MSG travels by memcpy");

// Convenience for the producer: a control frame of the given type.
CKDFrame* MakeControlFrame(uint32_t nType, int32_t nParam, uint32_t nParam2);
