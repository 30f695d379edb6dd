// Recording files, file-name times and the file utilities.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "recording/kdfile.h"
#include "testdir.h"
#include "tests/recording/types/systime_builder.h"

namespace {

// Builds a KDTime from calendar fields through St and SystemTimeToKDTime, so the tables can give
// expected values as wall-clock dates instead of raw millisecond counts.
KDTime T(int y, int mo, int d, int h, int mi, int s)
{
    const SYSTEMTIME st = St(y, mo, d, h, mi, s);
    return SystemTimeToKDTime(&st);
}

// ---------------------------------------------------------------------------
// ParseFileNameTime

struct NameCase {
    // path is the name to parse; start and end are the expected results, with 0 meaning no valid
    // time was found.
    const char* path;
    KDTime start;
    KDTime end;
};

// Each case is parsed twice, once with an end pointer and once with nullptr, so the start must not
// depend on whether the end is asked for.
TEST(ParseFileNameTime, Table)
{
    const NameCase cases[] = {
        // The end passes midnight: it moves to the next day.
        {"/rec/ch01/20090305/2009-03-05_23-50-00_00-10-00.kd3", T(2009, 3, 5, 23, 50, 0), T(2009, 3, 6, 0, 10, 0)},
        // Any separators; digits in folders are ignored; '\' separates too.
        {"\\\\nvr\\record_nvr\\channel12\\2009-03-05\\23D\\2009_03_05 23.50.00 ~ 00.10.00.ikd",
         T(2009, 3, 5, 23, 50, 0), T(2009, 3, 6, 0, 10, 0)},
        {"C:\\x2010\\2009.03.05.10.00.00-10.30.15.avi", T(2009, 3, 5, 10, 0, 0), T(2009, 3, 5, 10, 30, 15)},
        // An end equal to the start stays on the same day.
        {"2009-03-05-10-00-00-10-00-00.kd3", T(2009, 3, 5, 10, 0, 0), T(2009, 3, 5, 10, 0, 0)},
        // No end in the name: 00:00:00 of the start's day, moved past midnight.
        {"2009-03-05-10-00-00.avi", T(2009, 3, 5, 10, 0, 0), T(2009, 3, 6, 0, 0, 0)},
        // ... and the digit of the extension kd3 counts as a run (end hour 3).
        {"2009-03-05-10-00-00.kd3", T(2009, 3, 5, 10, 0, 0), T(2009, 3, 6, 3, 0, 0)},
        // An end that is no valid time gives end 0.
        {"2009-03-05-10-00-00-25-00-00.kd3", T(2009, 3, 5, 10, 0, 0), 0},
        // Invalid dates and names without digits give 0 for both.
        {"2009-02-30-10-00-00-11-00-00.kd3", 0, 0},
        {"2009-13-01-10-00-00.kd3", 0, 0},
        {"clip.kd3", 0, 0},
        {"", 0, 0},
        // Year, month and day as one run: the run mod 65536 is the year (36289).
        {"20090305_235000_001000.kd3", 0, 0},
        // 16-bit accumulation: 67137 mod 65536 = 1601 is a valid year.
        {"67137-01-01-00-00-00.avi", T(1601, 1, 1, 0, 0, 0), T(1601, 1, 1, 0, 0, 0)},
        // Digits in a folder name never count, even when the file has none.
        {"/2009-03-05-10-00-00/clip.kd3", 0, 0},
    };
    for (const auto& c : cases) {
        // Seeding end with 12345 shows that the call always writes the end, including 0 for names
        // without a valid end.
        KDTime end = 12345;
        EXPECT_EQ(ParseFileNameTime(c.path, &end), c.start) << c.path;
        EXPECT_EQ(end, c.end) << c.path;
        EXPECT_EQ(ParseFileNameTime(c.path, nullptr), c.start) << c.path;
    }
    // A null path returns 0 and still clears the end out-parameter.
    KDTime end = 5;
    EXPECT_EQ(ParseFileNameTime(nullptr, &end), 0);
    EXPECT_EQ(end, 0);
}

TEST(ParseNumberField, Runs)
{
    // v starts at 7, so each check shows that the call writes v, with 0 when no digit run is left.
    uint16_t v = 7;
    const char* text = "ab12cd345";
    // The call skips non-digits, reads one digit run and returns the pointer just past it: for
    // "ab12" p lands on 'c' at text + 4.
    const char* p = ParseNumberField(text, &v);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(p, text + 4);
    p = ParseNumberField(p, &v);
    EXPECT_EQ(v, 345);
    EXPECT_EQ(*p, '\0');
    v = 7;
    // With no run left, the result is nullptr and v is 0; a null text gives the same.
    EXPECT_EQ(ParseNumberField(p, &v), nullptr);
    EXPECT_EQ(v, 0);
    v = 7;
    EXPECT_EQ(ParseNumberField(nullptr, &v), nullptr);
    EXPECT_EQ(v, 0);
    // The value is kept in 16 bits: 65537 mod 65536 = 1, the same wrap the name table relies on
    // for years.
    ParseNumberField("65537", &v);
    EXPECT_EQ(v, 1);
}

TEST(GetFileExtension, Table)
{
    const struct {
        const char* path;
        const char* ext;
    } cases[] = {
        {"clip.AVI", "AVI"},       {"C:\\a.b\\file", ""}, {"/a.b/file", ""},     {"/a/b.c.kd3", "kd3"},
        {"noext", ""},             {"trailing.", ""},     {"/dir/.hidden", "hidden"},
        {"\\\\h\\s\\x.ikd", "ikd"},
    };
    // Only the last path component counts, with '/' and '\' both as separators: a dot in a folder
    // gives "", a trailing dot gives "", and a leading dot gives the rest of the name.
    for (const auto& c : cases)
        EXPECT_STREQ(GetFileExtension(c.path), c.ext) << c.path;
    // Null input yields the empty text, not nullptr, so results can be compared without a null
    // check.
    EXPECT_STREQ(GetFileExtension(nullptr), "");
}

// ---------------------------------------------------------------------------
// Local file

using LocalFile = TestDir;

TEST_F(LocalFile, OpenReadSeekClose)
{
    // Each byte is i * 7 truncated to a char, a pattern that depends on position, so the buf[0]
    // check ties the read to offset 99990.
    std::string content(100000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    const std::string path = Write("2009-03-05-10-00-00-10-30-00.kd3", content);

    // Before Open, Close reports KDERR_NOT_OPEN and Read fails with a count of 0, yet GetSize
    // still reports the size of the file at the path.
    CKDLocalFile f(path.c_str());
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.Close(), KDERR_NOT_OPEN);
    uint32_t n = 5;
    char buf[16];
    EXPECT_FALSE(f.Read(buf, 4, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(f.GetSize(), 100000) << "size of a closed file";

    ASSERT_EQ(f.Open(), KD_OK);
    EXPECT_EQ(f.Open(), KD_OK) << "already open";
    EXPECT_TRUE(f.IsOpen());
    // Seek64 returns the new absolute position, and a successful seek leaves GetKDFileLastError at
    // 0.
    EXPECT_EQ(f.Seek64(99990, KDFILE_BEGIN), 99990);
    EXPECT_EQ(GetKDFileLastError(), 0);
    // Asking for 16 bytes with 100000 - 99990 = 10 left still succeeds, with n = 10; at the very
    // end Read succeeds with n = 0, so end of file is not a failure.
    ASSERT_TRUE(f.Read(buf, 16, &n));
    EXPECT_EQ(n, 10u) << "short read at the end";
    EXPECT_EQ(buf[0], content[99990]);
    ASSERT_TRUE(f.Read(buf, 16, &n));
    EXPECT_EQ(n, 0u) << "end of file";
    // KDFILE_END counts from the size (100000 - 10 = 99990), and KDFILE_CURRENT from the current
    // position (99990 - 5 = 99985).
    EXPECT_EQ(f.Seek(-10, KDFILE_END), 99990);
    EXPECT_EQ(f.Seek(-5, KDFILE_CURRENT), 99985);
    EXPECT_EQ(f.GetPosition(), 99985);

    // A seek before the start fails, keeps the position and sets the error.
    EXPECT_EQ(f.Seek64(-200000, KDFILE_END), -1);
    // -200000 from the end would be position -100000, so this seek is rejected.
    EXPECT_NE(GetKDFileLastError(), 0);
    EXPECT_EQ(f.GetPosition(), 99985);
    // Origin 9 is none of the KDFILE_ constants and is rejected with -1.
    EXPECT_EQ(f.Seek64(0, 9), -1) << "unknown origin";
    EXPECT_EQ(f.Seek64(0, KDFILE_BEGIN), 0);
    // A later successful seek resets the last error to 0.
    EXPECT_EQ(GetKDFileLastError(), 0);

    EXPECT_EQ(f.Close(), KD_OK);
    EXPECT_FALSE(f.IsOpen());
    // The name stays available after Close.
    EXPECT_STREQ(f.GetName(), path.c_str());
}

TEST_F(LocalFile, MissingEmptyAndNonRegular)
{
    // A missing file fails to open, and both its size and its last-write time read as 0.
    CKDLocalFile missing(Path("missing.kd3").c_str());
    EXPECT_EQ(missing.Open(), KDERR_CANNOT_OPEN);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.GetSize(), 0);
    EXPECT_EQ(missing.GetLastWriteTime(), 0);

    CKDLocalFile empty("");
    EXPECT_EQ(empty.Open(), KDERR_CANNOT_OPEN);

    // The folder exists but is not a regular file, so Open refuses it.
    CKDLocalFile folder(m_dir.c_str());
    EXPECT_EQ(folder.Open(), KDERR_CANNOT_OPEN);

    // A pipe under a recording name must not block the opener.
    const std::string fifo = Path("2009-03-05-10-00-00.kd3");
    // Opening a named pipe for reading blocks until a writer appears; the test expects Open to
    // fail with KDERR_CANNOT_OPEN instead.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CKDLocalFile pipeFile(fifo.c_str());
    EXPECT_EQ(pipeFile.Open(), KDERR_CANNOT_OPEN);
}

TEST_F(LocalFile, TimeRangeFromNameOrLastWrite)
{
    const std::string path = Write("2009-03-05-23-50-00-00-10-00.kd3");
    CKDLocalFile f(path.c_str());
    // With true, the range comes from the name alone, and the returned pointer is the object's own
    // m_timeRange; 23:50 to 00:10 crosses midnight, so the end falls on March 6.
    const CKDTimeRange* r = f.GetTimeRange(true);
    EXPECT_EQ(r, &f.m_timeRange);
    EXPECT_EQ(*r, CKDTimeRange(T(2009, 3, 5, 23, 50, 0), T(2009, 3, 6, 0, 10, 0)));

    // The end from the last-write time: local wall clock of the modification.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1236297000, 250000000}};  // 2009-03-05 23:50:00 UTC
    // UTIME_OMIT leaves the access time alone, and the modification time is set to 1236297000 s
    // plus 250 ms.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    CKDLocalFile g(path.c_str());
    r = g.GetTimeRange(false);
    EXPECT_EQ(r->m_llStart, T(2009, 3, 5, 23, 50, 0));
    // With false, the start still comes from the name, while the end is the modification time as
    // local wall-clock milliseconds: (seconds + local UTC offset) * 1000, plus the 250 ms.
    EXPECT_EQ(r->m_llEnd, (1236297000 + LocalUtcOffsetSeconds(1236297000)) * 1000 + 250);

    // A name without a date: {0, 0} from the name, the write time otherwise.
    const std::string plain = Write("clip.kd3");
    CKDLocalFile h(plain.c_str());
    // Without a date in the name, true gives an empty range; false gives start 0 and an end taken
    // from the write time of the file just written.
    EXPECT_TRUE(h.GetTimeRange(true)->IsEmpty());
    r = h.GetTimeRange(false);
    EXPECT_EQ(r->m_llStart, 0);
    EXPECT_NE(r->m_llEnd, 0);
}

TEST_F(LocalFile, LongPathsAreKeptWhole)
{
    std::string rel;
    // Eight folders of 60 characters plus a slash each make 488 characters, and the 32-character
    // name brings the relative path to 520.
    for (int i = 0; i < 8; ++i)
        rel += std::string(60, static_cast<char>('a' + i)) + "/";
    rel += "2009-03-05-10-00-00-10-30-00.kd3";
    const std::string path = Write(rel, "data");
    ASSERT_GT(path.size(), 324u);
    CKDLocalFile f(path.c_str());
    // The full path is kept, not cut, and the file still opens.
    EXPECT_EQ(f.GetName(), path);
    EXPECT_EQ(f.Open(), KD_OK);
}

// ---------------------------------------------------------------------------
// Existence and temporary names

using FileUtil = TestDir;

TEST_F(FileUtil, FileExists)
{
    // FileExists is true for both files and folders, and false for missing entries, for paths that
    // run through a file, and for null or empty input.
    EXPECT_TRUE(FileExists(Write("a.txt").c_str()));
    EXPECT_TRUE(FileExists(m_dir.c_str()));
    EXPECT_FALSE(FileExists(Path("none").c_str()));
    EXPECT_FALSE(FileExists(Path("none/deeper").c_str()));
    EXPECT_FALSE(FileExists(Path("a.txt/below").c_str())) << "a file used as a folder";
    EXPECT_FALSE(FileExists(nullptr));
    EXPECT_FALSE(FileExists(""));
    // A name too long to look up does not "exist": a caller looping until a
    // name is free must not spin.
    EXPECT_FALSE(FileExists((m_dir + "/" + std::string(5000, 'x')).c_str()));
}

TEST_F(FileUtil, MakeTempFileNameCreatesTheFile)
{
    std::string name;
    // With null folder and prefix, the base name starts with "KDS", and the extension is appended
    // after a dot; the returned pointer is name's own buffer.
    const char* p = MakeTempFileName(nullptr, nullptr, "tmp", name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, name.c_str());
    const std::string base = name.substr(name.rfind('/') + 1);
    EXPECT_EQ(base.rfind("KDS", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    struct stat st {};
    // lstat proves that a real file now exists: a regular, empty file with mode 0600, unlinked
    // right after.
    ASSERT_EQ(lstat(name.c_str(), &st), 0) << "the file is created, not only named";
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    unlink(name.c_str());

    // With a folder, prefix "SNAP" and a null extension, the name starts with folder/SNAP and has
    // no dot after the folder part.
    ASSERT_NE(MakeTempFileName(m_dir.c_str(), "SNAP", nullptr, name), nullptr);
    EXPECT_EQ(name.rfind(m_dir + "/SNAP", 0), 0u);
    EXPECT_EQ(name.find('.', m_dir.size()), std::string::npos);

    // A folder that does not exist yields nullptr and clears name.
    EXPECT_EQ(MakeTempFileName(Path("no/such").c_str(), nullptr, "tmp", name), nullptr);
    EXPECT_TRUE(name.empty());
}

TEST(MakeTempFileName, UniqueAcrossEightThreads)
{
    // 8 threads each make 200 names; every call must succeed, and the set must hold all 1600
    // names, so no two concurrent calls ever share a name.
    constexpr int kThreads = 8, kPerThread = 200;
    std::vector<std::vector<std::string>> names(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                std::string n;
                if (MakeTempFileName(nullptr, nullptr, "tmp", n))
                    names[t].push_back(n);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    std::set<std::string> all;
    for (const auto& v : names) {
        EXPECT_EQ(v.size(), static_cast<size_t>(kPerThread));
        all.insert(v.begin(), v.end());
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
    // A zero return from unlink confirms that each named file was really created.
    for (const auto& n : all)
        EXPECT_EQ(unlink(n.c_str()), 0) << n;
}

// ---------------------------------------------------------------------------
// Folder walks

class EnumFolderTest : public TestDir {
protected:
    void SetUp() override
    {
        TestDir::SetUp();
        // The tree holds a.kd3 and b.txt at the top, c.avi in sub, d.ikd in sub/deeper and e.kd3
        // in other: 5 files, 4 of them recordings.
        Write("a.kd3");
        Write("b.txt");
        Write("sub/c.avi");
        Write("sub/deeper/d.ikd");
        Write("other/e.kd3");
    }
    // Accepts every file and checks that the nUser given to EnumFolder reaches the callback
    // unchanged.
    static bool TakeAll(const char*, void* pUser, intptr_t nUser)
    {
        auto* seen = static_cast<std::vector<std::string>*>(pUser);
        EXPECT_EQ(nUser, 42);
        (void)seen;
        return true;
    }
    // Accepts only kd3, avi and ikd (compared case-sensitively here) and records each path; the
    // return value decides whether a file is counted.
    static bool TakeRecordings(const char* path, void* pUser, intptr_t)
    {
        const std::string ext = GetFileExtension(path);
        const bool take = ext == "kd3" || ext == "avi" || ext == "ikd";
        if (take)
            static_cast<std::vector<std::string>*>(pUser)->push_back(path);
        return take;
    }
    static bool Never(const char*, void*, intptr_t) { return false; }
    // As a folder callback, this skips any folder whose path contains "/other".
    static bool NotOther(const char* path, void*, intptr_t) { return std::string(path).find("/other") == std::string::npos; }
};

TEST_F(EnumFolderTest, CountsAcceptedFiles)
{
    std::vector<std::string> seen;
    // The result counts the files the callback accepted: the 4 recordings, each given as a full
    // path under m_dir.
    EXPECT_EQ(EnumFolder(m_dir.c_str(), nullptr, TakeRecordings, &seen, 0, nullptr), 4);
    EXPECT_EQ(seen.size(), 4u);
    for (const auto& p : seen)
        EXPECT_EQ(p.rfind(m_dir + "/", 0), 0u) << "full paths with '/': " << p;
    EXPECT_EQ(EnumFolder(m_dir.c_str(), nullptr, TakeAll, &seen, 42, nullptr), 5);
    // A trailing slash on the folder gives the same 5.
    EXPECT_EQ(EnumFolder((m_dir + "/").c_str(), nullptr, TakeAll, &seen, 42, nullptr), 5);
    // A folder callback that refuses: only the top folder's files.
    EXPECT_EQ(EnumFolder(m_dir.c_str(), Never, TakeAll, &seen, 42, nullptr), 2);
    // Skipping other/ drops e.kd3: 5 - 1 = 4.
    EXPECT_EQ(EnumFolder(m_dir.c_str(), NotOther, TakeAll, &seen, 42, nullptr), 4);
    // No file callback takes nothing.
    EXPECT_EQ(EnumFolder(m_dir.c_str(), nullptr, nullptr, nullptr, 0, nullptr), 0);
}

TEST_F(EnumFolderTest, StopFlagAndMissingFolder)
{
    int stop = 1;
    // A stop flag already set makes both walks return 0; clearing it restores the full count of 5.
    EXPECT_EQ(EnumFolder(m_dir.c_str(), nullptr, TakeAll, nullptr, 42, &stop), 0);
    EXPECT_EQ(EnumFolderUntilFirst(m_dir.c_str(), nullptr, TakeAll, nullptr, 42, &stop), 0);
    stop = 0;
    EXPECT_EQ(EnumFolder(m_dir.c_str(), nullptr, TakeAll, nullptr, 42, &stop), 5);
    // A missing folder counts 0 for either walk.
    EXPECT_EQ(EnumFolder(Path("missing").c_str(), nullptr, TakeAll, nullptr, 42, nullptr), 0);
    EXPECT_EQ(EnumFolderUntilFirst(Path("missing").c_str(), nullptr, TakeAll, nullptr, 42, nullptr), 0);
}

TEST_F(EnumFolderTest, UntilFirstStopsEarly)
{
    std::vector<std::string> seen;
    // The walk ends after the first accepted file, so it returns 1 where EnumFolder would return
    // 4.
    EXPECT_EQ(EnumFolderUntilFirst(m_dir.c_str(), nullptr, TakeRecordings, &seen, 0, nullptr), 1);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(EnumFolderUntilFirst(m_dir.c_str(), nullptr, Never, nullptr, 0, nullptr), 0);
    // Only found deep down in the tree.
    seen.clear();
    const std::string deep = Path("sub");
    EXPECT_EQ(EnumFolderUntilFirst(deep.c_str(), nullptr, TakeRecordings, &seen, 0, nullptr), 1);
}

TEST_F(EnumFolderTest, LinkLoopsAreNotFollowed)
{
    // sub/loop points back at the top folder, and sub/link.kd3 at a.kd3. A count of 5 is the 4
    // real recordings plus the file link, so the file link is taken while the folder link is not
    // walked.
    ASSERT_EQ(symlink(m_dir.c_str(), Path("sub/loop").c_str()), 0);
    ASSERT_EQ(symlink(Path("a.kd3").c_str(), Path("sub/link.kd3").c_str()), 0);
    std::vector<std::string> seen;
    EXPECT_EQ(EnumFolder(m_dir.c_str(), nullptr, TakeRecordings, &seen, 0, nullptr), 5);
}

}  // namespace
