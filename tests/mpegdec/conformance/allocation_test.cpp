// Decoding a picture allocates nothing: every buffer is made when the decoder
// is created and when its output is set up. Counted through the global
// allocation functions, which this test program replaces.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "mpegdec/mpegvideodecoder.h"
#include "tests/support/mpeg4/mpeg4_streams.h"

namespace {
// Counts every call to the replaced allocation functions; relaxed order is enough because only the
// total is read.
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // `malloc(0)` may return null, but `new` must return a distinct pointer even for zero bytes,
    // so at least one byte is requested.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// The array forms forward to the counted scalar form, so each array allocation counts once.
void* operator new[](std::size_t n) { return operator new(n); }
// The nothrow form counts the same way but returns null on failure instead of throwing.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t al = static_cast<std::size_t>(a);
    // `aligned_alloc` expects a size that is a multiple of the alignment, so the size is rounded
    // up; for example, 100 bytes at alignment 64 gives (100 + 63) / 64 × 64 = 128.
    if (void* p = std::aligned_alloc(al, (n + al - 1) / al * al))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
// Out of line, so that the compiler does not pair a free() with an inlined new.
__attribute__((noinline)) static void ReleaseBlock(void* p) noexcept { std::free(p); }
// Every replaced `new` allocates with `malloc` or `aligned_alloc`, so every `delete` form releases
// with `free`; releases are not counted.
void operator delete(void* p) noexcept { ReleaseBlock(p); }
void operator delete[](void* p) noexcept { ReleaseBlock(p); }
void operator delete(void* p, std::size_t) noexcept { ReleaseBlock(p); }
void operator delete[](void* p, std::size_t) noexcept { ReleaseBlock(p); }
void operator delete(void* p, std::align_val_t) noexcept { ReleaseBlock(p); }
void operator delete[](void* p, std::align_val_t) noexcept { ReleaseBlock(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { ReleaseBlock(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { ReleaseBlock(p); }

namespace {

using namespace mpeg4test;

TEST(DecoderMemory, NoAllocationPerPicture)
{
    EncodeOptions o;
    o.encoder = Encoder::Xvid;
    o.width = 352;
    o.height = 288;
    o.frames = 8;
    o.gop = 4;
    o.quant = 5;
    o.mv4 = true;
    std::string err;
    const std::vector<uint8_t> s = EncodeStream(o, &err);
    ASSERT_FALSE(s.empty()) << err;
    const std::vector<VopSpan> vops = SplitVops(s);
    ASSERT_EQ(vops.size(), 8u);

    // Each output format gets its own decoder, created and destroyed inside the pass.
    for (uint8_t format : {MPEG_OUTPUT_RGB32, MPEG_OUTPUT_YUY2, MPEG_OUTPUT_RGB24}) {
        SCOPED_TRACE("format " + std::to_string(format));
        const long atStart = g_allocations.load();
        CMpegVideoDecoder* dec = nullptr;
        CreateMpegVideoDecoder(&dec, MPEG_STREAM_MPEG4, 4, 0, nullptr);
        // The count sees the library's allocations at all.
        EXPECT_GT(g_allocations.load(), atStart);
        ASSERT_NE(dec, nullptr);
        MpegOutputArea area{0, 0, 0, 0, 0};
        ASSERT_EQ(dec->DecodeHeaders(nullptr, nullptr, nullptr, nullptr, s.data() + vops[0].start,
                                     static_cast<uint32_t>(vops[0].end - vops[0].start)),
                  0);
        ASSERT_EQ(dec->SetOutputFormat(format, 2, 0, &area, nullptr, 0, nullptr, -1), 0);
        dec->SetOutputArea(2, 0, &area);
        const int32_t row = dec->GetOutputRowBytes();
        // The destination and result buffers are made before the window opens, so their
        // allocations are not counted.
        std::vector<uint8_t> dst(static_cast<size_t>(row) * o.height);
        // -100 marks a slot never written; storing into the preallocated vector inside the loop
        // allocates nothing.
        std::vector<int> results(vops.size(), -100);

        // The window opens after the headers and output setup, where allocation is allowed.
        const long before = g_allocations.load();
        for (size_t i = 0; i < vops.size(); ++i) {
            double t = 0;
            MpegPictureState state{};
            int32_t consumed = 0;
            results[i] = dec->DecodeFrame(&t, dst.data(), row, static_cast<uint32_t>(dst.size()), &state,
                                          static_cast<uint32_t>(vops[i].VopLength()), nullptr, nullptr,
                                          &consumed, s.data() + vops[i].vop);
        }
        // The difference is read before DestroyMpegVideoDecoder, and all assertions run
        // afterwards, so test-framework allocations stay out of it.
        const long during = g_allocations.load() - before;
        DestroyMpegVideoDecoder(dec);

        EXPECT_EQ(during, 0) << "allocations while decoding " << vops.size() << " pictures";
        for (size_t i = 0; i < results.size(); ++i)
            EXPECT_EQ(results[i], MPEG_RESULT_OK) << "VOP " << i;
    }
}

}  // namespace
