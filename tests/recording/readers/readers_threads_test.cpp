// A reader read on one thread while another asks for its name and title, as
// the render does while the producer reads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/recording/readers/readers_util.h"

using namespace readers_test;

TEST(ReaderThreads, NameAndTitleWhileReading)
{
    testrec::RecordingSpec spec;
    spec.frames = 40;
    spec.width = 32;
    spec.height = 16;
    spec.withIndex = false;
    for (Kind kind : {Kind::Ikd, Kind::Avi}) {
        auto reader = OpenBytes(kind, Build(kind, spec).bytes);
        std::atomic<bool> done{false};
        std::atomic<bool> started{false};
        std::thread asker([&] {
            size_t n = 0;
            do {
                n += std::string(reader->GetName()).size();
                n += reader->GetTitle().size();
                started = true;
            } while (!done.load());
            EXPECT_GT(n, 0u);
        });
        // Read only once the asker runs, so that the two really overlap even
        // on a busy machine.
        while (!started.load())
            std::this_thread::yield();
        size_t frames = 0;
        for (int round = 0; round < 5; ++round) {
            reader->SetDirection(true);
            frames += ReadAll(*reader).size();
        }
        done = true;
        asker.join();
        EXPECT_EQ(frames, 5u * 40u);
    }
}
