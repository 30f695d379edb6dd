// The "IVS" render filter: hands each decoded picture to the analysis
// engine, draws the result into it, keeps one record per analysed frame that
// showed something and reports detections to its owner.
//
// Threads: Process and the callback run on the render's decode thread; the
// settings, the accessors and ClearEvents on the UI thread. One lock of the
// filter guards the settings, the event array and the time map; the
// callback is called without it.
#pragma once

#include "engine/render/kdrenderfilter.h"
#include "ivs/ivsanalyzer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class CIVSFilter;
typedef void (*PFN_IVS_RESULT)(int nEvent, void* pUser, CIVSFilter* pFilter);

struct CIVSEvent {
    CIVSEvent(int64_t llStart, const CIVSFrameResult& r) : llStart(llStart), result(r) {}
    int64_t llStart = 0;
    int64_t llDuration = 0;
    CIVSFrameResult result;
};

class CIVSFilter : public CKDRenderFilter {
    DECLARE_RENDER_FILTER(CIVSFilter)
public:
    CIVSFilter();
    ~CIVSFilter() override;

    bool Initialize() override;
    void Uninitialize() override;
    int Process(int width, int height, int64_t time, uint32_t pictureSize, uint8_t* picture,
                uint32_t compressedSize, const uint8_t* compressed) override;
    int FramePreProcessing(int nWidth, int nHeight, int64_t llTime, uint32_t nPictureSize, uint8_t* pPicture);

    // Settings (before playback); 1 on success, 0 and nothing changed when an
    // index is out of range. pArea may be nullptr (no area added).
    int SetMotionDetection(int nSensitivity, int nMinWidth, int nMinHeight, const IVSRect* pArea);
    int SetMissingObjectDetection(int nSensitivity, int nInterval, int nMinWidth, int nMinHeight, const IVSRect* pArea);
    int SetForeignObjectDetection(int nSensitivity, int nInterval, int nMinWidth, int nMinHeight, const IVSRect* pArea);
    int SetFocusDetection(int nSensitivity);
    int SetOcclusionDetection(int nSensitivity);
    void SetShowTrace(bool bShow);
    void SetResultCallback(PFN_IVS_RESULT pfn, void* pUser);
    uint32_t GetModes() const;

    // Accessors (UI thread).
    void GetTimeRange(int64_t* pFirst, int64_t* pLast) const;
    int GetResultCount() const;
    int64_t GetResultStart(int i) const;
    int64_t GetResultDuration(int i) const;
    int GetResultKind(int i) const;
    // The stored record stays valid while the filter lives and no
    // ClearEvents runs; CopyEventResult is the safe form across threads.
    const CIVSFrameResult* GetEventResult(int i) const;
    bool CopyEventResult(int i, CIVSFrameResult* pOut) const;
    const CIVSFrameResult* FindCachedResult(int64_t llTime) const;
    int FindEventIndex(int64_t llTime) const;
    bool IsTimeAnalysed(int64_t llTime) const;
    void ClearEvents();

    // Records (the decode thread's own calls; open for tests and tools).
    int AddEvent(int64_t llTime, const CIVSFrameResult* pResult);
    void ExtendEvent(int nEvent, int64_t llTime);

    static int GetKindFlags(const CIVSFrameResult* pResult);
    static double SensitivityValue(int nIndex); // 0..2, else NaN
    static int IntervalValue(int nIndex);       // 0..4 in ms, else -1

    // Test access: the analyzer of the current picture size.
    CIVSAnalyzer* GetAnalyzer() { return m_pAnalyzer.get(); }
    int GetAnalyzerResets() const { return m_nAnalyzerCreations; }

private:
    bool InitIVS(int nWidth, int nHeight);
    void ApplyDetectionSettings();
    int SetObjectDetection(int nSensitivity, int nInterval, int nMinWidth, int nMinHeight, const IVSRect* pArea,
        std::vector<IVSRect> CIVSObjectParams::*areas, uint32_t kind);
    int SetSensitivityDetection(int nSensitivity, double* pTarget, uint32_t kind);
    mutable std::mutex m_lock;
    bool m_bShowTrace = true;
    uint32_t m_dwModes = 0;
    int64_t m_llFirstTime = 0;
    int64_t m_llLastTime = 0;
    bool m_bFirstFrame = true;
    std::unique_ptr<CIVSAnalyzer> m_pAnalyzer;
    CIVSMotionParams m_motion;
    CIVSObjectParams m_object;
    double m_dFocusSensitivity = 0.0;
    double m_dOcclusionSensitivity = 0.0;
    int m_nPrevKind = 0;
    int m_nCurEvent = 0;
    PFN_IVS_RESULT m_pfnResultCallback = nullptr;
    void* m_pCallbackUser = nullptr;
    std::vector<std::unique_ptr<CIVSEvent>> m_arrEvents;
    std::unordered_map<int64_t, int> m_mapTimeToEvent;
    int m_nAnalyzerCreations = 0;
};

// Links the IVS filter's class record into the render-filter list (the
// static registration may be dropped by the linker from a static library).
void RegisterIVSFilter();
