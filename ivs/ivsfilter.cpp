/*
 * Runs the IVS render filter. The settings calls store motion, object, focus and occlusion
 * parameters under the lock and set mode bits. The first frame that arrives with any mode set
 * builds the analyzer and pushes the settings into it; the analyzer is rebuilt when the picture
 * size changes or time jumps forward by more than 20 s. Each new frame is analysed, and a frame
 * whose result shows anything becomes an event record indexed by its time, while consecutive
 * frames with the same kinds extend one open event. Frames at or before the last analysed time are
 * replays that only redraw and re-report a stored record.
 */
#include "ivs/ivsfilter.h"

#include "platform/core/trace.h"

#include <cmath>
#include <limits>
#include <new>

IMPLEMENT_RENDER_FILTER(CIVSFilter, "IVS")

void RegisterIVSFilter()
{
    RegisterRenderFilterClass(&CIVSFilter::classCIVSFilter);
}

namespace {
// A jump forward longer than this starts the background model afresh.
constexpr int64_t kResetGapMs = 20000;
} // namespace

CIVSFilter::CIVSFilter()
{
    TraceF("CIVSFilter: constructor got called.");
}

CIVSFilter::~CIVSFilter()
{
    TraceF("CIVSFilter: destructor got called.");
    Uninitialize();
}

// Returns the filter to its unconfigured state: no modes, no analyzer, and the next frame counts
// as the first, which restarts the time range. The event records, the callback and the stored
// parameters, including areas already added, are kept.
bool CIVSFilter::Initialize()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_dwModes = 0;
    m_llLastTime = 0;
    m_bFirstFrame = true;
    m_pAnalyzer.reset();
    return true;
}

void CIVSFilter::Uninitialize()
{
    // ClearEvents takes m_lock itself, so it runs before the lock below is taken; std::mutex is
    // not recursive, and locking it twice on one thread is undefined behaviour.
    ClearEvents();
    std::lock_guard<std::mutex> lock(m_lock);
    m_pAnalyzer.reset();
    m_dwModes = 0;
}

// --- settings

double CIVSFilter::SensitivityValue(int nIndex)
{
    // Every setter checks the index against 0..2 before calling, so the NaN never reaches a stored
    // sensitivity.
    static const double values[3] = {-1.0, 0.0, 1.0};
    return (nIndex >= 0 && nIndex < 3) ? values[nIndex] : std::numeric_limits<double>::quiet_NaN();
}

int CIVSFilter::IntervalValue(int nIndex)
{
    // Index 2 gives 10000 ms; SetObjectDetection checks 0..4 first, so -1 is never stored.
    static const int values[5] = {1000, 5000, 10000, 15000, 20000};
    return (nIndex >= 0 && nIndex < 5) ? values[nIndex] : -1;
}

int CIVSFilter::SetMotionDetection(int nSensitivity, int nMinWidth, int nMinHeight, const IVSRect* pArea)
{
    if (nSensitivity < 0 || nSensitivity > 2)
        return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    m_motion.dSensitivity = SensitivityValue(nSensitivity);
    m_motion.nMinWidth = nMinWidth;
    m_motion.nMinHeight = nMinHeight;
    // Each call with an area appends it, so areas pile up across calls, while the sensitivity and
    // minimum sizes are overwritten by the latest call.
    if (pArea)
        m_motion.arrRects.push_back(*pArea);
    // Mode bits are only ever added by the setters; Initialize is what clears them.
    m_dwModes |= IVS_KIND_MOTION;
    return 1;
}

int CIVSFilter::SetMissingObjectDetection(int nSensitivity, int nInterval, int nMinWidth, int nMinHeight,
                                          const IVSRect* pArea)
{
    return SetObjectDetection(
        nSensitivity, nInterval, nMinWidth, nMinHeight, pArea, &CIVSObjectParams::arrMissingRects, IVS_KIND_MISSING);
}

int CIVSFilter::SetForeignObjectDetection(int nSensitivity, int nInterval, int nMinWidth, int nMinHeight,
                                          const IVSRect* pArea)
{
    return SetObjectDetection(
        nSensitivity, nInterval, nMinWidth, nMinHeight, pArea, &CIVSObjectParams::arrForeignRects, IVS_KIND_FOREIGN);
}

// Missing and foreign objects share the tracker's settings; each keeps its
// own areas.
int CIVSFilter::SetObjectDetection(int nSensitivity, int nInterval, int nMinWidth, int nMinHeight, const IVSRect* pArea,
    std::vector<IVSRect> CIVSObjectParams::*areas, uint32_t kind)
{
    if (nSensitivity < 0 || nSensitivity > 2 || nInterval < 0 || nInterval > 4)
        return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    m_object.dSensitivity = SensitivityValue(nSensitivity);
    m_object.nInterval = IntervalValue(nInterval);
    m_object.nMinWidth = nMinWidth;
    m_object.nMinHeight = nMinHeight;
    // areas points at arrMissingRects or arrForeignRects, so one body appends to the caller's own
    // list.
    if (pArea) (m_object.*areas).push_back(*pArea);
    m_dwModes |= kind;
    return 1;
}

int CIVSFilter::SetFocusDetection(int nSensitivity)
{
    return SetSensitivityDetection(nSensitivity, &m_dFocusSensitivity, IVS_KIND_FOCUS);
}

int CIVSFilter::SetOcclusionDetection(int nSensitivity)
{
    return SetSensitivityDetection(nSensitivity, &m_dOcclusionSensitivity, IVS_KIND_OCCLUSION);
}

// The modes set by a sensitivity alone.
int CIVSFilter::SetSensitivityDetection(int nSensitivity, double* pTarget, uint32_t kind)
{
    if (nSensitivity < 0 || nSensitivity > 2)
        return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    *pTarget = SensitivityValue(nSensitivity);
    m_dwModes |= kind;
    return 1;
}

void CIVSFilter::SetShowTrace(bool bShow)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_bShowTrace = bShow;
}

void CIVSFilter::SetResultCallback(PFN_IVS_RESULT pfn, void* pUser)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_pfnResultCallback = pfn;
    m_pCallbackUser = pUser;
}

uint32_t CIVSFilter::GetModes() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_dwModes;
}

// --- analysis

// Called with m_lock held.
bool CIVSFilter::InitIVS(int nWidth, int nHeight)
{
    // The old analyzer is dropped first, so a failed build leaves none, and the next frame with a
    // mode set tries again. new (std::nothrow) yields null on allocation failure.
    m_pAnalyzer.reset();
    auto p = std::unique_ptr<CIVSAnalyzer>(new (std::nothrow) CIVSAnalyzer(nWidth, nHeight));
    if (!p || !p->IsCreated())
        return false;
    m_pAnalyzer = std::move(p);
    // Read back through GetAnalyzerResets.
    ++m_nAnalyzerCreations;
    ApplyDetectionSettings();
    // A new analyzer has no history, so its first detection counts as a change of kind and opens a
    // new event rather than extending one from before.
    m_nPrevKind = 0;
    return true;
}

// Called with m_lock held.
void CIVSFilter::ApplyDetectionSettings()
{
    // Both object modes share m_object, so either one turns the tracker on; a null pointer turns
    // that detection off.
    const bool objects = (m_dwModes & (IVS_KIND_FOREIGN | IVS_KIND_MISSING)) != 0;
    m_pAnalyzer->SetupDetection((m_dwModes & IVS_KIND_MOTION) ? &m_motion : nullptr, objects ? &m_object : nullptr);
    m_pAnalyzer->SetFocusSensitivity((m_dwModes & IVS_KIND_FOCUS) ? &m_dFocusSensitivity : nullptr);
    m_pAnalyzer->SetOcclusionSensitivity((m_dwModes & IVS_KIND_OCCLUSION) ? &m_dOcclusionSensitivity : nullptr);
}

int CIVSFilter::GetKindFlags(const CIVSFrameResult* r)
{
    if (!r)
        return 0;
    int kind = 0;
    if (r->bMotion)
        kind |= IVS_KIND_MOTION;
    // The tracker does not tell foreign from missing objects.
    if (r->bObject)
        kind |= IVS_KIND_FOREIGN | IVS_KIND_MISSING;
    if (r->bLostFocus)
        kind |= IVS_KIND_FOCUS;
    if (r->bOcclusion)
        kind |= IVS_KIND_OCCLUSION;
    return kind;
}

int CIVSFilter::Process(int width, int height, int64_t time, uint32_t pictureSize, uint8_t* picture, uint32_t,
                        const uint8_t*)
{
    // The compressed data is ignored.
    return FramePreProcessing(width, height, time, pictureSize, picture);
}

int CIVSFilter::FramePreProcessing(int nWidth, int nHeight, int64_t llTime, uint32_t nPictureSize, uint8_t* pPicture)
{
    // The picture's rows lie nPictureSize / nHeight bytes apart; a buffer
    // too small for its size passes untouched.
    if (!pPicture || nWidth <= 0 || nHeight <= 0)
        return 0;
    // Three bytes a pixel, worked out in 64 bits. For example, 320 x 240 needs 230400 bytes, and a
    // 245760-byte buffer gives a stride of 245760 / 240 = 1024.
    const uint64_t need = uint64_t(nWidth) * 3 * uint64_t(nHeight);
    if (nPictureSize < need)
        return 0;
    const int stride = static_cast<int>(nPictureSize / uint32_t(nHeight));

    PFN_IVS_RESULT pfn = nullptr;
    void* user = nullptr;
    bool showTrace = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // No mode, no analysis: the analyzer is made by the first frame that
        // has something to look for, with the settings as they stand then.
        if (m_dwModes == 0)
            return 1;
        pfn = m_pfnResultCallback;
        user = m_pCallbackUser;
        showTrace = m_bShowTrace;
        // A size change rebuilds the model from scratch. m_llFirstTime is set only while no frame
        // has been analysed yet, so a mid-stream rebuild keeps the start of the time range.
        if (!m_pAnalyzer || m_pAnalyzer->Width() != nWidth || m_pAnalyzer->Height() != nHeight) {
            if (!InitIVS(nWidth, nHeight)) {
                TraceF("CKDVideoRender::FrameConsumerProc() - InitIVS() failed!");
                return 0;
            }
            if (m_bFirstFrame)
                m_llFirstTime = llTime;
        }
    }
    CIVSAnalyzer& an = *m_pAnalyzer;

    // Replay of a stretch analysed before: the stored results only.
    if (!m_bFirstFrame && llTime <= m_llLastTime) {
        CIVSFrameResult stored;
        int n = -1;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            auto it = m_mapTimeToEvent.find(llTime);
            if (it == m_mapTimeToEvent.end())
                return 1;
            n = it->second;
            // The record is copied under the lock, so the drawing and the callback below run
            // without holding it.
            stored = m_arrEvents[size_t(n)]->result;
        }
        if (showTrace)
            an.DrawResult(&stored, pPicture, stride);
        if (pfn) {
            TraceF("FramePreProcessing: index = %d.", n);
            pfn(n, user, this);
        }
        return 1;
    }

    // For example, with the last frame at 1000 and this one at 22000, the gap of 21000 exceeds
    // 20000 and a fresh analyzer starts; a gap of exactly 20000 keeps the model.
    if (!m_bFirstFrame && llTime - m_llLastTime > kResetGapMs) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!InitIVS(nWidth, nHeight)) {
            TraceF("CKDVideoRender::FrameConsumerProc() - InitIVS() failed!");
            return 0;
        }
    }
    CIVSAnalyzer& analyzer = *m_pAnalyzer;
    analyzer.ProcessFrame(llTime, nullptr, pPicture, stride);
    if (showTrace)
        analyzer.DrawCurrentResult(pPicture, stride);

    const CIVSFrameResult* cur = analyzer.GetResult();
    const int kind = GetKindFlags(cur);
    int notify = -1;
    // Every frame with a detection gets its own record, so a replay finds that frame's result.
    // Only a change of kinds reports the new record; otherwise the open event is stretched and
    // reported again. For example, motion at 0, 40 and 80 ms makes records 0, 1 and 2, gives
    // record 0 a duration of 80, and reports 0 three times. If AddEvent fails with -1 on a change,
    // nothing is reported.
    if (kind != 0) {
        const int n = AddEvent(llTime, cur);
        if (kind != m_nPrevKind) {
            m_nCurEvent = n;
            notify = n;
        } else {
            ExtendEvent(m_nCurEvent, llTime);
            notify = m_nCurEvent;
        }
    }
    // A frame without a detection sets this to 0, so the next detection opens a new event even
    // when its kinds match those before the gap.
    m_nPrevKind = kind;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bFirstFrame = false;
        // Advancing the last time moves the boundary below which later frames are treated as
        // replays.
        m_llLastTime = llTime;
    }
    // The callback runs outside the lock, so it may call the accessors, which take the lock.
    if (pfn && notify >= 0)
        pfn(notify, user, this);
    return 1;
}

int CIVSFilter::AddEvent(int64_t llTime, const CIVSFrameResult* pResult)
{
    auto ev = std::unique_ptr<CIVSEvent>(new (std::nothrow) CIVSEvent(llTime, *pResult));
    if (!ev)
        return -1;
    std::lock_guard<std::mutex> lock(m_lock);
    const int n = static_cast<int>(m_arrEvents.size());
    m_arrEvents.push_back(std::move(ev));
    // A repeated time maps to the newest record.
    m_mapTimeToEvent[llTime] = n;
    return n;
}

void CIVSFilter::ExtendEvent(int nEvent, int64_t llTime)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (nEvent >= 0 && size_t(nEvent) < m_arrEvents.size())
        m_arrEvents[size_t(nEvent)]->llDuration = llTime - m_arrEvents[size_t(nEvent)]->llStart;
}

void CIVSFilter::ClearEvents()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The first-frame flag and the last time stay as they are, so replayed times then find no
    // entry and pass untouched. An event index kept from before the clear fails the range checks
    // in ExtendEvent and the accessors.
    m_arrEvents.clear();
    m_mapTimeToEvent.clear();
}

// --- accessors

void CIVSFilter::GetTimeRange(int64_t* pFirst, int64_t* pLast) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // m_llFirstTime is set only when an analyzer is made for the first analysed frame.
    if (pFirst)
        *pFirst = m_llFirstTime;
    if (pLast)
        *pLast = m_llLastTime;
}

int CIVSFilter::GetResultCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_arrEvents.size());
}

int64_t CIVSFilter::GetResultStart(int i) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return (i >= 0 && size_t(i) < m_arrEvents.size()) ? m_arrEvents[size_t(i)]->llStart : 0;
}

int64_t CIVSFilter::GetResultDuration(int i) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return (i >= 0 && size_t(i) < m_arrEvents.size()) ? m_arrEvents[size_t(i)]->llDuration : 0;
}

int CIVSFilter::GetResultKind(int i) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The kind is recomputed from the stored result rather than stored separately.
    return (i >= 0 && size_t(i) < m_arrEvents.size()) ? GetKindFlags(&m_arrEvents[size_t(i)]->result) : 0;
}

const CIVSFrameResult* CIVSFilter::GetEventResult(int i) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Records sit on the heap behind unique_ptr, so the pointer survives the vector growing.
    return (i >= 0 && size_t(i) < m_arrEvents.size()) ? &m_arrEvents[size_t(i)]->result : nullptr;
}

bool CIVSFilter::CopyEventResult(int i, CIVSFrameResult* pOut) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!pOut || i < 0 || size_t(i) >= m_arrEvents.size())
        return false;
    *pOut = m_arrEvents[size_t(i)]->result;
    return true;
}

const CIVSFrameResult* CIVSFilter::FindCachedResult(int64_t llTime) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_mapTimeToEvent.find(llTime);
    // The map and the array are filled and cleared together, so every mapped index lies inside the
    // array.
    return it == m_mapTimeToEvent.end() ? nullptr : &m_arrEvents[size_t(it->second)]->result;
}

int CIVSFilter::FindEventIndex(int64_t llTime) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_mapTimeToEvent.find(llTime);
    return it == m_mapTimeToEvent.end() ? -1 : it->second;
}

bool CIVSFilter::IsTimeAnalysed(int64_t llTime) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // This is false before any frame has been analysed; both ends of the range are inclusive.
    return !m_bFirstFrame && m_llFirstTime <= llTime && llTime <= m_llLastTime;
}
