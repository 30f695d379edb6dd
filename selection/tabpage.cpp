/*
 * Builds what every search tab page shares: the recording-type list, the preview and divide check
 * boxes, and a preview frame and player over a hidden placeholder. The page keeps the active
 * camera and recording type, and changing either stops the preview through ShowPreview.
 * StartPreview runs the playback-file query inside a query scope, during which WindowProc holds
 * back timers and posted messages, then plays the first file. The destructor stops the player and
 * hands it to CKDPlayer::Park rather than deleting it.
 */
#include "selection/tabpage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>


#include "engine/player/kdplayer.h"
#include "platform/ui/dlgunits.h"
#include "platform/ui/msgbox.h"
#include "selection/queryrunner.h"
#include "selection/savedservers.h"
#include "selection/selstrings.h"
#include "selection/timebarmsgs.h"
#include "servers/videoserver.h"
#include "uikit/channelview.h"

CSelectionTabPage::CSelectionTabPage(UINT nIDTemplate, QWidget* pParent, std::vector<CVideoServer*>* pServerArray,
                                     std::vector<CSelectedCamera*>* pSelectedCameras)
    : CDialog(nIDTemplate, pParent), m_pServerArray(pServerArray), m_pSelectedCameras(pSelectedCameras)
{
    // A child page: no caption, no border, in the pages' own font.
    setWindowFlags(Qt::Widget);
    SetDialogFont(this, kFontFace, kFontPoints);
}

CSelectionTabPage::~CSelectionTabPage()
{
    DetachMessages();
    if (m_pPlayer) {
        m_pPlayer->Stop(kStopTimeoutMs);
        m_pPlayer->StopRender();
        m_pPlayer->RemoveAllFiles();
        // The view's render came from the player in CreatePreview, so it is detached before
        // StopAndDestroy.
        if (m_pPreviewFrame != nullptr && m_pPreviewFrame->GetChannelView() != nullptr)
            m_pPreviewFrame->GetChannelView()->DetachVideoRender();
        m_pPlayer->StopAndDestroy();
        // Deleted once a read of a recorder that stopped answering has
        // ended: the dialog closes at once.
        CKDPlayer::Park(m_pPlayer.release());
    }
}

int CSelectionTabPage::RecordingTypeToItem(int nType)
{
    // Any type other than regular or alarm, TN_RECORDING_ALL included, maps to item 0.
    return nType == TN_RECORDING_REGULAR ? 2 : nType == TN_RECORDING_ALARM ? 1 : 0;
}

int CSelectionTabPage::ItemToRecordingType(int nItem)
{
    return nItem == 1 ? TN_RECORDING_ALARM : nItem == 2 ? TN_RECORDING_REGULAR : TN_RECORDING_ALL;
}

void CSelectionTabPage::CreateCommonControls(int nDivideX, int nDivideY)
{
    const CDialogUnits du(this);
    auto* typeLabel = new QLabel(QStringLiteral("Recording Type:"), this);
    typeLabel->setGeometry(du.Rect(11, 5, 68, 11));
    m_cbRecordingType = new QComboBox(this);
    SetDlgCtrlID(m_cbRecordingType, IDC_RECORDING_TYPE);
    m_cbRecordingType->addItems({QStringLiteral("Search all recording data"),
                                 QStringLiteral("Search alarm recording data only"),
                                 QStringLiteral("Search regular recording data only")});
    m_cbRecordingType->setGeometry(du.Rect(82, 4, 208, 14));
    // activated is emitted only for a choice by the user, so setting the index from code neither
    // changes the recording type nor stops the preview.
    connect(m_cbRecordingType, &QComboBox::activated, this,
            [this](int item) { SetRecordingType(ItemToRecordingType(item)); });

    // The hidden label only lends its geometry to CreatePreview, which finds it by ID.
    // CreateCommonControls must therefore run first, or the page gets no preview.
    auto* place = new QLabel(this);
    SetDlgCtrlID(place, IDC_PREVIEW_PLACE);
    place->setGeometry(du.Rect(314, 18, 120, 90));
    place->hide();
    m_btnPreview = new QCheckBox(QStringLiteral("Preview"), this);
    SetDlgCtrlID(m_btnPreview, IDC_PREVIEW);
    m_btnPreview->setGeometry(du.Rect(314, 115, 118, 10));
    // clicked is emitted only for the user's click, so SetPreviewCheck never calls ShowPreview.
    connect(m_btnPreview, &QCheckBox::clicked, this, [this](bool on) { ShowPreview(on); });

    m_btnDivide = new QCheckBox(
        QStringLiteral("Divide the selected time period equally into all the playback windows to play"), this);
    SetDlgCtrlID(m_btnDivide, IDC_DIVIDE);
    m_btnDivide->setGeometry(du.Rect(nDivideX, nDivideY, 265, 10));
}

void CSelectionTabPage::CreatePreview()
{
    QWidget* place = GetDlgItem(IDC_PREVIEW_PLACE);
    if (place == nullptr)
        return;
    auto* frame = new CChannelViewFrame();
    // On failure the frame is deleted and m_pPreviewFrame stays null, so the page has neither
    // frame nor player.
    if (!frame->Create(this, place->geometry(), IDC_PREVIEW_FRAME) || frame->GetChannelView() == nullptr) {
        delete frame;
        return;
    }
    frame->setObjectName(QStringLiteral("Video Window"));
    frame->show();
    m_pPreviewFrame = frame;
    CChannelView* view = frame->GetChannelView();
    // Player notifications come to this page as WM_SEL_PLAYER_NOTIFY, and previews play without
    // sound.
    m_pPlayer = std::make_unique<CKDPlayer>(GetSafeHwnd(), WM_SEL_PLAYER_NOTIFY, false);
    m_pPlayer->SetSoundWanted(false);
    if (!m_pPlayer->Create(frame, view, IDC_PREVIEW_PLAYER, false)) {
        // The frame stays shown without a player, so CanPreviewActiveCamera is false and
        // StopPreview does nothing.
        m_pPlayer.reset();
        return;
    }
    view->SetVideoRender(m_pPlayer->GetVideoRender());
    view->SetBackgroundColor(RGB(0, 0, 0));
    frame->SetNotifyWindow(GetSafeHwnd());
    frame->SetViewIndex(0);
}

void CSelectionTabPage::SetActiveCamera(CVideoServer* pServer, unsigned uChannelIndex)
{
    if (pServer == m_pActVSBase && uChannelIndex == m_uChannelIndex)
        return;
    m_pActVSBase = pServer;
    m_uChannelIndex = uChannelIndex;
    ShowPreview(false);
}

void CSelectionTabPage::ForgetServers()
{
    // The pointer is cleared without being read, since the server may already be deleted.
    m_pActVSBase = nullptr;
    m_uChannelIndex = kNoChannel;
    SetPreviewCheck(false);
    StopPreview();
}

bool CSelectionTabPage::StopPreview()
{
    if (!m_pPlayer)
        return true;
    // Stop is called once, with the timeout. A player still running after that makes the call fail
    // with its files kept, and StartPreview then gives up.
    if (!m_pPlayer->IsStopped())
        m_pPlayer->Stop(kStopTimeoutMs);
    if (!m_pPlayer->IsStopped())
        return false;
    m_pPlayer->StopRender();
    m_pPlayer->RemoveAllFiles();
    return true;
}

bool CSelectionTabPage::IsPreviewOn() const
{
    return m_btnPreview != nullptr && m_btnPreview->isChecked();
}

void CSelectionTabPage::SetPreviewCheck(bool bOn)
{
    if (m_btnPreview != nullptr)
        m_btnPreview->setChecked(bOn);
}

void CSelectionTabPage::SetRecordingType(int nType)
{
    m_nRecordingType = nType;
    ApplyRecordingType();
    ShowPreview(false);
}

bool CSelectionTabPage::CanPreviewActiveCamera() const
{
    // kNoChannel is never below a non-negative channel count, so no camera is previewed; a hidden
    // page never previews.
    return m_pPlayer && m_pActVSBase != nullptr && m_uChannelIndex < unsigned(m_pActVSBase->GetChannelCount()) &&
           isVisible();
}

bool CSelectionTabPage::StartPreview(const SYSTEMTIME& from, const SYSTEMTIME& to, QueryEnd* pHow)
{
    if (pHow != nullptr)
        *pHow = QueryEnd::Done;
    if (!StopPreview())
        return false;
    bool ok = false;
    {
        // The scope covers only the query, and Play runs after it has ended. Forgetting the server
        // in the search scope lets a preview ask again a recorder that the page's search gave up.
        CSelQueryScope scope;
        CSearchScope::Forget(m_pActVSBase);
        ok = QueryPlaybackFiles(m_pActVSBase, m_pPlayer.get(), m_uChannelIndex, &from, &to, m_nRecordingType, this,
                                pHow);
    }
    // If the query finds no files the call returns false and leaves the check box as it is.
    if (!ok || m_pPlayer->GetFileCount() < 1)
        return false;
    // A camera may have been changed meanwhile: the page was then told to
    // stop, which cleared the box; nothing plays then.
    if (!m_pPlayer->Play(0, false))
        return false;
    SetPreviewCheck(true);
    return true;
}

bool CSelectionTabPage::TellPreviewNoAnswer(QueryEnd how)
{
    // A cancelled wait counts as handled without a message; Done falls through to false, for the
    // page's own message.
    if (how == QueryEnd::Cancelled)
        return true;
    if (how != QueryEnd::NoAnswer)
        return false;
    WarnWithNames(IDS_PREVIEW_NO_ANSWER,
                  "The recordings could not be read from %s: the recorder does not answer. Stop preview.",
                  ServerLabel(m_pActVSBase));
    return true;
}

void CSelectionTabPage::WarnWithNames(UINT nTextId, const char* fallback, const std::string& names)
{
    const std::string text = SelLoadString(nTextId, fallback, names);
    // The caption is string 4672, or "Warning" when that text is empty.
    const std::string caption = SelLoadString(4672);
    MessageBox(GetSafeHwnd(), text, caption.empty() ? std::string("Warning") : caption, MB_OK | MB_ICONWARNING);
}

void CSelectionTabPage::UpdateDivideCheck()
{
    if (m_btnDivide == nullptr)
        return;
    const size_t n = m_pSelectedCameras != nullptr ? m_pSelectedCameras->size() : 0;
    // With two or more selected cameras the box is cleared and disabled; with one or none it is
    // enabled and keeps its state.
    if (n > 1)
        m_btnDivide->setChecked(false);
    m_btnDivide->setEnabled(n <= 1);
}

LRESULT CSelectionTabPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Posted messages and timers wait for a running query of the page.
    if ((message == WM_TIMER || message >= WM_USER) && CSelQueryScope::Defer(this, message, wParam, lParam))
        return 0;
    return CDialog::WindowProc(message, wParam, lParam);
}

void CSelectionTabPage::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape)
        e->accept();
    else
        CDialog::keyPressEvent(e);
}

void CSelectionTabPage::hideEvent(QHideEvent* e)
{
    CDialog::hideEvent(e);
    // A spontaneous hide comes from the window system, for example when the window is minimized,
    // and the preview keeps running. A hide by the program, such as a tab change, unchecks the box
    // and stops the preview.
    if (e->spontaneous())
        return;
    SetPreviewCheck(false);
    ShowPreview(false);
}
