#include "engine/render/kdvideorender.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/render/dsvideostreamoutput.h"
#include "engine/render/gdivideostreamoutput.h"
#include "engine/render/kdavifile.h"
#include "engine/render/kdrenderfilter.h"
#include "engine/decode/kdvideodecoder.h"
#include "engine/decode/pixelrows.h"
#include "engine/render/videostreamoutput.h"
#include "platform/core/refclock.h"
#include "platform/core/trace.h"
#include "recording/kdframe.h"
#include "recording/kdmediasrc.h"
#include "recording/kdtime.h"
#include "recording/streamtypes.h"

namespace {

constexpr uint32_t kRunWaitMs = 300;      // run-or-step wait of the paused decode loop
// Longest wait of the decode thread for the source's next frame: a pause or
// step asked meanwhile is seen after it at the latest.
constexpr uint32_t kFetchSliceMs = 50;
constexpr uint32_t kPaceSliceMs = 300;    // slices of the due-time wait
// Longest wait of the window's thread, pausing a playing render, for the
// decode thread to reach DECODE_PAUSED (a pause ends its due-time wait at once).
constexpr uint32_t kPauseSettleMs = 1000;
constexpr uint32_t kSnapshotWaitMs = 3000;
constexpr uint32_t kOutputReadySliceMs = 1000;


bool OnThreadOf(const QObject* o)
{
    return o == nullptr || QThread::currentThread() == o->thread();
}

// Streams whose decoder writes exactly the same colours into RGB32 as into
// 24-bit rows (the JPEG decoder: libjpeg-turbo's samples either way, tested
// byte for byte): a recording reads them from the window's image as well as
// from rows written for it, and the decode thread saves a pass.
bool RecordsAlikeFromTheImage(int streamType)
{
    return streamType == STREAM_TYPE_MJPEG || streamType == STREAM_TYPE_ZIKD;
}

}  // namespace

void FrameConsumerProc(CKDVideoRender* pRender)
{
    if (pRender)
        pRender->ConsumerMain();
}

CKDVideoRender::CKDVideoRender(CKDPlayer* pOwner, unsigned nMessage, QWidget* pViewWnd)
    : m_pViewWnd(pViewWnd), m_pOwner(pOwner), m_nMessage(nMessage), m_guiWaker(std::make_unique<CGuiWaker>([this] { RunGuiWork(); }))
{
    // Messages reach the owner through the handler it sets (SetMessageHandler);
    // the render knows nothing of the player beyond its address.
    // The audio thread hands decoded sound to a running recording.
    m_fnRecordAudio = [this](const uint8_t* data, int length, int64_t t, int channels, int rate, int bits) {
        RecordAudioFrame(data, length, t, channels, rate, bits);
    };
    // Qt deletes the view with its window, and the output and OSD windows
    // inside it with the view: the decode thread stops and they go first.
    if (pViewWnd)
        QObject::connect(pViewWnd, &QObject::destroyed, m_guiWaker.get(), [this] { OnViewDestroyed(); });
}

void CKDVideoRender::OnViewDestroyed()
{
    m_bViewGone = true;
    Uninitialize();
    m_pViewWnd = nullptr;
}

CKDVideoRender::~CKDVideoRender()
{
    Uninitialize();
    StopAudioRender();
    {
        // A running recording is written out and closed before the members
        // its writer thread uses go.
        std::lock_guard<std::mutex> guard(m_csRecord);
        EndRecording();
    }
    ReleaseSound();
    RemoveAllFilters();
    {
        CAutoLock lock(m_csRender);
        ReleaseDecoder();
        FreeImage();
    }
    DestroyOSD();
}

void CKDVideoRender::SetMessageHandler(QObject* pContext, MessageHandler handler)
{
    m_pMessageContext = pContext;
    m_messageHandler = std::move(handler);
}

void CKDVideoRender::SetReferenceClock(ReferenceClock* pClock)
{
    m_pClock = pClock;
}

void CKDVideoRender::PostToOwner(uintptr_t wParam, intptr_t lParam)
{
    if (!m_pMessageContext || !m_messageHandler)
        return;
    // Runs on the GUI thread, in order with the other work handed over.
    RunOnGuiThread([this, wParam, lParam] {
        if (m_pMessageContext && m_messageHandler)
            m_messageHandler(wParam, lParam);
    });
}

void CKDVideoRender::SendToOwner(uintptr_t wParam, intptr_t lParam)
{
    // Sent only from the GUI thread (the snapshot answer).
    if (m_pMessageContext && m_messageHandler)
        m_messageHandler(wParam, lParam);
}

void CKDVideoRender::RunOnGuiThread(std::function<void()> fn)
{
    // Widgets are touched only on the GUI thread. From the decode thread the
    // work waits in a list, and the first piece in an empty list wakes the
    // GUI thread, which empties it; work still waiting when the render goes
    // is dropped with it.
    if (OnThreadOf(m_guiWaker.get())) {
        fn();
        return;
    }
    bool bWake;
    {
        std::lock_guard<std::mutex> lock(m_guiWorkLock);
        bWake = m_guiWork.empty();
        m_guiWork.push_back(std::move(fn));
    }
    if (bWake)
        m_guiWaker->Wake();
}

void CKDVideoRender::RunGuiWork()
{
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(m_guiWorkLock);
        work.swap(m_guiWork);
    }
    for (auto& fn : work)
        fn();
}

// --- construction and life

HRESULT CKDVideoRender::Initialize(int width, int height, int, bool bNoOSD, int)
{
    if (m_bInitialized)
        return S_OK;
    if (m_bViewGone)
        return E_FAIL;
    SetDecodeState(DECODE_STOPPED);
    m_bShowOSD = !bNoOSD;
    m_nWidth = width;
    m_nHeight = height;
    if (!CreateOutputByMode())
        return E_FAIL;
    m_pOSDParent = m_bOSDDocked ? m_pViewWnd.data() : (m_pOutput ? m_pOutput->GetWindow() : nullptr);
    if (m_bShowOSD && !m_wndOSD && m_pOSDParent)
        CreateOSD(m_pOSDParent.data());
    m_bInitialized = true;
    return S_OK;
}

void CKDVideoRender::Uninitialize()
{
    m_bInitialized = false;
    StopRender();
    ReleaseOutput();
    {
        CAutoLock lock(m_csRender);
        ReleaseDecoder();
    }
    DestroyOSD();
}

void CKDVideoRender::ReleaseDecoder()
{
    ShowHeldPictureLocked();
    m_pDecoder.reset();
}

void CKDVideoRender::FreeImage()
{
    m_pImage.reset();
    m_nImageSize = 0;
    m_bImageHasHeader = false;
}

// --- output

bool CKDVideoRender::CreateOutputByMode()
{
    return CreateOutput(m_nOutputMode == 0, m_nOutputMode != 2);
}

bool CKDVideoRender::CreateOutput(bool bGDI, bool bSkipVMR9)
{
    CAutoLock lock(m_csRender);
    ShowHeldPictureLocked();  // into the output it was decoded for
    m_pOutput.reset();
    int stride = 0;
    if (!bGDI) {
        // The video graph first; when its sink cannot start, the GDI output.
        std::unique_ptr<CVideoStreamOutput> out(new (std::nothrow) CDSVideoStreamOutput(m_pViewWnd, bSkipVMR9));
        if (out && out->Open(m_nWidth, m_nHeight, &stride))
            m_pOutput = std::move(out);
    }
    if (!m_pOutput) {
        std::unique_ptr<CVideoStreamOutput> out(new (std::nothrow) CGDIVideoStreamOutput(m_pViewWnd));
        if (out && out->Open(m_nWidth, m_nHeight, &stride))
            m_pOutput = std::move(out);
    }
    if (m_pOutput) {
        m_nStride = stride;
        m_nOutputFormat = m_pOutput->GetOutputFormat();
        m_nOutputWidth = m_nWidth.load();
        m_nOutputHeight = m_nHeight.load();
    }
    m_pFrameBuffer = nullptr;
    m_nFrameBufferSize = 0;
    m_bPictureKept = false;
    return m_pOutput != nullptr;
}

bool CKDVideoRender::RecreateOutput()
{
    const bool bFloated = !m_bOSDDocked;
    if (bFloated) {
        // The OSD leaves the output window before that window goes.
        m_pOSDParent = m_pViewWnd;
        SetOSDDocked(true);
    }
    bool ok = false;
    {
        CAutoLock lock(m_csRender);
        if (m_nDecodeState.load() == DECODE_STOPPED || m_bStopDecode.load()) {
            TraceF("ERROR: End of decodeThread!");
        } else {
            int stride = 0;
            const int width = m_nWidth.load();
            const int height = m_nHeight.load();
            ShowHeldPictureLocked();
            if (m_pOutput)
                ok = m_pOutput->Close() && m_pOutput->Open(width, height, &stride);
            if (!ok) {
                m_pOutput.reset();
                std::unique_ptr<CVideoStreamOutput> out(new (std::nothrow) CGDIVideoStreamOutput(m_pViewWnd));
                if (out && out->Open(width, height, &stride)) {
                    m_pOutput = std::move(out);
                    ok = true;
                }
            }
            if (ok) {
                m_nStride = stride;
                m_nOutputWidth = width;
                m_nOutputHeight = height;
                m_nOutputFormat = m_pOutput->GetOutputFormat();
                if (m_hMessageDrain)
                    m_pOutput->SetMessageDrain(m_hMessageDrain.data());
            }
            m_pFrameBuffer = nullptr;
            m_nFrameBufferSize = 0;
            m_bPictureKept = false;
        }
    }
    if (ok && m_pViewWnd) {
        SetWindowSize(m_pViewWnd.data(), m_pViewWnd->width(), m_pViewWnd->height());
        ShowWindow(true);
    }
    if (bFloated) {
        m_pOSDParent = m_pOutput ? m_pOutput->GetWindow() : nullptr;
        SetOSDDocked(false);
    }
    m_bOutputReady = ok;
    m_hOutputReadyEvent.Set();
    return ok;
}

bool CKDVideoRender::RequestOutputRecreate()
{
    if (!m_pMessageContext || !m_messageHandler)
        return false;
    m_bOutputReady = false;
    m_hOutputReadyEvent.Reset();
    m_bAwaitingOutput = true;
    PostToOwner(kMsgRecreateOutput, reinterpret_cast<intptr_t>(this));
    // The GUI thread answers through RecreateOutput; a stop request ends the
    // wait (the GUI thread may itself be waiting for this thread in StopRender).
    while (!m_bStopDecode.load()) {
        const uint32_t r = Waitable::WaitAny({&m_hOutputReadyEvent, &m_hStopEvent}, kOutputReadySliceMs);
        if (r == WAIT_OBJECT_0 || r == WAIT_OBJECT_0 + 1)
            break;
    }
    m_bAwaitingOutput = false;
    return m_bOutputReady.load();
}

void CKDVideoRender::SetWindowSize(QWidget*, int cx, int cy)
{
    QWidget* w = m_pOutput ? m_pOutput->GetWindow() : nullptr;
    const bool docked = m_bOSDDocked && m_wndOSD && m_wndOSD->IsCreated();
    if (w) {
        if (docked)
            w->setGeometry(0, kOSDHeight, std::max(cx, 0), std::max(cy - kOSDHeight, 0));
        else
            w->setGeometry(0, 0, std::max(cx, 0), std::max(cy, 0));
    }
    if (m_wndOSD && m_wndOSD->IsCreated()) {
        const int ow = m_bOSDDocked ? cx : std::min(m_wndOSD->GetTextWidth(), std::max(cx, 0));
        m_wndOSD->resize(std::max(ow, 0), kOSDHeight);
        m_wndOSD->raise();
    }
}

void CKDVideoRender::ShowWindow(bool bShow)
{
    QWidget* w = m_pOutput ? m_pOutput->GetWindow() : nullptr;
    if (w)
        w->setVisible(bShow);
}

QWidget* CKDVideoRender::GetOutputWindow()
{
    return m_pOutput ? m_pOutput->GetWindowHandle() : nullptr;
}

bool CKDVideoRender::SetMessageDrain(QWidget* pDrain)
{
    CAutoLock lock(m_csRender);
    if (!m_pOutput || !m_pOutput->SetMessageDrain(pDrain))
        return false;
    m_hMessageDrain = pDrain;
    return true;
}

void CKDVideoRender::ReleaseOutput()
{
    CAutoLock lock(m_csRender);
    ShowHeldPictureLocked();
    m_pOutput.reset();
    m_pFrameBuffer = nullptr;
    m_nFrameBufferSize = 0;
    m_bPictureKept = false;
    m_hMessageDrain = nullptr;
}

// --- digital zoom

bool CKDVideoRender::IsDigitalZoomOn()
{
    CAutoLock lock(m_csRender); // the output and its zoom state
    return m_pOutput ? m_pOutput->IsDigitalZoomEnabled() : false;
}

bool CKDVideoRender::EnableDigitalZoom(bool bOn)
{
    CAutoLock lock(m_csRender); // the output and its zoom state
    return m_pOutput ? m_pOutput->EnableDigitalZoom(bOn) : false;
}

bool CKDVideoRender::ResetDigitalZoom()
{
    CAutoLock lock(m_csRender); // the output and its zoom state
    return m_pOutput ? m_pOutput->ResetDigitalZoom() : false;
}

uint32_t CKDVideoRender::SetDigitalZoom(unsigned x, unsigned y, unsigned zoom)
{
    CAutoLock lock(m_csRender); // the output and its zoom state
    return m_pOutput ? m_pOutput->SetDigitalZoomParam(x, y, zoom) : 0xFFFFFFFFu;
}

bool CKDVideoRender::GetDigitalZoom(unsigned* px, unsigned* py, unsigned* pzoom)
{
    CAutoLock lock(m_csRender); // the output and its zoom state
    return m_pOutput ? m_pOutput->GetDigitalZoomParam(px, py, pzoom) : false;
}

uint32_t CKDVideoRender::StepDigitalZoom(int step)
{
    CAutoLock lock(m_csRender); // the output and its zoom state
    return m_pOutput ? m_pOutput->ZoomOut(step) : 0xFFFFFFFFu;
}

// --- decoding format and control records

bool CKDVideoRender::SetDecodingFormat(int type, uint16_t width, uint16_t height)
{
    const bool bTypeChanged = type != 0 && type != m_nStreamType.load();
    // The output is compared too: a stop that ended the wait for its
    // re-creation left it at the size before, with the new size already
    // taken, and pictures of the new size would be written into and read
    // from rows of the old one.
    bool bOutputOfAnotherSize = false;
    if (width != 0 && height != 0) {
        CAutoLock lock(m_csRender);
        bOutputOfAnotherSize = !m_pOutput || width != m_nOutputWidth || height != m_nOutputHeight;
    }
    const bool bSizeChanged = width != 0 && height != 0 &&
                              (width != m_nWidth.load() || height != m_nHeight.load() || bOutputOfAnotherSize);
    if (bSizeChanged && !IsPictureSizeAllowed(width, height)) {
        // A size no picture of ours has (a damaged or foreign frame header):
        // nothing is allocated for it and the stream shows nothing until a
        // usable format comes.
        TraceF("CKDVideoRender::SetDecodingFormat - picture size %ux%u refused.", width, height);
        if (bTypeChanged)
            m_nStreamType = type;
        CAutoLock lock(m_csRender);
        ReleaseDecoder();
        m_bSizeRefused = true;
        return false;
    }
    // A usable format: the stream gets a new chance (a refused one does not,
    // or a stream of changing junk sizes would never be given up).
    if (bTypeChanged || bSizeChanged)
        ResetGiveUp();
    if (bSizeChanged || bTypeChanged || (width != 0 && height != 0))
        m_bSizeRefused = false;
    if (m_bSizeRefused)
        return false;
    if (bSizeChanged) {
        {
            CAutoLock lock(m_csRender);
            m_nWidth = width;
            m_nHeight = height;
        }
        // Without the render lock: the GUI thread takes it to re-open the output.
        RequestOutputRecreate();
    }
    if (bTypeChanged)
        m_nStreamType = type;
    CAutoLock lock(m_csRender);
    if (bTypeChanged || bSizeChanged)
        ReleaseDecoder();
    return EnsureDecoder();
}

bool CKDVideoRender::EnsureDecoder()
{
    if (!m_pDecoder && m_nStreamType.load() != 0 && !m_bSizeRefused) {
        const unsigned type = static_cast<unsigned>(m_nStreamType.load());
        m_pDecoder.reset(m_pfnCreateDecoder ? m_pfnCreateDecoder(type) : CreateVideoDecoder(type));
        if (m_pDecoder) {
            // The output's format, and in front of it the format of the image
            // the output paints when it lends one (the picture window's
            // RGB32): a decoder that writes it puts each picture there once,
            // with no second pass. With a filter attached or a recording
            // running the decoder writes the output's rows, which they read
            // (a recording of JPEG pictures reads the image alike); likewise
            // a decoder whose RGB32 rows come bottom-up.
            int formats[2];
            int count = 0;
            const int imageFormat = m_pOutput ? m_pOutput->GetImageFormat() : 0;
            if (imageFormat != 0 && imageFormat != OutputFormatOrDefault() && m_pDecoder->IsTopDown(imageFormat) &&
                !HasFilters() && (!m_bRecording.load() || RecordsAlikeFromTheImage(static_cast<int>(type))))
                formats[count++] = imageFormat;
            formats[count++] = OutputFormatOrDefault();
            if (FAILED(m_pDecoder->SelectOutputFormat(formats, count, nullptr)))
                m_pDecoder.reset();
            else
                m_pDecoder->Initialize(m_nWidth.load(), m_nHeight.load());
        }
    }
    return m_pDecoder != nullptr;
}

int CKDVideoRender::OutputFormatOrDefault() const
{
    return m_nOutputFormat != 0 ? m_nOutputFormat : static_cast<int>(OUTPUT_FORMAT_RGB24);
}

bool CKDVideoRender::SetMediaInfo(const MediaInfo* pInfo)
{
    if (!pInfo)
        return false;
    const size_t n = strnlen(pInfo->szTitle, sizeof(pInfo->szTitle));
    std::string title(pInfo->szTitle, n);
    bool bProblemShown = false;
    {
        CAutoLock lock(m_csRender);
        m_strTitle = title;
        bProblemShown = m_bProblemShown;
    }
    // While the view says why a file could not be played, the title stays
    // off the strip (the two would run together); it comes back with the
    // time of the next picture shown.
    if (!bProblemShown)
        SetOSDText(title.c_str(), nullptr);
    // The interval comes from the file: anything beyond 10 s per frame is not
    // a frame rate, and pacing treats it as unknown.
    const uint32_t interval = pInfo->nFrameInterval;
    m_nFrameInterval = interval <= 10000000u ? static_cast<int>(interval) : 0;
    // A size beyond 16 bits cannot be a picture of ours; it is not taken.
    const int w = pInfo->nWidth;
    const int h = pInfo->nHeight;
    if (w > 0 && h > 0 && w <= 0xFFFF && h <= 0xFFFF)
        SetDecodingFormat(m_nStreamType.load(), static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    return true;
}

bool CKDVideoRender::OnControlMessage(const FP_MSG& msg)
{
    if (msg.dwMagic != FP_MSG_MAGIC || msg.nType > FP_MSG_END_OF_PLAYING)
        return false;
    switch (msg.nType) {
    case FP_MSG_RESTART_RENDER_GOP:
        ResetGiveUp();
        m_bResetBaseTime = true;
        m_bWaitKeyFrame = true;
        m_nDirection = msg.nParam;
        SetSeekSerial(msg.nParam2);
        m_bSeeking = false;
        return true;
    case FP_MSG_SET_PLAYING_KDFILE: {
        if (msg.pSource && msg.nParam2 != FILE_PROBLEM_NONE && msg.bKeepView) {
            // Told with a file before it (a recorder that does not answer):
            // the view goes on naming that one, where the play stopped, and
            // only the file's row learns why.
            PostToOwner(kMsgFileUnplayable, msg.nParam);
            return true;
        }
        const char* name = msg.pSource ? msg.pSource->GetName() : nullptr;
        {
            CAutoLock lock(m_csRender);
            m_strPlayingFileName = name ? name : "";
            m_nPlayingFileIndex = msg.pSource ? msg.nParam : -1;
        }
        if (msg.pSource && msg.nParam2 != FILE_PROBLEM_NONE) {
            // A file the producer could not read: nothing of it plays, and
            // the view says so instead of showing the picture before it.
            m_pPlayingFile = nullptr;
            ShowUnplayable(name ? name : "", msg.nParam2, msg.fccVideo,
                           msg.nParam2 == FILE_PROBLEM_NO_ANSWER ? msg.pSource->GetLocationName() : std::string());
            PostToOwner(kMsgFileUnplayable, msg.nParam);
            return true;
        }
        m_pPlayingFile = msg.pSource;
        if (msg.pSource) {
            ResetGiveUp();  // (none: the producer ended; what was given up stays told)
            PostToOwner(kMsgFilePlaying, msg.nParam);
        }
        m_bResetBaseTime = true;
        m_bWaitKeyFrame = true;
        return true;
    }
    case FP_MSG_SET_DECODING_FORMAT:
        return SetDecodingFormat(msg.nParam, static_cast<uint16_t>(msg.nParam2 & 0xFFFF),
                                 static_cast<uint16_t>(msg.nParam2 >> 16));
    case FP_MSG_SET_MEDIA_INFO:
        return SetMediaInfo(&msg.mediaInfo);
    case FP_MSG_END_OF_PLAYING:
        FP_MSG::ConfirmEndOfPlaying(msg);
        return true;
    default:
        return false;
    }
}

std::string CKDVideoRender::GetPlayingFileName() const
{
    CAutoLock lock(const_cast<CCriticalSection&>(m_csRender));
    return m_strPlayingFileName;
}

int CKDVideoRender::GetPlayingFileIndex() const
{
    CAutoLock lock(const_cast<CCriticalSection&>(m_csRender));
    return m_nPlayingFileIndex;
}

// --- render filters

CKDRenderFilter* CKDVideoRender::AddFilter(const char* shortName)
{
    CKDRenderFilterClass* cls = CKDRenderFilterClass::FindByShortName(shortName);
    if (!cls)
        return nullptr;
    CKDRenderFilter* f = cls->CreateObject();
    if (!f)
        return nullptr;
    f->Initialize();
    CAutoLock lock(m_csFilters);
    m_filters.push_front(f);
    return f;
}

bool CKDVideoRender::RemoveFilter(const char* shortName)
{
    if (!shortName)
        return false;
    CKDRenderFilter* found = nullptr;
    {
        CAutoLock lock(m_csFilters);
        for (auto it = m_filters.begin(); it != m_filters.end(); ++it) {
            const CKDRenderFilterClass* cls = (*it)->GetRenderFilterClass();
            if (cls && cls->shortName && std::strcmp(cls->shortName, shortName) == 0) {
                found = *it;
                m_filters.erase(it);
                break;
            }
        }
    }
    if (!found)
        return false;
    found->Uninitialize();
    delete found;
    return true;
}

void CKDVideoRender::RemoveAllFilters()
{
    std::list<CKDRenderFilter*> all;
    {
        CAutoLock lock(m_csFilters);
        all.swap(m_filters);
    }
    for (CKDRenderFilter* f : all) {
        f->Uninitialize();
        delete f;
    }
}

bool CKDVideoRender::HasFilters()
{
    CAutoLock lock(m_csFilters);
    return !m_filters.empty();
}

int CKDVideoRender::ProcessFilters(int width, int height, int64_t time, uint32_t pictureSize, uint8_t* picture,
                                   uint32_t compressedSize, const uint8_t* compressed)
{
    CAutoLock lock(m_csFilters);
    int result = 0;
    for (CKDRenderFilter* f : m_filters)
        result = f->Process(width, height, time, pictureSize, picture, compressedSize, compressed);
    return result;
}

// --- decode thread control

void CKDVideoRender::SetFrameSource(PFN_FRAME_SOURCE pfn, CKDPlayer* pCtx)
{
    m_pfnFrameSource = pfn;
    m_pFrameSourceCtx = pCtx;
}

bool CKDVideoRender::StartRender()
{
    if (m_decodeThread.joinable() && m_bDecodeThreadEnded.load())
        m_decodeThread.join();
    if (!m_decodeThread.joinable()) {
        m_bStopDecode = false;
        m_hStopEvent.Reset();
        m_bDecodeThreadEnded = false;
        try {
            m_decodeThread = std::thread(FrameConsumerProc, this);
        } catch (const std::system_error&) {
            TraceF("CKDVideoRender::StartRender() - CreateThread failed");
            return false;
        }
        TraceF("CKDVideoRender::StartRender() - CreateThread %x", 1u);
        PlayOn();
        SetDecodeState(DECODE_RUNNING);
    }
    return true;
}

void CKDVideoRender::StopRender()
{
    m_bStopDecode = true;
    m_hStopEvent.Set();
    m_hPaceWakeEvent.Set();
    {
        std::lock_guard<std::mutex> present(m_csPresent);
        m_hRunEvent.Set();
    }
    // Every wait of the decode thread ends on the stop event or within one
    // frame-source time-out, so the join is bounded.
    if (m_decodeThread.joinable())
        m_decodeThread.join();
    SetDecodeState(DECODE_STOPPED);
    {
        std::lock_guard<std::mutex> present(m_csPresent);
        m_hRunEvent.Reset();
    }
    if (OnThreadOf(m_guiWaker.get())) {
        RunGuiWork();  // the last texts and requests of the ended thread
    }
    FlushAudioQueue();
    m_pPlayingFile = nullptr;
    CAutoLock lock(m_csRender);
    m_strPlayingFileName.clear();
    m_nPlayingFileIndex = -1;
}

void CKDVideoRender::SetPaused(bool bPaused, bool bSettle)
{
    if (!bPaused) {
        PlayOn();
        return;
    }
    const bool bWasRunning = HoldPictures();
    // Waiting for the paused state as well means the time read after the
    // pause is the one the view stays on.
    if (bSettle && bWasRunning && m_decodeThread.joinable())
        WaitUntilPaused(std::chrono::steady_clock::now() + std::chrono::milliseconds(kPauseSettleMs));
}

bool CKDVideoRender::HoldPictures(bool bOnlyWhileRunning)
{
    // One hold of the present lock, under which the decode thread takes a
    // step and hands every picture to the view: it either handed its picture
    // over before this, or sees the pause and the steps given up together
    // when it looks next. So the view stays on the picture it showed as the
    // pause came, and a picture decoded ahead of it meanwhile (the press came
    // while the next frame, or a step's, was being decoded) is kept back
    // instead of replacing it right after the press. The lock is held only
    // while a picture is handed over, never while one is decoded or
    // filtered: the window's thread does not wait for a decode.
    bool bWasRunning = false;
    {
        std::lock_guard<std::mutex> present(m_csPresent);
        bWasRunning = m_hRunEvent.IsSet();
        if (bOnlyWhileRunning && !bWasRunning)
            return false;
        // A step still waiting for its picture is given up, also when the
        // render was paused for it (the step's picture may be on its way
        // from a slow recorder, or being decoded: then it is kept for the
        // next step or the resume, as a picture of play would be).
        m_nStepsAnswered = m_nStepsAsked;
        m_hRunEvent.Reset();
    }
    m_hPaceWakeEvent.Set();  // ends the due-time wait of the frame in hand
    return bWasRunning;
}

void CKDVideoRender::PlayOn()
{
    std::lock_guard<std::mutex> present(m_csPresent);
    m_nStepsAnswered = m_nStepsAsked;  // playing on takes the place of steps not taken
    m_hRunEvent.Set();
}

bool CKDVideoRender::StepPending() const
{
    std::lock_guard<std::mutex> present(m_csPresent);
    return m_nStepsAsked > m_nStepsAnswered;
}

void CKDVideoRender::SetDecodeState(int nState)
{
    m_nDecodeState = nState;
    if (nState == DECODE_PAUSED)
        m_hPausedEvent.Set();
    else
        m_hPausedEvent.Reset();
}

bool CKDVideoRender::Pause(uint32_t dwTimeout)
{
    if (!HoldPictures(true))
        return false;  // paused already
    // The decode thread pauses as soon as it looks at the run event again: at
    // once when it waits, after the frame in hand otherwise, and within one
    // fetch slice when the source has nothing (also when that was to be a
    // step's picture: the step is given up). A thread that waits for this
    // thread to re-create the output shows nothing before it pauses either.
    if (!WaitUntilPaused(std::chrono::steady_clock::now() + std::chrono::milliseconds(dwTimeout)))
        return false;
    FlushAudioQueue();
    TraceF("CKDVideoRender: Pause Render.");
    return true;
}

bool CKDVideoRender::WaitUntilPaused(std::chrono::steady_clock::time_point deadline)
{
    while (m_nDecodeState.load() != DECODE_PAUSED && !m_bAwaitingOutput.load()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || m_bStopDecode.load() || m_nDecodeState.load() == DECODE_STOPPED)
            return false;
        Waitable::WaitAny({&m_hPausedEvent, &m_hStopEvent}, static_cast<uint32_t>(std::min<int64_t>(left, 50)));
    }
    return true;
}

bool CKDVideoRender::StepFrame()
{
    Pause(8000);
    {
        std::lock_guard<std::mutex> present(m_csPresent);
        ++m_nStepsAsked;
    }
    m_hStepEvent.Set();
    return true;
}

void CKDVideoRender::Resume()
{
    PlayOn();
    TraceF("CKDVideoRender: Resume Render.");
}

void CKDVideoRender::SetLiveMode(bool bLive)
{
    m_bLiveMode = bLive;
    if (bLive)
        m_bFastMode = true;
}

// --- OSD

void CKDVideoRender::ShowOSD(bool bShow)
{
    m_bShowOSD = bShow;
    if (!bShow)
        DestroyOSD();
    else if (!m_wndOSD && m_pOSDParent)
        CreateOSD(m_pOSDParent.data());
}

void CKDVideoRender::ForgetOSDLine()
{
    CAutoLock lock(m_csRender);
    m_bOSDLineSent = false;
}

void CKDVideoRender::CreateOSD(QWidget* pParent)
{
    DestroyOSD();
    if (!pParent)
        return;
    auto* osd = new CKDOSDWnd();
    if (!osd->Create(pParent, "OSD", kOSDId, QRect(0, 0, pParent->width(), kOSDHeight), kOSDIconCount)) {
        delete osd;
        return;
    }
    m_wndOSD = osd;
    for (int i = 0; i < kOSDIconCount; ++i) {
        if (!m_arrOSDIcons[i].isNull())
            osd->SetIcon(i, m_arrOSDIcons[i]);
    }
    osd->SetTextColor(m_crOSDText);
    osd->Show(true);
}

void CKDVideoRender::DestroyOSD()
{
    ForgetOSDLine();  // a new OSD window starts empty and takes the next line
    if (m_wndOSD) {
        m_wndOSD->DestroyWindow();
        delete m_wndOSD.data();
    }
    m_wndOSD = nullptr;
}

bool CKDVideoRender::SetOSDIcon(unsigned index, const QPixmap& bitmap)
{
    if (index >= static_cast<unsigned>(kOSDIconCount))
        return false;
    m_arrOSDIcons[index] = bitmap;
    if (m_wndOSD)
        m_wndOSD->SetIcon(static_cast<int>(index), bitmap);
    return true;
}

bool CKDVideoRender::ShowOSDIcon(unsigned index, bool bShow)
{
    if (!m_bOSDDocked || !m_wndOSD)
        return false;
    return m_wndOSD->ShowIcon(static_cast<int>(index), bShow);
}

bool CKDVideoRender::IsOSDIconVisible(unsigned index)
{
    if (!m_bOSDDocked || !m_wndOSD)
        return false;
    return m_wndOSD->IsIconVisible(static_cast<int>(index));
}

void CKDVideoRender::SetOSDDocked(bool bDocked)
{
    if (bDocked == m_bOSDDocked)
        return;
    QWidget* w = m_pOutput ? m_pOutput->GetWindow() : nullptr;
    int cx = w ? w->width() : (m_pViewWnd ? m_pViewWnd->width() : 0);
    int cy = w ? w->height() : (m_pViewWnd ? m_pViewWnd->height() : 0);
    if (w && m_bOSDDocked)
        cy += kOSDHeight;
    m_bOSDDocked = bDocked;
    if (!bDocked && m_wndOSD) {
        for (int i = 0; i < m_wndOSD->GetIconCount(); ++i)
            m_wndOSD->ShowIcon(i, false);
    }
    if (m_wndOSD) {
        ShowOSD(false);
        ShowOSD(true);
    }
    SetWindowSize(nullptr, cx, cy);
}

void CKDVideoRender::SetOSDText(const char* text1, const char* text2)
{
    std::string line;
    if (text1 && text2)
        line = std::string(text1) + " " + text2;
    else if (text1)
        line = text1;
    else if (text2)
        line = text2;
    else
        return;
    {
        // The time line changes once a second: a picture that would set the
        // line the OSD already has wakes nobody.
        CAutoLock lock(m_csRender);
        if (m_bOSDLineSent && line == m_strOSDLine)
            return;
        m_strOSDLine = line;
        m_bOSDLineSent = true;
    }
    RunOnGuiThread([this, line] {
        if (!m_wndOSD)
            return;
        m_wndOSD->SetText(line.c_str());
        if (!m_bOSDDocked)
            m_wndOSD->RequestFitToText();
    });
}

void CKDVideoRender::SetOSDStateText(const char* text, bool bWrap)
{
    std::string s = text ? text : "";
    RunOnGuiThread([this, s, bWrap] {
        if (m_wndOSD)
            m_wndOSD->SetStateText(s.c_str(), bWrap);
    });
}

void CKDVideoRender::SetOSDState(int nState, const char* text)
{
    if (nState >= OSD_STATE_TEXT_FIRST && nState <= OSD_STATE_TEXT_LAST)
        SetOSDStateText(text);
    else if (nState == OSD_STATE_CLEAR)
        SetOSDStateText("");
    CAutoLock lock(m_csRender);
    m_bProblemShown = false;
    if (nState >= OSD_STATE_TEXT_FIRST && nState <= OSD_STATE_TEXT_LAST)
        m_strStateText = text ? text : "";
    else if (nState == OSD_STATE_CLEAR)
        m_strStateText.clear();
    m_nOSDState = nState;
}

// --- snapshots

bool CKDVideoRender::GrabCurrentImage(int width, int height)
{
    CAutoLock lock(m_csRender);
    ShowHeldPictureLocked();
    FreeImage();
    if (!m_pOutput)
        return false;
    int len = 0;
    int flag = 0;
    BITMAPINFOHEADER bih{};
    uint8_t* p = m_pOutput->GetCurrentImage(width, height, &len, &bih, &flag);
    if (!p)
        return false;
    m_pImage.reset(p);
    m_nImageSize = len;
    m_bImageHasHeader = flag != 0;
    m_bihImage = bih;
    return true;
}

bool CKDVideoRender::TakeSnapshot()
{
    if (!m_hRunEvent.IsSet() || !m_decodeThread.joinable()) {
        // Paused (or not playing): the picture on screen is the one wanted.
        const bool ok = GrabCurrentImage(m_nWidth.load(), m_nHeight.load());
        if (ok)
            SendToOwner(kMsgSnapshotReady, reinterpret_cast<intptr_t>(this));
        return ok;
    }
    m_hSnapshotEvent.Reset();
    {
        CAutoLock lock(m_csRender);
        m_bSnapshotRequest = true;
    }
    const uint32_t r = Waitable::WaitAny({&m_hSnapshotEvent, &m_hStopEvent}, kSnapshotWaitMs);
    if (r == WAIT_OBJECT_0) {
        SendToOwner(kMsgSnapshotReady, reinterpret_cast<intptr_t>(this));
        m_hSnapshotEvent.Reset();
        return true;
    }
    m_bSnapshotRequest = false;
    const bool ok = GrabCurrentImage(m_nWidth.load(), m_nHeight.load());
    if (ok)
        SendToOwner(kMsgSnapshotReady, reinterpret_cast<intptr_t>(this));
    return ok;
}

uint8_t* CKDVideoRender::GetImageBuffer(int* pLen, int* pWidth, int* pHeight, const BITMAPINFOHEADER** ppHeader)
{
    CAutoLock lock(m_csRender);
    if (pLen)
        *pLen = m_nImageSize;
    if (m_bImageHasHeader) {
        if (pWidth)
            *pWidth = m_bihImage.biWidth;
        if (pHeight)
            *pHeight = m_bihImage.biHeight;
        if (ppHeader)
            *ppHeader = &m_bihImage;
    } else {
        if (pWidth)
            *pWidth = m_nWidth.load();
        if (pHeight)
            *pHeight = m_nHeight.load();
        if (ppHeader)
            *ppHeader = nullptr;
    }
    return m_pImage.get();
}

void CKDVideoRender::GetOSDTexts(std::string* pTime, std::string* pTitle)
{
    CAutoLock lock(m_csRender);
    if (pTime)
        *pTime = m_strTimeText;
    if (pTitle)
        *pTitle = m_strTitle;
}


// --- the decode thread

bool CKDVideoRender::PaceFrame(CKDFramePacer& pacer, ReferenceClock* pClock)
{
    int nWaitSpeed = std::max(m_nSpeed.load(), 1);
    bool bDue = false;
    for (;;) {
        m_llPendingDue = pacer.GetDueTime();
        const uint32_t r = pClock->WaitUntil(pacer.GetDueTime(), &m_hPaceWakeEvent, kPaceSliceMs);
        if (r == WAIT_OBJECT_0) {
            bDue = true;
            break;
        }
        if (r != WAIT_TIMEOUT)
            m_hPaceWakeEvent.Reset();  // before the look below: a pause after it wakes the next wait
        if (m_bStopDecode.load() || !m_hRunEvent.IsSet())
            break;  // stop or pause ends the wait early
        if (r != WAIT_TIMEOUT)
            continue;  // woken by a pause that has ended since
        // A higher speed shortens this frame's wait; a lower one waits for
        // the next frame.
        pacer.SpeedUp(m_nSpeed.load(), &nWaitSpeed);
    }
    m_llPendingDue = 0;
    return bDue;
}

CKDVideoRender::PresentResult CKDVideoRender::DecodeAndPresent(const uint8_t* pData, uint32_t nLen, int64_t t,
                                                               bool bBeforeTarget)
{
    CAutoLock lock(m_csRender);
    {
        std::lock_guard<std::mutex> present(m_csPresent);
        if (PausedForPicturesLocked())
            return PRESENT_IN_HAND;  // paused after its due time came: the frame stays in hand, undecoded
    }
    if (!EnsureDecoder() || !m_pOutput)
        return PRESENT_NONE;  // a decoder given up or none for the stream
    // Raw pictures of backward play convert as their own decoder would.
    m_pDecoder->SetPictureSource(m_nPictureSource);
    // A decoder that writes the format of the output's image decodes straight
    // into the image the window shows next; any other into the frame buffer.
    bool bImage = m_pDecoder->GetOutputFormat() != OutputFormatOrDefault();
    if (MayHoldPictureLocked(bImage, bBeforeTarget)) {
        // Superseded unseen in most cases; written when anything may look.
        if (!m_pDecoder->DecodeFrameHeld(pData, static_cast<int>(nLen))) {
            TraceF("FrameConsumerProc() Decode Failed...");
            return PRESENT_NONE;
        }
        // Presented even when a pause came meanwhile: the picture held
        // before is gone (superseded), and nobody sees this window. The
        // decode thread writes it as it pauses, and the player's
        // WaitPaused waits for that in this mode (KeepsPicturesBack).
        std::lock_guard<std::mutex> present(m_csPresent);
        m_bPictureHeld = true;
        FinishPresentLocked(t);
        AnswerStepLocked(m_nStepsAskedAtFetch);
        return PRESENT_SHOWN;
    }
    // Shown first, in case this frame gives no picture (it also changes the
    // image lent for the next picture).
    ShowHeldPictureLocked();
    uint8_t* pDst = nullptr;
    int nPitch = 0;
    int nSize = 0;
    if (bImage) {
        pDst = m_pOutput->GetImageBuffer(&nPitch, &nSize);
    } else {
        if (!m_pFrameBuffer)
            m_pFrameBuffer = m_pOutput->GetFrameBuffer(&m_nFrameBufferSize);
        pDst = m_pFrameBuffer;
        nPitch = m_nStride;
        nSize = m_nFrameBufferSize;
    }
    if (!pDst)
        return PRESENT_NONE;
    if (!m_pDecoder->DecodeFrame(pData, static_cast<int>(nLen), pDst, nPitch, nSize)) {
        TraceF("FrameConsumerProc() Decode Failed...");
        return PRESENT_NONE;
    }
    if (bBeforeTarget)
        return PRESENT_NONE;
    if (!DeliverPictureLocked(pDst, nPitch, nSize, bImage, pData, nLen, t))
        return PRESENT_NONE;
    std::lock_guard<std::mutex> present(m_csPresent);
    if (PausedForPicturesLocked()) {
        // The pause came while this picture was decoded: the view keeps the
        // picture it shows, and this one waits (it cannot be decoded again).
        KeepPictureLocked(bImage, t);
        return PRESENT_KEPT;
    }
    PresentPictureLocked(bImage);
    FinishPresentLocked(t);
    AnswerStepLocked(m_nStepsAskedAtFetch);
    return PRESENT_SHOWN;
}

bool CKDVideoRender::KeepsPicturesBack() const
{
    return m_bPictureHeld.load() || (m_bFastMode.load() && m_pOutput && !m_pOutput->IsShown());
}

void CKDVideoRender::KeepPictureLocked(bool bImage, int64_t t)
{
    m_bPictureKept = true;
    m_bKeptImage = bImage;
    m_llKeptTime = t;
    m_nSeeksAtKept = m_nSeeksAtFetch;
}

void CKDVideoRender::PresentPictureLocked(bool bImage)
{
    if (bImage) {
        m_pOutput->PresentImage();
    } else {
        m_pOutput->PresentFrame(m_nHeight.load() * m_nStride);
        m_pFrameBuffer = nullptr;
        m_nFrameBufferSize = 0;
    }
}

CKDVideoRender::KeptResult CKDVideoRender::PresentKeptPicture()
{
    {
        CAutoLock lock(m_csRender);
        if (!m_bPictureKept)
            return KEPT_NONE;
    }
    ReachDecodePoint(DECODE_POINT_KEPT_PICTURE_DUE);
    const bool bStepping = m_bStepping;
    {
        CAutoLock lock(m_csRender);
        if (!m_bPictureKept)
            return KEPT_NONE;  // dropped meanwhile (a new or released output, a cleared picture)
        std::lock_guard<std::mutex> present(m_csPresent);
        if (PausedForPicturesLocked())
            return KEPT_STILL;  // paused again before it was shown: it waits on
        m_bPictureKept = false;
        if (m_nSeeksAsked.load() != m_nSeeksAtKept || !m_pOutput)
            return KEPT_NONE;  // of the play before the seek: the next frame comes from the source
        PresentPictureLocked(m_bKeptImage);
        FinishPresentLocked(m_llKeptTime);
        // Its frame came before any step: it answers the step that took it
        // (and those before), not one asked once it is shown.
        AnswerStepLocked(m_nStepTaken);
    }
    m_nFramesWithoutPicture = 0;
    if (bStepping)
        ReachDecodePoint(DECODE_POINT_STEP_SHOWN);
    m_bResetBaseTime = true;  // the next frame is due one interval from now
    return KEPT_SHOWN;
}

bool CKDVideoRender::MayHoldPictureLocked(bool bImage, bool bBeforeTarget)
{
    // Only the window would read the picture's pixels, and it cannot be seen
    // now: fast play into a hidden window, with the next frame already
    // queued (which is most likely the next picture, superseding this one).
    // Filters, a recording and a snapshot read every picture.
    return bImage && !bBeforeTarget && m_bFastMode.load() && m_nQueuedBehind > 0 && !m_bRecording.load() &&
           !m_bSnapshotRequest.load() && m_pDecoder->CanHoldPicture() && !m_pOutput->IsShown() && !HasFilters();
}

void CKDVideoRender::ShowHeldPicture()
{
    CAutoLock lock(m_csRender);
    ShowHeldPictureLocked();
}

void CKDVideoRender::ShowHeldPictureLocked()
{
    if (!m_bPictureHeld)
        return;
    m_bPictureHeld = false;
    if (!m_pDecoder || !m_pOutput)
        return;
    int nPitch = 0;
    int nSize = 0;
    uint8_t* pDst = m_pOutput->GetImageBuffer(&nPitch, &nSize);
    if (pDst && m_pDecoder->WriteHeldPicture(pDst, nPitch, nSize))
        m_pOutput->PresentImage();
}

void CKDVideoRender::SetSeekSerial(uint32_t nSerial)
{
    // The time goes first: whoever sees the new serial sees no time of the
    // play before it.
    std::lock_guard<std::mutex> lock(m_csShown);
    m_llCurrentTime = 0;
    m_llShownTime = 0;
    m_pShownFile = nullptr;
    m_nSeekSerial.store(nSerial, std::memory_order_release);
}

CKDVideoRender::ShownPicture CKDVideoRender::GetShownPicture() const
{
    std::lock_guard<std::mutex> lock(m_csShown);
    ShownPicture shown;
    shown.nSerial = m_nSeekSerial.load();
    shown.llTime = m_bSeeking.load() ? 0 : m_llShownTime.load();
    shown.pFile = m_pShownFile.load();
    return shown;
}

void CKDVideoRender::SetShown(int64_t t)
{
    std::lock_guard<std::mutex> lock(m_csShown);
    m_llCurrentTime = t;
    m_llShownTime = t;
    m_pShownFile = m_pPlayingFile.load();
}

bool CKDVideoRender::FinishPresentLocked(int64_t t)
{
    // Counted with the hand-over (under the present lock): a count read
    // after a pause is that of the pictures the view has had.
    ++m_nPresented;
    SetShown(t);
    m_bProblemShown = false;
    if (m_bSnapshotRequest.exchange(false)) {
        GrabCurrentImage(m_nWidth.load(), m_nHeight.load());
        m_hSnapshotEvent.Set();
    }
    if (m_bShowTime.load() && KDTimeHasDate(t)) {
        if (m_nOSDState != OSD_STATE_CLEAR) {
            m_nOSDState = OSD_STATE_CLEAR;
            m_strStateText.clear();
            SetOSDStateText("");
        }
        std::string text;
        FormatKDTime(t, text);
        if (!text.empty()) {
            m_strTimeText = text;
            SetOSDText(m_strTitle.c_str(), text.c_str());
        }
    }
    return true;
}

bool CKDVideoRender::DeliverPictureLocked(uint8_t* pDst, int nPitch, int nSize, bool& bImage, const uint8_t* pData,
                                         uint32_t nLen, int64_t t)
{
    const int dw = m_pDecoder->GetWidth();
    const int dh = m_pDecoder->GetHeight();
    {
        // Held from the look at the list to the last filter, so that a filter
        // added meanwhile never sees a picture in another layout.
        CAutoLock filtersLock(m_csFilters);
        if (bImage && !m_filters.empty()) {
            // A filter attached after the decoder was made: the filters read
            // the output's 24-bit rows, so the picture goes there and the
            // window takes it from there, as with a filter from the start.
            if (!m_pFrameBuffer)
                m_pFrameBuffer = m_pOutput->GetFrameBuffer(&m_nFrameBufferSize);
            if (!CopyImageToFrameBuffer(pDst, nPitch, dw, dh))
                return false;
            bImage = false;
        }
        if (!bImage) {
            // Filters find the row distance as pictureSize / height: the
            // output's rows are padded (RGB24 to 4 bytes), so the size is
            // stride x height.
            int64_t pictureSize = static_cast<int64_t>(m_nStride) * dh;
            if (dh <= 0 || pictureSize <= 0 || pictureSize > m_nFrameBufferSize)
                pictureSize = 0;
            ProcessFilters(dw, dh, t, static_cast<uint32_t>(pictureSize), m_pFrameBuffer, nLen, pData);
        }
    }
    if (m_bRecording.load()) {
        if (bImage)
            CaptureForRecording(pDst, m_pDecoder->GetOutputFormat(), nPitch, nSize, t);
        else
            CaptureForRecording(m_pFrameBuffer, OutputFormatOrDefault(), m_nStride, m_nFrameBufferSize, t);
    }
    return true;
}

bool CKDVideoRender::CopyImageToFrameBuffer(const uint8_t* pImage, int nPitch, int width, int height)
{
    // RGB32 rows into the output's RGB24 rows m_nStride apart, their padding
    // zero (as the decoders write them).
    if (!m_pFrameBuffer || !pImage || OutputFormatOrDefault() != static_cast<int>(OUTPUT_FORMAT_RGB24) ||
        width <= 0 || height <= 0 || width != m_nWidth.load() || height != m_nHeight.load() ||
        nPitch < width * 4 || m_nStride < width * 3 ||
        static_cast<int64_t>(m_nStride) * height > m_nFrameBufferSize)
        return false;
    const size_t row = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        uint8_t* dst = m_pFrameBuffer + static_cast<size_t>(y) * m_nStride;
        RowRgb32ToBgr24(pImage + static_cast<size_t>(y) * nPitch, dst, width);
        std::memset(dst + row, 0, static_cast<size_t>(m_nStride) - row);
    }
    return true;
}

bool CKDVideoRender::WaitForRun()
{
    if (m_bStepping) {
        std::lock_guard<std::mutex> present(m_csPresent);
        if (!StepGivenUpLocked())
            return true;  // the step's frame is still to be shown
        // Paused again before the picture came: the step is given up, so that
        // the pause is reached now rather than once a picture comes.
        m_bStepping = false;
    }
    if (!m_hRunEvent.IsSet()) {
        // Paused, and so at once: Pause waits for this state.
        ShowHeldPicture();  // the picture kept back is the one to see
        m_bResetBaseTime = true;
        if (m_nDecodeState.load() != DECODE_PAUSED)
            SetDecodeState(DECODE_PAUSED);
        if (!TakeStep()) {
            ReachDecodePoint(DECODE_POINT_PAUSED);
            const uint32_t r = Waitable::WaitAny({&m_hRunEvent, &m_hStepEvent, &m_hStopEvent}, kRunWaitMs);
            if (m_bStopDecode.load())
                return false;
            if (r != WAIT_OBJECT_0 && !TakeStep())
                return false;  // still paused
        }
    }
    if (m_nDecodeState.load() != DECODE_RUNNING)
        SetDecodeState(DECODE_RUNNING);
    return true;
}

bool CKDVideoRender::TakeStep()
{
    {
        // Asked, answered and the pause read as one: a pause or a resume
        // either came before (and the step is no more) or comes after and
        // gives this one up.
        std::lock_guard<std::mutex> present(m_csPresent);
        if (m_hRunEvent.IsSet() || m_nStepsAsked <= m_nStepsAnswered)
            return false;
        m_bStepping = true;
        m_nStepTaken = m_nStepsAsked;
    }
    ReachDecodePoint(DECODE_POINT_STEP_TAKEN);
    return true;
}

bool CKDVideoRender::StepGivenUpLocked() const
{
    return m_nStepsAnswered >= m_nStepTaken;
}

bool CKDVideoRender::PausedForPicturesLocked() const
{
    return !m_hRunEvent.IsSet() && (!m_bStepping || StepGivenUpLocked());
}

void CKDVideoRender::AnswerStepLocked(uint64_t nAsked)
{
    if (!m_bStepping)
        return;
    m_bStepping = false;
    m_nStepsAnswered = std::max({m_nStepsAnswered, m_nStepTaken, nAsked});
}

std::unique_ptr<CKDFrame> CKDVideoRender::FetchFrame()
{
    if (!m_pfnFrameSource) {
        m_hStopEvent.Wait(100);
        return nullptr;
    }
    int nCount = 0;
    std::unique_ptr<CKDFrame> frame(m_pfnFrameSource(m_pFrameSourceCtx, &nCount, kFetchSliceMs));
    m_nQueuedBehind = frame ? nCount : 0;
    return frame;
}

bool CKDVideoRender::MediaDataOf(CKDFrame& frame, const uint8_t** ppData, uint32_t* pLen)
{
    const FrameInfo& info = *frame.GetInfo();
    uint32_t nLen = 0;
    const uint8_t* pData = frame.GetData(&nLen);
    if (info.nMediaOffset != 0 && info.nMediaOffset > nLen) {
        TraceF("FrameConsumerProc: decode_data_offset exceed the data buffer.");
        return false;
    }
    if (pData) {
        pData += info.nMediaOffset;
        nLen -= info.nMediaOffset;
    } else {
        nLen = 0;
    }
    *ppData = pData;
    *pLen = nLen;
    return true;
}

bool CKDVideoRender::PassesKeyFrameGate(const FrameInfo& info)
{
    if (!m_bWaitKeyFrame)
        return true;
    if (!(info.dwFlags & FRAME_FLAG_KEY))
        return false;
    m_bWaitKeyFrame = false;
    return true;
}

void CKDVideoRender::ScheduleFrame(const FrameInfo& info, bool bBeforeTarget)
{
    // A changed speed, or the end of fast mode, re-bases the clock.
    const int nSpeed = m_nSpeed.load();
    if (nSpeed != m_nSpeedInEffect) {
        m_bResetBaseTime = true;
        m_nSpeedInEffect = nSpeed;
    }
    const bool bFast = m_bFastMode.load();
    if (bFast != m_bFastInEffect) {
        m_bResetBaseTime = m_bResetBaseTime || !bFast;
        m_bFastInEffect = bFast;
    }
    const int64_t t = info.llTime;
    const int nInterval = m_nFrameInterval.load();
    if (m_bResetBaseTime) {
        m_pacer.Rebase(m_pLoopClock->GetTime(), nInterval, m_nSpeedInEffect);
        TraceF("m_bResetBaseTime - pClock->GetTime() = %08x:%08x; llWait = %08x:%08x.",
               static_cast<unsigned>(static_cast<uint64_t>(m_pacer.GetBaseTime()) >> 32),
               static_cast<unsigned>(m_pacer.GetBaseTime()),
               static_cast<unsigned>(static_cast<uint64_t>(m_pacer.GetWait()) >> 32),
               static_cast<unsigned>(m_pacer.GetWait()));
        if (!bBeforeTarget)
            m_bResetBaseTime = false;
    } else {
        m_pacer.AddFrameStep(t, m_nDirection.load(), nInterval, m_nSpeedInEffect);
        if (m_pacer.GetWait() > CKDFramePacer::kVeryLargeWait)
            TraceF("FrameConsumerProc: very large llWait value %lld...", static_cast<long long>(m_pacer.GetWait()));
    }
    if (bFast || m_bStepping || t == m_llCurrentTime.load() || m_bRecording.load())
        m_pacer.ShowNow(m_pLoopClock->GetTime());
    m_pacer.SetPreviousTime(t);
}

bool CKDVideoRender::DropIfLate(const FrameInfo& info)
{
    if (m_pacer.GetWait() == 0)
        return false;
    const int64_t late = m_pacer.Lateness(m_pLoopClock->GetTime());
    if (late <= 0)
        return false;
    TraceF("FrameConsumerProc: frame [%llu] time expired by %lld ms.", static_cast<unsigned long long>(m_nFrames),
           static_cast<long long>(late / 10000));
    // Noted as the time of play (the position), not as the picture shown:
    // it may be dropped, or kept back by a pause, and a turn of direction
    // goes from the picture the view shows.
    m_llCurrentTime = info.llTime;
    bool bRebase = false;
    const bool bDrop = CKDFramePacer::Judge(m_nPlayMode.load(), late, &bRebase) == CKDFramePacer::kDrop;
    if (bRebase)
        m_bResetBaseTime = true;
    if (!bDrop)
        return false;
    m_bWaitKeyFrame = true;
    const int n = ++m_nContinuousDropCount;
    ++m_nDropped;
    TraceF("FrameConsumerProc: Drop this frame from rendering (m_nContinuousDropCount = %d)...", n);
    return true;
}

void CKDVideoRender::ResetGiveUp()
{
    m_nFramesWithoutPicture = 0;
    m_nUndecodableType = 0;
}

void CKDVideoRender::CountFrameWithoutPicture()
{
    const auto now = std::chrono::steady_clock::now();
    if (m_nFramesWithoutPicture++ == 0)
        m_tFirstWithoutPicture = now;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_tFirstWithoutPicture).count();
    if (m_nFramesWithoutPicture < kGiveUpFrames && (m_nFramesWithoutPicture < kGiveUpMinFrames || ms < kGiveUpMs))
        return;
    const int type = m_nStreamType.load();
    m_nUndecodableType = type != 0 ? type : -1;
    TraceF("CKDVideoRender: stream type %d gives no pictures (%d frames in a row); given up.", type,
           m_nFramesWithoutPicture);
    std::string file;
    {
        // Nothing of it stays allocated while its frames are skipped.
        CAutoLock lock(m_csRender);
        ReleaseDecoder();
        m_strUndecodableFile = m_strPlayingFileName;
        file = m_strPlayingFileName;
    }
    ShowUnplayable(file, FILE_PROBLEM_DAMAGED);
    PostToOwner(kMsgStreamUndecodable, type);
}

void CKDVideoRender::ShowUnplayable(const std::string& strPath, uint32_t nProblem, uint32_t fccVideo,
                                    const std::string& strRecorder)
{
    const std::string text = FileProblemMessage(strPath, nProblem, fccVideo, strRecorder);
    TraceF("CKDVideoRender: %s", text.c_str());
    {
        CAutoLock lock(m_csRender);
        ShowHeldPictureLocked();  // a picture of the file before goes too
        m_bPictureKept = false;
        if (m_pOutput)
            m_pOutput->ClearPicture();
        m_strTimeText.clear();
        m_strStateText = text;
        m_nOSDState = OSD_STATE_TEXT_FIRST;
        m_bProblemShown = true;
    }
    {
        std::lock_guard<std::mutex> lock(m_csShown);
        m_llCurrentTime = 0;
        m_llShownTime = 0;
    }
    SetOSDText("", nullptr);
    // Read whole also in a narrow view (a quarter of the window): the
    // reason comes after the file's name.
    SetOSDStateText(text.c_str(), true);
}

std::string CKDVideoRender::GetUndecodableFileName() const
{
    CAutoLock lock(const_cast<CCriticalSection&>(m_csRender));
    return m_strUndecodableFile;
}

bool CKDVideoRender::ShowFrame(const FrameInfo& info, const uint8_t* pData, uint32_t nLen, bool bBeforeTarget)
{
    // Waits for the due time first (without the render lock), then decodes
    // and presents under it.
    m_nContinuousDropCount = 0;
    if (m_nUndecodableType.load() != 0)
        return true;  // given up: skipped until the next file, seek or format
    const uint64_t limit = m_nPresentLimit.load();
    if (limit != 0 && m_nPresented.load() >= limit)
        return true;
    if (nLen == 0) {
        CountFrameWithoutPicture();
        return true;
    }
    // A pause before the due time leaves the picture shown as it is: the
    // view stays on the picture it shows as the pause comes, and a step
    // goes on from that one.
    if (m_pacer.GetWait() > 0 && !m_bFastMode.load() && !bBeforeTarget && !PaceFrame(m_pacer, m_pLoopClock))
        return false;
    if (m_bStopDecode.load())
        return true;
    m_nPictureSource = static_cast<int>(info.nDecoderType);
    const bool bStepping = m_bStepping;
    const PresentResult r = DecodeAndPresent(pData, nLen, info.llTime, bBeforeTarget);
    RecordPendingFrame(); // after the render lock: a slow disk never holds the picture
    if (r == PRESENT_IN_HAND)
        return false;
    if (r == PRESENT_SHOWN) {
        m_nFramesWithoutPicture = 0;
        if (bStepping) {
            // The step was answered with the hand-over.
            ReachDecodePoint(DECODE_POINT_STEP_SHOWN);
            m_bResetBaseTime = true;
        }
    } else if (r == PRESENT_NONE && !bBeforeTarget) {
        CountFrameWithoutPicture();
    }
    return true;
}

std::unique_ptr<CKDFrame> CKDVideoRender::TakeFrameInHand()
{
    if (m_pFrameInHand && m_nSeeksAsked.load() != m_nSeeksAtFetch)
        m_pFrameInHand.reset();  // of the play before the seek
    return std::move(m_pFrameInHand);
}

void CKDVideoRender::ConsumerMain()
{
    std::unique_ptr<ReferenceClock> ownClock;
    m_pLoopClock = m_pClock;
    if (!m_pLoopClock) {
        ownClock = std::make_unique<SystemReferenceClock>();
        m_pLoopClock = ownClock.get();
    }
    m_pacer = CKDFramePacer();
    m_pFrameInHand.reset();
    m_nSpeedInEffect = m_nSpeed.load();
    m_bFastInEffect = m_bFastMode.load();
    m_bStepping = false;
    m_nFrames = 0;
    m_nContinuousDropCount = 0;
    m_bResetBaseTime = true;

    while (!m_bStopDecode.load()) {
        if (!WaitForRun())
            continue;
        if (PresentKeptPicture() != KEPT_NONE)
            continue;  // the picture a pause kept back: the step's, or the first after the resume
        std::unique_ptr<CKDFrame> frame = TakeFrameInHand();
        if (!frame) {
            // A picture kept back is shown before the source is asked for
            // more than it had queued: it may wait there for a while.
            if (m_nQueuedBehind <= 0)
                ShowHeldPicture();
            m_nSeeksAtFetch = m_nSeeksAsked.load();
            frame = FetchFrame();
            if (!frame)
                continue;
        }
        {
            std::lock_guard<std::mutex> present(m_csPresent);
            m_nStepsAskedAtFetch = m_nStepsAsked;  // a picture of it answers these
        }
        const FrameInfo info = *frame->GetInfo();
        const uint8_t* pData = nullptr;
        uint32_t nLen = 0;
        if (!MediaDataOf(*frame, &pData, &nLen))
            continue;

        FP_MSG msg;
        if (FP_MSG::Parse(frame.get(), &msg)) {
            OnControlMessage(msg);
            continue;
        }
        if (IsAudioStreamType(static_cast<uint32_t>(info.nStreamType))) {
            HandleAudioFrame(std::move(frame));
            continue;
        }

        ++m_nFrames;
        if (!PassesKeyFrameGate(info))
            continue;
        const bool bBeforeTarget = (info.dwFlags & FRAME_FLAG_BEFORE_SEEK) != 0;
        ScheduleFrame(info, bBeforeTarget);
        if (DropIfLate(info))
            continue;
        if (!ShowFrame(info, pData, nLen, bBeforeTarget))
            m_pFrameInHand = std::move(frame);
    }

    m_pFrameInHand.reset();
    m_pPlayingFile = nullptr;
    m_nQueuedBehind = 0;
    {
        CAutoLock lock(m_csRender);
        m_bPictureKept = false;
    }
    {
        CAutoLock lock(m_csRender);
        ShowHeldPictureLocked();
        m_strPlayingFileName.clear();
        m_nPlayingFileIndex = -1;
    }
    m_pLoopClock = nullptr;
    m_bDecodeThreadEnded = true;
}
