/*
 * Tests the trace facility, which reads its environment variable each time TraceReinitialize runs.
 * The fixture holds a per-process file path, each test switches tracing off or points it at that
 * file, and TearDown clears the variable, reinitializes and removes the file, so no later test
 * inherits an open trace file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/trace.h"

namespace {

// Builds a name in the test temp directory, or /tmp when that variable is unset, with the process
// id appended so parallel test processes never share a file.
std::string TempPath(const char* name)
{
    const char* base = std::getenv("NORVALE_TEST_TMP");
    return std::string(base ? base : "/tmp") + "/" + name + "." + std::to_string(::getpid());
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

class TraceTest : public ::testing::Test {
protected:
    // Clearing the variable and reinitializing closes any open trace file before it is removed.
    void TearDown() override
    {
        ::unsetenv("NORVALE_TRACE");
        TraceReinitialize();
        std::remove(m_path.c_str());
    }
    std::string m_path = TempPath("trace");
};

TEST_F(TraceTest, OffUnlessTheVariableTurnsItOn)
{
    // An empty value and "0" both leave tracing off, as does an unset variable.
    for (const char* off : {"", "0"}) {
        ::setenv("NORVALE_TRACE", off, 1);
        TraceReinitialize();
        EXPECT_FALSE(TraceEnabled()) << "NORVALE_TRACE=\"" << off << "\"";
    }
    ::unsetenv("NORVALE_TRACE");
    TraceReinitialize();
    EXPECT_FALSE(TraceEnabled());
    TraceF("nothing %d", 1);  // must not crash or write anywhere
}

TEST_F(TraceTest, FileSinkGetsWholePrefixedLinesFromManyThreads)
{
    std::remove(m_path.c_str());
    ::setenv("NORVALE_TRACE", m_path.c_str(), 1);
    TraceReinitialize();
    ASSERT_TRUE(TraceEnabled());

    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                TraceF("CKDPlayer::Play() - thread %d line %d\n", t, i);
        });
    for (auto& th : threads)
        th.join();
    // One 2000-character message in a single call; the last check expects every character on one
    // line, so a message longer than the formatting buffer must not be cut.
    TraceF("%s", std::string(2000, 'x').c_str());  // longer than the line buffer

    ::unsetenv("NORVALE_TRACE");
    TraceReinitialize();  // closes the file
    const auto lines = ReadLines(m_path);
    // 4 threads times 200 lines plus the long one gives 801 lines; two writes mixed inside one
    // line would break this count or the parse below.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines + 1));
    // "[   12.345678] [T 4711] CKDPlayer::Play() - thread 1 line 7"
    std::vector<int> next(kThreads, 0);
    for (int i = 0; i < kThreads * kLines; ++i) {
        double secs = -1;
        long tid = 0;
        int t = -1, n = -1, end = 0;
        // sscanf returns 4 because %n stores the consumed length without counting as a conversion;
        // end equal to the line length proves nothing trails the message.
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "[%lf] [T %ld] CKDPlayer::Play() - thread %d line %d%n", &secs,
                              &tid, &t, &n, &end),
                  4)
            << lines[i];
        EXPECT_EQ(static_cast<size_t>(end), lines[i].size()) << lines[i];
        EXPECT_GE(secs, 0.0);
        EXPECT_GT(tid, 0);
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // next[t] is the line number expected next from thread t, so lines of different threads
        // may interleave but each thread's own stay in order.
        EXPECT_EQ(n, next[t]++) << "lines of one thread keep their order";
    }
    // find locates the ']' that closes the prefix; the size minus that index minus the two
    // characters "] " leaves the count of x's, 2000 when nothing was cut.
    EXPECT_EQ(lines.back().size() - lines.back().find("] x") - 2, 2000u);
}

}  // namespace
