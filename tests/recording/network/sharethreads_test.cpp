// Share locations on several threads at once against smbd on loopback: four
// players' locations, each with its own libsmbclient context, read four files
// at the same moment while another thread connects, lists and walks through
// contexts of its own. Every byte must arrive as written (the ThreadSanitizer
// group runs this too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recording/kdsharestream.h"
#include "recording/kdutil.h"
#include "tests/recording/network/peerfixture.h"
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

}  // namespace
