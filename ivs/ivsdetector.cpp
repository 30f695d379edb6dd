#include "ivs/ivsdetector.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

namespace {
constexpr int W = IVS_WORK_WIDTH;
constexpr int H = IVS_WORK_HEIGHT;
constexpr int kMaxCount = 800;
constexpr int kMaxAge = 20000;
} // namespace

CIVSDetector::CIVSDetector()
{
    CreateImages();
}

bool CIVSDetector::CreateImages()
{
    ReleaseImages();
    try {
        m_model.resize(size_t(IVS_WORK_PIXELS / IVS_BLOCK));
        m_rateMap.create(H, W, CV_32FC1);
        m_frame.create(H, W, CV_8UC3);
        m_fgAge.create(H, W, CV_32SC1);
        m_prevY.create(H, W, CV_32FC1);
        m_refY.create(H, W, CV_32FC1);
        m_matchedWeight.create(H, W, CV_32FC1);
        m_objMask.create(H, W, CV_8UC1);
        m_fgMask.create(H, W, CV_8UC1);
        m_workMask.create(H, W, CV_8UC1);
        m_movedMask.create(H, W, CV_8UC1);
    } catch (const cv::Exception&) {
        ReleaseImages();
        return false;
    } catch (const std::bad_alloc&) {
        ReleaseImages();
        return false;
    }
    ResetModel();
    return true;
}

void CIVSDetector::ReleaseImages()
{
    m_model.clear();
    m_model.shrink_to_fit();
    for (cv::Mat* m : {&m_morphTmp, &m_rateMap, &m_learnRate, &m_frame, &m_fgAge, &m_prevY, &m_frameY,
                       &m_refY, &m_matchedWeight, &m_background8, &m_objMask, &m_fgMask, &m_workMask, &m_movedMask})
        m->release();
}

void CIVSDetector::ResetModel()
{
    if (!HasImages())
        return;
    CIVSLayerBlock empty{};
    for (int l = 0; l < IVS_BLOCK; ++l) {
        for (int k = 0; k < IVS_LAYERS; ++k)
            for (int c = 0; c < 3; ++c)
                empty.mean[k][c][l] = -256.0f;
        empty.matched[l] = -1;
        empty.dominant[l] = -1;
    }
    std::fill(m_model.begin(), m_model.end(), empty);
    m_bHasFrame = false;
    m_rateMap.setTo(IVS_ALPHA);
    m_bHasBackground = false;
    m_bHasLearnRate = false;
    m_frame.setTo(cv::Scalar::all(0));
    m_bFrameY = false;
    m_fgAge.setTo(0);
    m_prevY.setTo(0);
    m_refY.setTo(0);
    m_matchedWeight.setTo(0);
    m_objMask.setTo(0);
    m_fgMask.setTo(0);
    m_workMask.setTo(0);
    m_movedMask.setTo(0);
    m_prevObjects.clear();
    m_curObjects.clear();
    m_objComps.clear();
    m_regionComps.clear();
    m_dChangedPixels = 0;
    m_dSharpnessRatio = 1.0;
    std::fill(&m_abChangedBlock[0][0], &m_abChangedBlock[0][0] + 64, uint8_t(0));
}

template <typename T, typename F> void CIVSDetector::LayerImage(cv::Mat& out, int type, F get) const
{
    out.create(H, W, type);
    if (m_model.empty()) {
        out.setTo(0);
        return;
    }
    const int cn = out.channels();
    for (int y = 0; y < H; ++y) {
        T* row = out.ptr<T>(y);
        const CIVSLayerBlock* b = &m_model[size_t(y * W / IVS_BLOCK)];
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < cn; ++c)
                row[x * cn + c] = static_cast<T>(get(b[x / IVS_BLOCK], x % IVS_BLOCK, c));
    }
}

void CIVSDetector::Weight(int k, cv::Mat& out) const
{
    LayerImage<float>(out, CV_32FC1, [k](const CIVSLayerBlock& b, int l, int) { return b.weight[k][l]; });
}
void CIVSDetector::Mean(int k, cv::Mat& out) const
{
    LayerImage<float>(out, CV_32FC3, [k](const CIVSLayerBlock& b, int l, int c) { return b.mean[k][c][l]; });
}
void CIVSDetector::Var(int k, cv::Mat& out) const
{
    LayerImage<float>(out, CV_32FC3, [k](const CIVSLayerBlock& b, int l, int c) { return b.var[k][c][l]; });
}
void CIVSDetector::Count(int k, cv::Mat& out) const
{
    LayerImage<int>(out, CV_32SC1, [k](const CIVSLayerBlock& b, int l, int) { return b.count[k][l]; });
}
void CIVSDetector::Age(int k, cv::Mat& out) const
{
    LayerImage<int>(out, CV_32SC1, [k](const CIVSLayerBlock& b, int l, int) { return b.age[k][l]; });
}
void CIVSDetector::Matched(cv::Mat& out) const
{
    LayerImage<int16_t>(out, CV_16SC1, [](const CIVSLayerBlock& b, int l, int) { return int16_t(b.matched[l]); });
}
void CIVSDetector::Dominant(cv::Mat& out) const
{
    LayerImage<int16_t>(out, CV_16SC1, [](const CIVSLayerBlock& b, int l, int) { return int16_t(b.dominant[l]); });
}

// --- background model

void CIVSDetector::InitModel(const cv::Mat& ycrcb, bool bObjectMode, bool bSceneMeasures)
{
    CV_Assert(ycrcb.type() == CV_8UC3 && ycrcb.cols == W && ycrcb.rows == H);
    m_bObjectMode = bObjectMode;
    m_bHasLearnRate = false;
    for (int y = 0; y < H; ++y) {
        const uint8_t* px = ycrcb.ptr<uint8_t>(y);
        CIVSLayerBlock* row = &m_model[size_t(y * W / IVS_BLOCK)];
        for (int x = 0; x < W; ++x) {
            CIVSLayerBlock& b = row[x / IVS_BLOCK];
            const int l = x % IVS_BLOCK;
            for (int k = 0; k < IVS_LAYERS; ++k)
                b.count[k][l] = 1;
            for (int c = 0; c < 3; ++c) {
                b.mean[0][c][l] = float(px[3 * x + c]);
                b.var[0][c][l] = 100.0f;
            }
            b.weight[0][l] = IVS_ALPHA;
            b.age[0][l] = 1;
            b.matched[l] = 0;
            b.dominant[l] = 0;
        }
    }
    Normalize();
    ycrcb.copyTo(m_frame);
    m_bHasFrame = true;
    m_bFrameY = false;
    FrameY().copyTo(m_prevY);
    if (bSceneMeasures)
        m_prevY.copyTo(m_refY);
    m_bHasBackground = true;
    m_movedMask.setTo(0);
}

void CIVSDetector::Normalize()
{
    for (int y = 0; y < H; ++y) {
        CIVSLayerBlock* row = &m_model[size_t(y * W / IVS_BLOCK)];
        float* mw = m_matchedWeight.ptr<float>(y);
        for (int x = 0; x < W; ++x) {
            CIVSLayerBlock& b = row[x / IVS_BLOCK];
            const int l = x % IVS_BLOCK;
            float w[IVS_LAYERS] = {b.weight[0][l], b.weight[1][l], b.weight[2][l]};
            const float sum = w[0] + w[1] + w[2];
            // Weights only decay by factors above 0, but a sum that has
            // underflowed must not turn the model into NaN.
            if (sum > FLT_MIN) {
                for (int k = 0; k < IVS_LAYERS; ++k)
                    b.weight[k][l] = w[k] = w[k] / sum;
            }
            const int m = b.matched[l];
            mw[x] = (m >= 0 && m < IVS_LAYERS) ? w[m] : 0.0f;
        }
    }
}

namespace {

// The learning rate of a layer matched for the n-th time, n = 1..800.
const float* LearnRateTable()
{
    static const auto table = [] {
        std::vector<float> t(kMaxCount + 1, 0.0f);
        for (int n = 1; n <= kMaxCount; ++n)
            t[size_t(n)] = IVS_ONE_MINUS_ALPHA / static_cast<float>(n) + IVS_ALPHA;
        return t;
    }();
    return table.data();
}

// The update works on eight lanes, one a pixel (AVX2 vectors; a processor
// without AVX2 runs UpdateRowPlain). Each lane is computed with the
// operations of the per-pixel formulas in their order (IEEE single
// precision, correctly rounded, no fused multiply-add), so both builds give
// the model every bit it had when pixels were updated one by one. Masks are
// all ones for true, 0 for false.
using V8F = float __attribute__((vector_size(32)));
using V8I = int32_t __attribute__((vector_size(32)));

// The helpers below are AVX2 code inlined into the row update and never
// called across a translation unit: the ABI note GCC gives for 32-byte
// vectors passed outside AVX code does not concern them (GCC gives it where
// the templates are instantiated, at the end of this file). Each carries
// the target itself: a helper built without it would have its vector
// operations split into SSE pieces before it is inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

#define IVS_INLINE __attribute__((always_inline, target("avx2"))) inline

template <typename T> constexpr int kLanes = sizeof(T) / 4;
template <typename T> struct ElemOf { using type = T; };
template <> struct ElemOf<V8F> { using type = float; };
template <> struct ElemOf<V8I> { using type = int32_t; };

template <typename T> IVS_INLINE T Load(const void* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T> IVS_INLINE void Store(void* p, const T& v)
{
    std::memcpy(p, &v, sizeof v);
}
template <typename T> IVS_INLINE T Splat(typename ElemOf<T>::type s)
{
    return T{} + s;
}
// Y, Cr and Cb of eight interleaved pixels (24 bytes) as three vectors.
IVS_INLINE void LoadPixels(const uint8_t* q, V8F p[3])
{
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + 16));
    for (int c = 0; c < 3; ++c) {
        // Byte 3 l + c of the 24 for lane l: from lo below 16, else from hi
        // (0x80 makes a zero byte).
        alignas(16) int8_t fromLo[16], fromHi[16];
        for (int l = 0; l < 16; ++l) {
            const int i = l < IVS_BLOCK ? 3 * l + c : 255;
            fromLo[l] = int8_t(i < 16 ? i : 0x80);
            fromHi[l] = int8_t(i >= 16 && i < 24 ? i - 16 : 0x80);
        }
        const __m128i bytes =
            _mm_or_si128(_mm_shuffle_epi8(lo, _mm_load_si128(reinterpret_cast<const __m128i*>(fromLo))),
                         _mm_shuffle_epi8(hi, _mm_load_si128(reinterpret_cast<const __m128i*>(fromHi))));
        p[c] = reinterpret_cast<V8F>(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)));
    }
}
// table[idx] in every lane (AVX2's gather; only built into AVX2 code).
IVS_INLINE V8F Gather(const float* table, V8I idx)
{
    const V8F all = reinterpret_cast<V8F>(V8I{} - 1);
    return __builtin_ia32_gathersiv8sf(V8F{}, table, idx, all, 4);
}
IVS_INLINE V8F Abs(V8F v) { return reinterpret_cast<V8F>(reinterpret_cast<V8I>(v) & 0x7FFFFFFF); }
IVS_INLINE V8I Truncate(V8F v) { return __builtin_convertvector(v, V8I); }

struct UpdateArgs {
    const float* tMatch;
    const float* tLearn;
    float thr;
    int nElapsed;
};

// One row of the model: per pixel, decay the weights by the rate map,
// match and update (or replace) a layer, normalise the weights, then the
// matched weight and the foreground age.
template <typename VF, typename VI>
IVS_INLINE void UpdateRowT(CIVSLayerBlock* row, const uint8_t* px, const float* rate, float* mw, int* fgAge,
                           const UpdateArgs& args)
{
    constexpr int N = kLanes<VF>;
    const VF thr = Splat<VF>(args.thr);
    const VF zero = Splat<VF>(0.0f);
    for (int x = 0; x < IVS_WORK_WIDTH; x += N) {
        CIVSLayerBlock& B = row[x / IVS_BLOCK];
        const int o = x % IVS_BLOCK; // first lane of these pixels in the block
        const uint8_t* q = px + 3 * x;
        VF p[3];
        LoadPixels(q, p);
        const VF rt = Load<VF>(rate + x);
        const VF keep = 1.0f - rt;
        const VF stored[3] = {Load<VF>(&B.weight[0][o]), Load<VF>(&B.weight[1][o]), Load<VF>(&B.weight[2][o])};
        const VF w[3] = {stored[0] * keep, stored[1] * keep, stored[2] * keep};

        // Layers of weight 0 never match; the heaviest match wins, the
        // lower layer on equal weights.
        VI best = Splat<VI>(-1);
        VF bestW = zero;
        VF bestAbs[3] = {zero, zero, zero};
        for (int k = 0; k < IVS_LAYERS; ++k) {
            VF a[3];
            VI ok = w[k] > FLT_MIN;
            for (int c = 0; c < 3; ++c) {
                a[c] = Abs(Load<VF>(&B.mean[k][c][o]) - p[c]);
                ok &= thr * Load<VF>(&B.var[k][c][o]) >= a[c] * a[c];
            }
            const VI take = ok & ((best < 0) | (w[k] > bestW));
            best = take ? Splat<VI>(k) : best;
            bestW = take ? w[k] : bestW;
            for (int c = 0; c < 3; ++c)
                bestAbs[c] = take ? a[c] : bestAbs[c];
        }
        const VI matched = best >= 0;
        const VI unmatched = best < 0;
        // Without a match the weakest layer (by the weights the last update
        // left) is replaced.
        const VI weak1 = stored[1] < stored[0];
        const VF weakW = weak1 ? stored[1] : stored[0];
        const VI weakest = stored[2] < weakW ? Splat<VI>(2) : (weak1 & 1);
        const VI cur = matched ? best : weakest;
        const VF wCur = matched ? bestW + rt : Splat<VF>(IVS_ALPHA);

        // Learning: the count's rate scaled by how well the pixel matched.
        const VF meanAbs = (bestAbs[0] + bestAbs[1] + bestAbs[2]) / 3.0f;
        VI d = Truncate(meanAbs);
        d = d < 0 ? Splat<VI>(0) : d;
        d = d > 255 ? Splat<VI>(255) : d;
        const VI count0 = Load<VI>(&B.count[0][o]), count1 = Load<VI>(&B.count[1][o]);
        const VI count2 = Load<VI>(&B.count[2][o]);
        const VI countCur = cur == 0 ? count0 : cur == 1 ? count1 : count2;
        VI n = countCur + 1;
        n = n > kMaxCount ? Splat<VI>(kMaxCount) : n;
        n = matched ? n : Splat<VI>(1);
        d = matched ? d : Splat<VI>(0);
        const VF e = Gather(args.tLearn, n) * Gather(args.tMatch, d);
        const VF f = 1.0f - e;

        // The current layer's mean and variance, updated (matched) or
        // replaced by the pixel, worked out once and written to its layer.
        for (int c = 0; c < 3; ++c) {
            const VF m0 = Load<VF>(&B.mean[0][c][o]), m1 = Load<VF>(&B.mean[1][c][o]);
            const VF m2 = Load<VF>(&B.mean[2][c][o]);
            const VF v0 = Load<VF>(&B.var[0][c][o]), v1 = Load<VF>(&B.var[1][c][o]);
            const VF v2 = Load<VF>(&B.var[2][c][o]);
            const VF m = cur == 0 ? m0 : cur == 1 ? m1 : m2;
            const VF v = cur == 0 ? v0 : cur == 1 ? v1 : v2;
            const VF mNew = f * m + e * p[c];
            const VF diff = p[c] - mNew;
            VF vNew = f * v + e * diff * diff;
            const VF floor = Splat<VF>(IVS_VAR_FLOOR[c]);
            vNew = vNew < floor ? floor : vNew;
            const VF mOut = matched ? mNew : p[c];
            const VF vOut = matched ? vNew : Splat<VF>(100.0f);
            Store(&B.mean[0][c][o], cur == 0 ? mOut : m0);
            Store(&B.mean[1][c][o], cur == 1 ? mOut : m1);
            Store(&B.mean[2][c][o], cur == 2 ? mOut : m2);
            Store(&B.var[0][c][o], cur == 0 ? vOut : v0);
            Store(&B.var[1][c][o], cur == 1 ? vOut : v1);
            Store(&B.var[2][c][o], cur == 2 ? vOut : v2);
        }

        VF wNew[3];
        VI ageCur = Splat<VI>(0);
        for (int k = 0; k < IVS_LAYERS; ++k) {
            const VI isK = cur == k;
            const VI upd = isK & matched;
            const VI rep = isK & unmatched;
            const VI count = k == 0 ? count0 : k == 1 ? count1 : count2;
            Store(&B.count[k][o], isK ? n : count);
            const VI age = Load<VI>(&B.age[k][o]);
            const VI aged = age < kMaxAge ? age + args.nElapsed : age;
            const VI ageNew = upd ? aged : rep ? Splat<VI>(1) : age;
            Store(&B.age[k][o], ageNew);
            ageCur = isK ? ageNew : ageCur;
            wNew[k] = isK ? wCur : w[k];
        }
        // A matched layer heavier than the dominant one dominates.
        VI dom = Load<VI>(&B.dominant[o]);
        const VF wDom = dom == 0 ? wNew[0] : dom == 1 ? wNew[1] : wNew[2];
        dom = (matched & ((dom < 0) | (wDom < wCur))) ? cur : dom;
        Store(&B.dominant[o], dom);
        Store(&B.matched[o], cur);

        // Normalise (a sum that has underflowed must not make NaN).
        const VF sum = wNew[0] + wNew[1] + wNew[2];
        const VI norm = sum > FLT_MIN;
        VF wOut[3];
        for (int k = 0; k < IVS_LAYERS; ++k) {
            wOut[k] = norm ? wNew[k] / sum : wNew[k];
            Store(&B.weight[k][o], wOut[k]);
        }
        Store(mw + x, cur == 0 ? wOut[0] : cur == 1 ? wOut[1] : wOut[2]);

        // Foreground age where a non-dominant layer matched.
        const VI domOr0 = dom < 0 ? Splat<VI>(0) : dom;
        Store(fgAge + x, cur == domOr0 ? Splat<VI>(0) : ageCur);
    }
}

// Eight pixels at a time where the processor has AVX2.
__attribute__((target("avx2"))) void UpdateRowAvx2(CIVSLayerBlock* row, const uint8_t* px, const float* rate,
                                                   float* mw, int* fgAge, const UpdateArgs& args)
{
    UpdateRowT<V8F, V8I>(row, px, rate, mw, fgAge, args);
}

// The layer with the smallest weight, the first on ties.
inline int WeakestOf(float w0, float w1, float w2)
{
    int weak = 0;
    float weakW = w0;
    if (w1 < weakW) {
        weak = 1;
        weakW = w1;
    }
    if (w2 < weakW)
        weak = 2;
    return weak;
}

// One pixel at a time elsewhere: the same steps with branches, which a
// processor without AVX2 runs faster than the lanes' selects.
void UpdateRowPlain(CIVSLayerBlock* row, const uint8_t* px, const float* rate, float* mw, int* fgAge,
                    const UpdateArgs& args)
{
    const float thr = args.thr;
    for (int x = 0; x < IVS_WORK_WIDTH; ++x) {
        CIVSLayerBlock& B = row[x / IVS_BLOCK];
        const int l = x % IVS_BLOCK;
        const float keep = 1.0f - rate[x];
        float w[3] = {B.weight[0][l] * keep, B.weight[1][l] * keep, B.weight[2][l] * keep};
        const float p[3] = {float(px[3 * x]), float(px[3 * x + 1]), float(px[3 * x + 2])};
        int best = -1;
        float bestW = 0.0f;
        float bestAbs[3] = {0, 0, 0};
        for (int k = 0; k < IVS_LAYERS; ++k) {
            if (!(w[k] > FLT_MIN))
                continue;
            float a[3];
            bool ok = true;
            for (int c = 0; c < 3; ++c) {
                a[c] = std::fabs(B.mean[k][c][l] - p[c]);
                ok = ok && thr * B.var[k][c][l] >= a[c] * a[c];
            }
            if (ok && (best < 0 || w[k] > bestW)) {
                best = k;
                bestW = w[k];
                std::copy(a, a + 3, bestAbs);
            }
        }
        int cur = best;
        if (best < 0) {
            cur = WeakestOf(B.weight[0][l], B.weight[1][l], B.weight[2][l]);
            B.count[cur][l] = 1;
            for (int c = 0; c < 3; ++c) {
                B.mean[cur][c][l] = p[c];
                B.var[cur][c][l] = 100.0f;
            }
            w[cur] = IVS_ALPHA;
            B.age[cur][l] = 1;
        } else {
            const int d = std::clamp(static_cast<int>((bestAbs[0] + bestAbs[1] + bestAbs[2]) / 3.0f), 0, 255);
            const int n = std::min(B.count[cur][l] + 1, kMaxCount);
            B.count[cur][l] = n;
            const float e = args.tLearn[n] * args.tMatch[d];
            const float f = 1.0f - e;
            for (int c = 0; c < 3; ++c) {
                float& m = B.mean[cur][c][l];
                m = f * m + e * p[c];
                const float diff = p[c] - m;
                B.var[cur][c][l] = std::max(f * B.var[cur][c][l] + e * diff * diff, IVS_VAR_FLOOR[c]);
            }
            const float wCur = bestW + rate[x];
            w[cur] = wCur;
            if (B.age[cur][l] < kMaxAge)
                B.age[cur][l] += args.nElapsed;
            const int dom = B.dominant[l];
            if (dom < 0 || w[dom] < wCur)
                B.dominant[l] = cur;
        }
        B.matched[l] = cur;
        // Normalise (a sum that has underflowed must not make NaN).
        const float sum = w[0] + w[1] + w[2];
        for (int k = 0; k < IVS_LAYERS; ++k)
            B.weight[k][l] = sum > FLT_MIN ? w[k] / sum : w[k];
        mw[x] = B.weight[cur][l];
        // Foreground age where a non-dominant layer matched.
        const int dom = std::max(B.dominant[l], 0);
        fgAge[x] = cur == dom ? 0 : B.age[cur][l];
    }
}

// A row's Y as float, eight pixels at a time.
__attribute__((target("avx2"))) void FrameYRowAvx2(const uint8_t* f, float* y)
{
    for (int x = 0; x < IVS_WORK_WIDTH; x += IVS_BLOCK) {
        V8F p[3];
        LoadPixels(f + 3 * x, p);
        Store(y + x, p[0]);
    }
}

// A row's Y over the background's Y (the dominant layer's mean, layer 0's
// while none dominates), eight pixels at a time.
__attribute__((target("avx2"))) void YRatioRowAvx2(const CIVSLayerBlock* row, const uint8_t* f, float* out)
{
    for (int x = 0; x < IVS_WORK_WIDTH; x += IVS_BLOCK) {
        const CIVSLayerBlock& B = row[x / IVS_BLOCK];
        V8F p[3];
        LoadPixels(f + 3 * x, p);
        const V8I dom = Load<V8I>(B.dominant);
        const V8F bg = dom == 1 ? Load<V8F>(B.mean[1][0]) : dom == 2 ? Load<V8F>(B.mean[2][0]) : Load<V8F>(B.mean[0][0]);
        Store(out + x, p[0] / (bg + FLT_MIN));
    }
}

void FrameYRowPlain(const uint8_t* f, float* y)
{
    for (int x = 0; x < IVS_WORK_WIDTH; ++x)
        y[x] = float(f[3 * x]);
}

bool HasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

#undef IVS_INLINE

} // namespace

void CIVSDetector::Update(const cv::Mat& ycrcb, int nElapsed, bool bSegment, bool bSceneMeasures)
{
    CV_Assert(ycrcb.type() == CV_8UC3 && ycrcb.cols == W && ycrcb.rows == H);
    ycrcb.copyTo(m_frame);
    m_bHasFrame = true;
    m_bFrameY = false;
    if (bSceneMeasures)
        SceneMeasures();
    if (!bSegment)
        return;
    const auto updateRow = HasAvx2() && !m_bPlainUpdate ? UpdateRowAvx2 : UpdateRowPlain;
    const UpdateArgs args{IVSMatchTable(), LearnRateTable(), m_fMatchThreshold, nElapsed};
    for (int y = 0; y < H; ++y)
        updateRow(&m_model[size_t(y * W / IVS_BLOCK)], m_frame.ptr<uint8_t>(y), m_rateMap.ptr<float>(y),
                  m_matchedWeight.ptr<float>(y), m_fgAge.ptr<int>(y), args);
    m_bHasBackground = true;
    m_bHasLearnRate = true;
}

const cv::Mat& CIVSDetector::LearnRate() const
{
    m_learnRate.create(H, W, CV_32FC1);
    if (!m_bHasLearnRate || m_model.empty()) {
        m_learnRate.setTo(IVS_ALPHA);
        return m_learnRate;
    }
    // A replaced layer (count 1) learns at 1, a matched one at its count's rate.
    const float* tLearn = LearnRateTable();
    for (int y = 0; y < H; ++y) {
        float* lr = m_learnRate.ptr<float>(y);
        const CIVSLayerBlock* row = &m_model[size_t(y * W / IVS_BLOCK)];
        for (int x = 0; x < W; ++x) {
            const CIVSLayerBlock& b = row[x / IVS_BLOCK];
            const int l = x % IVS_BLOCK;
            const int n = b.matched[l] >= 0 ? b.count[b.matched[l]][l] : 1;
            lr[x] = n <= 1 ? 1.0f : tLearn[std::min(n, kMaxCount)];
        }
    }
    return m_learnRate;
}

const cv::Mat& CIVSDetector::Background8() const
{
    m_background8.create(H, W, CV_8UC3);
    if (m_model.empty()) {
        m_background8.setTo(cv::Scalar::all(0));
        return m_background8;
    }
    for (int y = 0; y < H; ++y) {
        uint8_t* bg8 = m_background8.ptr<uint8_t>(y);
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
                bg8[3 * x + c] = cv::saturate_cast<uint8_t>(BackgroundAt(y, x, c));
    }
    return m_background8;
}

// --- scene-change measures

void CIVSDetector::SceneMeasures()
{
    const cv::Mat& y = FrameY();
    cv::Laplacian(y, m_scratchF, CV_32F, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
    const double sharp = cv::norm(m_scratchF, cv::NORM_L1) / IVS_WORK_PIXELS;
    cv::Laplacian(m_refY, m_scratchF, CV_32F, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
    const double sharpRef = cv::norm(m_scratchF, cv::NORM_L1) / IVS_WORK_PIXELS;
    // A flat reference has no sharpness to lose: the ratio is 1.
    m_dSharpnessRatio = sharpRef > 0.0 ? sharp / sharpRef : 1.0;

    // In one pass over the pixels: the change against the reference, the
    // pixels changed by more than 30 in each of the 8 x 8 blocks of 40 x 30,
    // and the reference following a still scene (up to 0.2 per frame; a
    // large change barely enters).
    constexpr int BW = W / 8, BH = H / 8;
    int blockCount[8][8] = {};
    int total = 0;
    for (int r = 0; r < H; ++r) {
        const float* py = y.ptr<float>(r);
        float* ref = m_refY.ptr<float>(r);
        for (int i = 0; i < 8; ++i) {
            int n = 0;
            for (int x = BW * i; x < BW * (i + 1); ++x) {
                const float c = std::fabs(py[x] - ref[x]);
                n += c > 30.0f;
                const float w = 1.0f / (c * c + 5.0f);
                ref[x] = w * py[x] + (1.0f - w) * ref[x];
            }
            blockCount[r / BH][i] += n;
            total += n;
        }
    }
    m_dChangedPixels = total;
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i)
            m_abChangedBlock[j][i] = blockCount[j][i] > 64 ? 1 : 0;
}

const cv::Mat& CIVSDetector::FrameY()
{
    if (m_bFrameY)
        return m_frameY;
    m_frameY.create(H, W, CV_32FC1);
    const auto yRow = HasAvx2() && !m_bPlainUpdate ? FrameYRowAvx2 : FrameYRowPlain;
    for (int r = 0; r < H; ++r)
        yRow(m_frame.ptr<uint8_t>(r), m_frameY.ptr<float>(r));
    m_bFrameY = true;
    return m_frameY;
}

int CIVSDetector::ChangedBlocks() const
{
    int n = 0;
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i)
            n += m_abChangedBlock[j][i];
    return n;
}

bool CIVSDetector::CheckFocus(double a, double b, double* pShare, double* pRatio) const
{
    if (pShare)
        *pShare = -1.0;
    if (a < 0.0 || a > 1.0 || b < 0.0 || b > 1.0)
        return false;
    if (pRatio)
        *pRatio = m_dSharpnessRatio;
    if (m_dSharpnessRatio > b)
        return false;
    const double share = ChangedBlocks() / 64.0;
    if (pShare)
        *pShare = share;
    return share >= a;
}

bool CIVSDetector::CheckOcclusion(double x, double* pRatio) const
{
    if (pRatio)
        *pRatio = -1.0;
    if (x < 0.0 || x > 1.0)
        return false;
    const double ratio = m_dChangedPixels / double(IVS_WORK_PIXELS);
    if (pRatio)
        *pRatio = ratio;
    return ratio >= x;
}

// --- segmentation

namespace {

// CIVSDetector::MorphSquare for a radius R. A square's extreme is the
// extreme of its rows' extremes, so a pass along the rows into tmp is
// followed by one down the columns back into mask, sixteen bytes at a time.
using V16U8 = uint8_t __attribute__((vector_size(16)));

template <bool Max, typename T> inline T Extreme(T a, T b)
{
    if constexpr (Max)
        return a > b ? a : b;
    else
        return a < b ? a : b;
}

template <bool Max, int R> void MorphSquareT(cv::Mat& mask, cv::Mat& tmp)
{
    constexpr int V = int(sizeof(V16U8));
    static_assert(R >= 1 && W % V == 0 && 2 * R + V <= W);
    CV_Assert(mask.type() == CV_8UC1 && mask.cols == W && mask.rows == H);
    tmp.create(H, W, CV_8UC1);
    // Masks are mostly clear: a clear row stays clear along the rows, and
    // down the columns a row comes out clear when its square's rows are
    // (dilation) or one of them is (erosion).
    bool clear[H];
    for (int y = 0; y < H; ++y) {
        const uint8_t* s = mask.ptr<uint8_t>(y);
        uint8_t* t = tmp.ptr<uint8_t>(y);
        V16U8 any{};
        for (int x = 0; x < W; x += V) {
            V16U8 v;
            std::memcpy(&v, s + x, V);
            any |= v;
        }
        uint64_t half[2];
        std::memcpy(half, &any, sizeof half);
        clear[y] = (half[0] | half[1]) == 0;
        if (clear[y]) {
            std::memset(t, 0, W);
            continue;
        }
        // The first and last R pixels, whose squares reach past the edges.
        for (int x = 0; x < R; ++x) {
            uint8_t lo = s[x], hi = s[W - 1 - x];
            for (int d = 1; d <= R; ++d) {
                lo = Extreme<Max>(Extreme<Max>(lo, s[std::max(x - d, 0)]), s[x + d]);
                hi = Extreme<Max>(Extreme<Max>(hi, s[W - 1 - x - d]), s[std::min(W - 1 - x + d, W - 1)]);
            }
            t[x] = lo;
            t[W - 1 - x] = hi;
        }
        // The rest sixteen at a time, the last block overlapping the one
        // before it.
        for (int x0 = R; x0 < W - R; x0 += V) {
            const int x = std::min(x0, W - R - V);
            V16U8 v;
            std::memcpy(&v, s + x, V);
            for (int d = 1; d <= R; ++d) {
                V16U8 l, r;
                std::memcpy(&l, s + x - d, V);
                std::memcpy(&r, s + x + d, V);
                v = Extreme<Max>(Extreme<Max>(v, l), r);
            }
            std::memcpy(t + x, &v, V);
        }
    }
    for (int y = 0; y < H; ++y) {
        uint8_t* out = mask.ptr<uint8_t>(y);
        int clearRows = 0;
        for (int d = -R; d <= R; ++d)
            clearRows += clear[std::clamp(y + d, 0, H - 1)];
        if (Max ? clearRows == 2 * R + 1 : clearRows > 0) {
            std::memset(out, 0, W);
            continue;
        }
        for (int x = 0; x < W; x += V) {
            V16U8 v;
            std::memcpy(&v, tmp.ptr<uint8_t>(y) + x, V);
            for (int d = 1; d <= R; ++d) {
                V16U8 a, b;
                std::memcpy(&a, tmp.ptr<uint8_t>(std::max(y - d, 0)) + x, V);
                std::memcpy(&b, tmp.ptr<uint8_t>(std::min(y + d, H - 1)) + x, V);
                v = Extreme<Max>(Extreme<Max>(v, a), b);
            }
            std::memcpy(out + x, &v, V);
        }
    }
}

} // namespace

void CIVSDetector::MorphSquare(cv::Mat& mask, int r, bool dilate, cv::Mat& tmp)
{
    CV_Assert(r == 1 || r == 4);
    if (r == 1)
        dilate ? MorphSquareT<true, 1>(mask, tmp) : MorphSquareT<false, 1>(mask, tmp);
    else
        dilate ? MorphSquareT<true, 4>(mask, tmp) : MorphSquareT<false, 4>(mask, tmp);
}

void CIVSDetector::Opening(cv::Mat& mask)
{
    MorphSquare(mask, 1, false, m_morphTmp);
    MorphSquare(mask, 1, true, m_morphTmp);
}

void CIVSDetector::Segment(const cv::Mat* pAreaMask)
{
    // Foreground: the matched layer holds too little of the weight.
    cv::compare(m_matchedWeight, cv::Scalar(IVS_FG_THRESHOLD), m_fgMask, cv::CMP_LT);
    if (pAreaMask && !pAreaMask->empty())
        cv::bitwise_and(m_fgMask, *pAreaMask, m_fgMask);
    // Clear a two-pixel frame so that neighbour tests stay inside the image.
    cv::line(m_fgMask, cv::Point(0, 0), cv::Point(0, H), cv::Scalar(0), 2);
    cv::line(m_fgMask, cv::Point(0, 0), cv::Point(W, 0), cv::Scalar(0), 2);
    cv::line(m_fgMask, cv::Point(W, H), cv::Point(W, 0), cv::Scalar(0), 2);
    cv::line(m_fgMask, cv::Point(W, H), cv::Point(0, H), cv::Scalar(0), 2);
    Opening(m_fgMask);

    // Keep only foreground that has moved between consecutive frames since
    // it became foreground.
    const cv::Mat& frameY = FrameY();
    cv::Mat& moved = m_scratch8;
    moved.create(H, W, CV_8UC1);
    for (int r = 0; r < H; ++r) {
        const float* y = frameY.ptr<float>(r);
        const float* prev = m_prevY.ptr<float>(r);
        uint8_t* out = moved.ptr<uint8_t>(r);
        for (int x = 0; x < W; ++x)
            out[x] = std::fabs(y[x] - prev[x]) > 10.0f ? 255 : 0;
    }
    // This frame's Y becomes the previous one: the two images trade places
    // instead of a copy, and the frame's Y is made anew when asked.
    std::swap(m_frameY, m_prevY);
    m_bFrameY = false;
    Opening(moved);
    cv::bitwise_or(m_movedMask, moved, m_movedMask);
    cv::bitwise_and(m_movedMask, m_fgMask, m_movedMask);
    m_movedMask.copyTo(m_fgMask);

    RemoveShadows();
    Opening(m_fgMask);
    Track();
}

namespace {

// The first pixel from x on (before end) whose mask byte is set, or end.
// Masks are mostly clear: eight bytes are tested at a time.
int NextSet(const uint8_t* mask, int x, int end)
{
    for (uint64_t v = 0; x + 8 <= end; x += 8) {
        std::memcpy(&v, mask + x, sizeof v);
        if (v)
            break;
    }
    while (x < end && !mask[x])
        ++x;
    return x;
}

} // namespace

void CIVSDetector::RemoveShadows()
{
    m_fgMask.copyTo(m_workMask);
    // The ratio of the frame's Y to the background's, worked out a row at a
    // time for the rows a foreground pixel needs (the foreground is mostly
    // small) and read five times a pixel.
    m_ratio.create(H, W, CV_32FC1);
    bool rowDone[H] = {};
    const bool avx2 = HasAvx2() && !m_bPlainUpdate && m_bHasBackground;
    const auto ratio = [&](int r, int x) {
        float* out = m_ratio.ptr<float>(r);
        if (!rowDone[r]) {
            rowDone[r] = true;
            const uint8_t* f = m_frame.ptr<uint8_t>(r);
            if (avx2) {
                YRatioRowAvx2(&m_model[size_t(r * W / IVS_BLOCK)], f, out);
            } else {
                for (int i = 0; i < W; ++i)
                    out[i] = float(f[3 * i]) / (BackgroundAt(r, i, 0) + FLT_MIN);
            }
        }
        return out[x];
    };
    // A shadow darkens or lightens a pixel like its neighbours; such pixels
    // leave the foreground.
    for (int r = 1; r < H - 1; ++r) {
        uint8_t* fg = m_fgMask.ptr<uint8_t>(r);
        for (int x = NextSet(fg, 1, W - 1); x < W - 1; x = NextSet(fg, x + 1, W - 1)) {
            const float v = ratio(r, x);
            if (v < 0.7f || v > 1.25f)
                continue;
            int n = 0;
            n += std::fabs(ratio(r, x - 1) - v) < 0.1f;
            n += std::fabs(ratio(r, x + 1) - v) < 0.1f;
            n += std::fabs(ratio(r - 1, x) - v) < 0.1f;
            n += std::fabs(ratio(r + 1, x) - v) < 0.1f;
            if (n == 4)
                fg[x] = 0;
        }
    }
    // A change of colour is no shadow: those pixels come back.
    for (int r = 0; r < H; ++r) {
        uint8_t* fg = m_fgMask.ptr<uint8_t>(r);
        const uint8_t* work = m_workMask.ptr<uint8_t>(r);
        const uint8_t* f = m_frame.ptr<uint8_t>(r);
        for (int x = NextSet(work, 0, W); x < W; x = NextSet(work, x + 1, W)) {
            if (std::fabs(BackgroundAt(r, x, 1) - float(f[3 * x + 1])) > 10.0f ||
                std::fabs(BackgroundAt(r, x, 2) - float(f[3 * x + 2])) > 10.0f)
                fg[x] = 255;
        }
    }
}

void CIVSDetector::Track()
{
    FindChangedRegions();
    FindObjects();
    cv::bitwise_not(m_objMask, m_scratch8);
    cv::bitwise_and(m_workMask, m_scratch8, m_workMask);
    cv::bitwise_or(m_movedMask, m_objMask, m_movedMask);
    BuildObjectList();
    MatchObjects();
    UpdateObjectStates();
    UpdateRateMap();
}

void CIVSDetector::FindChangedRegions()
{
    m_regionComps.clear();
    for (int r = 0; r < H; ++r) {
        uint8_t* row = m_fgMask.ptr<uint8_t>(r);
        for (int x = NextSet(row, 0, W); x < W; x = NextSet(row, x + 1, W)) {
            if (row[x] != 255)
                continue;
            cv::Rect box;
            const int area = cv::floodFill(m_fgMask, cv::Point(x, r), cv::Scalar(254), &box, cv::Scalar(), cv::Scalar(), 4);
            if (area >= 16) {
                m_regionComps.push_back({double(area), box, cv::Point(x, r)});
            } else {
                cv::floodFill(m_fgMask, cv::Point(x, r), cv::Scalar(0), nullptr, cv::Scalar(), cv::Scalar(), 4);
            }
        }
    }
    cv::compare(m_fgMask, cv::Scalar(128), m_objMask, cv::CMP_GT);
}

void CIVSDetector::FindObjects()
{
    m_objComps.clear();
    if (m_regionComps.empty())
        return;
    // Dilated twice by a 5 x 5 square (one 9 x 9), then eroded by 3 x 3.
    MorphSquare(m_objMask, 4, true, m_morphTmp);
    MorphSquare(m_objMask, 1, false, m_morphTmp);
    int n = 1;
    for (const CIVSComponent& region : m_regionComps) {
        if (m_objMask.at<uint8_t>(region.seed) != 255)
            continue;
        const int label = 254 - (n % 254);
        cv::Rect box;
        const int area = cv::floodFill(m_objMask, region.seed, cv::Scalar(label), &box, cv::Scalar(), cv::Scalar(), 8);
        if (area >= 64) {
            m_objComps.push_back({double(area), box, region.seed});
            ++n;
        } else {
            cv::floodFill(m_objMask, region.seed, cv::Scalar(0), nullptr, cv::Scalar(), cv::Scalar(), 8);
        }
    }
    cv::compare(m_objMask, cv::Scalar(0), m_objMask, cv::CMP_GT);
}

// --- tracking

void CIVSDetector::RectsOverlap(cv::Point tl1, cv::Point br1, cv::Point tl2, cv::Point br2, uint8_t* pX, uint8_t* pY,
                                int tolerance)
{
    if (pX)
        *pX = (tl1.x - br2.x <= tolerance && br1.x - tl2.x >= -tolerance) ? 1 : 0;
    if (pY)
        *pY = (tl1.y - br2.y <= tolerance && br1.y - tl2.y >= -tolerance) ? 1 : 0;
}

bool CIVSDetector::RectsOverlap(const cv::Rect& a, const cv::Rect& b, int tolerance)
{
    uint8_t ox = 0, oy = 0;
    RectsOverlap(a.tl(), cv::Point(a.x + a.width - 1, a.y + a.height - 1), b.tl(),
                 cv::Point(b.x + b.width - 1, b.y + b.height - 1), &ox, &oy, tolerance);
    return ox && oy;
}

void CIVSDetector::BuildObjectList()
{
    m_prevObjects = m_curObjects;
    for (CIVSObject& o : m_prevObjects) {
        o.nState = 0;
        o.nMatch = -1;
        o.nMove = 0;
        o.dBestScore = -DBL_MAX;
        o.sLife = static_cast<int16_t>(o.sLife - 1);
    }
    m_curObjects.clear();
    for (const CIVSComponent& c : m_objComps) {
        CIVSObject o;
        o.rect = c.rect;
        o.dArea = c.dArea;
        m_curObjects.push_back(o);
    }
    // Objects within 8 pixels of each other are one.
    for (size_t p = 0; p < m_curObjects.size();) {
        bool merged = false;
        for (size_t d = p + 1; d < m_curObjects.size(); ++d) {
            if (RectsOverlap(m_curObjects[p].rect, m_curObjects[d].rect, 8)) {
                m_curObjects[p].rect |= m_curObjects[d].rect;
                m_curObjects[p].dArea += m_curObjects[d].dArea;
                m_curObjects.erase(m_curObjects.begin() + static_cast<long>(d));
                merged = true;
                break;
            }
        }
        p = merged ? 0 : p + 1;
    }
}

namespace {
void CenterOf(CIVSObject& o)
{
    o.dCenterX = (o.rect.x + (o.rect.x + o.rect.width - 1)) / 2.0;
    o.dCenterY = (o.rect.y + (o.rect.y + o.rect.height - 1)) / 2.0;
}
double AreaRatio(const CIVSObject& a, const CIVSObject& b)
{
    const double lo = std::min(a.dArea, b.dArea), hi = std::max(a.dArea, b.dArea);
    return lo / (hi + DBL_MIN);
}
} // namespace

void CIVSDetector::MatchObjects()
{
    for (CIVSObject& n : m_curObjects) {
        CenterOf(n);
        for (size_t mi = 0; mi < m_prevObjects.size(); ++mi) {
            const CIVSObject& m = m_prevObjects[mi];
            if (!RectsOverlap(n.rect, m.rect, 8))
                continue;
            const double ratio = AreaRatio(n, m);
            const double A = std::fabs(n.dArea - m.dArea);
            const int64_t dl = n.rect.x - m.rect.x;
            const int64_t dr = (n.rect.x + n.rect.width - 1) - (m.rect.x + m.rect.width - 1);
            const int64_t dt = n.rect.y - m.rect.y;
            const int64_t db = (n.rect.y + n.rect.height - 1) - (m.rect.y + m.rect.height - 1);
            if (dl * dr * dt * db > 0 || ratio >= 0.2) {
                const double score = -A;
                if (n.dBestScore < score) {
                    n.nMatch = static_cast<int>(mi);
                    n.dBestScore = score;
                    n.sAge = static_cast<int16_t>(std::min<int>(m.sAge + 1, 10000));
                }
            }
        }
    }
    for (CIVSObject& n : m_curObjects) {
        if (n.sAge >= 0) {
            n.sLife = 10;
            n.sAge = std::min<int16_t>(n.sAge, 10000);
            if (n.dArea > 36)
                n.dStationarity = MeasureStationarity(n);
        }
        if (n.nMatch < 0)
            continue;
        CIVSObject& m = m_prevObjects[static_cast<size_t>(n.nMatch)];
        n.dPrevCenterX = m.dCenterX;
        n.dPrevCenterY = m.dCenterY;
        n.nKind = m.nKind;
        if (m.dBestScore < n.dBestScore) {
            m.nMatch = static_cast<int>(&n - m_curObjects.data());
            m.dBestScore = n.dBestScore;
        }
        // Move tolerance: a fiftieth of the size, at least half a pixel and at
        // most the sensitivity value.
        double E = m.rect.width / 50.0, F = m.rect.height / 50.0;
        E = E < 0.5 ? 0.5 : std::min(E, m_dObjectSensitivity);
        F = F < 0.5 ? 0.5 : std::min(F, m_dObjectSensitivity);
        const double ratio = AreaRatio(n, m);
        const double A = std::fabs(n.dArea - m.dArea);
        const bool moving = ratio < 0.5 || A > 400 || std::fabs(n.dCenterX - m.dCenterX) > E ||
                            std::fabs(n.dCenterX - m.dPrevCenterX) > E || std::fabs(n.dCenterY - m.dCenterY) > F ||
                            std::fabs(n.dCenterY - m.dPrevCenterY) > F;
        n.nMove = moving ? 1 : 2;
    }
    // An object that vanished lives on for its remaining life.
    for (const CIVSObject& m : m_prevObjects)
        if (m.nMatch < 0 && m.sLife > 0)
            m_curObjects.push_back(m);
}

double CIVSDetector::MeasureStationarity(const CIVSObject& obj) const
{
    const cv::Rect r = obj.rect & cv::Rect(0, 0, W, H);
    if (r.empty())
        return 0.0;
    int F = 0, C = 0;
    for (int y = r.y; y < r.y + r.height; ++y) {
        const uint8_t* fg = m_fgMask.ptr<uint8_t>(y);
        const int* age = m_fgAge.ptr<int>(y);
        for (int x = r.x; x < r.x + r.width; ++x) {
            F += fg[x] != 0;
            C += age[x] > m_nInterval;
        }
    }
    // No foreground under the object: nothing there can be stationary.
    if (F == 0 || m_dStationaryShare <= 0.0)
        return 0.0;
    return double(m_nInterval) * C / (F * m_dStationaryShare);
}

void CIVSDetector::UpdateObjectStates()
{
    const double I = m_nInterval;
    for (CIVSObject& n : m_curObjects) {
        const CIVSObject* m = (n.nMatch >= 0 && n.nState != 0 && size_t(n.nMatch) < m_prevObjects.size())
                                  ? &m_prevObjects[size_t(n.nMatch)]
                                  : nullptr;
        if (n.nMove == 2 && m) {
            int s = m->sStill + 1;
            if (s == 15)
                s = 35;
            n.sStill = static_cast<int16_t>(s);
            if (m->dStationarity >= I && n.dStationarity < I)
                n.dStationarity = I;
        } else if (n.nMove == 1 && m) {
            n.sStill = static_cast<int16_t>(m->sStill - 1);
        }
        n.sStill = std::clamp<int16_t>(n.sStill, 0, 35);
        const bool moving = n.nMove == 1 && m;
        if ((moving && m->nKind == 0) || n.sStill < 15) {
            if (n.dStationarity >= I)
                n.dStationarity = -1.0;
        } else if (n.nMove == 2 && n.dStationarity >= I) {
            n.sLife = 30;
        }
    }
    for (CIVSObject& n : m_curObjects) {
        const bool hasMatch = n.nMatch >= 0 && n.nState != 0;
        if (n.sAge < 0 || (!hasMatch && n.dStationarity < I))
            continue;
        if (n.dStationarity < I) {
            n.nState = 2;
            n.nKind = 0;
        } else {
            n.nState = 3;
            n.nKind = ClassifyObject(n);
        }
    }
}

void CIVSDetector::UpdateRateMap()
{
    const float R3 = m_bObjectMode ? 1.0f / 900.0f : 0.01f;
    const float R = 1.0f / 6000.0f;
    const float* tRate = IVSRateTable();
    m_rateMap.setTo(IVS_ALPHA);
    for (int y = 0; y < H; ++y) {
        const uint8_t* work = m_workMask.ptr<uint8_t>(y);
        const uint8_t* f = m_frame.ptr<uint8_t>(y);
        float* rate = m_rateMap.ptr<float>(y);
        for (int x = NextSet(work, 0, W); x < W; x = NextSet(work, x + 1, W)) {
            // Before the first frame there is no frame to compare: the
            // largest difference.
            const int d = m_bHasFrame
                              ? std::clamp(static_cast<int>(std::lround(std::fabs(BackgroundAt(y, x, 0) - float(f[3 * x])))), 0, 255)
                              : 255;
            rate[x] = tRate[d] / 300.0f;
        }
    }
    for (const CIVSObject& o : m_curObjects) {
        if (o.nState < 1 || o.nState > 3)
            continue;
        const cv::Rect r = o.rect & cv::Rect(0, 0, W, H);
        const float v = o.nState == 3 ? R3 : R;
        for (int y = r.y; y < r.y + r.height; ++y) {
            const uint8_t* obj = m_objMask.ptr<uint8_t>(y);
            float* rate = m_rateMap.ptr<float>(y);
            for (int x = r.x; x < r.x + r.width; ++x)
                if (obj[x])
                    rate[x] = v;
        }
    }
}

void CIVSDetector::ExtractResults(std::vector<cv::Rect>& motion, std::vector<cv::Rect>& objects,
                                  std::vector<int>& kinds)
{
    const std::vector<cv::Rect> P = objects;
    const std::vector<int> PK = kinds;
    std::vector<bool> keep(P.size(), false);
    objects.clear();
    kinds.clear();
    for (const CIVSObject& q : m_curObjects) {
        const cv::Rect& r = q.rect;
        if (q.nState == 3) {
            bool found = false;
            for (size_t e = 0; e < P.size(); ++e) {
                if (RectsOverlap(P[e], r, 1)) {
                    keep[e] = true;
                    found = true;
                    break;
                }
            }
            if (!found) {
                if (m_bObjectMode)
                    motion.push_back(r);
                objects.push_back(r);
                kinds.push_back(q.nKind);
            }
        } else if (q.nState == 2) {
            bool found = false;
            if (q.dStationarity == -1.0 || q.nMove == 2) {
                const double area = double(r.width) * r.height;
                for (size_t e = 0; e < P.size(); ++e) {
                    if (double(P[e].width) * P[e].height > area && RectsOverlap(P[e], r, 0)) {
                        keep[e] = true;
                        found = true;
                        break;
                    }
                }
            }
            if (!found)
                motion.push_back(r);
        }
    }
    for (size_t e = 0; e < P.size(); ++e) {
        if (!keep[e])
            continue;
        if (m_bObjectMode)
            motion.push_back(P[e]);
        objects.push_back(P[e]);
        kinds.push_back(PK.size() > e ? PK[e] : 3);
    }
}
