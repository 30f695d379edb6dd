// The AVI writer of recordings and exports: every shown picture as a JPEG
// frame of a Motion-JPEG stream ("00dc"), the audio as 16-bit PCM ("01wb"),
// paced in real time by the frames' time stamps. Gaps are filled with empty
// (repeated) frames, long jumps with progressively darker copies of the last
// picture and silence; every picture carries its time stamp and the title,
// and optionally the watermark. A part stops at a size limit so that the
// caller can go on in a new file.
//
// File layout: RIFF "AVI " with hdrl (avih, the video strl, the audio strl
// when asked for), an INFO list naming the writer, JUNK up to offset 2048,
// the movi list at 2048 and idx1. Sizes unknown while writing hold
// placeholders that Close patches.
//
// A picture's JPEG (copy bottom-up, stamp, encode, watermark) depends on the
// picture alone: PreparePicture makes it on any thread, several at once, and
// AddPreparedFrame writes it in its place (pacing, repeats, the chunk). The
// adds and Close are serialised by the writer's own lock.
#pragma once

#include "engine/decode/kdhresult.h"
#include "recording/kdtime.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

inline constexpr HRESULT TYPE_E_SIZETOOBIG = static_cast<HRESULT>(0x800288C5u);
// Win32 error numbers the writer reports as results.
inline constexpr HRESULT AVI_ERROR_DISK_FULL = 112;             // a write failed
inline constexpr HRESULT AVI_ERROR_FORMAT_CHANGED = 1110;       // size or audio format changed

class CAviFile {
public:
    static constexpr int kDefaultSizeLimit = 0x40000000; // 1 GiB of movi data
    static constexpr int kHeaderLength = 212;
    static constexpr int kHeaderLengthWithAudio = 314;
    static constexpr int kMoviListOffset = 2048;
    static constexpr int kVideoQuality = 80;
    static constexpr int kRepeatQuality = 50;
    static constexpr int kMaxSilenceChunk = 176400;

    // Creates the file exclusively (an existing file is never overwritten:
    // the writer then stays closed and every add returns E_FAIL) with mode
    // 0644 less the umask, and writes the header. frameRate 0 measures the
    // rate from the time stamps at close; gapLimit in frames, 0 = 5 seconds.
    CAviFile(const std::string& path, bool bAudio, int width, int height, int frameRate, int gapLimit,
             bool bWatermark, int sizeLimit = kDefaultSizeLimit);
    // The same on an open descriptor (the writer owns and closes it).
    CAviFile(int fd, bool bAudio, int width, int height, int frameRate, int gapLimit, bool bWatermark,
             int sizeLimit = kDefaultSizeLimit);
    ~CAviFile();
    CAviFile(const CAviFile&) = delete;
    CAviFile& operator=(const CAviFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // Whether pictures get the time stamp and title drawn in [true].
    void SetTimeStamp(bool bStamp) { m_bStamp = bStamp; }
    // errno of the failed create or write (0 when none).
    int GetLastErrno() const { return m_nErrno; }

    // A picture made ready for the file apart from it: the bottom-up copy
    // with the stamp drawn in (kept for the repeats of a jump) and its JPEG.
    // The buffers are reused from one picture to the next.
    struct Picture {
        enum class State { None, NoPicture, BadSize, NoMemory, EncodeFailed, Ready };
        State state = State::None;
        int width = 0;
        int height = 0;
        KDTime t = 0;
        bool bWatermark = false;
        int length = 0;             // bytes of JPEG
        std::vector<uint8_t> kept;  // bottom-up, rows padded to 4 bytes, stamped
        std::vector<uint8_t> jpeg;  // the encoder's bound plus the watermark's tail
    };
    // Makes the picture's JPEG exactly as AddVideoFrame would (any thread;
    // no state of a writer is used). width and height are the picture's own.
    static void PreparePicture(const uint8_t* picture, int length, KDTime t, const std::string& title, int width,
                               int height, bool bStamp, bool bWatermark, Picture& out);

    // picture: 24-bit BGR, top row first, rows of width x 3 bytes.
    // S_OK, TYPE_E_SIZETOOBIG (written, but this part is full), 112 (a write
    // failed; nothing of the chunk remains), 1110, E_OUTOFMEMORY or E_FAIL.
    HRESULT AddVideoFrame(const uint8_t* picture, int length, KDTime t, const std::string& title, int width,
                          int height);
    // The same for a prepared picture, with the same results and the same
    // bytes in the file; its kept copy is taken over (picture.kept gets the
    // writer's old buffer back). E_FAIL when it was prepared for another
    // watermark setting.
    HRESULT AddPreparedFrame(Picture& picture);
    // 16-bit PCM (or the format given); the same results.
    HRESULT AddAudioFrame(const uint8_t* data, int length, KDTime t, int channels, int sampleRate, int bits);

    int64_t GetVideoDuration() const;
    int64_t GetAudioDuration() const;
    int GetVideoChunks() const { return m_nVideoChunks; }
    int GetAudioChunks() const { return m_nAudioChunks; }

    // Writes the index and patches the header: 0 when everything was
    // written, else E_FAIL (the file is closed in either case; when the
    // index cannot be written the header still gets the true sizes).
    HRESULT Close();

private:
    struct IndexEntry {
        uint32_t id, flags, offset, size;
    };

    void Init(bool bAudio, int width, int height, int frameRate, int gapLimit, bool bWatermark, int sizeLimit);
    bool Open();
    void BuildHeader(std::vector<uint8_t>& h, bool bFinal) const;
    bool WriteBytes(const void* data, size_t size);
    HRESULT WriteChunk(uint32_t id, const uint8_t* data, int length, bool bKey);
    int WriteEmptyChunks(int count);
    int WriteSilence(int64_t ms);
    void SyncStreams();
    void RepeatLastFrame(int frames);
    int EmptyRun() const;
    // Under m_lock: the size of the stream's pictures (the first picture's;
    // 0 takes the stream's) and its bounds: S_OK, 1110 or E_FAIL.
    HRESULT AcceptVideoFormat(int width, int height);
    // Under m_lock: pacing up to the picture's time, then the picture.
    HRESULT WritePrepared(Picture& picture);

    int m_fd = -1;
    int m_nErrno = 0;
    bool m_bAudio = true;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nFrameRate = 30;
    int m_nGapLimit = 0;
    uint16_t m_nBits = 16;
    uint16_t m_nChannels = 1;
    int m_nSampleRate = 8000;
    int m_nSizeLimit = kDefaultSizeLimit;
    int64_t m_llFilePos = 0;
    int64_t m_llMoviSize = 0;
    bool m_bWatermark = false;
    bool m_bStamp = true;
    uint32_t m_nMaxChunk = 0;
    std::vector<IndexEntry> m_index;
    bool m_bNoIndex = false;
    int m_nVideoChunks = 0;
    int m_nAudioChunks = 0;
    int64_t m_llAudioSamples = 0;
    KDTime m_llFirstTime = 0;
    bool m_bFirstTimeSet = false;
    KDTime m_llLastTime = 0;
    KDTime m_llPrevVideoTime = 0;
    bool m_bPrevVideoSet = false;
    KDTime m_llRefTime = 0;
    bool m_bRefSet = false;
    int m_nRefChunks = 0;
    KDTime m_llLastAudioTime = 0;
    bool m_bLastAudioSet = false;
    std::vector<uint8_t> m_kept;   // the last picture, bottom-up, stamped
    std::vector<uint8_t> m_jpeg;   // the repeats of a jump
    Picture m_picture;             // AddVideoFrame's
    std::mutex m_lock;
};
