/*
 * Runs one detector over a stream of pictures. Create sizes the working images and the detector.
 * The Set calls store parameters, turn sensitivities into detector thresholds and mark detection
 * zones in a working-size mask. ProcessFrame brings each picture to 320 x 240 in both RGB and
 * YCrCb, builds the model on the first frame and later updates, segments and filters results. The
 * Draw calls paint a result back into a picture of the stream's own size. Nothing is processed or
 * drawn until Create succeeds, and Release returns every field to its starting state, so the next
 * frame takes the first-frame path again.
 */
#include "ivs/ivsanalyzer.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

namespace {
constexpr int W = IVS_WORK_WIDTH;
constexpr int H = IVS_WORK_HEIGHT;

// Squared number of standard deviations a pixel may lie from a layer's mean and still match (the
// detector tests thr * var >= diff^2): sensitivity 0 gives 6.25, 1 gives 4, 2 gives 2.25, so a
// higher sensitivity matches less.
double MatchThresholdOf(double s) { return (2.5 - 0.5 * s) * (2.5 - 0.5 * s); }
} // namespace

// A failed Create leaves the analyzer released; IsCreated tells the caller.
CIVSAnalyzer::CIVSAnalyzer(int nWidth, int nHeight)
{
    Create(nWidth, nHeight);
}

CIVSAnalyzer::~CIVSAnalyzer()
{
    Release();
}

bool CIVSAnalyzer::Create(int nWidth, int nHeight)
{
    // Releasing first makes a second Create start from the first-frame path with empty votes and
    // results.
    Release();
    if (nWidth <= 0 || nHeight <= 0)
        return false;
    try {
        auto det = std::make_unique<CIVSDetector>();
        // A detector whose own images could not be allocated counts as a failure.
        if (!det->HasImages())
            return false;
        // A picture of exactly 320 x 240 is copied; any other size is resized on every load.
        m_bResize = !(nWidth == W && nHeight == H);
        m_nFrameWidth = nWidth;
        m_nFrameHeight = nHeight;
        m_workRGB.create(H, W, CV_8UC3);
        m_workYCrCb.create(H, W, CV_8UC3);
        m_areaMask.create(H, W, CV_8UC1);
        // Every working pixel is inside a zone until SetupDetection is given rectangles.
        m_areaMask.setTo(255);
        // The detector is installed last, so IsCreated is true only once every image exists.
        m_pDetector = std::move(det);
    } catch (const cv::Exception&) {
        Release();
        return false;
    } catch (const std::bad_alloc&) {
        Release();
        return false;
    }
    return true;
}

void CIVSAnalyzer::Release()
{
    m_bFirstFrame = true;
    m_bResize = false;
    m_nFrameWidth = W;
    m_nFrameHeight = H;
    m_bMotion = m_bObject = m_bFocus = m_bOcclusion = 0;
    m_pDetector.reset();
    m_workRGB.release();
    m_workYCrCb.release();
    m_areaMask.release();
    for (cv::Mat* m : {&m_occlIcon, &m_occlIconMask, &m_focusIcon, &m_focusIconMask})
        m->release();
    std::fill(std::begin(m_abOcclVotes), std::end(m_abOcclVotes), uint8_t(0));
    std::fill(std::begin(m_abFocusVotes), std::end(m_abFocusVotes), uint8_t(0));
    m_arrMotion.clear();
    m_arrObjects.clear();
    m_arrKinds.clear();
    m_result.Reset();
}

// --- settings

void CIVSAnalyzer::BuildAreaMask(std::vector<IVSRect>& rects)
{
    // Scale factors as fractions: an integer quotient shifts zones at D1
    // and leaves the bottom of 1080p unreachable (and is 0 below 320 x 240).
    // A rectangle covers its pixels whole: its right and bottom edges are
    // those of its last pixel, (right + 1) / fx in working pixels.
    const double fx = m_nFrameWidth / double(W);
    const double fy = m_nFrameHeight / double(H);
    // The small epsilons keep exact quotients from landing one pixel off: at 1920 x 1080 (fx 6, fy
    // 4.5) a rectangle 0, 0, 1919, 1079 maps to 0, 0, 319, 239.
    auto first = [](int v, double f) { return static_cast<int>(std::floor(v / f + 1e-9)); };
    auto last = [](int v, double f) { return static_cast<int>(std::ceil((v + 1) / f - 1e-9)) - 1; };
    for (IVSRect& r : rects) {
        const int x1 = std::clamp(first(r.left, fx), 0, W - 1);
        const int y1 = std::clamp(first(r.top, fy), 0, H - 1);
        const int x2 = std::clamp(last(r.right, fx), 0, W - 1);
        const int y2 = std::clamp(last(r.bottom, fy), 0, H - 1);
        // The rectangle is rewritten in place, so the stored parameters hold working pixels after
        // this call, even when it ends up empty and marks nothing.
        r = {x1, y1, x2, y2};
        if (x2 >= x1 && y2 >= y1 && !m_areaMask.empty())
            m_areaMask(cv::Rect(x1, y1, x2 - x1 + 1, y2 - y1 + 1)).setTo(255);
    }
}

void CIVSAnalyzer::SetupDetection(const CIVSMotionParams* pMotion, const CIVSObjectParams* pObject)
{
    // With any zone given, the mask is cleared so that only the listed zones count; with none, the
    // whole picture does. The clear must come before the two Set calls, which only add zones.
    const bool anyArea = (pMotion && !pMotion->arrRects.empty()) ||
                         (pObject && (!pObject->arrMissingRects.empty() || !pObject->arrForeignRects.empty()));
    if (!m_areaMask.empty())
        m_areaMask.setTo(anyArea ? 0 : 255);
    SetMotionParams(pMotion);
    SetObjectParams(pObject);
}

void CIVSAnalyzer::SetMotionParams(const CIVSMotionParams* p)
{
    if (!p) {
        m_bMotion = 0;
        return;
    }
    m_bMotion = 1;
    // Without a detector the threshold is not set, but the parameters and zones are still kept.
    if (m_pDetector)
        m_pDetector->m_fMatchThreshold = static_cast<float>(MatchThresholdOf(p->dSensitivity));
    m_motion = *p;
    BuildAreaMask(m_motion.arrRects);
}

void CIVSAnalyzer::SetObjectParams(const CIVSObjectParams* p)
{
    if (!p) {
        m_bObject = 0;
        return;
    }
    m_bObject = 1;
    if (m_pDetector) {
        // Sensitivity 1 gives an object sensitivity of 1.0 and a stationary share of 0.65;
        // sensitivity 0 gives 0.5 and 0.8.
        m_pDetector->m_dObjectSensitivity = 0.5 * p->dSensitivity + 0.5;
        m_pDetector->m_dStationaryShare = 0.8 - 0.15 * p->dSensitivity;
        m_pDetector->m_nInterval = p->nInterval;
    }
    m_object = *p;
    BuildAreaMask(m_object.arrMissingRects);
    BuildAreaMask(m_object.arrForeignRects);
}

void CIVSAnalyzer::SetFocusSensitivity(const double* p)
{
    if (!p) {
        m_bFocus = 0;
        return;
    }
    m_bFocus = 1;
    // Sensitivity 1 gives a changed-block share of 0.15 and a sharpness ratio limit of 0.5.
    m_dFocusShare = 0.3 - 0.15 * *p;
    m_dFocusSharpness = 0.6 - 0.1 * *p;
}

void CIVSAnalyzer::SetOcclusionSensitivity(const double* p)
{
    if (!p) {
        m_bOcclusion = 0;
        return;
    }
    m_bOcclusion = 1;
    // Sensitivity 1 gives a changed-pixel share of 0.45 of the working picture.
    m_dOcclusionShare = 0.6 - 0.15 * *p;
}

// --- analysis

int CIVSAnalyzer::StrideOf(int nStride) const
{
    const int minimum = m_nFrameWidth * 3;
    if (nStride <= 0)
        return (minimum + 3) & ~3;
    // A stride shorter than one row of pixels is raised to the row's length.
    return std::max(nStride, minimum);
}

bool CIVSAnalyzer::LoadFrame(const uint8_t* pYCrCb, const uint8_t* pRGB, int nStride)
{
    if ((!pYCrCb && !pRGB) || !m_pDetector)
        return false;
    const size_t stride = static_cast<size_t>(StrideOf(nStride));
    auto load = [&](const uint8_t* src, cv::Mat& dst) {
        // The Mat only wraps the caller's buffer, which is read and never written.
        const cv::Mat frame(m_nFrameHeight, m_nFrameWidth, CV_8UC3, const_cast<uint8_t*>(src), stride);
        if (m_bResize)
            cv::resize(frame, dst, cv::Size(W, H), 0, 0, cv::INTER_LINEAR_EXACT);
        else
            frame.copyTo(dst);
    };
    // The render's pictures hold B, G, R bytes; they are converted as they
    // lie, as if they were R, G, B: the thresholds were tuned on that.
    if (pRGB && pYCrCb) {
        // With both pictures given, both are taken as they are and no conversion runs.
        load(pRGB, m_workRGB);
        load(pYCrCb, m_workYCrCb);
    } else if (pRGB) {
        load(pRGB, m_workRGB);
        cv::cvtColor(m_workRGB, m_workYCrCb, cv::COLOR_RGB2YCrCb);
    } else {
        load(pYCrCb, m_workYCrCb);
        cv::cvtColor(m_workYCrCb, m_workRGB, cv::COLOR_YCrCb2RGB);
    }
    return true;
}

bool CIVSAnalyzer::Vote(uint8_t votes[4], bool verdict)
{
    votes[3] = votes[2];
    votes[2] = votes[1];
    votes[1] = votes[0];
    votes[0] = verdict ? 1 : 0;
    // The newest verdict enters at index 0 and the oldest drops out: with votes 1, 0, 0, 0, a true
    // verdict gives 1, 1, 0, 0 and raises the alarm, while a single true frame alone never does.
    return votes[0] + votes[1] + votes[2] + votes[3] >= 2;
}

void CIVSAnalyzer::ProcessFrame(int64_t llTime, const uint8_t* pYCrCb, const uint8_t* pRGB, int nStride)
{
    // A failed load leaves the previous result in place.
    if (!LoadFrame(pYCrCb, pRGB, nStride))
        return;
    // The first frame only builds the model, so its result stays empty.
    m_result.Reset();
    const bool segment = m_bMotion || m_bObject;
    const bool scene = m_bFocus || m_bOcclusion;
    CIVSDetector& det = *m_pDetector;
    m_llTime = llTime;
    if (m_bFirstFrame) {
        m_nElapsed = 0;
        det.InitModel(m_workYCrCb, m_bObject, scene);
    } else {
        // The time difference is cut to its low 32 bits before becoming an int; without object
        // detection every frame counts as one unit of age.
        m_nElapsed = m_bObject ? static_cast<int>(static_cast<uint32_t>(llTime - m_llPrevTime)) : 1;
        det.Update(m_workYCrCb, m_nElapsed, segment, scene);
        if (segment) {
            det.Segment(&m_areaMask);
            // The object and kind lists kept from the last frame are read here as the previous
            // results, so they must survive between frames, while the motion list is appended to
            // and has to start empty.
            det.ExtractResults(m_arrMotion, m_arrObjects, m_arrKinds);
            // The minimum size is set in picture pixels: compare in those.
            const double fx = m_nFrameWidth / double(W);
            const double fy = m_nFrameHeight / double(H);
            auto tooSmall = [&](const cv::Rect& r, int minW, int minH) {
                // At 1920 x 1080 (fx 6, fy 4.5) a 10 x 8 working rectangle is 60 x 36 picture
                // pixels: against a 50 x 50 minimum it stays, since its width is over.
                return IsBelowMinimum(r, minW, minH, fx, fy);
            };
            for (const cv::Rect& r : m_arrMotion)
                if (!tooSmall(r, m_motion.nMinWidth, m_motion.nMinHeight))
                    m_result.arrMotionRects.push_back(r);
            // Motion rectangles are collected even with motion detection off, but only raise the
            // flag when it is on.
            m_result.bMotion = m_bMotion && !m_result.arrMotionRects.empty();
            m_arrMotion.clear();
            if (m_bObject) {
                for (size_t i = 0; i < m_arrObjects.size(); ++i) {
                    if (tooSmall(m_arrObjects[i], m_object.nMinWidth, m_object.nMinHeight))
                        continue;
                    m_result.arrObjectRects.push_back(m_arrObjects[i]);
                    // A kind missing from the list is taken as 3, which draws yellow with no text.
                    m_result.arrObjectKinds.push_back(i < m_arrKinds.size() ? m_arrKinds[i] : 3);
                }
                m_result.bObject = !m_result.arrObjectRects.empty();
            }
        }
        if (m_bFocus) {
            const bool v = det.CheckFocus(m_dFocusShare, m_dFocusSharpness, &m_result.dChangedBlockShare,
                                          &m_result.dSharpnessRatio);
            // CheckFocus writes the measured share and sharpness ratio into the result whether or
            // not the vote raises.
            m_result.bLostFocus = Vote(m_abFocusVotes, v) ? 1 : 0;
        }
        if (m_bOcclusion) {
            const bool v = det.CheckOcclusion(m_dOcclusionShare, &m_result.dChangedPixelRatio);
            m_result.bOcclusion = Vote(m_abOcclVotes, v) ? 1 : 0;
        }
    }
    m_bFirstFrame = false;
    m_llPrevTime = m_llTime;
}

// --- drawing

namespace {
const cv::Scalar kRed(0, 0, 255);
const cv::Scalar kMagenta(255, 0, 255);
const cv::Scalar kYellow(0, 255, 255);

// One blink counter per icon for the whole program: analyzers of several
// renders draw on their own decode threads.
std::atomic<int> g_nOcclBlink{0};
std::atomic<int> g_nFocusBlink{0};

// Whether the icon shows on this frame (counter above 0); the counter then
// steps round 0..3.
bool BlinkStep(std::atomic<int>& counter)
{
    int c = counter.load();
    // The exchange retries until this thread's step lands, so concurrent callers each advance the
    // counter by exactly one.
    while (!counter.compare_exchange_weak(c, (c + 1) % 4)) {
    }
    // Counter values 1, 2 and 3 show the icon, 0 hides it: three calls in every four, counted over
    // every analyzer.
    return c > 0;
}

// Copies the icon through its mask with its top-left corner at (x, y); an
// icon that does not lie wholly inside the picture is not drawn.
void PutIcon(cv::Mat& img, const cv::Mat& icon, const cv::Mat& mask, int x, int y)
{
    const cv::Rect where(x, y, icon.cols, icon.rows);
    // The right and bottom edges are exclusive, so an icon ending exactly at the picture's edge is
    // still drawn.
    if (x < 0 || y < 0 || where.br().x > img.cols || where.br().y > img.rows)
        return;
    cv::Mat roi = img(where);
    icon.copyTo(roi, mask);
}
} // namespace

bool CIVSAnalyzer::MakeIcon(const BITMAP* pHeader, const void* pBits, size_t nBytes, cv::Mat& icon, cv::Mat& mask)
{
    // Releasing first means a rejected or NULL picture leaves no icon and the text is drawn
    // instead.
    icon.release();
    mask.release();
    if (!pHeader || !pBits)
        return false;
    const BITMAP& b = *pHeader;
    const int bpp = b.bmBitsPixel / 8;
    // Accepted pictures are at most 2560 x 1920, and the rows must fit both the pixels and the
    // byte count given.
    if (b.bmWidth <= 0 || b.bmHeight <= 0 || b.bmWidth % 4 || b.bmHeight % 4 || (b.bmBitsPixel != 24 && b.bmBitsPixel != 32) ||
        b.bmWidth > IVS_WORK_WIDTH * 8 || b.bmHeight > IVS_WORK_HEIGHT * 8 || b.bmWidthBytes < b.bmWidth * bpp ||
        size_t(b.bmWidthBytes) * size_t(b.bmHeight) > nBytes)
        return false;
    const cv::Mat src(b.bmHeight, b.bmWidth, bpp == 3 ? CV_8UC3 : CV_8UC4, const_cast<void*>(pBits),
                      size_t(b.bmWidthBytes));
    if (bpp == 3)
        src.copyTo(icon);
    else
        cv::cvtColor(src, icon, cv::COLOR_BGRA2BGR);
    // The mask is the grey image of the icon itself, so copying through it draws only its
    // non-black pixels.
    cv::cvtColor(icon, mask, cv::COLOR_BGR2GRAY);
    return true;
}

bool CIVSAnalyzer::SetOcclusionIcon(const BITMAP* pHeader, const void* pBits, size_t nBytes)
{
    return MakeIcon(pHeader, pBits, nBytes, m_occlIcon, m_occlIconMask);
}

bool CIVSAnalyzer::SetFocusIcon(const BITMAP* pHeader, const void* pBits, size_t nBytes)
{
    return MakeIcon(pHeader, pBits, nBytes, m_focusIcon, m_focusIconMask);
}

void CIVSAnalyzer::DrawText(cv::Mat& img, const char* text, int x, int y, const cv::Scalar& colour)
{
    cv::putText(img, text, cv::Point(x, y), cv::FONT_HERSHEY_COMPLEX_SMALL, 0.75, colour, 2, cv::LINE_AA);
}

void CIVSAnalyzer::DrawCurrentResult(uint8_t* pPicture, int nStride)
{
    if (pPicture)
        Draw(m_result, pPicture, nStride);
}

void CIVSAnalyzer::DrawResult(const CIVSFrameResult* pResult, uint8_t* pPicture, int nStride)
{
    if (pResult && pPicture)
        Draw(*pResult, pPicture, nStride);
}

void CIVSAnalyzer::Draw(const CIVSFrameResult& r, uint8_t* pPicture, int nStride)
{
    if (!m_pDetector)
        return;
    // The picture is drawn in at the stream's own size; result rectangles are in working pixels
    // and are scaled below.
    cv::Mat img(m_nFrameHeight, m_nFrameWidth, CV_8UC3, pPicture, static_cast<size_t>(StrideOf(nStride)));
    const double sx = m_bResize ? m_nFrameWidth / double(W) : 1.0;
    const double sy = m_bResize ? m_nFrameHeight / double(H) : 1.0;
    auto scaled = [&](int x1, int y1, int x2, int y2) {
        if (sx != 1.0) {
            // Scaling truncates: with fx 2.25, a working x of 5 lands on picture x 11.
            x1 = static_cast<int>(x1 * sx);
            x2 = static_cast<int>(x2 * sx);
        }
        if (sy != 1.0) {
            y1 = static_cast<int>(y1 * sy);
            y2 = static_cast<int>(y2 * sy);
        }
        return std::pair(cv::Point(x1, y1), cv::Point(x2, y2));
    };
    if (m_bMotion) {
        for (const cv::Rect& m : r.arrMotionRects) {
            // Motion boxes are drawn four pixels outside the region and kept inside the working
            // frame: a region at x 0, 10 wide gives 1 to 13.
            int x1 = m.x - 4, y1 = m.y - 4, x2 = m.x + m.width + 3, y2 = m.y + m.height + 3;
            if (x1 <= 0)
                x1 = 1;
            if (y1 <= 0)
                y1 = 1;
            if (x2 >= W)
                x2 = 318;
            if (y2 >= H)
                y2 = 238;
            const auto [a, b] = scaled(x1, y1, x2, y2);
            cv::rectangle(img, a, b, kRed, 2, cv::LINE_8);
        }
    }
    for (size_t i = 0; i < r.arrObjectRects.size(); ++i) {
        const cv::Rect& o = r.arrObjectRects[i];
        const int kind = i < r.arrObjectKinds.size() ? r.arrObjectKinds[i] : 3;
        // Object boxes keep three pixels off the working frame's edges.
        int x1 = o.x, y1 = o.y, x2 = o.x + o.width - 1, y2 = o.y + o.height - 1;
        if (x1 <= 1)
            x1 = 3;
        if (y1 <= 1)
            y1 = 3;
        if (x2 > 317)
            x2 = 316;
        if (y2 > 237)
            y2 = 236;
        cv::Scalar colour = kYellow;
        if (kind == 1) {
            colour = kMagenta;
            DrawText(img, "MISS", 5, 20, colour);
        } else if (kind == 2) {
            DrawText(img, "FORE", 50, 20, colour);
        }
        const auto [a, b] = scaled(x1, y1, x2, y2);
        cv::rectangle(img, a, b, colour, 2, cv::LINE_8);
    }
    // Occlusion and loss of focus: their icons where the program set them
    // (blinking), else their texts.
    if (m_bOcclusion && r.bOcclusion) {
        // Icons and texts are placed in picture pixels without scaling: the occlusion icon's
        // corner at 318, 232 and the focus icon centred on 160, 120.
        if (m_occlIcon.empty())
            DrawText(img, "Camera Occlusion", 5, 20, kRed);
        else if (BlinkStep(g_nOcclBlink))
            PutIcon(img, m_occlIcon, m_occlIconMask, 318 - m_occlIcon.cols, 232 - m_occlIcon.rows);
    }
    if (m_bFocus && r.bLostFocus) {
        if (m_focusIcon.empty())
            DrawText(img, "Out of Focus", 5, 40, kRed);
        else if (BlinkStep(g_nFocusBlink))
            PutIcon(img, m_focusIcon, m_focusIconMask, 160 - m_focusIcon.cols / 2, 120 - m_focusIcon.rows / 2);
    }
}
