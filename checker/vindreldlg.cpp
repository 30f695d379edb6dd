/*
 * Runs the watermark check dialog: the user lists AVI and JPEG files, and each run checks every
 * row still without a verdict. AVI rows are first checked for structure and then queued on a
 * player. The player's render filter calls OnFrame on the decode thread for each picture; OnFrame
 * counts pictures per file and posts failures and end-of-file reports back to the dialog. A
 * one-second timer shows progress and gives verdicts. JPEG rows are checked afterwards on a worker
 * thread that sends each result back. State shared with those threads is guarded by m_csPicture,
 * and m_nRunSerial tags every report so that reports from a stopped or earlier run are dropped.
 */
#include "checker/vindreldlg.h"

#include "checker/aboutdlg.h"
#include "checker/avicheck.h"
#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"
#include "engine/render/watermarkfilter.h"
#include "platform/core/trace.h"
#include "platform/ui/dlgunits.h"
#include "platform/ui/languagesupport.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/stringtable.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>

namespace {

// Strings of the dialog (built-in table ids).
enum : UINT {
    IDS_ABOUTBOX = 101,
    IDS_COL_NAME = 102,
    IDS_COL_RESULT = 103,
    IDS_FILE_FILTER = 104,
    IDS_DEFAULT_EXT = 105,
    IDS_INITIAL_NAME = 106,
    IDS_PASSED = 109,
    IDS_FAILED = 110,
    IDS_INFORMATION = 111,
    IDS_ALREADY_ON_LIST = 112,
    IDS_LANGUAGE = 114,
    IDS_RESTART = 115,
};

// The four buttons' pictures, drawn anew: a plus, a minus, a play triangle
// (">") and a stop mark ("<").
QIcon DrawButtonIcon(char kind)
{
    // Each icon gets two pixmaps: state 0 is the Normal picture in colour and state 1 the Disabled
    // picture in grey, so a disabled button shows a greyed mark.
    QIcon icon;
    for (int state = 0; state < 2; ++state) {
        QPixmap pm(28, 28);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = state ? QColor(150, 150, 150) : QColor(20, 90, 170);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        switch (kind) {
        case '+':
            p.drawRect(12, 5, 4, 18);
            p.drawRect(5, 12, 18, 4);
            break;
        case '-':
            p.drawRect(5, 12, 18, 4);
            break;
        case '>': {
            const QPointF tri[3] = {{8, 5}, {23, 14}, {8, 23}};
            p.setBrush(state ? c : QColor(30, 140, 60));
            p.drawPolygon(tri, 3);
            break;
        }
        // Any other kind, '<' included, draws a filled square.
        default:
            p.setBrush(state ? c : QColor(190, 40, 40));
            p.drawRect(7, 7, 14, 14);
            break;
        }
        p.end();
        icon.addPixmap(pm, state ? QIcon::Disabled : QIcon::Normal);
    }
    return icon;
}

QString FromPath(const std::string& path)
{
    // decodeName and encodeName both use Qt's local file-name encoding, so paths stay in that
    // encoding while they are stored as std::string.
    return QFile::decodeName(QByteArray(path.data(), static_cast<int>(path.size())));
}

std::string ToPath(const QString& path)
{
    const QByteArray b = QFile::encodeName(path);
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

std::string BlocksText(const std::vector<int>& blocks)
{
    // With three failed blocks this reads "3 of N blocks differ", where N is KDWatermark::kBlocks.
    return std::to_string(blocks.size()) + " of " + std::to_string(KDWatermark::kBlocks) + " blocks differ";
}

} // namespace

CPictureStatic::CPictureStatic(CVindrelDlg* pDlg, QWidget* pParent) : QWidget(pParent), m_pDlg(pDlg)
{
    // The widget paints its whole area itself (background, then the frame), so Qt need not clear
    // it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CPictureStatic::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // When DrawFrame has nothing to show, only this background remains.
    p.fillRect(rect(), QColor(10, 10, 44));
    m_pDlg->DrawFrame(p, rect());
}

CVindrelDlg::CVindrelDlg(CLanguageSupport* pLanguage, QWidget* pParent)
    : CDialog(IDD_VINDREL_DIALOG, pParent), m_pLanguage(pLanguage)
{
    // OnFrame and the JPEG worker post or send these messages, and the handlers below take them
    // up.
    SetMessageHandler(WM_FRAME_FAILED, [this](WPARAM w, LPARAM l) { return OnFrameFailed(w, l); });
    SetMessageHandler(WM_JPEG_RESULT, [this](WPARAM w, LPARAM l) { return OnJpegResult(w, l); });
    SetMessageHandler(WM_AVI_CHECKED, [this](WPARAM w, LPARAM l) { return OnAviChecked(w, l); });
    // A WM_CLOSE, such as the one posted after a language change that restarts the program, takes
    // the same path as Cancel.
    SetMessageHandler(WM_CLOSE, [this](WPARAM, LPARAM) {
        OnCancel();
        return LRESULT{0};
    });

    setWindowTitle(QString::fromUtf8("Vannmerkeprøve"));
    // Laid out in units of the template's font ("Tahoma" 9); the four
    // picture buttons keep their pictures' size.
    const CDialogUnits du = SetDialogFont(this, "Tahoma", 9);
    // Sizes are given in dialog units of that font, so the layout follows the font's size.
    resize(du.Size(412, 320));

    m_pPicture = new CPictureStatic(this, this);
    SetDlgCtrlID(m_pPicture, IDC_PICTURE);
    m_pPicture->setGeometry(du.Rect(6, 6, 400, 171));
    // The player paints into a view inside the picture static; the stored
    // picture is painted by the static itself while the view is hidden.
    m_pView = new QWidget(m_pPicture);
    // The view covers the whole static, so the player's output and the stored picture occupy the
    // same area.
    m_pView->setGeometry(QRect(QPoint(0, 0), m_pPicture->size()));
    m_pView->hide();

    m_pList = new QTreeWidget(this);
    SetDlgCtrlID(m_pList, IDC_FILE_LIST);
    m_pList->setGeometry(du.Rect(6, 183, 371, 108));
    m_pList->setRootIsDecorated(false);
    m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pList->setAllColumnsShowFocus(true);
    m_pList->setColumnCount(2);
    // The filter turns the Delete key into Remove while no run is going.
    m_pList->installEventFilter(this);
    connect(m_pList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateRemoveButton(); });

    auto makeButton = [this, &du](int id, char kind, int y) {
        auto* b = new QToolButton(this);
        b->setIcon(DrawButtonIcon(kind));
        b->setIconSize(QSize(28, 28));
        // Each button is a fixed 40-pixel square to the right of the list. Start and Stop share
        // one place, and EnableControls shows only one of them at a time.
        b->setGeometry(m_pList->geometry().right() + 1 + du.X(6), du.Y(y), 40, 40);
        b->setToolTip(QString(QChar(kind)));
        BindCommand(b, id);
        return b;
    };
    m_pBtnAdd = makeButton(IDC_BTN_ADD, '+', 183);
    m_pBtnRemove = makeButton(IDC_BTN_REMOVE, '-', 212);
    m_pBtnStart = makeButton(IDC_BTN_START, '>', 241);
    m_pBtnStop = makeButton(IDC_BTN_STOP, '<', 241);
    // Remove waits for a selection, and Start appears only once some listed file has no verdict.
    m_pBtnRemove->setEnabled(false);
    m_pBtnStart->hide();
    m_pBtnStop->hide();

    m_pStopOnError = new QCheckBox(QString::fromUtf8("Stopp når vannmerkefeil oppdages"), this);
    SetDlgCtrlID(m_pStopOnError, IDC_CHECK_STOP_ON_ERROR);
    m_pStopOnError->setGeometry(du.Rect(6, 297, 217, 14));
    connect(m_pStopOnError, &QCheckBox::toggled, this, [this] { OnStopOnErrorCheck(); });

    m_pMenuButton = new QToolButton(this);
    SetDlgCtrlID(m_pMenuButton, IDC_MENU_BUTTON);
    m_pMenuButton->setText(QStringLiteral("\u2630"));
    m_pMenuButton->setPopupMode(QToolButton::InstantPopup);
    m_pMenuButton->setGeometry(du.Rect(297, 296, 23, 16));

    auto* ok = new QPushButton(QStringLiteral("Avslutt"), this);
    ok->setGeometry(du.Rect(326, 296, 80, 16));
    BindCommand(ok, IDOK);
}

CVindrelDlg::~CVindrelDlg()
{
    // DestroyWindow guards itself with m_bDestroyed, so running it here after OnCancel or
    // closeEvent does nothing more.
    DestroyWindow();
    DetachMessages();
}

std::string CVindrelDlg::Str(UINT id, const char* fallback) const
{
    // An empty entry, whether missing or blank, yields the built-in fallback text.
    std::string s = LoadString(id);
    return s.empty() ? std::string(fallback) : s;
}

bool CVindrelDlg::OnInitDialog()
{
    // Texts of the current language.
    m_pList->setHeaderLabels({QString::fromStdString(Str(IDS_COL_NAME, "Filnavn")),
                              QString::fromStdString(Str(IDS_COL_RESULT, "Resultat"))});
    const CDialogUnits du(this);
    // The name column gets the template's 250 units; the result column takes the list's width less
    // 271 units.
    m_pList->header()->resizeSection(0, TemplatePixels(du, 250));
    m_pList->header()->resizeSection(1, m_pList->width() - TemplatePixels(du, 271));

    // What the system menu held: the languages and the About box.
    auto* menu = new QMenu(m_pMenuButton);
    // Without language support, or when it gives no menu, the menu holds at most the About entry.
    if (m_pLanguage) {
        if (QMenu* langs = m_pLanguage->CreateLanguageMenu()) {
            langs->setParent(menu, langs->windowFlags());
            langs->setTitle(QString::fromStdString(Str(IDS_LANGUAGE, "Language")));
            menu->addMenu(langs);
            connect(langs, &QMenu::triggered, this,
                    [this](QAction* a) { OnLanguageCommand(a->data().toUInt()); });
        }
    }
    // The fallback is empty, so when the table has no About text the entry is left out.
    const std::string about = Str(IDS_ABOUTBOX, "");
    if (!about.empty()) {
        if (!menu->isEmpty())
            menu->addSeparator();
        QString text = QString::fromStdString(about);
        connect(menu->addAction(text), &QAction::triggered, this, [this] { OnAbout(); });
    }
    m_pMenuButton->setMenu(menu);

    // Without a player nothing can be checked, so the dialog closes at once.
    if (!CreatePlayer()) {
        OnCancel();
        return true;
    }
    // Copies the checkbox's initial state into m_bStopOnError.
    OnStopOnErrorCheck();
    return true;
}

bool CVindrelDlg::CreatePlayer()
{
    if (!m_pPicture)
        return false;
    m_pPlayer = std::make_unique<CKDPlayer>(nullptr, 0, false);
    m_pPlayer->SetSoundWanted(false);
    // On failure the player is dropped so that m_pPlayer stays null, and every later use tests it.
    if (!m_pPlayer->Create(m_pPicture, m_pView, 110, true)) {
        m_pPlayer.reset();
        return false;
    }
    m_pPlayer->SetPlayMode(0);
    if (CKDVideoRender* render = m_pPlayer->GetVideoRender())
        render->SetFastMode(true);
    return true;
}

void CVindrelDlg::DestroyWindow()
{
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    // Raising the serial makes any report still queued from the threads fail its serial test.
    ++m_nRunSerial;
    KillTimer(kTimerCheck);
    KillTimer(kTimerAviEnd);
    KillTimer(kTimerRedraw);
    // The player first (its decode thread calls back into this dialog),
    // then the JPEG worker, then what they wrote into.
    if (m_pPlayer) {
        if (!m_pPlayer->IsStopped())
            m_pPlayer->Stop(30000);
        m_pPlayer->StopAndDestroy();
        m_pPlayer.reset();
    }
    m_pFilter = nullptr;
    StopCheckJpeg(true);
    // The picture is cleared under the lock that DrawFrame and the threads use for it.
    std::lock_guard<std::mutex> guard(m_csPicture);
    m_picture.clear();
    m_picture.shrink_to_fit();
}

// The dialog is the program's window: it closes for good (Avslutt, Escape,
// the window manager's close, a signal), ending the About box or a question
// still open over it, so that the program ends with it.
void CVindrelDlg::OnCancel()
{
    CloseWindowForGood(this);
    DestroyWindow();
    CDialog::OnCancel();
}

void CVindrelDlg::OnOK()
{
    CloseWindowForGood(this);
    DestroyWindow();
    CDialog::OnOK();
}

bool CVindrelDlg::OnCommand(WPARAM wParam, LPARAM)
{
    // Only the low 16 bits carry the control id.
    switch (static_cast<int>(wParam & 0xFFFF)) {
    case IDC_BTN_ADD: OnBtnAdd(); return true;
    case IDC_BTN_REMOVE: OnBtnRemove(); return true;
    case IDC_BTN_START: OnBtnStart(); return true;
    case IDC_BTN_STOP: OnBtnStop(); return true;
    default: return false;
    }
}

bool CVindrelDlg::eventFilter(QObject* obj, QEvent* e)
{
    if (obj == m_pList && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Delete &&
        !IsRunning()) {
        OnBtnRemove();
        return true;
    }
    return CDialog::eventFilter(obj, e);
}

void CVindrelDlg::closeEvent(QCloseEvent* e)
{
    DestroyWindow();
    CDialog::closeEvent(e);
}

// --- the list

void CVindrelDlg::InsertRow(int index)
{
    const CCheckFileItem* item = m_files.GetAt(index);
    auto* row = new QTreeWidgetItem;
    row->setText(0, FromPath(item->m_strName));
    row->setToolTip(0, FromPath(item->m_strPath));
    // A row is inserted at its record's index, so that list row i and record i stay matched.
    m_pList->insertTopLevelItem(index, row);
}

void CVindrelDlg::RemoveRow(int index)
{
    // The row and its record go together, which keeps the indices aligned.
    delete m_pList->takeTopLevelItem(index);
    m_files.RemoveAt(index);
}

bool CVindrelDlg::AddFile(const std::string& path)
{
    if (path.empty() || m_files.Contains(path))
        return false;
    const int index = m_files.Add(path);
    // A row is added only when the new record comes right after the existing rows, which holds
    // while list and records are in step.
    if (index >= 0 && index == m_pList->topLevelItemCount())
        InsertRow(index);
    return index >= 0;
}

int CVindrelDlg::AddFiles(const std::vector<std::string>& paths)
{
    int refused = 0;
    for (const std::string& p : paths)
        if (!AddFile(p))
            ++refused;
    // Paths refused for being empty or already listed raise one notice for the whole batch, not
    // one per file.
    if (refused > 0)
        MessageBox(GetSafeHwnd(), Str(IDS_ALREADY_ON_LIST, "Noen filer finnes allerede på listen."),
                   Str(IDS_INFORMATION, "Informasjon"), MB_OK | MB_ICONINFORMATION);
    UpdateStartButton();
    // Returns how many paths were accepted.
    return static_cast<int>(paths.size()) - refused;
}

void CVindrelDlg::OnBtnAdd()
{
    // "AVI filer (*.avi)|*.avi|JPEG filer (*.jpg)|*.jpg|..." becomes Qt's
    // "AVI filer (*.avi)", "JPEG filer (*.jpg)", ...
    const std::string filter = Str(IDS_FILE_FILTER, "AVI filer (*.avi)|*.avi|JPEG filer (*.jpg)|*.jpg|Alle filer (*.*)|*.*||");
    QStringList parts = QString::fromStdString(filter).split('|');
    QStringList names;
    // The filter comes in pairs of name then pattern. Only the names are kept, because each
    // already carries its pattern in brackets for Qt. The empty entries from the trailing "||" are
    // skipped.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].isEmpty())
            names << parts[i];
    // Qt's own dialog on every platform: several files, each must exist.
    QFileDialog dlg(this);
    dlg.setObjectName(QStringLiteral("VindrelOpenFiles"));
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFiles);
    dlg.setNameFilters(names);
    dlg.setDefaultSuffix(QString::fromStdString(Str(IDS_DEFAULT_EXT, "avi")));
    dlg.selectFile(QString::fromStdString(Str(IDS_INITIAL_NAME, "*.avi")));
    if (dlg.exec() != QDialog::Accepted)
        return;
    std::vector<std::string> paths;
    for (const QString& f : dlg.selectedFiles())
        paths.push_back(ToPath(f));
    if (!paths.empty())
        AddFiles(paths);
}

void CVindrelDlg::OnBtnRemove()
{
    // Removes the first selected row and scans again, because each removal shifts the indices
    // after it; stops when nothing is selected.
    for (;;) {
        int sel = -1;
        for (int i = 0; i < m_pList->topLevelItemCount(); ++i)
            if (m_pList->topLevelItem(i)->isSelected()) {
                sel = i;
                break;
            }
        if (sel < 0)
            break;
        RemoveRow(sel);
    }
    UpdateRemoveButton();
    UpdateStartButton();
}

void CVindrelDlg::OnStopOnErrorCheck()
{
    m_bStopOnError = m_pStopOnError->isChecked();
}

void CVindrelDlg::UpdateRemoveButton()
{
    // Removing is refused during a run because the run indexes rows by position.
    m_pBtnRemove->setEnabled(!IsRunning() && !m_pList->selectedItems().isEmpty());
}

void CVindrelDlg::UpdateStartButton()
{
    bool unchecked = false;
    for (int i = 0; i < m_files.GetCount(); ++i)
        if (!m_files.GetAt(i)->m_nChecked)
            unchecked = true;
    // Start is shown while at least one file has no verdict.
    m_pBtnStart->setVisible(unchecked);
}

bool CVindrelDlg::IsRunning() const
{
    // A run is going while the player plays, the JPEG worker works, or an AVI phase is open;
    // m_nCurAvi is -1 outside an AVI phase.
    return (m_pPlayer && !m_pPlayer->IsStopped()) || m_bJpegRunning.load() || m_nCurAvi >= 0;
}

void CVindrelDlg::EnableControls()
{
    if (IsRunning()) {
        m_pBtnAdd->setEnabled(false);
        m_pBtnRemove->setEnabled(false);
        m_pList->setEnabled(false);
        m_pBtnStart->hide();
        m_pBtnStop->show();
    } else {
        m_pBtnAdd->setEnabled(true);
        m_pList->setEnabled(true);
        m_pBtnStop->hide();
        UpdateStartButton();
        UpdateRemoveButton();
    }
}

void CVindrelDlg::SetFileResult(int row, bool bPassed, const std::string& reason)
{
    CCheckFileItem* item = m_files.GetAt(row);
    if (!item)
        return;
    item->m_nChecked = 1;
    item->m_nResult = bPassed ? 1 : 0;
    // A passing result clears the reason, so the tooltip below is empty for a passed file.
    item->m_strReason = bPassed ? std::string() : reason;
    if (QTreeWidgetItem* r = m_pList->topLevelItem(row)) {
        r->setText(1, QString::fromStdString(bPassed ? Str(IDS_PASSED, "Godkjent") : Str(IDS_FAILED, "Mislykket")));
        const QString tip = QString::fromStdString(item->m_strReason);
        r->setToolTip(1, tip);
        r->setForeground(1, bPassed ? QColor(20, 120, 40) : QColor(190, 30, 30));
    }
}

void CVindrelDlg::ShowProgress(int row, int percent)
{
    const CCheckFileItem* item = m_files.GetAt(row);
    // A row that already has its verdict keeps it, so late progress ticks cannot overwrite it.
    if (!item || item->m_nChecked)
        return;
    if (QTreeWidgetItem* r = m_pList->topLevelItem(row))
        r->setText(1, QString::number(percent) + " %");
}

// --- the run

void CVindrelDlg::OnBtnStart()
{
    if (!m_pPlayer || IsRunning())
        return;
    const int serial = ++m_nRunSerial;
    (void)serial;
    if (!m_pPlayer->IsStopped())
        m_pPlayer->Stop(30000);
    m_pPlayer->Reset();
    m_aviRows.clear();
    m_aviExpected.clear();
    m_nCurAvi = -1;

    // Every unchecked AVI row: its structure first. A file that is not
    // complete fails here; the others go to the player in list order.
    for (int i = 0; i < m_files.GetCount(); ++i) {
        CCheckFileItem* item = m_files.GetAt(i);
        if (item->m_nChecked || item->GetKind() != CheckFileKind::Avi)
            continue;
        const AviStructure s = CheckAviStructureFile(item->m_strPath);
        if (!s.bComplete) {
            SetFileResult(i, false, s.strReason);
            if (m_bStopOnError)
                break;
            continue;
        }
        // Each append must add exactly one entry, so that player file index k matches m_aviRows[k]
        // and m_aviExpected[k].
        const int before = m_pPlayer->GetFileListCount();
        if (!m_pPlayer->AppendFiles(item->m_strPath.c_str()) || m_pPlayer->GetFileListCount() != before + 1) {
            SetFileResult(i, false, "not a recording that can be played");
            if (m_bStopOnError)
                break;
            continue;
        }
        m_aviRows.push_back(i);
        // The structure check's video chunk count is the number of pictures the file must deliver.
        m_aviExpected.push_back(s.nVideoChunks);
    }
    {
        std::lock_guard<std::mutex> guard(m_csPicture);
        // The per-file counters are sized to the queue and reset under the lock, because OnFrame
        // writes them from the decode thread.
        m_framesChecked.assign(m_aviRows.size(), 0);
        m_aviFailure.assign(m_aviRows.size(), std::string());
        m_bShowPicture = false;
    }
    m_pView->show();
    m_pPicture->update();

    CKDVideoRender* render = m_pPlayer->GetVideoRender();
    if (render) {
        // A filter from an earlier run is removed before a new one is added.
        if (m_pFilter)
            render->RemoveFilter("Watermark");
        m_pFilter = static_cast<CWatermarkFilter*>(render->AddFilter("Watermark"));
        if (m_pFilter) {
            m_pFilter->SetCheckMode(true);
            m_pFilter->SetCallback(&CVindrelDlg::WatermarkCallback, this);
        }
    }
    // Setting m_nCurAvi to 0 opens the AVI phase. If nothing can be played, every queued AVI fails
    // with "cannot be played" and the phase never opens.
    if (!m_aviRows.empty() && m_pFilter && m_pPlayer->GetFileListCount() > 0 && m_pPlayer->Play(0, false)) {
        SetTimer(kTimerCheck, 1000);
        m_nCurAvi = 0;
    } else {
        for (size_t k = 0; k < m_aviRows.size(); ++k)
            SetFileResult(m_aviRows[k], false, "cannot be played");
        m_aviRows.clear();
        m_pView->hide();
    }
    // Without an AVI phase the JPEG worker starts at once; otherwise OnTimer starts it once the
    // player has stopped.
    if (m_pPlayer->IsStopped() && m_nCurAvi < 0) {
        if (StartCheckJpeg())
            SetTimer(kTimerCheck, 1000);
    }
    EnableControls();
}

void CVindrelDlg::OnBtnStop()
{
    // Ends the whole run: the file being checked gets no verdict.
    ++m_nRunSerial;
    KillTimer(kTimerCheck);
    KillTimer(kTimerAviEnd);
    if (m_pPlayer && !m_pPlayer->IsStopped())
        m_pPlayer->Stop(30000);
    StopCheckJpeg(true);
    // Rows without a verdict lose their progress text, while checked rows keep theirs.
    for (int i = 0; i < m_files.GetCount(); ++i)
        if (!m_files.GetAt(i)->m_nChecked)
            if (QTreeWidgetItem* r = m_pList->topLevelItem(i))
                r->setText(1, QString());
    m_nCurAvi = -1;
    EnableControls();
}

void CVindrelDlg::WatermarkCallback(void* pContext, uint8_t* picture, uint32_t size, int width, int height, int result)
{
    if (pContext)
        static_cast<CVindrelDlg*>(pContext)->OnFrame(picture, size, width, height, result);
}

void CVindrelDlg::OnFrame(uint8_t* picture, uint32_t size, int width, int height, int result)
{
    // On the render's decode thread.
    const int file = m_pPlayer ? m_pPlayer->GetCurrentFileIndex() : -1;
    int serial = 0;
    {
        std::lock_guard<std::mutex> guard(m_csPicture);
        // A picture from a file outside this run's queue is ignored.
        if (file < 0 || static_cast<size_t>(file) >= m_framesChecked.size())
            return;
        // frame is the picture's zero-based number in its file, so frame 99 is the 100th picture.
        const uint32_t frame = m_framesChecked[static_cast<size_t>(file)]++;
        // Only the last queued file reports its end. When a passing picture makes frame + 1 equal
        // the expected count (for example the 250th picture of a 250-picture file), WM_AVI_CHECKED
        // is posted so the phase can end before the next one-second tick.
        if (result && static_cast<size_t>(file) + 1 == m_framesChecked.size() &&
            static_cast<size_t>(file) < m_aviExpected.size() && frame + 1 == m_aviExpected[static_cast<size_t>(file)])
            PostMessage(WM_AVI_CHECKED, static_cast<WPARAM>(file), static_cast<LPARAM>(m_nRunSerial.load()));
        // Only a file's first failing picture is recorded; passing pictures and later failures
        // stop here.
        if (result || !m_aviFailure[static_cast<size_t>(file)].empty())
            return;
        std::string reason = "frame " + std::to_string(frame) + ": ";
        std::vector<int> blocks;
        if (m_pFilter) {
            blocks = m_pFilter->GetFailedBlocks();
            reason += m_pFilter->GetFailureReason() == "blocks differ" ? BlocksText(blocks) : m_pFilter->GetFailureReason();
        }
        m_aviFailure[static_cast<size_t>(file)] = reason;
        serial = m_nRunSerial.load();
        // Stored under the lock already held.
        m_picture.assign(picture, picture + size);
        m_nPicWidth = width;
        m_nPicHeight = height;
        // Pitch is the number of bytes per row, taken from the buffer size: 921600 bytes over 480
        // rows gives 1920.
        m_nPicPitch = height > 0 ? static_cast<int>(size / static_cast<uint32_t>(height)) : 0;
        // A pitch equal to the width times 3, rounded up to a multiple of 4, means 3 bytes per
        // pixel; otherwise it is pitch over width. At width 640, pitch 1920 gives 3 and pitch 2560
        // gives 4.
        m_nPicBpp = width > 0 ? (m_nPicPitch == ((width * 3 + 3) & ~3) ? 3 : m_nPicPitch / width) : 0;
        m_nPicRow = m_aviRows[static_cast<size_t>(file)];
        m_picBlocks = blocks;
    }
    // The post is made outside the lock with the serial read under it, so the dialog can drop the
    // report if the run has moved on.
    PostMessage(WM_FRAME_FAILED, static_cast<WPARAM>(file), static_cast<LPARAM>(serial));
}

void CVindrelDlg::StorePicture(const uint8_t* picture, uint32_t size, int width, int height, int row,
                               const std::vector<int>& blocks)
{
    // Stores the same fields, computed in the same way, as OnFrame does; the JPEG worker calls it
    // for each decoded picture.
    std::lock_guard<std::mutex> guard(m_csPicture);
    m_picture.assign(picture, picture + size);
    m_nPicWidth = width;
    m_nPicHeight = height;
    m_nPicPitch = height > 0 ? static_cast<int>(size / static_cast<uint32_t>(height)) : 0;
    m_nPicBpp = width > 0 ? (m_nPicPitch == ((width * 3 + 3) & ~3) ? 3 : m_nPicPitch / width) : 0;
    m_nPicRow = row;
    m_picBlocks = blocks;
}

void CVindrelDlg::FinishAviFile(int file)
{
    if (file < 0 || static_cast<size_t>(file) >= m_aviRows.size())
        return;
    const int row = m_aviRows[static_cast<size_t>(file)];
    // A row that already has its verdict keeps it, so calling this again for the same file changes
    // nothing.
    if (m_files.GetAt(row) && m_files.GetAt(row)->m_nChecked)
        return;
    uint32_t checked = 0;
    std::string failure;
    {
        std::lock_guard<std::mutex> guard(m_csPicture);
        checked = m_framesChecked[static_cast<size_t>(file)];
        failure = m_aviFailure[static_cast<size_t>(file)];
    }
    const uint32_t expected = m_aviExpected[static_cast<size_t>(file)];
    if (!failure.empty())
        SetFileResult(row, false, failure);
    // Fewer pictures checked than the file holds: some never reached the
    // check (cut, undecodable). More is no fault: the player may show a
    // picture twice when it starts a file after a stop.
    else if (checked == 0 || checked < expected)
        SetFileResult(row, false,
                      "incomplete file (" + std::to_string(checked) + " of " + std::to_string(expected) +
                          " pictures checked)");
    else
        SetFileResult(row, true, {});
}

LRESULT CVindrelDlg::OnFrameFailed(WPARAM wParam, LPARAM lParam)
{
    // The serial comes from the posted message, so a report raised before a stop or a restart of
    // the player is dropped.
    if (!m_pPlayer || static_cast<int>(lParam) != m_nRunSerial.load())
        return 0; // an earlier run's report
    const int file = static_cast<int>(wParam);
    // A file index outside the queue, as after a new run cleared it, is ignored.
    if (file < 0 || static_cast<size_t>(file) >= m_aviRows.size())
        return 0;
    // Files before the failing one that played to their end have passed.
    for (int k = std::max(m_nCurAvi, 0); k < file; ++k)
        FinishAviFile(k);
    FinishAviFile(file);
    if (!m_pPlayer->IsStopped())
        m_pPlayer->Stop(30000);
    m_nCurAvi = -1;
    if (!m_bStopOnError && file + 1 < m_pPlayer->GetFileListCount()) {
        // In fast mode the render has run on into the next files before the
        // stop; they play again from their start, so what was counted of them
        // is forgotten, and reports of that run-on (an older serial) are
        // ignored.
        std::lock_guard<std::mutex> guard(m_csPicture);
        ++m_nRunSerial;
        // Only the counters of files after the failing one are cleared; earlier files keep theirs.
        for (size_t k = static_cast<size_t>(file) + 1; k < m_framesChecked.size(); ++k) {
            m_framesChecked[k] = 0;
            m_aviFailure[k].clear();
        }
    }
    // The player restarts at the next file, which becomes the open one.
    if (!m_bStopOnError && file + 1 < m_pPlayer->GetFileListCount() && m_pPlayer->Play(file + 1, false)) {
        m_nCurAvi = file + 1;
        return 0;
    }
    // Nothing plays on: show the failing picture.
    {
        std::lock_guard<std::mutex> guard(m_csPicture);
        m_bShowPicture = true;
    }
    m_pView->hide();
    // The redraw timer repaints once the player has stopped, so the stored picture shows after the
    // view is hidden.
    SetTimer(kTimerRedraw, 500);
    m_pPicture->update();
    // Only with stop-on-error does this end the run. Otherwise the check timer keeps running and
    // starts the JPEG files once it sees the player stopped.
    if (m_bStopOnError) {
        KillTimer(kTimerCheck);
        EnableControls();
    }
    return 0;
}

LRESULT CVindrelDlg::OnAviChecked(WPARAM, LPARAM lParam)
{
    // A 10 ms timer waits for the player to stop, instead of the next one-second tick.
    if (m_pPlayer && static_cast<int>(lParam) == m_nRunSerial.load() && m_nCurAvi >= 0)
        SetTimer(kTimerAviEnd, 10);
    return 0;
}

void CVindrelDlg::EndAviPhase()
{
    // Each file from the open one to the end of the queue gets its verdict. A file that never
    // played fails as incomplete with 0 pictures checked.
    if (m_nCurAvi >= 0)
        for (int k = m_nCurAvi; k < static_cast<int>(m_aviRows.size()); ++k)
            FinishAviFile(k);
    m_nCurAvi = -1;
}

void CVindrelDlg::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == kTimerCheck && m_pPlayer) {
        if (m_pPlayer->IsStopped()) {
            if (m_nCurAvi >= 0) {
                EndAviPhase();
                {
                    std::lock_guard<std::mutex> guard(m_csPicture);
                    // The stored picture is shown only if one was kept for some row.
                    m_bShowPicture = m_nPicRow >= 0;
                }
                m_pView->hide();
                m_pPicture->update();
            }
            if (!m_bJpegRunning.load() && !(m_bStopOnError && false)) {
                // With stop-on-error, any failed row on the list, from this run or an earlier one,
                // ends the run before the JPEG files.
                bool failedStop = false;
                if (m_bStopOnError)
                    for (int i = 0; i < m_files.GetCount(); ++i)
                        if (m_files.GetAt(i)->m_nChecked && !m_files.GetAt(i)->m_nResult)
                            failedStop = true;
                // When no JPEG row is left the run ends here; otherwise the timer keeps ticking
                // until the worker has finished.
                if (failedStop || !StartCheckJpeg()) {
                    KillTimer(kTimerCheck);
                    EnableControls();
                }
            }
        } else {
            const int playing = m_pPlayer->GetCurrentFileIndex();
            // The player has moved on, so each file it left behind gets its verdict before
            // progress follows the new one.
            if (m_nCurAvi >= 0 && playing >= 0 && playing != m_nCurAvi) {
                for (int k = m_nCurAvi; k < playing; ++k)
                    FinishAviFile(k);
                m_nCurAvi = playing;
            }
            if (m_nCurAvi >= 0 && static_cast<size_t>(m_nCurAvi) < m_aviRows.size()) {
                uint32_t checked = 0;
                {
                    std::lock_guard<std::mutex> guard(m_csPicture);
                    checked = m_framesChecked[static_cast<size_t>(m_nCurAvi)];
                }
                // The minimum of 1 avoids a division by zero. 50 of 200 pictures shows 25 %,
                // capped at 100.
                const uint32_t expected = std::max<uint32_t>(m_aviExpected[static_cast<size_t>(m_nCurAvi)], 1);
                ShowProgress(m_aviRows[static_cast<size_t>(m_nCurAvi)],
                             static_cast<int>(std::min<uint64_t>(100, uint64_t{checked} * 100 / expected)));
            }
        }
    } else if (nIDEvent == kTimerAviEnd) {
        // The last AVI is checked: end its phase as soon as the player stops,
        // as the progress tick would.
        if (!m_pPlayer || m_nCurAvi < 0) {
            KillTimer(kTimerAviEnd);
        } else if (m_pPlayer->IsStopped()) {
            KillTimer(kTimerAviEnd);
            // Takes the check tick's stopped-player path at once.
            OnTimer(kTimerCheck);
        }
    } else if (nIDEvent == kTimerRedraw) {
        // The repaint waits until the player is stopped (or gone), so the stored picture is not
        // painted under a running view.
        if (!m_pPlayer || m_pPlayer->IsStopped()) {
            KillTimer(kTimerRedraw);
            m_pPicture->update();
        }
    }
}

// --- JPEG files

bool CVindrelDlg::StartCheckJpeg()
{
    std::vector<std::pair<int, std::string>> rows;
    for (int i = 0; i < m_files.GetCount(); ++i) {
        const CCheckFileItem* item = m_files.GetAt(i);
        if (!item->m_nChecked && item->GetKind() == CheckFileKind::Jpeg)
            rows.emplace_back(i, item->m_strPath);
    }
    // Returns false when no JPEG row is left, which the callers read as the end of the run.
    if (rows.empty())
        return false;
    // The previous worker is joined before m_jpegThread is reassigned; assigning over a joinable
    // std::thread would terminate the program.
    StopCheckJpeg(true);
    m_nJpegCancel = 0;
    m_bJpegRunning = true;
    const int serial = m_nRunSerial.load();
    // The rows and the stop-on-error setting are copied into the worker, so later list edits or
    // checkbox changes do not reach it.
    m_jpegThread = std::thread([this, serial, rows = std::move(rows), stop = m_bStopOnError]() mutable {
        CheckJpegFiles(serial, std::move(rows), stop);
        // The worker clears the running flag itself when done; StopCheckJpeg joins it later.
        m_bJpegRunning = false;
    });
    return true;
}

bool CVindrelDlg::StopCheckJpeg(bool bForce)
{
    // Setting the cancel flag first makes the worker stop before its next file.
    m_nJpegCancel = 1;
    if (!m_jpegThread.joinable())
        return true;
    // Without force, waits up to 100 ms in 5 ms steps and returns false, leaving the worker
    // running, if it is still busy.
    if (!bForce) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (m_bJpegRunning.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (m_bJpegRunning.load())
            return false;
    }
    // The worker checks the flag between files and its send to this dialog
    // ends with it, so the join is bounded by one file's check.
    m_jpegThread.join();
    m_bJpegRunning = false;
    return true;
}

void CVindrelDlg::CheckJpegFiles(int serial, std::vector<std::pair<int, std::string>> rows, bool bStopOnError)
{
    for (const auto& [row, path] : rows) {
        if (m_nJpegCancel.load())
            break;
        // Only a regular file is opened: a FIFO or a device named .jpg
        // would block the worker or never end.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            {
                std::lock_guard<std::mutex> guard(m_csPicture);
                m_jpegResult.row = row;
                m_jpegResult.verdict = 0;
                // access tells a path that exists but is not a regular file apart from one that
                // cannot be reached.
                m_jpegResult.reason = ::access(path.c_str(), F_OK) == 0 ? "not a file" : "cannot open";
            }
            ::SendMessage(GetSafeHwnd(), WM_JPEG_RESULT, static_cast<WPARAM>(row), static_cast<LPARAM>(serial),
                          &m_nJpegCancel);
            if (bStopOnError)
                break;
            continue;
        }
        CJpegWatermarkCheck check;
        int size = 0, width = 0, height = 0, verdict = 0, result = 0;
        // The returned picture buffer is owned here and freed at the end of this pass, after
        // StorePicture has copied it.
        std::unique_ptr<uint8_t[]> picture(check.CheckJpegFileEx(path.c_str(), &size, &width, &height, &verdict, &result));
        std::string reason;
        const CWatermarkFilter* filter = check.GetFilter();
        std::vector<int> blocks = filter ? filter->GetFailedBlocks() : std::vector<int>();
        if (!verdict) {
            // The reason comes from the check's result code; for any other code it comes from the
            // filter, and "blocks differ" becomes the block count text.
            switch (result) {
            case CWatermarkFilter::kCannotOpen: reason = "cannot open"; break;
            case CWatermarkFilter::kCannotRead: reason = filter && !filter->GetFailureReason().empty() ? filter->GetFailureReason() : "cannot read"; break;
            case CWatermarkFilter::kCannotDecode: reason = "not a JPEG picture that can be decoded"; break;
            default:
                reason = filter ? filter->GetFailureReason() : "no memory";
                if (reason == "blocks differ")
                    reason = BlocksText(blocks);
                break;
            }
            if (reason.empty())
                reason = "cannot be checked";
        }
        // Each JPEG's picture, passed or failed, replaces the stored one.
        if (picture && size > 0)
            StorePicture(picture.get(), static_cast<uint32_t>(size), width, height, row, blocks);
        {
            // The result goes through the one shared m_jpegResult slot under the lock, and the
            // message carries the row so that the dialog can tell whether the slot still holds
            // that row.
            std::lock_guard<std::mutex> guard(m_csPicture);
            m_jpegResult.row = row;
            m_jpegResult.verdict = verdict;
            m_jpegResult.reason = reason;
        }
        ::SendMessage(GetSafeHwnd(), WM_JPEG_RESULT, static_cast<WPARAM>(row), static_cast<LPARAM>(serial), &m_nJpegCancel);
        // With stop-on-error the worker ends after the first failed file.
        if (!verdict && bStopOnError)
            break;
    }
}

LRESULT CVindrelDlg::OnJpegResult(WPARAM wParam, LPARAM lParam)
{
    if (static_cast<int>(lParam) != m_nRunSerial.load())
        return 0;
    JpegResult r;
    {
        std::lock_guard<std::mutex> guard(m_csPicture);
        r = m_jpegResult;
        // The stored picture is shown only if it belongs to the reported row.
        m_bShowPicture = m_nPicRow == r.row;
    }
    // If the slot already holds a later file's result, it no longer matches the message's row and
    // the report is dropped.
    if (r.row != static_cast<int>(wParam))
        return 0;
    m_pView->hide();
    SetFileResult(r.row, r.verdict != 0, r.reason);
    m_pPicture->update();
    return 0;
}

// --- picture

bool CVindrelDlg::HasStoredPicture() const
{
    std::lock_guard<std::mutex> guard(m_csPicture);
    return !m_picture.empty();
}

std::vector<int> CVindrelDlg::GetStoredFailedBlocks() const
{
    std::lock_guard<std::mutex> guard(m_csPicture);
    return m_picBlocks;
}

uint32_t CVindrelDlg::GetPicturesChecked(int file) const
{
    std::lock_guard<std::mutex> guard(m_csPicture);
    // A file index out of range gives 0.
    return file >= 0 && static_cast<size_t>(file) < m_framesChecked.size() ? m_framesChecked[static_cast<size_t>(file)]
                                                                           : 0;
}

int CVindrelDlg::GetStoredPictureRow() const
{
    std::lock_guard<std::mutex> guard(m_csPicture);
    return m_nPicRow;
}

void CVindrelDlg::DrawFrame(QPainter& painter, const QRect& rect)
{
    std::lock_guard<std::mutex> guard(m_csPicture);
    // Nothing is drawn unless a picture is due and all its rows fit in the buffer, that is, pitch
    // times height must not exceed the stored size.
    if (!m_bShowPicture || m_picture.empty() || m_nPicWidth <= 0 || m_nPicHeight <= 0 ||
        static_cast<size_t>(m_nPicPitch) * m_nPicHeight > m_picture.size())
        return;
    // 3 bytes per pixel are read as BGR and 4 as 32-bit RGB; any other depth draws nothing.
    const QImage::Format fmt = m_nPicBpp == 3 ? QImage::Format_BGR888 : m_nPicBpp == 4 ? QImage::Format_RGB32
                                                                                        : QImage::Format_Invalid;
    if (fmt == QImage::Format_Invalid)
        return;
    // Rows as the decoder gave them, the first row at the top.
    QImage img(m_picture.data(), m_nPicWidth, m_nPicHeight, m_nPicPitch, fmt);
    // The picture is scaled to fill the whole static.
    painter.drawImage(rect, img);
}

// --- menu

void CVindrelDlg::OnAbout()
{
    CCheckerAboutDlg dlg(this);
    dlg.DoModal();
}

void CVindrelDlg::OnLanguageCommand(UINT nID)
{
    if (!m_pLanguage)
        return;
    const int answer = MessageBox(GetSafeHwnd(),
                                  Str(IDS_RESTART, "You need to restart the application to make the changes effective. "
                                                   "Do you want to restart it now?"),
                                  "Vindrel", MB_YESNOCANCEL | MB_ICONQUESTION);
    // Cancel changes nothing; No keeps the new language for the next start; Yes keeps it and
    // closes the dialog if RestartApplication reports success.
    if (answer == IDCANCEL)
        return;
    m_pLanguage->OnLanguageCommand(nID, false);
    if (answer == IDYES && RestartApplication())
        PostMessage(WM_CLOSE);
}
