// The render's audio side: the audio thread, which decodes audio frames to
// PCM, hands them to a running recording and cuts them into the fixed-size
// buffers of the audio output, rebuilding the output when the PCM format
// changes; and the glue the GUI thread calls (output, thread, volume, queue).
#include "engine/decode/kdaudiodecoder.h"
#include "engine/render/kdvideorender.h"
#include "platform/core/trace.h"

#include <cstring>

namespace {

constexpr uint32_t kMaxAudioFrameBytes = 0x100000;  // 1 MiB
constexpr int kDecodeBufferBytes = 0x80000;         // 512 KiB
constexpr int64_t kBufferStart = 0;
constexpr int64_t kBufferStop = 333667;             // one frame of 33.3667 ms, 100-ns units
constexpr uint32_t kAudioFrameWaitMs = 1000;        // one wait for the next audio frame

// Silence of a PCM format: 8-bit samples are unsigned.
uint8_t SilenceByte(int bits)
{
    return bits == 8 ? 0x80 : 0x00;
}

}  // namespace

// What only the audio thread touches.
class CKDVideoRender::AudioThreadState
{
public:
    std::unique_ptr<CKDAudioDecoder> pDecoder;
    uint32_t nDecoderType = 0;
    int nDecRate = 0, nDecBits = 0, nDecChannels = 0;
    std::vector<uint8_t> decodeBuffer;  // allocated at the first decode
    uint8_t* pOutBuffer = nullptr;      // the output buffer being filled
    uint32_t nFill = 0;
};

void AudioFrameRenderingProc(CKDVideoRender* pRender)
{
    pRender->AudioMain();
}

void CKDVideoRender::AudioMain()
{
    AudioThreadState st;
    while (!m_bStopAudio.load()) {
        if (m_hRunEvent.Wait(100) != WAIT_OBJECT_0)
            continue;  // paused with the decode thread
        AudioStep(st);
    }
    // A partly filled buffer goes out as silence over its whole size.
    if (st.pOutBuffer && m_pAudioRender) {
        std::memset(st.pOutBuffer, SilenceByte(m_nBitsPerSample), m_dwPacketSize);
        m_pAudioRender->Deliver(m_dwPacketSize, kBufferStart, kBufferStop);
    }
    st.pOutBuffer = nullptr;
}

bool CKDVideoRender::AudioStep(AudioThreadState& st)
{
    // Sleeps until a frame comes: StopAudioRender disables the queue, which
    // ends this wait at once, so no short time-out is needed (a view without
    // sound must not wake every few milliseconds).
    std::unique_ptr<CKDFrame> frame(m_audioQueue.Get(kAudioFrameWaitMs));
    if (!frame)
        return false;
    const bool bRecording = m_bRecording.load();
    const bool bPlay = m_bAudioOn.load() && m_pAudioRender;
    // A recording takes the audio also while nothing is heard.
    if (!bPlay && !bRecording)
        return false;

    const FrameInfo& info = *frame->GetInfo();
    uint32_t nLen = 0;
    const uint8_t* pData = frame->GetData(&nLen);
    if (info.nMediaOffset > nLen) {
        TraceF("AudioFrameRenderingProc: decode_data_offset exceed the data buffer.");
        return false;
    }
    if (!pData)
        return false;
    pData += info.nMediaOffset;
    nLen -= info.nMediaOffset;

    if (nLen > kMaxAudioFrameBytes || (info.wChannels != 1 && info.wChannels != 2) || info.nSampleRate < 8000 ||
        info.nSampleRate > 48000 || info.wBitsPerSample > 24)
        return false;

    uint32_t nStreamType = info.nStreamType;
    if (nStreamType == STREAM_TYPE_AUDIO && info.nSubType == AUDIO_CODEC_PCM)
        nStreamType = STREAM_TYPE_PCM;

    const uint8_t* pPcm = pData;
    int nPcmLen = static_cast<int>(nLen);
    int nChannels = info.wChannels;
    int nRate = static_cast<int>(info.nSampleRate);
    int nBits = info.wBitsPerSample;
    if (nStreamType != STREAM_TYPE_PCM) {
        if (!st.pDecoder || info.nDecoderType != st.nDecoderType || nRate != st.nDecRate || nBits != st.nDecBits ||
            nChannels != st.nDecChannels) {
            st.pDecoder.reset(CreateAudioDecoder(info.nDecoderType));
            st.nDecoderType = info.nDecoderType;
            st.nDecRate = nRate;
            st.nDecBits = nBits;
            st.nDecChannels = nChannels;
            if (st.pDecoder) {
                const int pcm = static_cast<int>(OUTPUT_FORMAT_PCM);
                int chosen = 0;
                if (st.pDecoder->SelectOutputFormat(&pcm, 1, &chosen) != S_OK || chosen == 0)
                    st.pDecoder.reset();
                else
                    st.pDecoder->Initialize(nChannels, nRate, nBits);
            }
        }
        nPcmLen = 0;
        if (st.pDecoder) {
            if (st.decodeBuffer.empty())
                st.decodeBuffer.resize(kDecodeBufferBytes);
            nPcmLen = st.pDecoder->Decode(pData, static_cast<int>(nLen), st.decodeBuffer.data(), kDecodeBufferBytes);
            if (nPcmLen > 0) {
                pPcm = st.decodeBuffer.data();
                st.pDecoder->GetOutputFormat(&nChannels, &nRate, &nBits);
            }
        }
        if (nPcmLen <= 0) {
            TraceF("AudioFrameRenderingProc: failed to decode audio frame.");
            return false;
        }
    }

    if (bRecording) {
        AudioRecorder record;
        {
            std::lock_guard<std::mutex> lock(m_csAudio);
            record = m_fnRecordAudio;
        }
        if (record)
            record(pPcm, nPcmLen, info.llTime, nChannels, nRate, nBits);
        if (!m_bLiveMode.load())
            return true;  // recorded media: written, not played
    }
    if (!bPlay)
        return true;

    // A new PCM format: the rest of the pending buffer becomes silence, and
    // the output is rebuilt with buffers of this frame's size.
    if (nRate != m_nSampleRate || nBits != m_nBitsPerSample || nChannels != m_nChannels) {
        if (st.pOutBuffer && m_pAudioRender) {
            std::memset(st.pOutBuffer + st.nFill, SilenceByte(m_nBitsPerSample), m_dwPacketSize - st.nFill);
            m_pAudioRender->Deliver(m_dwPacketSize, kBufferStart, kBufferStop);
        }
        st.pOutBuffer = nullptr;
        st.nFill = 0;
        m_nSampleRate = nRate;
        m_nBitsPerSample = nBits;
        m_nChannels = nChannels;
        // Whole sample frames only, so that every buffer holds whole samples.
        const uint32_t align = static_cast<uint32_t>(std::max(1, nChannels * nBits / 8));
        m_dwPacketSize = std::max(align, static_cast<uint32_t>(nPcmLen) / align * align);
        ReinitializeSound();
    }

    uint32_t offset = 0;
    const auto dwDataLen = static_cast<uint32_t>(nPcmLen);
    while (offset < dwDataLen && m_pAudioRender) {
        if (!st.pOutBuffer) {
            void* p = nullptr;
            // The output waits a bounded time for room; when it has none, the
            // rest of this frame is dropped rather than retried.
            if (FAILED(m_pAudioRender->GetBuffer(0, &p)) || !p)
                break;
            st.pOutBuffer = static_cast<uint8_t*>(p);
            st.nFill = 0;
        }
        const uint32_t nFree = m_dwPacketSize - st.nFill;
        const uint32_t nLeft = dwDataLen - offset;
        if (nLeft < nFree) {
            std::memcpy(st.pOutBuffer + st.nFill, pPcm + offset, nLeft);
            st.nFill += nLeft;
            break;
        }
        std::memcpy(st.pOutBuffer + st.nFill, pPcm + offset, nFree);
        m_pAudioRender->Deliver(m_dwPacketSize, kBufferStart, kBufferStop);
        st.pOutBuffer = nullptr;
        st.nFill = 0;
        offset += nFree;
    }
    return true;
}

void CKDVideoRender::HandleAudioFrame(std::unique_ptr<CKDFrame> frame)
{
    const FrameInfo& info = *frame->GetInfo();
    if ((info.dwFlags & FRAME_FLAG_BEFORE_SEEK) || m_nDirection.load() < 0 || m_bStepping ||
        (m_nSpeed.load() != 256 && !m_bRecording.load()))
        return;
    // Without an audio thread nobody would empty the queue, and every put
    // would hold the pictures for its whole time-out.
    if (!m_bAudioThreadAlive.load())
        return;
    CKDFrame* p = frame.release();
    if (!m_audioQueue.Put(p, 1000))
        delete p;
}

// Creates the output for the format in the members; the caller holds m_csAudio.
static HRESULT CreateAudioOutput(std::unique_ptr<CKDAudioStreamRender>& out, int rate, int bits, int channels,
                                 uint32_t packet, int volume)
{
    if (!out)
        out = std::make_unique<CKDAudioStreamRender>();
    out->SetBitsPerSample(bits);
    out->SetSampleRate(rate);
    out->SetChannels(channels);
    out->SetPacketSize(static_cast<int>(packet));
    HRESULT hr = out->Initialize();
    if (FAILED(hr)) {
        TraceF("CKDVideoRender::InitializeSound() create audio render failed.");
        out.reset();
        return hr;
    }
    if (volume >= 0)
        out->SetVolume(volume);
    return out->Run();
}

HRESULT CKDVideoRender::InitializeSound()
{
    std::lock_guard<std::mutex> lock(m_csAudio);
    return CreateAudioOutput(m_pAudioRender, m_nSampleRate, m_nBitsPerSample, m_nChannels, m_dwPacketSize, m_nVolume);
}

void CKDVideoRender::ReleaseSound()
{
    std::unique_ptr<CKDAudioStreamRender> old;
    {
        std::lock_guard<std::mutex> lock(m_csAudio);
        old = std::move(m_pAudioRender);
    }
    if (old) {
        old->Stop();
        old->Uninitialize();
    }
}

void CKDVideoRender::ReinitializeSound()
{
    ReleaseSound();
    std::lock_guard<std::mutex> lock(m_csAudio);
    CreateAudioOutput(m_pAudioRender, m_nSampleRate, m_nBitsPerSample, m_nChannels, m_dwPacketSize, m_nVolume);
}

bool CKDVideoRender::StartAudioRender()
{
    if (m_audioThread.joinable()) {
        if (m_bAudioThreadAlive.load() && !m_bStopAudio.load())
            return true;
        m_audioThread.join();
    }
    m_bStopAudio = false;
    m_bAudioThreadAlive = true;
    m_audioThread = std::thread([this] {
        AudioFrameRenderingProc(this);
        m_bAudioThreadAlive = false;
    });
    TraceF("CKDVideoRender::StartAudioRender() - CreateThread %x", 1u);
    return true;
}

void CKDVideoRender::StopAudioRender()
{
    m_bStopAudio = true;
    // Every wait of the audio thread is bounded (run event 100 ms, output
    // buffer kBufferWaitMs) and the disabled queue ends its wait for a frame
    // at once, so the join ends; FlushAudioQueue enables the queue again.
    m_audioQueue.Disable();
    if (m_audioThread.joinable())
        m_audioThread.join();
    m_bAudioThreadAlive = false;
    FlushAudioQueue();
}

void CKDVideoRender::EnableAudio(bool bOn)
{
    // The thread's priority stays as it is: raising it needs rights an
    // ordinary user lacks, and the output's own queue absorbs the jitter.
    m_bAudioOn = bOn;
}

int CKDVideoRender::GetVolume()
{
    std::lock_guard<std::mutex> lock(m_csAudio);
    return m_pAudioRender ? m_pAudioRender->GetVolume() : 0;
}

void CKDVideoRender::SetVolume(int nVolume)
{
    std::lock_guard<std::mutex> lock(m_csAudio);
    if (m_pAudioRender && m_pAudioRender->SetVolume(nVolume))
        m_nVolume = nVolume;
}

void CKDVideoRender::FlushAudioQueue()
{
    m_audioQueue.Sync();
    m_audioQueue.Reset();
}

bool CKDVideoRender::HasAudioOutput()
{
    std::lock_guard<std::mutex> lock(m_csAudio);
    return m_pAudioRender != nullptr;
}

void CKDVideoRender::SetAudioRecorder(AudioRecorder fn)
{
    std::lock_guard<std::mutex> lock(m_csAudio);
    m_fnRecordAudio = std::move(fn);
}

void CKDVideoRender::GetAudioFormat(int* pRate, int* pBits, int* pChannels, uint32_t* pPacketSize)
{
    if (pRate)
        *pRate = m_nSampleRate;
    if (pBits)
        *pBits = m_nBitsPerSample;
    if (pChannels)
        *pChannels = m_nChannels;
    if (pPacketSize)
        *pPacketSize = m_dwPacketSize;
}
