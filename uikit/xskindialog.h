// Base of dialogs whose look comes from skin pictures: up to 16 pictures
// (index 5 x checked + state for the skinned controls, 15 the background),
// the client area sized to picture 0, the background painted from picture
// 15, controls made from SKINCTRLITEM records (skinned buttons and sliders,
// or plain widgets), one CSkinCtrlInfo per control (tool-tip string id, font,
// colours) and tool tips for all of them.
#pragma once

#include "platform/ui/dialog.h"
#include "uikit/uikittypes.h"

#include <QFont>
#include <QPixmap>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CXSkinODButton;
class CXSkinSlider;

// One control of a skin table.
struct SKINCTRLITEM {
    std::string szClass;      // "Button", "msctls_trackbar32" or any class for a plain window
    std::string szWindowName;
    DWORD dwStyle = 0;
    DWORD dwExStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    UINT nID = 0;
    bool bSkin = false;
    UINT nType = 0;           // skinned buttons: 0 push, 1 push with text, 3 toggle, 9 radio, 6 three-state
    UINT nToolTipId = 0;
};

class CSkinCtrlInfo
{
public:
    void Init(QWidget* hWnd, UINT nID, bool bSkin, UINT nType);
    void SetToolTipId(UINT nId) { m_nToolTipId = nId; }
    UINT GetToolTipId() const { return m_nToolTipId; }
    QWidget* GetWindow() const { return m_hWnd; }
    UINT GetId() const { return m_nID; }
    bool IsSkinControl() const { return m_bSkin; }
    UINT GetButtonType() const { return m_bSkin ? m_nButtonType : 0; }
    bool SetFont(const QFont& font);
    const std::optional<QFont>& GetFont() const { return m_font; }
    bool SetStateValue(int nIndex, COLORREF cr);
    bool GetStateValue(int nIndex, COLORREF* pcr) const;

private:
    QWidget* m_hWnd = nullptr;
    UINT m_nID = 0;
    UINT m_nToolTipId = 0;
    bool m_bSkin = false;
    UINT m_nButtonType = 0;
    std::optional<QFont> m_font;
    std::array<COLORREF, 5> m_colors{};
};

class CXSkinDialog : public CDialog
{
    Q_OBJECT
public:
    static constexpr int kSkinSlots = 16;
    static constexpr int kBackgroundSlot = 15;

    explicit CXSkinDialog(UINT nIDTemplate = 0, QWidget* pParent = nullptr);
    ~CXSkinDialog() override;

    // Loads the pictures of the ids (0: none): a JPEG resource first, else
    // the other form. Without a background, picture 0 serves. Returns true
    // when picture 0 exists.
    bool SetSkinBitmaps(const UINT* pIds, int nCount);
    // The same with pictures at hand (tests, skins from files).
    bool SetSkinPictures(const QPixmap* pPictures, int nCount);
    const QPixmap& GetSkinPicture(int nSlot) const;

    bool CreateSkinControl(const SKINCTRLITEM* pItem);
    bool SetSkinControlFont(UINT nID);
    CSkinCtrlInfo* FindSKinCtrlInfo(QWidget* hWnd, UINT nID);
    // The skinned control of that id, else the plain child. pKind (when
    // given): 0 button, 1 slider, 2 other.
    QWidget* GetDlgItem(UINT nID, int* pKind = nullptr) const;
    CXSkinODButton* GetSkinButton(UINT nID) const;
    CXSkinSlider* GetSkinSlider(UINT nID) const;
    bool MoveSkinControl(UINT nID, int x, int y, int cx, int cy);
    bool SetSkinControlColor(UINT nID, int nIndex, COLORREF cr);
    void SetSkinOrigin(int x, int y) { m_ptOrigin = QPoint(x, y); }
    const QPixmap& GetSkinBackground() const { return m_pics[kBackgroundSlot].isNull() ? m_pics[0] : m_pics[kBackgroundSlot]; }
    // Shapes the window by a colour of its background picture: every pixel
    // of that colour is left out of the window (neither drawn nor hit), and
    // what the window paints never holds that colour, at any scale: the
    // shape's edge rounded to the screen's pixels, or the picture scaled to
    // them, shows the edge's own colour there. The shape follows a new
    // background. An invalid colour takes the shape away.
    void SetSkinColorKey(const QColor& key);
    const QColor& GetSkinColorKey() const { return m_crKey; }
    bool GetSkinSize(int* pcx, int* pcy) const;

    // Tool-tip text of a control; false: no tip.
    virtual bool OnSkinToolTipNeedTextNotify(QWidget* hCtrl, std::string& text);
    virtual bool OnSkinODButtonNotify(UINT nID, UINT nState, HWND hButton);

    const std::vector<std::unique_ptr<CSkinCtrlInfo>>& GetInfos() const { return m_infos; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    // Unchecks the skinned radio buttons of pButton's group.
    void UncheckRadioGroup(CXSkinODButton* pButton);

private:
    void ApplySkinSize();
    void LendPictures();
    void ApplyColorKey();

    std::array<QPixmap, kSkinSlots> m_pics;
    bool m_bBackgroundLoaded = false;
    int m_cxSkin = 0;
    int m_cySkin = 0;
    std::vector<CXSkinODButton*> m_buttons; // Qt children
    std::vector<CXSkinSlider*> m_sliders;   // Qt children
    std::vector<std::unique_ptr<CSkinCtrlInfo>> m_infos;
    QPoint m_ptOrigin{0, 0};
    QColor m_crCorner{Qt::black};
    QColor m_crKey;          // invalid: the window is not shaped
    QPixmap m_bkPainted;     // the background as painted (no key colour)
};
