// rprselect [--import FILE.rpr] [--check PATH]... [--export FILE.rpr]:
// builds the Select Video File dialog's tree offscreen, applies a selection
// file and checked paths through the tree, waits for the count, optionally
// exports the selection, and prints the count and the selected recordings.
#include "platform/ui/uitypes.h"
#include "selection/selectvideofiledlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Printed before the help text and after each usage error.
const char kUsage[] = "usage: rprselect [--import FILE.rpr] [--check PATH]... [--export FILE.rpr]\n";
const char kHelp[] =
    "Builds the Select Video File dialog's tree of the Desktop, the Documents\n"
    "folder and the mounted volumes (offscreen, without its state file), applies\n"
    "a selection file and checked paths through the tree as an operator's clicks\n"
    "would, waits for the count of the selected recordings (*.avi, *.ikd, *.kd3),\n"
    "then prints\n"
    "  files: N\n"
    "and every selected recording's absolute path, one per line, in the order the\n"
    "dialog hands them to the player.\n"
    "\n"
    "  --import FILE.rpr  read a selection file first (all earlier marks go)\n"
    "  --check PATH       check the item of PATH: an absolute path below a volume,\n"
    "                     \"Desktop:/...\" or \"MyDocuments:/...\" (a branch alone\n"
    "                     with \"Desktop:\"); a relative path is taken from the\n"
    "                     current folder. Repeatable. A path the tree does not hold\n"
    "                     is reported on stderr and skipped.\n"
    "  --export FILE.rpr  write the resulting selection to a file\n"
    "  --help             this text\n"
    "\n"
    "Exit code 0 on success; 1 when the selection file cannot be read, the export\n"
    "cannot be written or the count does not end within 10 minutes; 2 for a usage\n"
    "error.\n";

// Ten minutes in milliseconds: 10 * 60 * 1000 = 600000.
constexpr qint64 kCountLimitMs = 10 * 60 * 1000;

// "Desktop:/x" and "/x" stand as they are; anything else is relative to the
// current folder.
std::string TreePath(const std::string& arg)
{
    // An absolute path is passed through unchanged.
    if (!arg.empty() && arg[0] == '/')
        return arg;
    const size_t colon = arg.find(':');
    const size_t slash = arg.find('/');
    // A colon before the first slash, and not at its start, marks a branch prefix: "Desktop:" and
    // "MyDocuments:/a" stay as they are, while "dir/a:b" and ":x" count as relative.
    if (colon != std::string::npos && colon > 0 && (slash == std::string::npos || colon < slash))
        return arg;
    // A relative path is resolved against the current folder and cleaned, e.g. "../x" run in
    // /home/u/y gives /home/u/x.
    return QDir::cleanPath(QDir::current().absoluteFilePath(QString::fromStdString(arg))).toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    std::string importFile, exportFile;
    std::vector<std::string> checks;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        // An empty next argument counts as a missing value, so "--check ''" is refused with exit
        // 2.
        const bool hasValue = i + 1 < argc && argv[i + 1][0] != '\0';
        if ((!std::strcmp(a, "--import") || !std::strcmp(a, "--export") || !std::strcmp(a, "--check")) && !hasValue) {
            std::fprintf(stderr, "rprselect: %s needs a value\n", a);
            std::fputs(kUsage, stderr);
            return 2;
        }
        if (!std::strcmp(a, "--import"))
            importFile = argv[++i];
        else if (!std::strcmp(a, "--export"))
            exportFile = argv[++i];
        else if (!std::strcmp(a, "--check"))
            checks.push_back(TreePath(argv[++i]));
        else {
            // There is no positional argument, so any word other than the options listed is
            // refused here.
            std::fprintf(stderr, "rprselect: unknown option '%s'\n", a);
            std::fputs(kUsage, stderr);
            return 2;
        }
    }

    // Offscreen is only the default; a QT_QPA_PLATFORM the caller sets is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CSelectVideoFileDlg dlg;
    // Matches the help text's "without its state file": the tree starts without a saved state.
    dlg.SetStateFile(std::string());
    if (!dlg.Create()) {
        std::fprintf(stderr, "rprselect: the dialog cannot be set up\n");
        return 1;
    }
    CShellTreeCtrl& tree = dlg.GetTree();
    // The import runs before the checks because loading a selection drops all earlier marks;
    // checks applied first would be lost.
    if (!importFile.empty() && !tree.LoadSelection(importFile)) {
        std::fprintf(stderr, "rprselect: cannot read '%s' (missing, unreadable or larger than 16 MB)\n",
                     importFile.c_str());
        return 1;
    }
    // An unknown path is only reported; the run goes on with the rest.
    for (const std::string& path : checks)
        if (!tree.CheckPath(path))
            std::fprintf(stderr, "rprselect: not in the tree, skipped: %s\n", path.c_str());

    QElapsedTimer clock;
    clock.start();
    int files = 0;
    // GetCounts returns false while counting is still going on. Each round processes events for up
    // to 20 ms so the count can move forward, and the clock puts a limit on the wait.
    while (!tree.GetCounts(&files, nullptr)) {
        if (clock.elapsed() > kCountLimitMs) {
            std::fprintf(stderr, "rprselect: the count did not end within 10 minutes\n");
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // The export runs only after the count has ended, so the file holds the settled selection.
    if (!exportFile.empty() && !tree.SaveSelecton(exportFile)) {
        std::fprintf(stderr, "rprselect: cannot write '%s'\n", exportFile.c_str());
        return 1;
    }
    // What OK hands to the player.
    if (auto* ok = dlg.GetDlgItemAs<QAbstractButton>(IDOK))
        ok->click();
    std::vector<std::string> selected;
    dlg.GetSelectedFiles(selected);
    std::printf("files: %d\n", files);
    for (const std::string& p : selected)
        std::printf("%s\n", p.c_str());
    // A failed flush, e.g. on a full disk or a closed pipe, exits 1 so cut-short output is not
    // reported as success.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
