// The recording half of the render: what the view shows goes into AVI parts.
//
// The decode thread copies the presented picture under the render lock (one
// pass over the bytes) and queues it after releasing that lock, under the
// recording lock alone; the audio thread queues its samples under the
// recording lock. The queue's encoders make the pictures' JPEGs several at
// once and its writer thread writes pictures and sound in the order they
// were queued: it owns the part being written, begins the next one when a
// part is full and ends the recording on an error. The GUI thread starts
// and stops under the recording lock; a stop writes out everything queued.
// A write error never blocks anyone: the part is closed, the recording ends
// and the player is told.
#include "engine/render/kdvideorender.h"

#include "engine/decode/kdoutputformat.h"
#include "engine/decode/pixelrows.h"
#include "engine/render/kdavifile.h"
#include "platform/core/trace.h"

#include <cstdio>
#include <cstring>

namespace {
// Sound held between a full part and the next picture: far more than comes
// between two pictures (16-bit stereo at 48 kHz for 10 s).
constexpr size_t kMaxHeldAudioBytes = 2 * 2 * 48000 * 10;
}  // namespace

void CKDVideoRender::EndRecording()
{
    // Everything queued is written (the writer still owns the part), then
    // the part is closed, complete.
    if (m_pRecordQueue) {
        m_pRecordQueue->Finish();
        m_pRecordQueue.reset();
    }
    m_pAviFile.reset();
    m_bRecording = false;
    m_bFastMode = false;
    m_bRecordPartFull = false;
    m_heldAudio.clear();
    m_nHeldAudioBytes = 0;
}

bool CKDVideoRender::StartRecording(const char* pszPath, bool bWatermark)
{
    std::lock_guard<std::mutex> guard(m_csRecord);
    // A running recording ends first (its part is closed and complete).
    EndRecording();
    if (!pszPath) {
        m_strRecordPath.clear();
        return true;
    }
    m_strRecordPath = pszPath;
    if (m_strRecordPath.empty())
        return false;
    m_nRecordPart = 0;
    m_bRecordWatermark = bWatermark;
    m_hrRecordError = 0;
    m_nRecordedPictures = 0;
    auto avi = std::make_unique<CAviFile>(m_strRecordPath, true, m_nWidth.load(), m_nHeight.load(), 30, 0,
                                          bWatermark, m_nRecordSizeLimit.load());
    avi->SetTimeStamp(m_bRecordStamp);
    if (!avi->IsOpen()) {
        TraceF("CKDVideoRender::StartRecording() - cannot create %s", m_strRecordPath.c_str());
        return false;
    }
    m_pAviFile = std::move(avi);
    const int encoders = CKDRecordQueue::DefaultEncoders();
    auto queue = std::make_unique<CKDRecordQueue>(bWatermark, encoders, CKDRecordQueue::DefaultDepth(encoders),
                                                  [this](CKDRecordQueue::Item& item) { return WriteRecordItem(item); });
    // The flags are up before the writer thread can clear them on an error.
    m_bRecording = true;
    m_bFastMode = true;
    if (!queue->Start()) {
        TraceF("CKDVideoRender::StartRecording() - the recording's threads cannot be started");
        m_pAviFile.reset();
        m_bRecording = false;
        m_bFastMode = false;
        return false;
    }
    m_pRecordQueue = std::move(queue);
    return true;
}

void CKDVideoRender::SetRecordingSizeLimit(int nBytes)
{
    m_nRecordSizeLimit = nBytes > 0 ? nBytes : 0;
}

void CKDVideoRender::SetRecordingWindow(int64_t from, int64_t to)
{
    std::lock_guard<std::mutex> guard(m_csRecord);
    m_llRecordFrom = from;
    m_llRecordTo = to;
}

void CKDVideoRender::SetRecordingTimeStamp(bool bStamp)
{
    std::lock_guard<std::mutex> guard(m_csRecord);
    m_bRecordStamp = bStamp;
}

int CKDVideoRender::GetRecordingPart()
{
    return m_nRecordPart.load();
}

std::string CKDVideoRender::GetNextRecordingPartName()
{
    return RecordingPartName(m_nRecordPart.load());
}

std::string CKDVideoRender::RecordingPartName(int part) const
{
    // "<stem>-<part:03d><extension>"; the extension is split off only when
    // its dot lies after the last folder separator, not at the start.
    const std::string& path = m_strRecordPath;
    std::string stem = path;
    std::string ext;
    const size_t dot = path.rfind('.');
    const size_t sep = path.find_last_of("/\\");
    if (path.size() > 4 && dot != std::string::npos && dot > 0 && (sep == std::string::npos || dot > sep)) {
        stem = path.substr(0, dot);
        ext = path.substr(dot);
    }
    char number[16];
    std::snprintf(number, sizeof number, "-%03d", part);
    return stem + number + ext;
}

bool CKDVideoRender::StartNextRecordingPart()
{
    const int part = m_nRecordPart.load() + 1;
    m_pAviFile.reset();
    const std::string name = RecordingPartName(part);
    // Every part carries the watermark when the recording asked for it.
    // (Its pictures come prepared, stamped or not as they were queued.)
    auto avi = std::make_unique<CAviFile>(name, true, m_nWidth.load(), m_nHeight.load(), 30, 0, m_bRecordWatermark,
                                          m_nRecordSizeLimit.load());
    // The number counts once the file exists (others look for it by it).
    m_nRecordPart = part;
    if (!avi->IsOpen()) {
        TraceF("CKDVideoRender::StartNextRecordingPart() - cannot create %s", name.c_str());
        return false;
    }
    m_pAviFile = std::move(avi);
    return true;
}

bool CKDVideoRender::OpenRecordingPartForWrite()
{
    if (m_pAviFile)
        return true;
    if (!m_bRecordPartFull)
        return false;
    m_bRecordPartFull = false;
    if (StartNextRecordingPart())
        return true;
    HandleRecordResult(E_FAIL, "StartNextRecordingPart");
    return false;
}

bool CKDVideoRender::InRecordingWindow(int64_t t) const
{
    if (m_llRecordFrom == 0 && m_llRecordTo == 0)
        return true;
    return t >= m_llRecordFrom && (m_llRecordTo == 0 || t <= m_llRecordTo);
}

void CKDVideoRender::HandleRecordResult(HRESULT hr, const char* what)
{
    if (hr == S_OK)
        return;
    if (hr == TYPE_E_SIZETOOBIG) {
        // The part is full (its last chunk written): close it now, complete,
        // and begin the next part with the next write, so that a recording
        // whose last picture filled a part leaves no empty part behind.
        m_pAviFile.reset();
        m_bRecordPartFull = true;
        return;
    }
    // Close what was written (the part stays readable), end the recording,
    // tell the player; playback goes on at its own pace.
    TraceF("CKDVideoRender::%s() - recording error 0x%08X, recording stopped", what, static_cast<unsigned>(hr));
    m_pAviFile.reset();
    m_bRecording = false;
    m_bFastMode = false;
    m_hrRecordError = hr;
    PostToOwner(kMsgRecordingError, static_cast<intptr_t>(hr));
}

bool CKDVideoRender::WriteRecordItem(CKDRecordQueue::Item& item)
{
    // The writer thread, in queue order. After an error nothing more is
    // written (the queue drops the rest).
    if (!m_bRecording.load())
        return false;
    if (item.bVideo) {
        if (!OpenRecordingPartForWrite())
            return m_bRecording.load();
        WriteHeldAudio();
        if (!m_pAviFile)  // writing the held sound failed and ended the recording
            return false;
        const HRESULT hr = m_pAviFile->AddPreparedFrame(item.picture);
        if (hr == S_OK || hr == TYPE_E_SIZETOOBIG)
            ++m_nRecordedPictures;
        HandleRecordResult(hr, "RecordVideoFrame");
        return m_bRecording.load();
    }
    const uint8_t* data = item.data.data();
    const int length = static_cast<int>(item.data.size());
    if (!m_pAviFile && m_bRecordPartFull) {
        // A part filled with the last picture: the sound waits for the next
        // picture to begin the next part. Should no picture come before the
        // recording ends, it is left out (it follows the last picture).
        if (m_nHeldAudioBytes + static_cast<size_t>(length) > kMaxHeldAudioBytes)
            return true;
        m_heldAudio.push_back({std::move(item.data), item.t, item.channels, item.rate, item.bits});
        m_nHeldAudioBytes += static_cast<size_t>(length);
        return true;
    }
    if (!OpenRecordingPartForWrite())
        return m_bRecording.load();
    HandleRecordResult(m_pAviFile->AddAudioFrame(data, length, item.t, item.channels, item.rate, item.bits),
                       "RecordAudioFrame");
    return m_bRecording.load();
}

void CKDVideoRender::RecordAudioFrame(const uint8_t* data, int length, int64_t t, int channels, int rate, int bits)
{
    std::lock_guard<std::mutex> guard(m_csRecord);
    if (!m_bRecording.load() || m_bStopDecode.load() || !InRecordingWindow(t) || !data || length <= 0 ||
        !m_pRecordQueue)
        return;
    CKDRecordQueue::Item item;
    item.bVideo = false;
    item.data.assign(data, data + length);
    item.t = t;
    item.channels = channels;
    item.rate = rate;
    item.bits = bits;
    m_pRecordQueue->Push(item, &m_bStopDecode);
}

void CKDVideoRender::WriteHeldAudio()
{
    std::vector<HeldAudio> held;
    held.swap(m_heldAudio);
    m_nHeldAudioBytes = 0;
    for (const HeldAudio& a : held) {
        if (!m_pAviFile)
            return;
        // The part stays open for the picture that began it, even when the
        // held sound already reaches the size limit (the picture closes it).
        const HRESULT hr = m_pAviFile->AddAudioFrame(a.data.data(), static_cast<int>(a.data.size()), a.t, a.channels,
                                                     a.rate, a.bits);
        HandleRecordResult(hr == TYPE_E_SIZETOOBIG ? S_OK : hr, "RecordAudioFrame");
    }
}

void CKDVideoRender::CaptureForRecording(const uint8_t* picture, int format, int pitch, int size, int64_t t)
{
    // Under the render lock (the output buffer and the title are guarded by
    // it): packed 24-bit rows, top row first, as the writer takes them.
    const int width = m_nWidth.load();
    const int height = m_nHeight.load();
    const int bpp = format == static_cast<int>(OUTPUT_FORMAT_RGB32)   ? 4
                    : format == static_cast<int>(OUTPUT_FORMAT_RGB24) ? 3
                                                                      : 0;
    if (!picture || width <= 0 || height <= 0 || bpp == 0 || pitch < width * bpp ||
        static_cast<int64_t>(pitch) * height > size)
        return;
    try {
        m_recordPicture.resize(static_cast<size_t>(width) * 3 * height);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = picture + static_cast<size_t>(y) * pitch;
        uint8_t* dst = m_recordPicture.data() + static_cast<size_t>(y) * width * 3;
        if (bpp == 3)
            std::memcpy(dst, src, static_cast<size_t>(width) * 3);
        else
            RowRgb32ToBgr24(src, dst, width);
    }
    m_strRecordTitle = m_strTitle;
    m_llRecordTime = t;
    m_nRecordWidth = width;
    m_nRecordHeight = height;
    m_bRecordPending = true;
}

void CKDVideoRender::RecordPendingFrame()
{
    if (!m_bRecordPending)
        return;
    m_bRecordPending = false;
    std::lock_guard<std::mutex> guard(m_csRecord);
    if (!m_bRecording.load() || m_bStopDecode.load() || !InRecordingWindow(m_llRecordTime) || !m_pRecordQueue)
        return;
    CKDRecordQueue::Item item;
    item.bVideo = true;
    item.data.swap(m_recordPicture);  // the queue hands back a spare buffer
    item.t = m_llRecordTime;
    item.title = m_strRecordTitle;
    item.width = m_nRecordWidth;
    item.height = m_nRecordHeight;
    item.bStamp = m_bRecordStamp;
    // Waits while the queue is full (the encoders set the pace), until the
    // render stops.
    m_pRecordQueue->Push(item, &m_bStopDecode);
    m_recordPicture.swap(item.data);
}
