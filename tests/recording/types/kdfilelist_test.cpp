// Play order of the file list and its overall range.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "recording/kdfilelist.h"
#include "testdir.h"

namespace {

// A file whose range is given, as FTP and HTTP files report theirs (an FTP
// file's end is 0 until it is known).
class FakeFile : public CKDFile {
public:
    FakeFile(const char* name, KDTime start, KDTime end) : CKDFile(name), m_start(start), m_end(end) {}
    CKDTimeRange* GetTimeRange(bool) override
    {
        m_timeRange.Set(m_start, m_end);
        return &m_timeRange;
    }
    int Open() override { return KDERR_NOT_SUPPORTED; }
    int64_t GetPosition() override { return 0; }
    int64_t Seek64(int64_t, int) override { return -1; }
    bool IsOpen() override { return false; }
    int Close() override { return KDERR_NOT_OPEN; }
    int64_t GetSize() override { return 0; }
    KDTime GetLastWriteTime() override { return 0; }
    bool Read(void*, uint32_t, uint32_t*) override { return false; }

    KDTime m_start, m_end;
};

struct Spec {
    const char* name;
    KDTime start, end;
};

std::vector<std::string> Names(const CKDFileList& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i)
        out.push_back(list.GetFileName(i));
    return out;
}

// Every insertion order of a set that mixes complete ranges and end-0 files
// gives the one play order: start, then end-or-start, then name.
TEST(KDFileList, OrderOverAllInsertionPermutations)
{
    const std::vector<Spec> specs = {
        {"a", 100000, 200000},
        {"ftp-late", 300000, 0},      // end 0: sorts by its start
        {"ftp-mid", 250000, 0},       // after "a", before "ftp-late"
        {"b", 250000, 260000},        // same start as ftp-mid, later end-or-start
        {"c", 250000, 260000},        // same times as b: by name
        {"early", 50000, 400000},
        {"notime", 0, 0},
    };
    const std::vector<std::string> expected = {"notime", "early", "a", "ftp-mid", "b", "c", "ftp-late"};

    std::vector<int> order(specs.size());
    std::iota(order.begin(), order.end(), 0);
    int permutations = 0;
    do {
        CKDFileList list;
        for (int i : order)
            list.AddFile(new FakeFile(specs[i].name, specs[i].start, specs[i].end), true);
        ASSERT_EQ(Names(list), expected) << "insertion order starting with " << specs[order[0]].name;
        // A {0, 0} file pulls the start down to 0 once the range holds an
        // end; while only end-0 files came before it, the range it meets is
        // {start, 0} and becomes {0, 0}, i.e. empty, and the next file sets
        // it afresh.
        bool endSeenBeforeNoTime = false;
        for (int i : order) {
            if (i == 6)
                break;
            endSeenBeforeNoTime |= specs[i].end != 0;
        }
        EXPECT_EQ(list.GetStartTime(), endSeenBeforeNoTime ? 0 : 50000);
        EXPECT_EQ(list.GetEndTime(), 400000);
        ++permutations;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(permutations, 5040);
}

// A file after the end of all others goes last; one that starts after the
// list's end but before an end-0 file must not be appended behind it.
TEST(KDFileList, EndZeroFilesDoNotBreakTheAppendCase)
{
    CKDFileList list;
    EXPECT_EQ(list.AddFile(new FakeFile("a", 100000, 200000), true), 0);
    EXPECT_EQ(list.AddFile(new FakeFile("ftp1", 300000, 0), true), 1);
    EXPECT_EQ(list.GetEndTime(), 200000) << "an end of 0 does not grow the end";
    EXPECT_EQ(list.AddFile(new FakeFile("ftp0", 250000, 0), true), 1);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "ftp0", "ftp1"}));
    EXPECT_EQ(list.AddFile(new FakeFile("z", 500000, 600000), true), 3);
    EXPECT_EQ(list.GetEndTime(), 600000);
}

TEST(KDFileList, EqualFilesKeepInsertionOrder)
{
    CKDFileList list;
    FakeFile* first = new FakeFile("same", 1000, 2000);
    FakeFile* second = new FakeFile("same", 1000, 2000);
    list.AddFile(first, true);
    EXPECT_EQ(list.AddFile(second, true), 1);
    EXPECT_EQ(list.GetFile(0), first);
    EXPECT_EQ(list.GetFile(1), second);
}

TEST(KDFileList, AccessRemoveAndFind)
{
    CKDFileList list;
    EXPECT_EQ(list.AddFile(nullptr, true), -1);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetStartTime(), 0);
    list.AddFile(new FakeFile("x2", 2000, 3000), true);
    list.AddFile(new FakeFile("x1", 1000, 1500), true);
    EXPECT_EQ(list.GetFile(-1), nullptr);
    EXPECT_EQ(list.GetFile(2), nullptr);
    EXPECT_EQ(list.GetFileName(2), nullptr);
    EXPECT_EQ(list.FindFile("x2"), 1);
    EXPECT_EQ(list.FindFile("X2"), -1) << "case-sensitive";
    EXPECT_EQ(list.FindFile(nullptr), -1);

    EXPECT_FALSE(list.RemoveFile(2));
    EXPECT_TRUE(list.RemoveFile(1));
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetStartTime(), 1000) << "removing leaves the range";
    EXPECT_EQ(list.GetEndTime(), 3000);
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetStartTime(), 0);
    EXPECT_EQ(list.GetEndTime(), 0);
}

TEST(GetRecordingFileType, Table)
{
    const std::tuple<const char*, int> cases[] = {
        {"clip.KD3", 3}, {"clip.avi", 4}, {"clip.ikd", 2}, {"clip.IKD", 2}, {"clip.mp4", 0},
        {"clip", 0},     {"/a.kd3/clip", 0}, {"\\\\h\\s\\x.Avi", 4}, {nullptr, 0},
    };
    for (const auto& [path, type] : cases)
        EXPECT_EQ(GetRecordingFileType(path), type) << (path ? path : "(null)");
}

using KDFileListPaths = TestDir;

TEST_F(KDFileListPaths, AddPathFolderAndFile)
{
    Write("2009-03-05-10-00-00-10-30-00.kd3");
    Write("b.txt");
    Write("sub/2009-03-05-09-00-00-09-30-00.avi");
    CKDFileList list;
    EXPECT_EQ(list.AddPath(m_dir.c_str()), 2);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(std::string(list.GetFileName(0)), Path("sub/2009-03-05-09-00-00-09-30-00.avi"));
    EXPECT_EQ(list.AddPath(Path("b.txt").c_str()), 1) << "a single file is added whatever its extension";
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(std::string(list.GetFileName(0)), Path("b.txt")) << "no time in the name: first";
    EXPECT_EQ(list.AddPath(Path("missing").c_str()), 0);
    EXPECT_EQ(list.AddPath(nullptr), 0);
    EXPECT_EQ(list.GetStartTime(), 0);
}

TEST_F(KDFileListPaths, AppendPathKeepsTheRange)
{
    const std::string late = Write("2009-03-05-12-00-00-12-30-00.kd3");
    const std::string early = Write("2009-03-05-08-00-00-08-30-00.kd3");
    const std::string mid = Write("2009-03-05-10-00-00-10-30-00.kd3");
    CKDFileList list;
    list.AddFile(new CKDLocalFile(late.c_str()), true);
    const CKDTimeRange before = list.GetRange();
    EXPECT_EQ(list.AppendPath(early.c_str()), 1);
    EXPECT_EQ(list.GetRange(), before) << "an appended file does not grow the range";
    EXPECT_EQ(Names(list), (std::vector<std::string>{late, early}));
    // Insertion after an out-of-order append still goes before the first
    // file that sorts after the new one.
    EXPECT_EQ(list.AddFile(new CKDLocalFile(mid.c_str()), true), 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{mid, late, early}));
}

}  // namespace
