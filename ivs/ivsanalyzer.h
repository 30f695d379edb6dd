// The per-stream analysis object: scales each decoded picture to the 320 x
// 240 working size, converts it to YCrCb, drives the detector, applies the
// minimum-size rule and votes over four frames for loss of focus and camera
// occlusion. It also draws results into the picture.
#pragma once

#include "ivs/ivsdetector.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <vector>

// Rectangle in picture pixels, both corners inside (left, top, right, bottom).
struct IVSRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const IVSRect&) const = default;
};

struct CIVSMotionParams {
    double dSensitivity = 0.0;
    int nMinWidth = 0, nMinHeight = 0;
    std::vector<IVSRect> arrRects;
};

struct CIVSObjectParams {
    double dSensitivity = 0.0;
    int nInterval = 0; // ms
    int nMinWidth = 0, nMinHeight = 0;
    std::vector<IVSRect> arrMissingRects;
    std::vector<IVSRect> arrForeignRects;
};

struct CIVSFrameResult {
    uint8_t bMotion = 0, bObject = 0, bLostFocus = 0, bOcclusion = 0;
    std::vector<cv::Rect> arrMotionRects; // working-image pixels
    std::vector<cv::Rect> arrObjectRects;
    std::vector<int> arrObjectKinds;
    double dSharpnessRatio = -1.0;
    double dChangedBlockShare = -1.0;
    double dChangedPixelRatio = -1.0;
    void Reset() { *this = CIVSFrameResult(); }
};

// A picture for an icon: rows of bmWidthBytes bytes, top row first, with
// 24 or 32 bits per pixel (B, G, R[, x]).
struct BITMAP {
    int bmType = 0;
    int bmWidth = 0;
    int bmHeight = 0;
    int bmWidthBytes = 0;
    uint16_t bmPlanes = 1;
    uint16_t bmBitsPixel = 0;
};

class CIVSAnalyzer {
public:
    CIVSAnalyzer(int nWidth, int nHeight);
    ~CIVSAnalyzer();
    CIVSAnalyzer(const CIVSAnalyzer&) = delete;
    CIVSAnalyzer& operator=(const CIVSAnalyzer&) = delete;

    bool Create(int nWidth, int nHeight);
    void Release();
    bool IsCreated() const { return m_pDetector != nullptr; }

    void SetupDetection(const CIVSMotionParams* pMotion, const CIVSObjectParams* pObject);
    void SetMotionParams(const CIVSMotionParams* p);
    void SetObjectParams(const CIVSObjectParams* p);
    void SetFocusSensitivity(const double* p);
    void SetOcclusionSensitivity(const double* p);

    // Pictures: 8-bit, 3 channels, nWidth x nHeight, rows nStride bytes apart
    // (0: width x 3 rounded up to 4).
    void ProcessFrame(int64_t llTime, const uint8_t* pYCrCb, const uint8_t* pRGB, int nStride = 0);
    const CIVSFrameResult* GetResult() const { return &m_result; }

    void DrawCurrentResult(uint8_t* pPicture, int nStride = 0);
    void DrawResult(const CIVSFrameResult* pResult, uint8_t* pPicture, int nStride = 0);
    static void DrawText(cv::Mat& img, const char* text, int x, int y, const cv::Scalar& colour);

    // Icons drawn for camera occlusion and loss of focus in place of their
    // texts, blinking (shown on three frames of every four; the two blink
    // counters are shared by every analyzer of the program). The picture
    // must be 24 or 32 bits with width and height multiples of 4, and nBytes
    // must hold it; else no icon is built (false) and the text stays. Its
    // non-black pixels are drawn. NULL removes the icon.
    bool SetOcclusionIcon(const BITMAP* pHeader, const void* pBits, size_t nBytes);
    bool SetFocusIcon(const BITMAP* pHeader, const void* pBits, size_t nBytes);
    bool HasOcclusionIcon() const { return !m_occlIcon.empty(); }
    bool HasFocusIcon() const { return !m_focusIcon.empty(); }

    int Width() const { return m_nFrameWidth; }
    int Height() const { return m_nFrameHeight; }
    CIVSDetector* Detector() { return m_pDetector.get(); }
    const cv::Mat& AreaMask() const { return m_areaMask; }
    const CIVSMotionParams& MotionParams() const { return m_motion; }
    const CIVSObjectParams& ObjectParams() const { return m_object; }
    const cv::Mat& WorkYCrCb() const { return m_workYCrCb; }
    double FocusShare() const { return m_dFocusShare; }
    double FocusSharpness() const { return m_dFocusSharpness; }
    double OcclusionShare() const { return m_dOcclusionShare; }

    // Maps picture rectangles into working pixels and marks them in the mask.
    void BuildAreaMask(std::vector<IVSRect>& rects);
    // The minimum-size rule: dropped only when both sides are within the
    // minimum (set in picture pixels; fx, fy picture pixels per working one).
    static bool IsBelowMinimum(const cv::Rect& r, int minW, int minH, double fx, double fy)
    {
        return r.height * fy <= minH && r.width * fx <= minW;
    }
    // Four verdicts, newest first: raised by two of four.
    static bool Vote(uint8_t votes[4], bool verdict);

private:
    bool LoadFrame(const uint8_t* pYCrCb, const uint8_t* pRGB, int nStride);
    int StrideOf(int nStride) const;
    void Draw(const CIVSFrameResult& r, uint8_t* pPicture, int nStride);
    static bool MakeIcon(const BITMAP* pHeader, const void* pBits, size_t nBytes, cv::Mat& icon, cv::Mat& mask);

    uint8_t m_bMotion = 0, m_bObject = 0, m_bFocus = 0, m_bOcclusion = 0;
    CIVSMotionParams m_motion;
    CIVSObjectParams m_object;
    bool m_bFirstFrame = true;
    CIVSFrameResult m_result;
    int64_t m_llTime = 0, m_llPrevTime = 0;
    int m_nElapsed = 0;
    std::vector<cv::Rect> m_arrMotion, m_arrObjects;
    std::vector<int> m_arrKinds;
    std::unique_ptr<CIVSDetector> m_pDetector;
    bool m_bResize = false;
    int m_nFrameWidth = IVS_WORK_WIDTH, m_nFrameHeight = IVS_WORK_HEIGHT;
    cv::Mat m_workRGB, m_workYCrCb, m_areaMask;
    cv::Mat m_occlIcon, m_occlIconMask, m_focusIcon, m_focusIconMask;
    double m_dFocusShare = 0, m_dFocusSharpness = 0, m_dOcclusionShare = 0;
    uint8_t m_abOcclVotes[4] = {}, m_abFocusVotes[4] = {};
};
