// The checker over real exports (the engine's AVI writer, watermark on) and
// snapshots (the engine's JPEG encoder), tampered the way wmtamper does it.
#include "tests/support/qtapp/pump.h"
#include "checker_fixture.h"

#include "checker/aboutdlg.h"
#include "checker/avicheck.h"
#include "checker/checkerapp.h"
#include "checker/checkfilelist.h"
#include "checker/vindreldlg.h"
#include "engine/render/watermarkfilter.h"
#include "platform/settings/settings.h"
#include "platform/ui/languagesupport.h"
#include "platform/ui/msgbox.h"
#include "tests/servers/toolrun.h"
#include "tests/support/qtapp/dialogfont.h"
#include "tests/support/qtapp/textfit.h"
#include "tests/support/screenshot.h"
#include "uikit/generalutil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <fstream>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

using namespace checkertest;
using wmtamper::Bytes;

namespace {

bool PumpUntil(const std::function<bool()>& pred, int ms = 60000)
{
    return PumpEventsUntil(pred, ms);
}

// One export shared by the tests of this file (written once).
const std::string& BaseExport()
{
    static TempDir dir;
    static const std::string path = [] {
        const std::string p = dir.File("base.avi");
        MakeExport(p, 12, 640, 480, true);
        return p;
    }();
    return path;
}

Bytes Read(const std::string& path)
{
    Bytes b;
    wmtamper::ReadFile(path, &b);
    return b;
}

std::string Write(const TempDir& dir, const std::string& name, const Bytes& data)
{
    const std::string p = dir.File(name);
    EXPECT_TRUE(wmtamper::WriteNewFile(p, data));
    return p;
}

// What FFmpeg says decoding path ("" when it decodes silently).
std::string FfmpegSays(const std::string& path)
{
    const std::string err = path + ".ffmpeg.txt";
    const int rc = std::system(("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2> '" + err + "'").c_str());
    const Bytes said = Read(err);
    std::remove(err.c_str());
    return rc != 0 ? "exit " + std::to_string(rc) : std::string(said.begin(), said.end());
}

std::string ResultText(CVindrelDlg& dlg, int row)
{
    QTreeWidgetItem* item = dlg.GetListCtrl()->topLevelItem(row);
    return item ? item->text(1).toStdString() : "<no row>";
}

} // namespace

TEST(CheckFileList, ExtensionsPathsAndMarks)
{
    struct Case {
        const char* path;
        CheckFileKind kind;
        const char* name;
    } cases[] = {
        {"/a/b/clip.avi", CheckFileKind::Avi, "clip.avi"},
        {"/a/b/CLIP.AVI", CheckFileKind::Avi, "CLIP.AVI"},
        {"snap.jpg", CheckFileKind::Jpeg, "snap.jpg"},
        {"/x/snap.JPEG", CheckFileKind::Jpeg, "snap.JPEG"},
        {"/x/notes.txt", CheckFileKind::Other, "notes.txt"},
        {"/x.avi/noext", CheckFileKind::Other, "noext"},
    };
    for (const Case& c : cases) {
        CCheckFileItem item(c.path);
        EXPECT_EQ(item.GetKind(), c.kind) << c.path;
        EXPECT_EQ(item.m_strName, c.name) << c.path;
    }
    CCheckFileList list;
    const std::string odd = "/tmp/\xff\xfe caf\xc3\xa9.avi"; // not valid UTF-8: kept byte for byte
    EXPECT_EQ(list.Add(odd), 0);
    EXPECT_EQ(list.Add("/tmp/b.jpg"), 1);
    EXPECT_TRUE(list.Contains(odd));
    EXPECT_FALSE(list.Contains("/tmp/B.jpg"));
    EXPECT_EQ(list.MarkChecked("/tmp/b.jpg", 0, "no watermark"), 1);
    EXPECT_EQ(list.IsChecked("/tmp/b.jpg"), 1);
    EXPECT_EQ(list.GetAt(1)->m_strReason, "no watermark");
    EXPECT_EQ(list.MarkChecked("/tmp/none", 1), -1);
    list.RemoveAt(0);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetAt(5), nullptr);
}

// Every damage to the file's structure is found, with its reason; an
// untouched export and a clean rebuild pass.
TEST(AviStructure, TamperedFiles)
{
    const Bytes base = Read(BaseExport());
    ASSERT_GT(base.size(), 1000u);
    std::vector<wmtamper::AviChunk> chunks;
    size_t moviAt = 0;
    ASSERT_TRUE(wmtamper::AviChunks(base, &chunks, &moviAt, nullptr));
    const size_t boundary = chunks[5].dataAt - 8;
    const size_t midChunk = chunks[5].dataAt + chunks[5].size / 2;

    struct Case {
        const char* name;
        std::function<bool(Bytes&)> edit;
        bool complete;
        const char* reason;
    } cases[] = {
        {"untouched", [](Bytes&) { return true; }, true, ""},
        {"rebuilt with one frame replaced by itself",
         [](Bytes& b) {
             Bytes j;
             return wmtamper::AviFrame(b, 3, &j, nullptr) && wmtamper::AviReplaceFrame(b, 3, j, nullptr);
         },
         true, ""},
        {"truncated mid-chunk", [&](Bytes& b) { return wmtamper::Truncate(b, midChunk, nullptr); }, false,
         "incomplete file (cut short)"},
        {"truncated at a chunk boundary", [&](Bytes& b) { return wmtamper::Truncate(b, boundary, nullptr); }, false,
         "incomplete file (cut short)"},
        {"chunks removed, idx1 left", [](Bytes& b) { return wmtamper::AviCutFrames(b, 2, 4, nullptr); }, false,
         "incomplete file (the index lists"},
        {"not an AVI", [](Bytes& b) { b.assign({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0}); return true; },
         false, "not an AVI file"},
        {"empty", [](Bytes& b) { b.clear(); return true; }, false, "not an AVI file"},
    };
    for (const Case& c : cases) {
        Bytes b = base;
        ASSERT_TRUE(c.edit(b)) << c.name;
        const AviStructure s = CheckAviStructure(b.data(), b.size());
        EXPECT_EQ(s.bComplete, c.complete) << c.name << ": " << s.strReason;
        EXPECT_EQ(s.strReason.rfind(c.reason, 0), 0u) << c.name << ": " << s.strReason;
        if (c.complete) {
            EXPECT_EQ(s.nVideoChunks, 12u) << c.name;
        }
    }
}

TEST(AviStructure, EmptyMoviAndFilesThatAreNotFiles)
{
    TempDir dir;
    const std::string empty = dir.File("empty.avi");
    ASSERT_TRUE(MakeEmptyAvi(empty, 320, 240));
    const AviStructure s = CheckAviStructureFile(empty);
    EXPECT_FALSE(s.bComplete);
    EXPECT_EQ(s.strReason, "incomplete file (no picture)");

    EXPECT_EQ(CheckAviStructureFile(dir.File("missing.avi")).strReason, "cannot open");
    ASSERT_EQ(::mkdir(dir.File("folder.avi").c_str(), 0700), 0);
    EXPECT_EQ(CheckAviStructureFile(dir.File("folder.avi")).strReason, "not a file");
    ASSERT_EQ(::mkfifo(dir.File("fifo.avi").c_str(), 0600), 0);
    EXPECT_EQ(CheckAviStructureFile(dir.File("fifo.avi")).strReason, "not a file");
}

// Runs act on the next modal dialog of type T once it shows (from inside
// its modal loop).
template <class T>
void WhenModalOpens(std::function<void(T*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        T* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(dlg);
    });
    timer->start();
}

class CheckerDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_prevHook = SetMessageBoxHook([this](HWND, const std::string& text, const std::string&, UINT) {
            m_boxes.push_back(text);
            return m_nBoxAnswer;
        });
        // The program's own start: the built-in Norwegian table, then the
        // language support over it (languages from a folder of our own).
        m_key = "Software\\Norvale\\VindrelDialogTest" + std::to_string(::getpid());
        AfxSetResourceHandle(&CCheckerApp::BuiltinStrings());
        m_lang = std::make_unique<CLanguageSupport>("VDL", &CCheckerApp::BuiltinStrings(), 0x0414);
        m_lang->SetRegistryKey(HKEY_CURRENT_USER, m_key);
        m_lang->SetLanguageFolder(m_langDir.Path());
        std::ofstream(m_langDir.File("VDLENU.strings")) << "109\tPassed\n110\tFailed\n";
        m_lang->LoadLanguage();
        AfxSetResourceHandle(m_lang->GetResourceTable());
        m_dlg = std::make_unique<CVindrelDlg>(m_lang.get());
        m_dlg->show();
        ASSERT_TRUE(m_dlg->OnInitDialog());
        ASSERT_NE(m_dlg->GetPlayer(), nullptr);
    }
    void TearDown() override
    {
        m_dlg.reset();
        AfxSetResourceHandle(nullptr);
        m_lang.reset();
        Settings::DeleteKeyContents(HKEY_CURRENT_USER, m_key);
        SetMessageBoxHook(m_prevHook);
    }
    // Runs ">" and waits until the run has ended.
    void RunAndWait()
    {
        m_dlg->OnBtnStart();
        ASSERT_TRUE(PumpUntil([this] { return !m_dlg->IsRunning(); })) << "the run did not end";
        PumpUntil([] { return false; }, 50);
    }

    TempDir m_dir;
    TempDir m_langDir;
    std::string m_key;
    std::unique_ptr<CLanguageSupport> m_lang;
    std::unique_ptr<CVindrelDlg> m_dlg;
    std::vector<std::string> m_boxes;
    int m_nBoxAnswer = IDOK;
    MessageBoxHook m_prevHook;
};

// [pass, fail, pass]: each file gets its own verdict, the failing frame is
// kept with exactly the changed block marked.
TEST_F(CheckerDialog, PassFailPassKeepsTheFailingFrame)
{
    const Bytes base = Read(BaseExport());
    Bytes coef = base;
    ASSERT_TRUE(wmtamper::AviChangeCoefficient(coef, 7, nullptr));
    const std::string a = Write(m_dir, "a.avi", base);
    const std::string b = Write(m_dir, "b.avi", coef);
    const std::string c = Write(m_dir, "c.avi", base);
    for (const std::string& p : {a, b, c})
        ASSERT_TRUE(m_dlg->AddFile(p));
    RunAndWait();
    EXPECT_EQ(ResultText(*m_dlg, 0), "Godkjent");
    EXPECT_EQ(ResultText(*m_dlg, 1), "Mislykket");
    EXPECT_EQ(ResultText(*m_dlg, 2), "Godkjent") << m_dlg->GetFileList().GetAt(2)->m_strReason;
    EXPECT_EQ(m_dlg->GetFileList().GetAt(1)->m_strReason, "frame 7: 1 of 300 blocks differ");
    EXPECT_EQ(m_dlg->GetStoredPictureRow(), 1);
    EXPECT_EQ(m_dlg->GetStoredFailedBlocks(), std::vector<int>{0});
    Screenshot(m_dlg.get(), "checker-after-run.png");
    // Files are only read.
    EXPECT_EQ(Read(b), coef);
}

// Exports as the program makes them pass: 650x485 has padded rows in the
// render, so the check must be given stride x height; interleaved sound
// chunks are not pictures; an export split into parts is complete in every
// part, and none of its pictures is lost.
TEST_F(CheckerDialog, ExportsThroughThePlayerPass)
{
    constexpr int kFrames = 15;
    struct Case {
        const char* name;
        int width, height;
        bool sound;
        size_t parts;
    } cases[] = {
        {"vga", 640, 480, false, 1},
        {"vga_sound", 640, 480, true, 1},
        {"odd", 650, 485, false, 1},
        {"odd_sound", 650, 485, true, 1},
        {"odd_sound_parts", 650, 485, true, 3},  // parts sized after odd_sound
    };
    int64_t wholeSize = 0;
    int row = 0;
    std::vector<std::string> names;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testexport::Spec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.frames = kFrames;
        spec.sound = c.sound;
        // Two parts of 2/5 of the whole each, and the rest in a third.
        spec.partSize = c.parts > 1 ? static_cast<int>(wholeSize * 2 / 5) : 0;
        const testexport::Export e = testexport::Make(m_dir.File(std::string(c.name) + ".avi"), spec);
        ASSERT_TRUE(e.Ok()) << e.error;
        ASSERT_EQ(e.parts.size(), c.parts);
        if (c.parts == 1 && c.width == 650 && c.sound)
            wholeSize = static_cast<int64_t>(Read(e.parts[0]).size());
        uint32_t pictures = 0, sound = 0;
        for (const std::string& part : e.parts) {
            const AviStructure st = CheckAviStructureFile(part);
            EXPECT_TRUE(st.bComplete) << part << ": " << st.strReason;
            EXPECT_GT(st.nVideoChunks, 0u) << part;
            pictures += st.nVideoChunks;
            sound += st.nAudioChunks;
            EXPECT_EQ(FfmpegSays(part), "") << part;
            ASSERT_TRUE(m_dlg->AddFile(part));
            names.push_back(part);
            ++row;
        }
        EXPECT_EQ(pictures, static_cast<uint32_t>(kFrames)) << "no picture lost";
        EXPECT_EQ(sound > 0, c.sound);
    }
    RunAndWait();
    for (int i = 0; i < row; ++i)
        EXPECT_EQ(ResultText(*m_dlg, i), "Godkjent") << names[static_cast<size_t>(i)] << ": "
                                                    << m_dlg->GetFileList().GetAt(i)->m_strReason;
}

// A failure at the last picture of a file: in fast mode the render runs on
// into the next file before the run stops and starts that file again. Each
// of its pictures must be counted once.
TEST_F(CheckerDialog, ARestartAfterAFailureCountsEachPictureOnce)
{
    const Bytes base = Read(BaseExport());
    Bytes last = base;
    ASSERT_TRUE(wmtamper::AviChangeCoefficient(last, 11, nullptr));
    ASSERT_TRUE(m_dlg->AddFile(Write(m_dir, "a.avi", base)));
    ASSERT_TRUE(m_dlg->AddFile(Write(m_dir, "b.avi", last)));
    ASSERT_TRUE(m_dlg->AddFile(Write(m_dir, "c.avi", base)));
    RunAndWait();
    EXPECT_EQ(ResultText(*m_dlg, 0), "Godkjent");
    EXPECT_EQ(ResultText(*m_dlg, 1), "Mislykket");
    EXPECT_EQ(m_dlg->GetFileList().GetAt(1)->m_strReason, "frame 11: 1 of 300 blocks differ");
    EXPECT_EQ(ResultText(*m_dlg, 2), "Godkjent") << m_dlg->GetFileList().GetAt(2)->m_strReason;
    EXPECT_EQ(m_dlg->GetPicturesChecked(0), 12u);
    EXPECT_EQ(m_dlg->GetPicturesChecked(2), 12u) << "pictures counted twice";
}

// "-" and the Delete key remove the selected rows from the list control and
// the file list alike, so rows and records keep matching by index.
TEST_F(CheckerDialog, RemoveByButtonAndDeleteKeyKeepsRowsAndRecordsInStep)
{
    struct Case {
        const char* how;
        std::function<void(CVindrelDlg&)> remove;
    } cases[] = {
        {"-", [](CVindrelDlg& d) { QTest::mouseClick(d.GetDlgItem(IDC_BTN_REMOVE), Qt::LeftButton); }},
        {"Delete", [](CVindrelDlg& d) { QTest::keyClick(d.GetListCtrl(), Qt::Key_Delete); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
            ASSERT_TRUE(m_dlg->AddFile(m_dir.File(n)));
        EXPECT_FALSE(m_dlg->GetDlgItem(IDC_BTN_REMOVE)->isEnabled()) << "nothing selected";
        m_dlg->GetListCtrl()->topLevelItem(0)->setSelected(true);
        m_dlg->GetListCtrl()->topLevelItem(2)->setSelected(true);
        EXPECT_TRUE(m_dlg->GetDlgItem(IDC_BTN_REMOVE)->isEnabled());
        c.remove(*m_dlg);
        ASSERT_EQ(m_dlg->GetFileList().GetCount(), 2);
        ASSERT_EQ(m_dlg->GetListCtrl()->topLevelItemCount(), 2);
        EXPECT_EQ(m_dlg->GetFileList().GetAt(0)->m_strName, "b.jpg");
        EXPECT_EQ(m_dlg->GetFileList().GetAt(1)->m_strName, "d.jpg");
        EXPECT_EQ(m_dlg->GetListCtrl()->topLevelItem(1)->text(0).toStdString(), "d.jpg");
        EXPECT_FALSE(m_dlg->GetDlgItem(IDC_BTN_REMOVE)->isEnabled());
        // Empty the list for the next case.
        for (int i = 0; i < m_dlg->GetListCtrl()->topLevelItemCount(); ++i)
            m_dlg->GetListCtrl()->topLevelItem(i)->setSelected(true);
        m_dlg->OnBtnRemove();
        ASSERT_EQ(m_dlg->GetFileList().GetCount(), 0);
    }
}

// "+" opens Qt's own file dialog: several files at once; names already on
// the list are refused with one message; Cancel adds nothing.
TEST_F(CheckerDialog, AddButtonDrivesTheFileDialog)
{
    for (const char* n : {"a.avi", "b.jpg", "c.avi"})
        Write(m_dir, n, Bytes{1, 2, 3});
    const QString folder = QString::fromStdString(m_dir.Path());
    auto choose = [folder](const QString& names) {
        WhenModalOpens<QFileDialog>([folder, names](QFileDialog* fd) {
            fd->setDirectory(folder);
            auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(edit, nullptr);
            edit->setText(names);
            QTest::keyClick(edit, Qt::Key_Return);
        });
    };
    QWidget* add = m_dlg->GetDlgItem(IDC_BTN_ADD);
    choose(QStringLiteral("\"a.avi\" \"b.jpg\""));
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_EQ(m_dlg->GetFileList().GetCount(), 2);
    EXPECT_EQ(m_dlg->GetFileList().GetAt(0)->m_strPath, m_dir.File("a.avi"));
    EXPECT_EQ(m_dlg->GetFileList().GetAt(1)->m_strPath, m_dir.File("b.jpg"));
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_TRUE(m_dlg->GetDlgItem(IDC_BTN_START)->isVisibleTo(m_dlg.get()));

    choose(QStringLiteral("\"a.avi\" \"b.jpg\" \"c.avi\""));
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(m_dlg->GetFileList().GetCount(), 3);
    EXPECT_EQ(m_dlg->GetListCtrl()->topLevelItemCount(), 3);
    EXPECT_EQ(m_boxes, std::vector<std::string>{"Noen filer finnes allerede på listen."});

    WhenModalOpens<QFileDialog>([](QFileDialog* fd) {
        auto* buttons = fd->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(m_dlg->GetFileList().GetCount(), 3);
    EXPECT_EQ(m_boxes.size(), 1u);
}

// The About box's line: the product from KDPlayer.ini beside the program,
// then the program's FileVersion with points for commas and no blanks.
TEST(CheckerAbout, VersionLineTable)
{
    TempDir dir;
    const std::string folder = dir.Path() + "/";
    const std::string exe = folder + "vindrel";
    VersionBlock block;
    block.translations.push_back({0x0414, 1252});
    block.values["\\StringFileInfo\\041404e4\\FileVersion"] = "2, 5, 0, 17";
    RegisterFileVersionBlock(exe, block);
    struct Case {
        const char* ini;  // nullptr: no file
        const char* exe;
        const char* line;
    } cases[] = {
        {"[Program]\nProduct=Norvale Vindrel\n", "vindrel", "Norvale Vindrel 2.5.0.17"},
        {nullptr, "vindrel", " 2.5.0.17"},
        {"[Other]\nProduct=x\n", "vindrel", " 2.5.0.17"},
        {"[Program]\nProduct=Norvale Vindrel\n", "unregistered", "Norvale Vindrel "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "no KDPlayer.ini");
        std::remove((folder + "KDPlayer.ini").c_str());
        if (c.ini)
            std::ofstream(folder + "KDPlayer.ini") << c.ini;
        EXPECT_EQ(CCheckerAboutDlg::MakeVersionLine(folder, folder + c.exe), c.line);
    }
}

// The menu button holds what the system menu held: the languages under
// "Språk" and "&Om Vindrel", which opens the real About box.
TEST_F(CheckerDialog, MenuOpensTheAboutBoxAndChangesTheLanguage)
{
    RegisterCheckerVersion(GetModuleFolder() + "vindrel");
    auto* button = static_cast<QToolButton*>(m_dlg->GetDlgItem(IDC_MENU_BUTTON));
    ASSERT_NE(button, nullptr);
    QMenu* menu = button->menu();
    ASSERT_NE(menu, nullptr);
    QMenu* languages = nullptr;
    QAction* about = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->menu())
            languages = a->menu();
        else if (a->text() == QStringLiteral("&Om Vindrel"))
            about = a;
    }
    ASSERT_NE(languages, nullptr);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(languages->title(), QStringLiteral("Språk"));
    ASSERT_EQ(languages->actions().size(), 2);  // built-in Norwegian and English from its file

    if (std::getenv("NORVALE_SCREENSHOT_DIR")) {
        // The dialog with the menu and its language list open.
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        menu->setActiveAction(menu->actions().front());
        languages->popup(menu->mapToGlobal(QPoint(menu->width(), 0)));
        PumpUntil([] { return false; }, 200);
        // One picture of the dialog and both popups where they stand.
        const QRect dlgRect(m_dlg->mapToGlobal(QPoint(0, 0)), m_dlg->size());
        const QRect all = dlgRect.united(menu->geometry()).united(languages->geometry());
        QPixmap shot(all.size());
        shot.fill(Qt::white);
        QPainter p(&shot);
        p.drawPixmap(dlgRect.topLeft() - all.topLeft(), m_dlg->grab());
        p.drawPixmap(menu->geometry().topLeft() - all.topLeft(), menu->grab());
        p.drawPixmap(languages->geometry().topLeft() - all.topLeft(), languages->grab());
        p.end();
        shot.save(QString::fromUtf8(std::getenv("NORVALE_SCREENSHOT_DIR")) + "/checker-language-menu.png");
        languages->hide();
        menu->hide();
    }

    // For the screenshot the product name the installed program has beside
    // it (written only when none is there, and removed again).
    const std::string ini = GetModuleFolder() + "KDPlayer.ini";
    bool wroteIni = false;
    if (std::getenv("NORVALE_SCREENSHOT_DIR") && !std::ifstream(ini)) {
        std::ofstream(ini) << "[Program]\nProduct=Norvale Vindrel\n";
        wroteIni = true;
    }
    std::string shown;
    WhenModalOpens<CCheckerAboutDlg>([&shown](CCheckerAboutDlg* box) {
        shown = static_cast<QLabel*>(box->GetDlgItem(1001))->text().toStdString();
        Screenshot(box, "checker-about.png");
        QTest::mouseClick(box->findChild<QPushButton*>(), Qt::LeftButton);
    });
    about->trigger();
    EXPECT_EQ(shown, CCheckerAboutDlg::MakeVersionLine(GetModuleFolder(), GetModuleFolder() + "vindrel"));
    if (wroteIni)
        std::remove(ini.c_str());
    EXPECT_NE(shown.find("1.0.0.0"), std::string::npos) << shown;

    // Choosing English: Cancel stores nothing, No stores it without a
    // restart; the running dialog keeps its language.
    QAction* english = languages->actions().at(1);
    uint32_t stored = 0;
    m_nBoxAnswer = IDCANCEL;
    english->trigger();
    EXPECT_NE(Settings::QueryDword(HKEY_CURRENT_USER, m_key, "LanguageId", stored), 0);
    m_nBoxAnswer = IDNO;
    english->trigger();
    ASSERT_EQ(Settings::QueryDword(HKEY_CURRENT_USER, m_key, "LanguageId", stored), 0);
    EXPECT_EQ(stored, 0x0409u);
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(m_boxes[0], "Du må starte programmet på nytt før endringene kan tre i kraft.  Vil du starte på nytt?");
    EXPECT_TRUE(m_dlg->isVisible()) << "no restart asked";
}

TEST_F(CheckerDialog, TamperedExportsFailWithTheirReasons)
{
    const Bytes base = Read(BaseExport());
    struct Case {
        const char* name;
        std::function<bool(Bytes&)> edit;
        const char* reason;
    } cases[] = {
        {"untouched", [](Bytes&) { return true; }, ""},
        {"scan byte", [](Bytes& b) { return wmtamper::AviChangeScanByte(b, 4, nullptr); }, "frame 4: "},
        {"tag stripped", [](Bytes& b) { return wmtamper::AviStripTag(b, 2, nullptr); }, "frame 2: no watermark"},
        {"tags swapped", [](Bytes& b) { return wmtamper::AviSwapTags(b, 1, 9, nullptr); }, "frame 1: "},
        {"truncated", [](Bytes& b) { return wmtamper::Truncate(b, b.size() / 2, nullptr); }, "incomplete file"},
        {"chunks cut", [](Bytes& b) { return wmtamper::AviCutFrames(b, 3, 5, nullptr); }, "incomplete file"},
        {"not an AVI", [](Bytes& b) { b.assign(5000, 'x'); return true; }, "not an AVI file"},
    };
    int row = 0;
    for (const Case& c : cases) {
        Bytes b = base;
        ASSERT_TRUE(c.edit(b)) << c.name;
        ASSERT_TRUE(m_dlg->AddFile(Write(m_dir, std::to_string(row++) + ".avi", b)));
    }
    TempDir plain;
    const std::string noWm = plain.File("plain.avi");
    ASSERT_TRUE(MakeExport(noWm, 6, 320, 240, false));
    ASSERT_TRUE(m_dlg->AddFile(noWm));
    RunAndWait();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const CCheckFileItem* item = m_dlg->GetFileList().GetAt(static_cast<int>(i));
        ASSERT_EQ(item->m_nChecked, 1) << cases[i].name;
        EXPECT_EQ(item->m_nResult != 0, std::string(cases[i].reason).empty()) << cases[i].name << ": " << item->m_strReason;
        EXPECT_EQ(item->m_strReason.rfind(cases[i].reason, 0), 0u) << cases[i].name << ": " << item->m_strReason;
    }
    const CCheckFileItem* last = m_dlg->GetFileList().GetAt(static_cast<int>(std::size(cases)));
    EXPECT_EQ(last->m_nResult, 0);
    EXPECT_EQ(last->m_strReason, "frame 0: no watermark");
}

TEST_F(CheckerDialog, StopOnErrorLeavesLaterRowsUnchecked)
{
    const Bytes base = Read(BaseExport());
    Bytes bad = base;
    ASSERT_TRUE(wmtamper::AviStripTag(bad, 0, nullptr));
    m_dlg->CheckDlgButton(IDC_CHECK_STOP_ON_ERROR, 1);
    m_dlg->OnStopOnErrorCheck();
    ASSERT_TRUE(m_dlg->AddFile(Write(m_dir, "a.avi", base)));
    ASSERT_TRUE(m_dlg->AddFile(Write(m_dir, "b.avi", bad)));
    ASSERT_TRUE(m_dlg->AddFile(Write(m_dir, "c.avi", base)));
    ASSERT_TRUE(m_dlg->AddFile(Write(m_dir, "d.jpg", MakeSnapshot(320, 240, 1))));
    RunAndWait();
    EXPECT_EQ(ResultText(*m_dlg, 0), "Godkjent");
    EXPECT_EQ(ResultText(*m_dlg, 1), "Mislykket");
    EXPECT_EQ(m_dlg->GetFileList().GetAt(2)->m_nChecked, 0);
    EXPECT_EQ(m_dlg->GetFileList().GetAt(3)->m_nChecked, 0);
    EXPECT_TRUE(m_dlg->GetDlgItem(IDC_BTN_START)->isVisibleTo(m_dlg.get()));
}

TEST_F(CheckerDialog, DuplicateAddShowsOneMessageAndKeepsOneRow)
{
    const std::string a = Write(m_dir, "a.avi", Read(BaseExport()));
    EXPECT_EQ(m_dlg->AddFiles({a}), 1);
    EXPECT_EQ(m_dlg->AddFiles({a, a, m_dir.File("other.avi")}), 1);
    EXPECT_EQ(m_boxes, std::vector<std::string>{"Noen filer finnes allerede på listen."});
    EXPECT_EQ(m_dlg->GetListCtrl()->topLevelItemCount(), 2);
}

// What FFmpeg makes of an export: a cut with -c copy keeps every picture's
// tag and passes (a tag covers one picture: the format's limit); a re-encode
// keeps no tag, and putting the old tags back does not help.
TEST_F(CheckerDialog, FfmpegCopyCutPassesAndReencodeFails)
{
    TempDir dir;
    const std::string in = dir.File("in.avi");
    ASSERT_TRUE(MakeExport(in, 60, 320, 240, true));
    const std::string cut = dir.File("cut.avi"), re = dir.File("re.avi");
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -ss 1 -i '" + in + "' -c copy '" + cut + "'").c_str()), 0);
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -i '" + in + "' -c:v mjpeg -q:v 3 '" + re + "'").c_str()), 0);
    // The re-encoded pictures with the export's tags put back.
    Bytes reBytes = Read(re), orig = Read(in);
    for (int f = 0; f < 60; ++f) {
        Bytes from, to;
        if (!wmtamper::AviFrame(orig, f, &from, nullptr) || !wmtamper::AviFrame(reBytes, f, &to, nullptr))
            break;
        while (!from.empty() && from.back() == 0)
            from.pop_back();
        if (wmtamper::JpegPutTail(to, from, nullptr))
            wmtamper::AviReplaceFrame(reBytes, f, to, nullptr);
    }
    const std::string reTagged = Write(dir, "retagged.avi", reBytes);
    ASSERT_TRUE(m_dlg->AddFile(cut));
    ASSERT_TRUE(m_dlg->AddFile(re));
    ASSERT_TRUE(m_dlg->AddFile(reTagged));
    RunAndWait();
    const CCheckFileList& list = m_dlg->GetFileList();
    EXPECT_EQ(list.GetAt(0)->m_nResult, 1) << list.GetAt(0)->m_strReason;
    EXPECT_EQ(list.GetAt(1)->m_nResult, 0);
    EXPECT_EQ(list.GetAt(1)->m_strReason.find("no watermark") != std::string::npos ||
                  list.GetAt(1)->m_strReason.rfind("incomplete", 0) == 0,
              true)
        << list.GetAt(1)->m_strReason;
    EXPECT_EQ(list.GetAt(2)->m_nResult, 0) << list.GetAt(2)->m_strReason;
}

// JPEG snapshots: the check with its reasons, crafted and odd files too.
TEST_F(CheckerDialog, JpegSnapshots)
{
    const Bytes good = MakeSnapshot(640, 480, 3);
    ASSERT_FALSE(good.empty());
    Bytes exif = good, coef = good, stripped = good, scan = good;
    ASSERT_TRUE(wmtamper::JpegInsertExif(exif, nullptr));
    ASSERT_TRUE(wmtamper::JpegChangeCoefficient(coef, 1, nullptr));
    ASSERT_TRUE(wmtamper::JpegStripTag(stripped, nullptr));
    ASSERT_TRUE(wmtamper::JpegChangeScanByte(scan, nullptr));
    Bytes cutScan(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    Bytes sof0(good.begin(), good.begin() + 605);
    struct Case {
        std::string name;
        Bytes data;
        bool passed;
    } cases[] = {
        {"good.jpg", good, true},
        {"good.jpeg", good, true},
        {"exif.jpg", exif, true},
        {"coef.jpg", coef, false},
        {"stripped.jpg", stripped, false},
        {"scan.jpg", scan, false},
        {"cut.jpg", cutScan, false},
        {"605.jpg", sof0, false},
        {"zero.jpg", {}, false},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(m_dlg->AddFile(Write(m_dir, c.name, c.data)));
    ASSERT_EQ(::mkdir(m_dir.File("folder.jpg").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(m_dir.File("fifo.jpg").c_str(), 0600), 0);
    ASSERT_TRUE(m_dlg->AddFile(m_dir.File("folder.jpg")));
    ASSERT_TRUE(m_dlg->AddFile(m_dir.File("fifo.jpg")));
    RunAndWait();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const CCheckFileItem* item = m_dlg->GetFileList().GetAt(static_cast<int>(i));
        ASSERT_EQ(item->m_nChecked, 1) << cases[i].name;
        EXPECT_EQ(item->m_nResult != 0, cases[i].passed) << cases[i].name << ": " << item->m_strReason;
        EXPECT_EQ(item->m_strReason.empty(), cases[i].passed) << cases[i].name;
    }
    for (int i = static_cast<int>(std::size(cases)); i < m_dlg->GetFileList().GetCount(); ++i) {
        const CCheckFileItem* item = m_dlg->GetFileList().GetAt(i);
        EXPECT_EQ(item->m_nChecked, 1) << item->m_strName;
        EXPECT_EQ(item->m_nResult, 0) << item->m_strName;
        EXPECT_FALSE(item->m_strReason.empty()) << item->m_strName;
    }
    EXPECT_EQ(m_dlg->GetFileList().GetAt(3)->m_strReason, "1 of 300 blocks differ");
}

// "<" ends the run at once; the file being checked gets no verdict.
TEST_F(CheckerDialog, StopEndsTheRun)
{
    TempDir dir;
    const std::string big = dir.File("long.avi");
    // For the picture of a run under way, long enough that a figure shows
    // before the check ends.
    const bool shot = std::getenv("NORVALE_SCREENSHOT_DIR") != nullptr;
    ASSERT_TRUE(MakeExport(big, shot ? 1500 : 150, 640, 480, true));
    ASSERT_TRUE(m_dlg->AddFile(big));
    m_dlg->OnBtnStart();
    ASSERT_TRUE(m_dlg->IsRunning());
    if (shot) {
        PumpUntil([this] { return ResultText(*m_dlg, 0).find('%') != std::string::npos; }, 5000);
        Screenshot(m_dlg.get(), "checker-during-run.png");
    } else {
        PumpUntil([] { return false; }, 30);
    }
    ASSERT_TRUE(m_dlg->IsRunning());
    m_dlg->OnBtnStop();
    EXPECT_FALSE(m_dlg->IsRunning());
    EXPECT_EQ(m_dlg->GetFileList().GetAt(0)->m_nChecked, 0);
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(m_dlg->GetFileList().GetAt(0)->m_nChecked, 0);
}

// Closing the dialog while the JPEG worker runs: the worker is cancelled and
// joined before anything is freed.
TEST_F(CheckerDialog, ClosingDuringAJpegRunIsClean)
{
    const Bytes good = MakeSnapshot(1280, 960, 2);
    for (int i = 0; i < 40; ++i) {
        std::string name = "s";
        name += std::to_string(i);
        name += ".jpg";
        ASSERT_TRUE(m_dlg->AddFile(Write(m_dir, name, good)));
    }
    m_dlg->OnBtnStart();
    EXPECT_TRUE(m_dlg->IsRunning());
    PumpUntil([] { return false; }, 30);
    m_dlg.reset();
}

#ifdef WMTAMPER_PATH
// Runs a shell command line like Shell and also gives the peak resident
// memory of the program it runs (in KiB), through GNU time: the program is
// forked from that small process, so the figure is the program's own (a
// child forked from this test process would count this process's memory).
ToolResult ShellMeasured(const std::string& command, const std::string& figureFile, long* maxRssKb)
{
    const ToolResult r = Shell("/usr/bin/time -f %M -o '" + figureFile + "' " + command);
    // The figure is the file's last line (a failing program's exit status
    // comes before it).
    std::ifstream in(figureFile);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty())
            last = line;
    *maxRssKb = std::atol(last.c_str());
    return r;
}

// The tool: what it promises in --help, exit codes scripts can trust, IN
// never changed, OUT never overwritten, IN read only as far as the edit needs.
TEST(WmtamperTool, ExitCodesAndEdits)
{
    TempDir dir;
    const Bytes snap = MakeSnapshot(320, 240, 4);
    const std::string in = Write(dir, "in.jpg", snap);
    const std::string folder = dir.File("folder");
    const std::string fifo = dir.File("fifo.jpg");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string empty = Write(dir, "empty.jpg", {});
    const std::string text = Write(dir, "text.jpg", {'h', 'i', '\n'});
    // 2 GB sparse files: zeros, and zeros behind the start of a JPEG picture.
    const std::string zeros = dir.File("zeros.avi"), bigJpeg = dir.File("big.jpg");
    for (const std::string& big : {zeros, bigJpeg}) {
        std::ofstream(big, std::ios::binary) << (big == bigJpeg ? "\xFF\xD8\xFF\xE0" : "");
        ASSERT_EQ(::truncate(big.c_str(), 2LL << 30), 0);
    }
    const std::string to = " '" + dir.File("h.jpg") + "' --coef 0";  // OUT and an edit
    struct Case {
        std::string args;
        int exit;
        const char* says;
    } cases[] = {
        {"--help", 0, "--swap-tags A B"},
        {"-h", 0, "usage: wmtamper"},
        {"", 2, "IN and OUT are needed"},
        {"'" + in + "' '" + dir.File("a.jpg") + "'", 2, "an edit is needed"},
        {"'" + in + "' '" + dir.File("a.jpg") + "' --bogus 1", 2, "unknown edit --bogus"},
        {"--bogus '" + in + "' '" + dir.File("a.jpg") + "' --coef 0", 2, "unknown option --bogus"},
        {"'" + in + "' '" + dir.File("b.jpg") + "' --coef x", 2, "--coef takes a frame number"},
        {"'" + in + "' '" + dir.File("b.jpg") + "' --coef", 2, "--coef needs a value"},
        {"'" + in + "' '" + dir.File("b.jpg") + "' --swap-tags 1", 2, "--swap-tags needs two values"},
        {"'" + in + "' '" + dir.File("b.jpg") + "' --coef 0 1", 2, "one edit at a time"},
        {"'" + in + "' '" + dir.File("b.jpg") + "' --cut 5-2", 2, "A <= B"},
        {"'" + in + "' '' --coef 0", 2, "must not be empty"},
        {"'" + in + "' '" + dir.File("c.jpg") + "' --strip-tag 3", 1, "only frame 0"},
        {"'" + dir.File("none.jpg") + "'" + to, 1, "no such file"},
        {"'" + folder + "'" + to, 1, "is a folder"},
        {"'" + fifo + "'" + to, 1, "not a regular file"},  // a FIFO would block the read
        {"/dev/zero" + to, 1, "not a regular file"},       // and a device never ends
        {"'" + empty + "'" + to, 1, "neither an AVI file nor a JPEG picture"},
        {"'" + text + "'" + to, 1, "neither an AVI file nor a JPEG picture"},
        {"'" + zeros + "'" + to, 1, "neither an AVI file nor a JPEG picture"},
        {"'" + zeros + "' '" + dir.File("h.jpg") + "' --truncate 100", 1, "neither an AVI file nor a JPEG picture"},
        {"'" + bigJpeg + "'" + to, 1, "a JPEG picture of 2147483648 bytes is no snapshot"},
        {"'" + in + "' '" + dir.File("h.jpg") + "' --truncate 100000000", 1, "shorter than that"},
        {"'" + bigJpeg + "' '" + dir.File("big-head.jpg") + "' --truncate 100", 0, ""},
        {"'" + in + "' '" + in + "' --truncate 10", 1, "exists already"},
        {"'" + in + "' '" + in + "' --strip-tag 0", 1, "exists already"},
        {"'" + in + "' '" + folder + "' --strip-tag 0", 1, "exists already"},
        {"'" + in + "' '" + dir.File("none/d.jpg") + "' --strip-tag 0", 1, "No such file or directory"},
        {"'" + in + "' '" + dir.File("e.jpg") + "' --strip-tag 0", 0, ""},
        {"'" + in + "' '" + dir.File("f.jpg") + "' --coef 0", 0, ""},
        {"'" + in + "' '" + dir.File("g.jpg") + "' --truncate 100", 0, ""},
    };
    for (const Case& c : cases) {
        long maxRssKb = 0;
        const ToolResult r = ShellMeasured(std::string(WMTAMPER_PATH) + " " + c.args, dir.File("maxrss"), &maxRssKb);
        EXPECT_EQ(r.code, c.exit) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
        // The 2 GB inputs are never read whole (it took 2.1 GB).
        EXPECT_GT(maxRssKb, 0) << c.args;
        EXPECT_LT(maxRssKb, 256 * 1024) << c.args;
    }
    Bytes head(100, 0);
    head[0] = 0xFF, head[1] = 0xD8, head[2] = 0xFF, head[3] = 0xE0;
    EXPECT_EQ(Read(dir.File("big-head.jpg")), head);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.File("h.jpg")))) << "nothing written for a refused IN";
    EXPECT_EQ(Read(in), snap);
    EXPECT_EQ(Read(dir.File("e.jpg")).size(), snap.size() - 604);
    EXPECT_EQ(Read(dir.File("g.jpg")).size(), 100u);
    CJpegWatermarkCheck check;
    int verdict = 1;
    std::unique_ptr<uint8_t[]> pic(check.CheckJpegFileEx(dir.File("f.jpg").c_str(), nullptr, nullptr, nullptr, &verdict));
    EXPECT_EQ(verdict, 0);
    ASSERT_NE(check.GetFilter(), nullptr);
    EXPECT_EQ(check.GetFilter()->GetFailedBlocks(), std::vector<int>{0});
}

// The AVI edits on files: the same bytes as the edits in memory, and a big
// file is copied piece by piece, never held (its chunks are read only where
// the edit changes them).
TEST(WmtamperTool, AviEditsReadOnlyWhatTheyNeed)
{
    TempDir dir;
    const Bytes base = Read(BaseExport());
    // The export with a 256 MiB chunk of zeros (a hole on disk) at the end
    // of its movi list.
    std::vector<wmtamper::AviChunk> chunks;
    size_t moviAt = 0;
    ASSERT_TRUE(wmtamper::AviChunks(base, &chunks, &moviAt, nullptr));
    auto le32 = [](const Bytes& d, size_t at) {
        return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
    };
    const uint32_t junk = 256u << 20;
    const size_t moviEnd = moviAt - 4 + 4 + le32(base, moviAt - 4);
    Bytes head(base.begin(), base.begin() + static_cast<long>(moviEnd));
    auto put32 = [](Bytes& d, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            d[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(head, 4, le32(base, 4) + 8 + junk);
    put32(head, moviAt - 4, le32(base, moviAt - 4) + 8 + junk);
    head.insert(head.end(), {'J', 'U', 'N', 'K', 0, 0, 0, 0});
    put32(head, head.size() - 4, junk);
    const std::string big = dir.File("big.avi");
    {
        std::ofstream f(big, std::ios::binary);
        f.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        f.seekp(junk, std::ios::cur);
        f.write(reinterpret_cast<const char*>(base.data() + moviEnd), static_cast<std::streamsize>(base.size() - moviEnd));
    }
    const std::string small = Write(dir, "small.avi", base);
    struct Case {
        const char* args;
        std::function<bool(Bytes&)> inMemory;
    } cases[] = {
        {"--strip-tag 0", [](Bytes& b) { return wmtamper::AviStripTag(b, 0, nullptr); }},
        {"--coef 3", [](Bytes& b) { return wmtamper::AviChangeCoefficient(b, 3, nullptr); }},
        {"--scan-byte 5", [](Bytes& b) { return wmtamper::AviChangeScanByte(b, 5, nullptr); }},
        {"--swap-tags 1 2", [](Bytes& b) { return wmtamper::AviSwapTags(b, 1, 2, nullptr); }},
        {"--cut 2-4", [](Bytes& b) { return wmtamper::AviCutFrames(b, 2, 4, nullptr); }},
    };
    for (const Case& c : cases) {
        Bytes want = base;
        ASSERT_TRUE(c.inMemory(want)) << c.args;
        const std::string out = dir.File("small-out.avi");
        long maxRssKb = 0;
        ToolResult r = ShellMeasured(std::string(WMTAMPER_PATH) + " '" + small + "' '" + out + "' " + c.args,
                                     dir.File("maxrss"), &maxRssKb);
        EXPECT_EQ(r.code, 0) << c.args << ": " << r.out;
        EXPECT_TRUE(Read(out) == want) << c.args;
        std::remove(out.c_str());

        const std::string bigOut = dir.File("big-out.avi");
        r = ShellMeasured(std::string(WMTAMPER_PATH) + " '" + big + "' '" + bigOut + "' " + c.args, dir.File("maxrss"),
                          &maxRssKb);
        EXPECT_EQ(r.code, 0) << c.args << ": " << r.out;
        EXPECT_GT(maxRssKb, 0) << c.args;
        EXPECT_LT(maxRssKb, 128 * 1024) << c.args << ": the 256 MiB chunk is copied, not held";
        struct stat st {};
        EXPECT_EQ(::stat(bigOut.c_str(), &st), 0) << c.args;
        EXPECT_GT(st.st_size, static_cast<off_t>(junk)) << c.args;
        std::remove(bigOut.c_str());
    }
    // A failed edit leaves no OUT.
    const std::string out = dir.File("none.avi");
    const ToolResult r = Shell(std::string(WMTAMPER_PATH) + " '" + small + "' '" + out + "' --strip-tag 999");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("no such frame"), std::string::npos) << r.out;
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
}
#endif

// The checker's dialogs as the user sees them: every label, button and check
// box shows its whole text at the font it is drawn with.
// The checker's windows at the template's font and at a larger one: the
// dialog is made once the font is set.
class CheckerDialogAtFont : public CheckerDialog, public ::testing::WithParamInterface<DialogFontCase> {
protected:
    void SetUp() override
    {
        m_font.emplace(GetParam().nPoints);
        CheckerDialog::SetUp();
    }
    void TearDown() override
    {
        CheckerDialog::TearDown();
        m_font.reset();
    }
    std::optional<ScopedDialogFont> m_font;
};

TEST_P(CheckerDialogAtFont, EveryTextFitsItsControl)
{
    auto look = [](const char* where, QWidget* w) {
        w->show();
        PumpUntil([] { return false; }, 20);
        EXPECT_TRUE(TextsFit(w)) << where;
    };
    RunDialogCases({
        {"Vannmerkeprøve",
         [&] {
             look("the checker", m_dlg.get());
             if (GetParam().nPoints > 9)
                 Screenshot(m_dlg.get(), "checker-12pt.png");
         }},
        {"Om Vindrel",
         [&] {
             CCheckerAboutDlg about(m_dlg.get());
             ASSERT_TRUE(about.Create());
             look("the About box", &about);
             if (GetParam().nPoints > 9)
                 Screenshot(&about, "checker-about-12pt.png");
         }},
    });
}

INSTANTIATE_TEST_SUITE_P(DialogFonts, CheckerDialogAtFont, DIALOG_FONT_CASES, DialogFontName);

int main(int argc, char** argv)
{
    // Offscreen unless a platform is named (screenshots are taken under Xvfb
    // with QT_QPA_PLATFORM=xcb).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
