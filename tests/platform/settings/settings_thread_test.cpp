#include <atomic>
#include <chrono>
#include <thread>

#include "platform/settings/ambrel.h"
#include "store_fixture.h"

namespace {

using SettingsThreads = StoreTest;

// Several threads write, read, enumerate and delete at once: every write of a
// thread is read back by it, nothing of another thread's keys is lost.
TEST_F(SettingsThreads, ConcurrentCallsKeepEveryValue)
{
    constexpr int kThreads = 4, kValues = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &failures] {
            std::string key = "Software\\Norvale\\Threads\\";
            key += std::to_string(t);
            for (int i = 0; i < kValues; ++i) {
                std::string name = "v";
                name += std::to_string(i);
                if (Settings::SetDword(HKEY_CURRENT_USER, key, name, static_cast<uint32_t>(t * 1000 + i)) != ERROR_SUCCESS)
                    ++failures;
                uint32_t v = 0;
                if (Settings::QueryDword(HKEY_CURRENT_USER, key, name, v) != ERROR_SUCCESS ||
                    v != static_cast<uint32_t>(t * 1000 + i))
                    ++failures;
                std::vector<std::string> keys;
                Settings::EnumSubKeys(HKEY_CURRENT_USER, "Software\\Norvale\\Threads", keys);
                Settings::DeleteTree(HKEY_CURRENT_USER, key + "\\scratch");
                Settings::SetString(HKEY_CURRENT_USER, key + "\\scratch", "x", "y");
                char buf[16];
                Ambrel_GetProfileString("Threads", "none", buf, sizeof(buf));
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        std::vector<SettingsValue> values;
        ASSERT_EQ(Settings::EnumValues(HKEY_CURRENT_USER, "Software\\Norvale\\Threads\\" + std::to_string(t), values),
                  ERROR_SUCCESS);
        EXPECT_EQ(values.size(), static_cast<size_t>(kValues));
    }
}

// While one thread holds a transaction, another thread's calls wait for it
// and then see all of it, never a part.
TEST_F(SettingsThreads, OtherThreadsSeeATransactionWholeOrNotAtAll)
{
    const std::string key = "Software\\Norvale\\Batch";
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            uint32_t a = 0, b = 0;
            const long ra = Settings::QueryDword(HKEY_CURRENT_USER, key, "a", a);
            const long rb = Settings::QueryDword(HKEY_CURRENT_USER, key, "b", b);
            // Between the two reads a whole transaction may land, so only
            // b < a would show a half-written one (a is written first).
            if (ra == ERROR_SUCCESS && rb == ERROR_SUCCESS && b < a)
                ++torn;
            ++reads;
        }
    });
    // Each transaction begins once the reader has read since the last one
    // (bounded), so reads fall between and into transactions however the
    // threads are scheduled.
    int waitedOut = 0;
    for (uint32_t i = 1; i <= 30; ++i) {
        const int before = reads.load();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (reads.load() == before && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        waitedOut += reads.load() == before;
        Settings::Transaction t;
        ASSERT_EQ(t.Result(), ERROR_SUCCESS);
        Settings::SetDword(HKEY_CURRENT_USER, key, "a", i);
        std::this_thread::yield();
        Settings::SetDword(HKEY_CURRENT_USER, key, "b", i);
        ASSERT_EQ(t.Commit(), ERROR_SUCCESS);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(waitedOut, 0) << "the reader did not read between transactions";
    EXPECT_GE(reads.load(), 30);
}

}  // namespace
