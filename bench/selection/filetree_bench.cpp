// The local file tree on large folders (made once per run in a temporary
// folder):
//  - BM_FindCount: the obvious peer for counting, find(1) with the same name
//    patterns (-iname '*.avi' -o '*.ikd' -o '*.kd3') over 100 000 files in
//    1 000 folders (a quarter of them other files); counter "files".
//  - BM_TreeCount: the tree's count thread over the same folder, from the
//    click on its check box to the finished count; counters "files" and
//    "vs_find" (its time over find's, measured in the same run).
//  - BM_DirListing: the peer for expanding, a bare readdir of a folder of
//    10 000 recordings.
//  - BM_TreeExpand: expanding that folder in the tree (listing, items,
//    sorting, insertion); counters "vs_listing" and "longest_stall_ms", the
//    longest time the GUI thread went without repainting the indicator.
#include <benchmark/benchmark.h>

#include "bench/common/benchapp.h"
#include "platform/ui/dialog.h"
#include "selection/filetreectrl.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

QApplication* App()
{
    return BenchApp("filetree_bench");
}

void Touch(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

// <tmp>/count/f000..f999 with 100 files each; <tmp>/expand/big with 10 000.
const std::string& Fixture()
{
    static QTemporaryDir dir;
    static const std::string base = [] {
        const std::string b = dir.path().toStdString();
        const char* ext[] = {".avi", ".kd3", ".ikd", ".txt"};
        for (int d = 0; d < 1000; ++d) {
            char folder[64];
            std::snprintf(folder, sizeof folder, "/count/f%03d", d);
            QDir().mkpath(QString::fromStdString(b + folder));
            for (int i = 0; i < 100; ++i)
                Touch(b + folder + "/clip" + std::to_string(i) + ext[i % 4]);
        }
        QDir().mkpath(QString::fromStdString(b + "/expand/big"));
        for (int i = 0; i < 10000; ++i)
            Touch(b + "/expand/big/rec" + std::to_string(i) + ".avi");
        return b;
    }();
    return base;
}

// Runs body once per iteration; the mean time in milliseconds.
template <class Body> double MeanMs(benchmark::State& state, Body&& body)
{
    double total = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        body();
        total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        ++n;
    }
    return n ? total / n : 0;
}

double g_findMs = 0;
double g_listingMs = 0;

// find's output lines, counted without a shell.
long RunFind(const std::string& folder)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    const char* args[] = {"find", folder.c_str(), "-type", "f", "(", "-iname", "*.avi", "-o", "-iname", "*.ikd",
                          "-o", "-iname", "*.kd3", ")", nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "find", &fa, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    long lines = 0;
    char buf[65536];
    ssize_t n;
    while (rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            lines += buf[i] == '\n';
    ::close(fds[0]);
    int status = 0;
    if (rc == 0)
        ::waitpid(pid, &status, 0);
    return rc == 0 ? lines : -1;
}

void BM_FindCount(benchmark::State& state)
{
    const std::string folder = Fixture() + "/count";
    long files = 0;
    g_findMs = MeanMs(state, [&] { files = RunFind(folder); });
    state.counters["files"] = static_cast<double>(files);
}

class NullOwner : public CDialog
{
};

struct BenchTree {
    CTreeEnumerator enumerator;
    CRegularFileAgent volumes;
    NullOwner owner;
    CShellTreeCtrl tree;
    explicit BenchTree(const std::string& volume)
    {
        volumes.SetVolumes({volume});
        enumerator.RegisterAgent(&volumes);
        tree.SetEnumerator(&enumerator);
        tree.SetFileFilter("*.avi\t*.ikd\t*.kd3", 0);
        tree.resize(400, 600);
        tree.Init(0, &owner);
        tree.Populate();
    }
};

void BM_TreeCount(benchmark::State& state)
{
    App();
    const std::string folder = Fixture() + "/count";
    BenchTree bt(Fixture());
    HTREEITEM vol = bt.tree.GetRootItem()->child(0);
    vol->setExpanded(true);
    HTREEITEM count = nullptr;
    for (int i = 0; i < vol->childCount(); ++i)
        if (vol->child(i)->text(0) == "count")
            count = vol->child(i);
    double total = 0;
    int files = 0;
    int64_t n = 0;
    for (auto _ : state) {
        bt.tree.UnselectAll();
        QElapsedTimer settle;
        settle.start();
        while (!bt.tree.GetCounts(nullptr, nullptr) && settle.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto t0 = Clock::now();
        bt.tree.ClickItemState(count);
        QElapsedTimer limit;
        limit.start();
        while (!bt.tree.GetCounts(&files, nullptr) && limit.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        ++n;
    }
    const double ms = n ? total / n : 0;
    state.counters["files"] = files;
    state.counters["ms"] = ms;
    if (g_findMs > 0)
        state.counters["vs_find"] = ms / g_findMs;
}

void BM_DirListing(benchmark::State& state)
{
    const std::string folder = Fixture() + "/expand/big";
    long entries = 0;
    g_listingMs = MeanMs(state, [&] {
        entries = 0;
        if (DIR* d = ::opendir(folder.c_str())) {
            while (const dirent* e = ::readdir(d))
                entries += e->d_name[0] != '.';
            ::closedir(d);
        }
    });
    state.counters["entries"] = static_cast<double>(entries);
}

// Notes when the indicator is repainted during a load.
class StallTree : public CShellTreeCtrl
{
public:
    Clock::time_point m_last;
    double m_longestMs = 0;

protected:
    void OnLoadingStep(bool bTimerTick, int nTotal, int nPos) override
    {
        CShellTreeCtrl::OnLoadingStep(bTimerTick, nTotal, nPos);
        Note();
    }

public:
    void Note()
    {
        const auto now = Clock::now();
        m_longestMs = std::max(m_longestMs, std::chrono::duration<double, std::milli>(now - m_last).count());
        m_last = now;
    }
};

void BM_TreeExpand(benchmark::State& state)
{
    App();
    CTreeEnumerator enumerator;
    CRegularFileAgent volumes;
    volumes.SetVolumes({Fixture() + "/expand"});
    enumerator.RegisterAgent(&volumes);
    StallTree tree;
    tree.SetEnumerator(&enumerator);
    tree.SetFileFilter("*.avi\t*.ikd\t*.kd3", 0);
    tree.resize(400, 600);
    tree.show();
    tree.Populate();
    HTREEITEM vol = tree.GetRootItem()->child(0);
    vol->setExpanded(true);
    HTREEITEM big = vol->child(0);
    double total = 0, longest = 0;
    int64_t n = 0;
    int children = 0;
    for (auto _ : state) {
        big->setExpanded(false); // unchecked: its children go
        const auto t0 = Clock::now();
        tree.m_last = t0;
        tree.m_longestMs = 0;
        big->setExpanded(true);
        tree.Note();
        total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        longest = std::max(longest, tree.m_longestMs);
        children = big->childCount();
        ++n;
    }
    const double ms = n ? total / n : 0;
    state.counters["children"] = children;
    state.counters["ms"] = ms;
    state.counters["longest_stall_ms"] = longest;
    if (g_listingMs > 0)
        state.counters["vs_listing"] = ms / g_listingMs;
}

} // namespace

BENCHMARK(BM_FindCount)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TreeCount)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DirListing)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_TreeExpand)->Unit(benchmark::kMillisecond)->Iterations(5);
