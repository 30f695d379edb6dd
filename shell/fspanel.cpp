/*
 * Borrows up to four view widgets, shows them in a frameless, stay-on-top window that covers one
 * screen, and later hands them back. AddView records each widget with its current parent and
 * geometry. Create reparents the widgets into the panel and shows it. Restore, or the destructor,
 * returns each widget to its recorded parent and rectangle. Keys go to the key target as posted
 * WM_KEYDOWN messages, and a double click restores.
 */
#include "shell/fspanel.h"

#include "uikit/channelview.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

CFSPanel::CFSPanel() : CWnd(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
{
    setWindowTitle(QStringLiteral("TavrinPlayer Full Screen"));
    setFocusPolicy(Qt::StrongFocus);
}

CFSPanel::~CFSPanel()
{
    DetachMessages();
    // Views still held when the panel is deleted without Restore are given back here, so they are
    // not deleted along with their Qt parent.
    for (Entry& e : m_arrEntries)
        GiveBack(e);
    m_arrEntries.clear();
}

bool CFSPanel::AddView(QWidget* pWnd, UINT nViewIndex)
{
    if (m_arrEntries.size() >= kMaxEntries || nViewIndex >= 4 || !pWnd)
        return false;
    Entry e;
    e.nViewIndex = nViewIndex;
    e.pWnd = pWnd;
    // Parent and geometry are captured before Create reparents the widget, so GiveBack can undo
    // the move.
    e.pParent = pWnd->parentWidget();
    e.rcOld = pWnd->geometry();
    m_arrEntries.push_back(e);
    return true;
}

bool CFSPanel::Create(QWidget* pReference)
{
    QScreen* screen = pReference ? pReference->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    // A window of the reference's own (still a top-level window): the main
    // window runs modally, and Qt takes the mouse from every window outside
    // the modal one's family, the views' double clicks with it.
    if (pReference)
        setParent(pReference->window(), windowFlags());
    setScreen(screen);
    setGeometry(screen->geometry());
    for (Entry& e : m_arrEntries) {
        if (!e.pWnd)
            continue;
        // No geometry is set here; the caller lays the frames out inside the panel.
        e.pWnd->setParent(this);
        e.pWnd->show();
    }
    show();
    raise();
    activateWindow();
    setFocus();
    m_bCreated = true;
    return true;
}

void CFSPanel::GiveBack(Entry& e)
{
    // The QPointer is null if the view was deleted meanwhile, so a vanished view is skipped.
    if (!e.pWnd)
        return;
    // If the former parent has gone, its QPointer is null and the view becomes a top-level window.
    e.pWnd->setParent(e.pParent);
    e.pWnd->setGeometry(e.rcOld);
    e.pWnd->show();
}

void CFSPanel::Restore()
{
    // The list is cleared below, so a second Restore returns here and the notifications go out
    // once per filled panel.
    if (m_arrEntries.empty())
        return;
    for (Entry& e : m_arrEntries)
        GiveBack(e);
    m_arrEntries.clear();
    hide();
    m_bCreated = false;
    if (m_hKeyTarget)
        ::PostMessage(m_hKeyTarget, kPanelGoneMessage, 0, 0);
    // The notify message is sent synchronously and then forgotten, so it fires only once.
    if (m_pNotifyWnd) {
        ::SendMessage(m_pNotifyWnd, m_nNotifyMsg, 0, 0);
        m_pNotifyWnd = nullptr;
        m_nNotifyMsg = 0;
    }
}

void CFSPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 255));
}

void CFSPanel::keyPressEvent(QKeyEvent* e)
{
    // With a key target set, the panel acts on no key itself, Escape included.
    if (m_hKeyTarget) {
        WPARAM w = 0;
        LPARAM l = 0;
        // Posted: the key target may take the panel away (Escape).
        if (CChannelView::TranslateInput(e, &w, &l) != 0)
            ::PostMessage(m_hKeyTarget, WM_KEYDOWN, w, l);
        return;
    }
    if (e->key() == Qt::Key_Escape)
        Restore();
}

void CFSPanel::mouseDoubleClickEvent(QMouseEvent*)
{
    Restore();
}

void CFSPanel::wheelEvent(QWheelEvent* e)
{
    e->ignore();
}
