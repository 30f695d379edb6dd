// Share locations on several threads at once against smbd on loopback: four
// players' locations, each with its own libsmbclient context, read four files
// at the same moment while another thread connects, lists and walks through
// contexts of its own. Every byte must arrive as written (the ThreadSanitizer
// group runs this too). Then smbd frozen (SIGSTOP): locations go at once, a
// walk called off does not wait for another call, and the contexts left
// behind are freed on a thread of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/abortflag.h"
#include "platform/core/thread.h"
#include "recording/kdsharestream.h"
#include "recording/kdutil.h"
#include "tests/recording/network/peerfixture.h"
#include "tests/support/peers/peerutil.h"
#include "tests/support/peers/smbd.h"

namespace {

constexpr const char* kPassword = "nvr-Secret1";
constexpr int kReaders = 4;

// Holds every thread until all have arrived, so that they call into the
// library at the same moment.
class StartLine {
public:
    explicit StartLine(int n) : m_nLeft(n) {}
    void Arrive()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (--m_nLeft == 0) {
            m_cv.notify_all();
            return;
        }
        m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_nLeft == 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    int m_nLeft;
};

bool TakeAll(const char* path, void* user, intptr_t)
{
    static_cast<std::vector<std::string>*>(user)->push_back(path);
    return true;
}

std::string FileRel(int i)
{
    return "channel" + std::to_string(i + 1) + "/2009-05-01/2009-05-01 10-00-00 10-05-00.kd3";
}

std::string FileUnc(int i)
{
    std::string rel = FileRel(i);
    for (char& c : rel)
        if (c == '/')
            c = '\\';
    return "\\\\127.0.0.1\\" + std::string(i % 2 == 0 ? "record_nvr" : "record_nvr_alarm") + "\\" + rel;
}

TEST(ShareThreads, FourLocationsReadTheirFilesAtOnce)
{
    PeerFolder folder;
    OpenParents(folder.Root());
    std::vector<std::vector<uint8_t>> data;
    for (int i = 0; i < kReaders; ++i) {
        data.push_back(PeerFolder::Pattern(2 * 1024 * 1024 + 17 * static_cast<size_t>(i) + 3, 20 + i));
        folder.Write(std::string(i % 2 == 0 ? "record_nvr/" : "record_nvr_alarm/") + FileRel(i), data.back());
    }
    peers::Smbd smbd;
    ASSERT_TRUE(smbd.Start({{"record_nvr", folder.Root() + "/record_nvr"},
                            {"record_nvr_alarm", folder.Root() + "/record_nvr_alarm"}},
                           kPassword))
        << "smbd: " << smbd.Error();
    SetSharePort(smbd.Port());
    const std::string user = smbd.User();

    constexpr int kPasses = 3;
    std::vector<std::string> failures(kReaders + 1);
    StartLine start(kReaders + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kReaders; ++i) {
        threads.emplace_back([&, i] {
            // Each reader is a player of its own: its own location, so its
            // own context.
            CKDShareStream loc(i % 2 == 0 ? "record_nvr" : "record_nvr_alarm", "127.0.0.1", user.c_str(), kPassword);
            auto* f = new CKDShareFile(FileUnc(i).c_str(), &loc);
            const auto& want = data[static_cast<size_t>(i)];
            start.Arrive();
            for (int pass = 0; pass < kPasses && failures[static_cast<size_t>(i)].empty(); ++pass) {
                if (f->Open() != KD_OK || f->Seek64(0, KDFILE_BEGIN) != 0) {
                    failures[static_cast<size_t>(i)] = "open or rewind failed in pass " + std::to_string(pass);
                    break;
                }
                if (f->GetSize() != static_cast<int64_t>(want.size())) {
                    failures[static_cast<size_t>(i)] = "size " + std::to_string(f->GetSize());
                    break;
                }
                // Pieces of a few sizes, as a reader takes them.
                std::vector<uint8_t> got;
                std::vector<uint8_t> buf(65536 + 4096 * static_cast<size_t>(i));
                uint32_t n = 0;
                while (f->Read(buf.data(), static_cast<uint32_t>(buf.size()), &n) && n > 0)
                    got.insert(got.end(), buf.begin(), buf.begin() + n);
                if (got != want) {
                    failures[static_cast<size_t>(i)] =
                        "pass " + std::to_string(pass) + ": " + std::to_string(got.size()) + " bytes, not as written";
                    break;
                }
                // A seek back into the middle reads what stands there.
                const int64_t mid = static_cast<int64_t>(want.size()) / 3;
                if (f->Seek64(mid, KDFILE_BEGIN) != mid || !f->Read(buf.data(), 1000, &n) || n != 1000 ||
                    memcmp(buf.data(), want.data() + mid, 1000) != 0)
                    failures[static_cast<size_t>(i)] = "the read after a seek differs in pass " + std::to_string(pass);
                f->Close();
            }
            loc.Close();
        });
    }
    // Meanwhile connects, share lists and walks on contexts of their own.
    threads.emplace_back([&] {
        CKDShareStream walker("record_nvr", "127.0.0.1", user.c_str(), kPassword);
        start.Arrive();
        for (int k = 0; k < 4; ++k) {
            if (ConnectShare("127.0.0.1", "record_nvr_alarm", user.c_str(), kPassword, nullptr) != WN_NO_ERROR) {
                failures[kReaders] = "connect failed";
                break;
            }
            std::string shares;
            int count = 0;
            if (EnumerateShareFolders("127.0.0.1", shares, count) != WN_NO_ERROR || count < 2) {
                failures[kReaders] = "the share list has " + std::to_string(count) + " shares";
                break;
            }
            std::vector<std::string> seen;
            walker.Enumerate("\\record_nvr", nullptr, TakeAll, &seen, 0, nullptr);
            if (seen.size() != 2) {
                failures[kReaders] = "the walk found " + std::to_string(seen.size()) + " files";
                break;
            }
        }
        DisconnectAllShares(nullptr);
    });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i <= kReaders; ++i)
        EXPECT_EQ(failures[static_cast<size_t>(i)], "") << (i < kReaders ? "reader " + std::to_string(i) : "walker");
    SetSharePort(445);
}

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

bool WaitUntil(const std::function<bool()>& done, int ms)
{
    const auto t0 = Clock::now();
    while (!done()) {
        if (MsSince(t0) > ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// smbd with one share holding one file per channel, stopped (and thawed
// first) when the test ends.
class FrozenShare : public ::testing::Test {
protected:
    void SetUp() override
    {
        OpenParents(m_folder.Root());
        for (int i = 0; i < kReaders; ++i)
            m_folder.Write("record_nvr/" + FileRel(i), PeerFolder::Pattern(300000, 40 + unsigned(i)));
        ASSERT_TRUE(m_smbd.Start({{"record_nvr", m_folder.Root() + "/record_nvr"}}, kPassword)) << m_smbd.Error();
        SetSharePort(m_smbd.Port());
    }
    void TearDown() override
    {
        Freeze(false);
        JoinRetiredThreads();
        m_smbd.Stop();
        DisconnectAllShares(nullptr);
        SetSharePort(445);
    }
    void Freeze(bool bFreeze)
    {
        if (m_bFrozen != bFreeze && m_smbd.Pid() > 0)
            peers::FreezeProcessTree(m_smbd.Pid(), bFreeze);
        m_bFrozen = bFreeze;
    }
    std::unique_ptr<CKDShareStream> NewLocation()
    {
        return std::make_unique<CKDShareStream>("record_nvr", "127.0.0.1", m_smbd.User().c_str(), kPassword);
    }
    static std::string Unc(int i)
    {
        std::string rel = FileRel(i);
        for (char& c : rel)
            if (c == '/')
                c = '\\';
        return "\\\\127.0.0.1\\record_nvr\\" + rel;
    }
    // A walk of the location's share: the files it found.
    static size_t Walked(CKDShareStream* loc, int* pAbort = nullptr)
    {
        std::vector<std::string> seen;
        loc->Enumerate("\\record_nvr", nullptr, TakeAll, &seen, 0, pAbort);
        return seen.size();
    }

    PeerFolder m_folder;
    peers::Smbd m_smbd;
    bool m_bFrozen = false;
};

// Locations whose share was walked and read, their connections idle, then
// the server frozen: each goes at once on the caller's thread, and the end
// of the program (JoinRetiredThreads) waits for at most one time-out, not
// one for each location. Once the server answers, a new location walks.
TEST_F(FrozenShare, LocationsGoAtOnceAndTheEndWaitsOneTimeOut)
{
    constexpr int kLocations = 3;
    std::vector<std::unique_ptr<CKDShareStream>> locs;
    for (int i = 0; i < kLocations; ++i) {
        locs.push_back(NewLocation());
        ASSERT_EQ(Walked(locs.back().get()), size_t(kReaders)) << "location " << i;
        CKDShareFile f(Unc(i).c_str(), locs.back().get());
        ASSERT_EQ(f.Open(), KD_OK);
        uint8_t buf[4096];
        uint32_t n = 0;
        ASSERT_TRUE(f.Read(buf, sizeof(buf), &n));
        ASSERT_EQ(n, sizeof(buf));
    }
    Freeze(true);
    for (int i = 0; i < kLocations; ++i) {
        const auto t0 = Clock::now();
        locs[size_t(i)].reset();
        EXPECT_LT(MsSince(t0), 2000) << "location " << i << " goes at once";
    }
    // The freeing thread is inside the first free by now: its disconnect
    // waits for the frozen server.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_GE(CKDShareStream::GetContextsToFree(), kLocations);
    const auto t0 = Clock::now();
    JoinRetiredThreads();
    EXPECT_LT(MsSince(t0), 15000) << "the end waits for one time-out at most";
    EXPECT_EQ(RetiredThreadCount(), 0u);

    Freeze(false);
    auto again = NewLocation();
    EXPECT_EQ(Walked(again.get()), size_t(kReaders)) << "a new location walks once the server answers";
    again.reset();
    EXPECT_TRUE(WaitUntil([] { return CKDShareStream::GetContextsToFree() == 0; }, 5000))
        << "a location's context is freed once it went";
}

// A read inside a call to the frozen server holds the process's share lock:
// a walk called off meanwhile returns at once instead of waiting for it.
// The read's context is retired when its call times out, and freed once the
// server answers again.
TEST_F(FrozenShare, AWalkCalledOffDoesNotWaitForAnotherCall)
{
    auto reader = NewLocation();
    auto walker = NewLocation();
    ASSERT_EQ(Walked(walker.get()), size_t(kReaders));
    auto* f = new CKDShareFile(Unc(0).c_str(), reader.get());
    ASSERT_EQ(f->Open(), KD_OK);
    const int retired = CKDShareStream::GetRetiredContextCount();
    Freeze(true);
    std::atomic<bool> readDone{false};
    std::thread read([&] {
        std::vector<uint8_t> buf(200000);
        uint32_t n = 0;
        f->Read(buf.data(), uint32_t(buf.size()), &n);
        readDone = true;
    });
    // The read holds the lock, inside its call, before the walk starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_FALSE(readDone.load());
    alignas(std::atomic_ref<int>::required_alignment) int abort = 0;
    std::atomic<bool> walkDone{false};
    std::thread walk([&] {
        Walked(walker.get(), &abort);
        walkDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto t0 = Clock::now();
    SetAbortFlag(&abort);  // the walk reads it on its thread
    EXPECT_TRUE(WaitUntil([&] { return walkDone.load(); }, 2000)) << "the walk gives up at once";
    EXPECT_LT(MsSince(t0), 2000);
    walk.join();
    read.join();  // ends by its time-out
    EXPECT_EQ(CKDShareStream::GetRetiredContextCount(), retired + 1);
    Freeze(false);
    EXPECT_TRUE(WaitUntil([] { return CKDShareStream::GetContextsToFree() == 0; }, 15000))
        << "the retired context is freed once its server answers";
    f->Close();
    EXPECT_EQ(f->Open(), KD_OK) << "a new context opens the file";
    uint8_t buf[100];
    uint32_t n = 0;
    EXPECT_TRUE(f->Read(buf, sizeof(buf), &n));
    EXPECT_EQ(n, sizeof(buf));
}

}  // namespace

// A reader stopped (its abort flag set) while the server is frozen and the
// share lock is free: none of its calls is made (each would wait out the
// time-out and retire the context; a stopped player's producer would wait
// for each in turn). Once the server answers and the reader may read
// again, the file opens and reads on the same context.
TEST_F(FrozenShare, AStoppedReaderMakesNoCall)
{
    auto loc = NewLocation();
    CKDShareFile f(Unc(1).c_str(), loc.get());
    ASSERT_EQ(f.Open(), KD_OK);
    std::vector<uint8_t> buf(4096);
    uint32_t n = 0;
    ASSERT_TRUE(f.Read(buf.data(), uint32_t(buf.size()), &n));
    ASSERT_EQ(n, buf.size());
    const int retired = CKDShareStream::GetRetiredContextCount();
    Freeze(true);
    f.Abort();
    alignas(std::atomic_ref<int>::required_alignment) int abort = 0;
    SetAbortFlag(&abort);
    const struct {
        const char* what;
        std::function<void()> call;
    } calls[] = {
        {"read", [&] { EXPECT_FALSE(f.Read(buf.data(), uint32_t(buf.size()), &n)); }},
        {"seek", [&] { f.Seek64(100, KDFILE_BEGIN); }},
        {"size", [&] { f.GetSize(); }},
        {"close", [&] { f.Close(); }},
        {"open", [&] { EXPECT_NE(f.Open(), KD_OK); }},
        {"walk", [&] { EXPECT_EQ(Walked(loc.get(), &abort), 0u); }},
    };
    for (const auto& c : calls) {
        const int before = CKDShareStream::GetRetiredContextCount();
        const auto t0 = Clock::now();
        c.call();
        EXPECT_EQ(CKDShareStream::GetRetiredContextCount(), before) << c.what << " called the frozen server";
        std::printf("%s after the stop: %lld ms\n", c.what, static_cast<long long>(MsSince(t0)));
    }

    Freeze(false);
    f.ClearAbort();
    ASSERT_EQ(f.Open(), KD_OK) << "the file opens again once the server answers";
    ASSERT_TRUE(f.Read(buf.data(), uint32_t(buf.size()), &n));
    EXPECT_EQ(n, buf.size());
    EXPECT_EQ(CKDShareStream::GetRetiredContextCount(), retired);
}
