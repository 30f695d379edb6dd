// The full-screen panel: a frameless, stay-on-top window over the whole
// screen that holds the main window, owned by that window (so that its
// modal loop lets the panel's input through), into which the view frames
// are moved while full screen is on. Restore gives every frame back to its former
// parent at its former place. Keys reach the key target (the main window);
// without one, Escape restores.
#pragma once

#include "platform/ui/wnd.h"

#include <QPointer>
#include <QRect>
#include <vector>

class CFSPanel : public CWnd
{
    Q_OBJECT
public:
    static constexpr int kMaxEntries = 4;
    // Posted to the key target when the panel's window goes.
    static constexpr UINT kPanelGoneMessage = WM_USER + 1035;

    CFSPanel();
    ~CFSPanel() override;

    // FALSE for a fifth entry, an index above 3 or no window.
    bool AddView(QWidget* pWnd, UINT nViewIndex);
    // Covers the screen nearest to pReference and moves the entries in.
    bool Create(QWidget* pReference);
    void Restore();
    bool IsWindowValid() const { return m_bCreated; }
    void SetKeyTarget(HWND hTarget) { m_hKeyTarget = hTarget; }
    void SetNotify(HWND hWnd, UINT nMsg)
    {
        m_pNotifyWnd = hWnd;
        m_nNotifyMsg = nMsg;
    }
    int GetEntryCount() const { return static_cast<int>(m_arrEntries.size()); }

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;

private:
    struct Entry {
        UINT nViewIndex = 0;
        QPointer<QWidget> pWnd;
        QPointer<QWidget> pParent;
        QRect rcOld;
    };
    void GiveBack(Entry& e);

    HWND m_pNotifyWnd = nullptr;
    UINT m_nNotifyMsg = 0;
    HWND m_hKeyTarget = nullptr;
    std::vector<Entry> m_arrEntries;
    bool m_bCreated = false;
};
