// The audio output of a render: PCM in fixed-size buffers pushed through our
// own appsrc source into a GStreamer pipeline
//   appsrc "Audio SOURCE" ! audioconvert ! audioresample ! volume ! sink "Audio Render"
// with an automatic audio sink. Whether the machine has an audio device is
// found out once per process (HaveDevice); without one Initialize fails at
// once, and the render plays no audio. A device that cannot be opened makes
// the automatic sink fall back to a fake one; Initialize fails then too.
//
// Threads: the render's audio thread calls GetBuffer and Deliver; the GUI
// thread (or the audio thread on a format change, while it does nothing
// else) creates, runs and releases the object; GetVolume and SetVolume may
// come from the GUI thread at any time.
#pragma once

#include "engine/decode/kdhresult.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

struct _GstElement;

inline constexpr HRESULT VFW_E_NOT_COMMITTED = static_cast<HRESULT>(0x80040211u);
inline constexpr HRESULT VFW_E_TIMEOUT = static_cast<HRESULT>(0x8004022Eu);

class CKDAudioStreamRender
{
public:
    // Makes the element that plays the sound ("Audio Render"); tests put a
    // fakesink or appsink in place of the automatic audio sink. The maker's
    // element is used as it is (no device check).
    using PFN_MAKE_SINK = _GstElement* (*)();
    static void SetSinkMaker(PFN_MAKE_SINK pfn);

    // Whether the automatic audio sink finds a device, found out once per
    // process; the first answer "no" also says so in one line on stderr
    // ("<program>: no audio device; playing without sound").
    static bool HaveDevice();

    // Longest wait of GetBuffer for room in the source's queue.
    static constexpr int kBufferWaitMs = 1000;

    CKDAudioStreamRender();
    ~CKDAudioStreamRender();
    CKDAudioStreamRender(const CKDAudioStreamRender&) = delete;
    CKDAudioStreamRender& operator=(const CKDAudioStreamRender&) = delete;

    // Format and buffer size, before Initialize. 0 is ignored; channels only 1 or 2.
    void SetPacketSize(int n);
    void SetSampleRate(int n);
    void SetBitsPerSample(int n);
    void SetChannels(int n);
    int GetPacketSize() const { return m_nPacketSize; }
    int GetSampleRate() const { return m_nSampleRate; }
    int GetBitsPerSample() const { return m_nBitsPerSample; }
    int GetChannels() const { return m_nChannels; }

    // Builds the pipeline (S_OK at once when built). E_FAIL when GStreamer,
    // an element or an audio device is missing, or the format cannot be played.
    HRESULT Initialize();
    HRESULT Run();
    HRESULT Stop();
    void Uninitialize();
    bool IsRunning() const { return m_bRunning.load(); }

    // A buffer of the packet size to fill. Waits (at most kBufferWaitMs, less
    // when the output stops) while the source holds enough queued sound;
    // VFW_E_TIMEOUT then, VFW_E_NOT_COMMITTED when the output is not running.
    HRESULT GetBuffer(uint32_t dwFlags, void** ppData);
    // Sends the buffer from GetBuffer (its full length; size is not used) and
    // forgets it; nothing happens without one. The times are not used either:
    // buffers play one after another, stamped by their sample count.
    HRESULT Deliver(uint32_t size, int64_t start, int64_t stop);

    // 0..100 on a scale of hundredths of a decibel from -2500 to 0 (0 is
    // -10000, silence); 0 without a pipeline. SetVolume: false for v < 0 or
    // without a pipeline.
    int GetVolume();
    bool SetVolume(int v);
    // The level in hundredths of a decibel that a volume sets.
    static int VolumeToMillibel(int v);
    static int MillibelToVolume(int mb);

    // Bytes of sound pushed so far (tests and diagnostics).
    uint64_t GetDeliveredBytes() const { return m_nDeliveredBytes.load(); }

private:
    void TearDownGraph();
    void ApplyVolumeLocked();

    _GstElement* m_pPipeline = nullptr;
    _GstElement* m_pSource = nullptr;
    _GstElement* m_pVolume = nullptr;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStopping{false};
    int m_nPacketSize = 534;
    int m_nSampleRate = 8000;
    int m_nBitsPerSample = 16;
    int m_nChannels = 1;
    uint64_t m_nMaxQueuedBytes = 0;
    std::vector<uint8_t> m_pending;  // the buffer being filled
    bool m_bHavePending = false;
    uint64_t m_nSamplesPushed = 0;
    std::atomic<uint64_t> m_nDeliveredBytes{0};
    std::mutex m_csVolume;           // the level and the volume element
    int m_nVolumeMb = 0;
};
