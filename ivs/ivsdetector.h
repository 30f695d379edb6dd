// The image-processing core of the intelligent video search: a per-pixel
// background model of three weighted Gaussian layers in YCrCb, the two
// scene-change measures behind loss of focus and camera occlusion, and the
// foreground segmentation and object tracking that run on the model.
//
// Everything works on 320 x 240 working images (channel 0 Y, 1 Cr, 2 Cb);
// rectangles are in working-image pixels.
#pragma once

#include "ivs/ivsconst.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

struct CIVSObject {
    double dCenterX = -1.7976931348623157e308, dCenterY = -1.7976931348623157e308;
    double dPrevCenterX = -1.7976931348623157e308, dPrevCenterY = -1.7976931348623157e308;
    double dArea = 0;
    cv::Rect rect;
    int nMatch = -1;
    double dBestScore = -1.7976931348623157e308;
    int nMove = 0;         // 0 not matched, 1 moving, 2 still
    int16_t sAge = -2;     // frames matched in a row, from -2, at most 10000
    int16_t sLife = -1;    // frames the object survives without a match
    int16_t sStill = 0;    // stillness counter 0..35
    double dStationarity = 1.0; // -1.0 = reset
    int nState = 1;        // 0 carried over, 1 new, 2 tracked, 3 stationary
    int nKind = 0;         // 0 none, 3 stationary object
};

// The three layers of eight neighbouring pixels of a row, each quantity of
// a layer as eight lanes (one a pixel), so that the update works on eight
// pixels at once and reads and writes one small block for them. Counts
// never exceed 800; the matched and dominant layer are -1 before the first
// frame.
constexpr int IVS_BLOCK = 8;
struct alignas(32) CIVSLayerBlock {
    float mean[IVS_LAYERS][3][IVS_BLOCK]; // Y, Cr, Cb
    float var[IVS_LAYERS][3][IVS_BLOCK];
    float weight[IVS_LAYERS][IVS_BLOCK];
    int32_t age[IVS_LAYERS][IVS_BLOCK];
    int32_t count[IVS_LAYERS][IVS_BLOCK];
    int32_t matched[IVS_BLOCK];
    int32_t dominant[IVS_BLOCK];
};

struct CIVSComponent {
    double dArea = 0;
    cv::Rect rect;
    cv::Point seed;
};

class CIVSDetector {
public:
    CIVSDetector();
    ~CIVSDetector() = default;
    CIVSDetector(const CIVSDetector&) = delete;
    CIVSDetector& operator=(const CIVSDetector&) = delete;

    bool CreateImages();
    void ReleaseImages();
    void ResetModel();
    bool HasImages() const { return !m_model.empty(); }

    // First frame (8-bit YCrCb 320 x 240).
    void InitModel(const cv::Mat& ycrcb, bool bObjectMode, bool bSceneMeasures);
    // Every later frame; nElapsed is ms since the previous frame in object
    // mode, else 1.
    void Update(const cv::Mat& ycrcb, int nElapsed, bool bSegment, bool bSceneMeasures);

    bool CheckFocus(double a, double b, double* pShare, double* pRatio) const;
    bool CheckOcclusion(double x, double* pRatio) const;

    // Segmentation and tracking after Update; pAreaMask: 8-bit 320 x 240, or
    // nullptr for the whole picture.
    void Segment(const cv::Mat* pAreaMask);
    void ExtractResults(std::vector<cv::Rect>& motion, std::vector<cv::Rect>& objects, std::vector<int>& kinds);

    static void RectsOverlap(cv::Point tl1, cv::Point br1, cv::Point tl2, cv::Point br2, uint8_t* pX, uint8_t* pY,
                             int tolerance);
    static bool RectsOverlap(const cv::Rect& a, const cv::Rect& b, int tolerance);
    // Erosion (the smallest byte) or dilation (the largest) of an 8-bit
    // 320 x 240 mask over the square of side 2 r + 1 (r 1 or 4) around each
    // pixel, edge pixels repeated outward: OpenCV's erode and dilate with a
    // rectangle and BORDER_REPLICATE. tmp is scratch.
    static void MorphSquare(cv::Mat& mask, int r, bool dilate, cv::Mat& tmp);

    // Settings.
    float m_fMatchThreshold = 6.25f;
    int m_nInterval = 60;
    double m_dObjectSensitivity = 0.5;
    double m_dStationaryShare = 0.8;
    // The update and the frame's Y a pixel at a time even where the
    // processor has AVX2 (tests compare the two builds).
    bool m_bPlainUpdate = false;

    // Read access for tests: copies of one layer's quantity as an image
    // (weights float, means and variances float 3ch, counts and ages int32,
    // matched and dominant layer int16).
    // The forms with an out image reuse its memory.
    void Weight(int k, cv::Mat& out) const;
    void Mean(int k, cv::Mat& out) const;
    void Var(int k, cv::Mat& out) const;
    void Count(int k, cv::Mat& out) const;
    void Age(int k, cv::Mat& out) const;
    void Matched(cv::Mat& out) const;
    void Dominant(cv::Mat& out) const;
    cv::Mat Weight(int k) const { return Copy([&](cv::Mat& m) { Weight(k, m); }); }
    cv::Mat Mean(int k) const { return Copy([&](cv::Mat& m) { Mean(k, m); }); }
    cv::Mat Var(int k) const { return Copy([&](cv::Mat& m) { Var(k, m); }); }
    cv::Mat Count(int k) const { return Copy([&](cv::Mat& m) { Count(k, m); }); }
    cv::Mat Age(int k) const { return Copy([&](cv::Mat& m) { Age(k, m); }); }
    cv::Mat Matched() const { return Copy([&](cv::Mat& m) { Matched(m); }); }
    cv::Mat Dominant() const { return Copy([&](cv::Mat& m) { Dominant(m); }); }
    const cv::Mat& MatchedWeight() const { return m_matchedWeight; }
    // The last update's learning rate and the background (the dominant
    // layers' means, saturated to 8 bits), worked out from the model when
    // asked: the analysis itself never reads them.
    const cv::Mat& LearnRate() const;
    const cv::Mat& RateMap() const { return m_rateMap; }
    const cv::Mat& FgAge() const { return m_fgAge; }
    cv::Mat& FgAgeForTest() { return m_fgAge; }
    const cv::Mat& RefY() const { return m_refY; }
    const cv::Mat& Background8() const;
    cv::Mat& FgMask() { return m_fgMask; }
    cv::Mat& ObjMask() { return m_objMask; }
    cv::Mat& WorkMask() { return m_workMask; }
    cv::Mat& MovedMask() { return m_movedMask; }
    double ChangedPixels() const { return m_dChangedPixels; }
    double SharpnessRatio() const { return m_dSharpnessRatio; }
    int ChangedBlocks() const;
    bool IsObjectMode() const { return m_bObjectMode; }
    const std::vector<CIVSObject>& Objects() const { return m_curObjects; }
    const std::vector<CIVSObject>& PrevObjects() const { return m_prevObjects; }

    // Tracking steps, open to tests that inject masks: Track runs steps 8 to
    // 14 of the segmentation on the foreground mask as it stands.
    void Track();
    double MeasureStationarity(const CIVSObject& obj) const;
    static int ClassifyObject(const CIVSObject&) { return 3; }

private:
    void SceneMeasures();
    // Y of the current frame as float, worked out once a frame (the scene
    // measures and the segmentation both read it).
    const cv::Mat& FrameY();
    void Normalize();
    void Opening(cv::Mat& mask);
    void RemoveShadows();
    void FindChangedRegions();
    void FindObjects();
    void BuildObjectList();
    void MatchObjects();
    void UpdateObjectStates();
    void UpdateRateMap();
    // The background's channel c (Y, Cr, Cb) at a pixel: the dominant
    // layer's mean (layer 0 while none dominates), 0 before the first frame.
    float BackgroundAt(int row, int x, int c) const
    {
        if (!m_bHasBackground)
            return 0.0f;
        const size_t i = size_t(row * IVS_WORK_WIDTH + x);
        const CIVSLayerBlock& b = m_model[i / IVS_BLOCK];
        const int l = int(i % IVS_BLOCK);
        return b.mean[b.dominant[l] > 0 ? b.dominant[l] : 0][c][l];
    }

    template <typename T, typename F> void LayerImage(cv::Mat& out, int type, F get) const;
    template <typename F> static cv::Mat Copy(F fill)
    {
        cv::Mat m;
        fill(m);
        return m;
    }

    std::vector<CIVSLayerBlock> m_model;     // 320 x 240 in blocks of eight, row by row
    cv::Mat m_rateMap;                       // float
    cv::Mat m_frame;                         // 8-bit 3ch: the current frame
    cv::Mat m_fgAge;                         // int32
    cv::Mat m_prevY, m_refY;                 // float
    cv::Mat m_matchedWeight;                 // float
    // Filled by LearnRate() and Background8().
    mutable cv::Mat m_learnRate;             // float
    mutable cv::Mat m_background8;           // 8-bit 3ch
    cv::Mat m_objMask, m_fgMask, m_workMask, m_movedMask; // 8-bit

    // Scratch images, allocated once.
    cv::Mat m_frameY;                        // float, valid while m_bFrameY
    cv::Mat m_scratchF, m_scratch8, m_morphTmp;
    cv::Mat m_ratio;                         // float: the shadow test's Y ratios

    std::vector<CIVSObject> m_prevObjects, m_curObjects;
    std::vector<CIVSComponent> m_objComps, m_regionComps;

    bool m_bObjectMode = false;
    bool m_bHasFrame = false;
    bool m_bFrameY = false;
    // The model holds a background (a first frame or an update has set it;
    // it is 0 before) and the learning rate of an update (IVS_ALPHA before).
    bool m_bHasBackground = false;
    bool m_bHasLearnRate = false;
    double m_dChangedPixels = 0;
    double m_dSharpnessRatio = 1.0;
    uint8_t m_abChangedBlock[8][8] = {};
};
