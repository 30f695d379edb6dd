// Decoder objects on separate threads: each decodes its own stream while the
// others run, the first ones created at the same moment (the shared tables are
// built on first use), and every thread gets the pictures a lone decoder gets.
// Runs in the ThreadSanitizer build as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/mpeg4/library_decode.h"
#include "tests/support/mpeg4/mpeg4_streams.h"

using namespace mpeg4test;

namespace {

TEST(DecoderThreads, SeparateObjectsDecodeAtTheSameTime)
{
    std::vector<std::vector<uint8_t>> streams;
    for (int k = 0; k < 2; ++k) {
        EncodeOptions o;
        o.encoder = k ? Encoder::Xvid : Encoder::Mpeg4;
        o.width = 96;
        o.height = 64;
        o.frames = 6;
        o.gop = 3;
        o.quant = 3 + k;
        o.mv4 = true;
        o.mpegQuant = k == 1;  // custom-matrix tables in one of them
        std::string err;
        streams.push_back(EncodeStream(o, &err));
        ASSERT_FALSE(streams.back().empty()) << err;
    }

    constexpr int kThreads = 4;
    std::vector<LibraryDecodeResult> results(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Start together; the wait is bounded by the other threads starting.
            ready.fetch_add(1);
            while (ready.load() < kThreads)
                std::this_thread::yield();
            LibraryDecodeOptions o;
            o.format = t % 2 ? MPEG_OUTPUT_RGB32 : MPEG_OUTPUT_YUY2;
            results[t] = DecodeWithLibrary(streams[t % 2], o);
        });
    for (std::thread& th : threads)
        th.join();

    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        LibraryDecodeOptions o;
        o.format = t % 2 ? MPEG_OUTPUT_RGB32 : MPEG_OUTPUT_YUY2;
        const LibraryDecodeResult alone = DecodeWithLibrary(streams[t % 2], o);
        ASSERT_TRUE(results[t].error.empty()) << results[t].error;
        ASSERT_EQ(results[t].pictures.size(), 6u);
        ASSERT_EQ(alone.pictures.size(), 6u);
        for (size_t i = 0; i < alone.pictures.size(); ++i)
            EXPECT_TRUE(results[t].pictures[i] == alone.pictures[i]) << "picture " << i;
    }
}

}  // namespace
