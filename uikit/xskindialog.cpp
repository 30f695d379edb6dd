/*
 * Builds dialogs whose look comes from skin pictures. CXSkinDialog keeps up to 16 pictures, paints
 * the background (slot 15, else picture 0) at an origin offset, can shape the window by a colour
 * key, and creates child controls from SKINCTRLITEM records, giving each one a CSkinCtrlInfo with
 * its id, tool-tip string id, font and colours. Skinned buttons and sliders get the pictures
 * through SetBitmaps when they are created and again whenever SetSkinPictures replaces them, so
 * each draws its own part of the skin. The dialog filters tool-tip events of the controls it
 * creates, and OnCommand unchecks the rest of a clicked skinned radio button's group. The fixed
 * size comes from picture 0 only in OnInitDialog, so pictures must be set before it runs.
 */
#include "uikit/xskindialog.h"

#include "platform/ui/stringtable.h"
#include "uikit/skinres.h"
#include "uikit/skinutil.h"
#include "uikit/xskinodbutton.h"
#include "uikit/xskinslider.h"

#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>

// --- CSkinCtrlInfo

void CSkinCtrlInfo::Init(QWidget* hWnd, UINT nID, bool bSkin, UINT nType)
{
    m_hWnd = hWnd;
    m_nID = nID;
    m_bSkin = bSkin;
    // The button type is kept only for skinned controls; a plain control records 0.
    m_nButtonType = bSkin ? nType : 0;
}

bool CSkinCtrlInfo::SetFont(const QFont& font)
{
    m_font = font;
    if (m_hWnd)
        m_hWnd->setFont(font);
    return true;
}

bool CSkinCtrlInfo::SetStateValue(int nIndex, COLORREF cr)
{
    // Five colour slots, 0 to 4; an index outside them fails and changes nothing. Only slot 0
    // (active and inactive text) and slot 4 (disabled text) reach the widget's palette; slots 1 to
    // 3 are only stored and read back through GetStateValue.
    if (nIndex < 0 || nIndex > 4)
        return false;
    m_colors[nIndex] = cr;
    if (m_hWnd) {
        QPalette pal = m_hWnd->palette();
        if (nIndex == 0)
            pal.setColor(QPalette::Active, QPalette::WindowText, ToQColor(cr)), pal.setColor(QPalette::Inactive, QPalette::WindowText, ToQColor(cr));
        else if (nIndex == 4)
            pal.setColor(QPalette::Disabled, QPalette::WindowText, ToQColor(cr));
        m_hWnd->setPalette(pal);
    }
    return true;
}

bool CSkinCtrlInfo::GetStateValue(int nIndex, COLORREF* pcr) const
{
    if (nIndex < 0 || nIndex > 4 || !pcr)
        return false;
    *pcr = m_colors[nIndex];
    return true;
}

// --- CXSkinDialog

CXSkinDialog::CXSkinDialog(UINT nIDTemplate, QWidget* pParent) : CDialog(nIDTemplate, pParent)
{
    // The first call registers the message id. The handler then passes each button notification to
    // OnSkinODButtonNotify, splitting wParam into control id (low word) and state (high word),
    // with lParam as the button.
    CXSkinODButton::NotifyMessage();
    SetMessageHandler(CXSkinODButton::NotifyMessage(), [this](WPARAM w, LPARAM l) {
        OnSkinODButtonNotify(LOWORD(w), HIWORD(w), reinterpret_cast<HWND>(l));
        return LRESULT(0);
    });
}

CXSkinDialog::~CXSkinDialog()
{
    // Buttons and sliders are Qt children and are deleted later, by the QWidget base destructor;
    // removing the filter first keeps their remaining events from reaching this object's
    // eventFilter.
    DetachMessages();
    for (auto* b : m_buttons)
        b->removeEventFilter(this);
    for (auto* s : m_sliders)
        s->removeEventFilter(this);
}

const QPixmap& CXSkinDialog::GetSkinPicture(int nSlot) const
{
    static const QPixmap none;
    // An out-of-range slot yields a shared empty pixmap, so callers test isNull rather than a
    // failure.
    return (nSlot >= 0 && nSlot < kSkinSlots) ? m_pics[nSlot] : none;
}

bool CXSkinDialog::SetSkinBitmaps(const UINT* pIds, int nCount)
{
    if (!pIds || nCount < 1)
        return false;
    // Starts from the current pictures, so slots past nCount keep theirs; an id of 0 empties its
    // slot, and only the id's low 16 bits are used. Example: ids {101, 0, 103} with nCount 3 load
    // slots 0 and 2, empty slot 1 and leave slots 3 to 15 as they were; SetSkinPictures then
    // copies those three back.
    std::array<QPixmap, kSkinSlots> pics = m_pics;
    for (int i = 0; i < nCount && i < kSkinSlots; ++i)
        pics[i] = pIds[i] ? LoadSkinPicture(LOWORD(pIds[i])) : QPixmap();
    return SetSkinPictures(pics.data(), std::min(nCount, kSkinSlots));
}

bool CXSkinDialog::SetSkinPictures(const QPixmap* pPictures, int nCount)
{
    if (!pPictures || nCount < 1)
        return false;
    // Only the first nCount slots are replaced; the rest keep their pictures.
    for (int i = 0; i < nCount && i < kSkinSlots; ++i)
        m_pics[i] = pPictures[i];
    m_bBackgroundLoaded = !m_pics[kBackgroundSlot].isNull();
    // The skin's size is that of picture 0, whatever form it came in.
    if (!m_pics[0].isNull()) {
        // The size in logical pixels: a picture of 400 x 300 pixels with a device pixel ratio of 2
        // gives a 200 x 150 skin.
        const QSizeF s = m_pics[0].deviceIndependentSize();
        m_cxSkin = static_cast<int>(s.width());
        m_cySkin = static_cast<int>(s.height());
    } else {
        m_cxSkin = m_cySkin = 0;
    }
    // The painted background and mask are rebuilt from the new pictures before the controls get
    // them and the dialog repaints. The window is not resized here: ApplySkinSize runs only in
    // OnInitDialog.
    ApplyColorKey();
    LendPictures();
    update();
    return !m_pics[0].isNull();
}

void CXSkinDialog::SetSkinColorKey(const QColor& key)
{
    // The mask is cleared only when a valid key becomes invalid; with a valid key, ApplyColorKey
    // sets the new mask.
    const bool wasShaped = m_crKey.isValid();
    m_crKey = key;
    if (wasShaped && !key.isValid())
        clearMask();
    ApplyColorKey();
    update();
}

void CXSkinDialog::ApplyColorKey()
{
    const QPixmap& bk = GetSkinBackground();
    // Without a key, or without a background, the background is painted as it is; with both, the
    // key colour's pixels leave the window's mask and the FillColorKey copy is painted instead.
    m_bkPainted = bk;
    if (m_crKey.isValid() && !bk.isNull()) {
        const QImage img = bk.toImage();
        // The shape in logical pixels from the picture at its own
        // resolution: the screen's rounding of it may take in a part of a
        // pixel beyond the edge, never cut into the window.
        setMask(ShapeFromColorKey(img, m_crKey.rgb()));
        m_bkPainted = QPixmap::fromImage(FillColorKey(img, m_crKey.rgb()));
    }
    // The painted background's top-left pixel, black when there is none; paintEvent fills the area
    // outside the skin with it.
    m_crCorner = m_bkPainted.isNull() ? QColor(Qt::black) : m_bkPainted.copy(0, 0, 1, 1).toImage().pixelColor(0, 0);
}

void CXSkinDialog::LendPictures()
{
    // Each button and slider gets slots 0 to 14 only; the background slot 15 is never passed to
    // them.
    for (auto* b : m_buttons)
        b->SetBitmaps(m_pics.data(), 15, true);
    for (auto* s : m_sliders) {
        // Lending must not move the focus once the dialog runs.
        QWidget* focus = focusWidget();
        s->SetBitmaps(m_pics.data(), 15, true);
        if (focus && focus != s && isVisible())
            focus->setFocus();
    }
}

bool CXSkinDialog::GetSkinSize(int* pcx, int* pcy) const
{
    // Fails only when both pointers are null; either one alone may be null.
    if (!pcx && !pcy)
        return false;
    if (pcx)
        *pcx = m_cxSkin;
    if (pcy)
        *pcy = m_cySkin;
    return true;
}

void CXSkinDialog::ApplySkinSize()
{
    // The size is fixed only when both dimensions are positive, so a dialog without picture 0
    // keeps its own size.
    if (m_cxSkin > 0 && m_cySkin > 0)
        setFixedSize(m_cxSkin, m_cySkin);
}

bool CXSkinDialog::OnInitDialog()
{
    ApplySkinSize();
    return true;
}

bool CXSkinDialog::CreateSkinControl(const SKINCTRLITEM* pItem)
{
    if (!pItem || pItem->szClass.empty())
        return false;
    // The widget rectangle is shifted by m_ptOrigin, the same offset paintEvent draws the
    // background at, while the unshifted x and y go to SetSkinPos so the control draws the
    // matching part of the picture.
    const QRect rc(pItem->x + m_ptOrigin.x(), pItem->y + m_ptOrigin.y(), pItem->cx, pItem->cy);
    const QString cls = QString::fromStdString(pItem->szClass);
    QWidget* w = nullptr;
    if (pItem->bSkin) {
        if (cls.compare("Button", Qt::CaseInsensitive) == 0) {
            auto* b = new CXSkinODButton(this);
            // Clears style bits 0x2F and puts nType into the low bits Create reads the type from.
            // Example: dwStyle 0x5001000B with nType 9 gives 0x50010009, and Create reads 9 as a
            // radio button.
            const DWORD style = (pItem->dwStyle & ~DWORD(0x2F)) | pItem->nType;
            if (!b->Create(pItem->szWindowName, style, rc, this, pItem->nID)) {
                // On a failed Create the new widget is deleted and nothing is recorded.
                delete b;
                return false;
            }
            b->SetBitmaps(m_pics.data(), 15, true);
            const QPoint skinPos(pItem->x, pItem->y);
            b->SetSkinPos(&skinPos);
            // A pointing-hand cursor while hovering, no separate pressed cursor.
            b->SetCursors(QCursor(Qt::PointingHandCursor), std::nullopt);
            b->installEventFilter(this);
            m_buttons.push_back(b);
            w = b;
        } else if (cls.compare("msctls_trackbar32", Qt::CaseInsensitive) == 0) {
            auto* s = new CXSkinSlider(this);
            if (!s->Create(pItem->szWindowName, pItem->dwStyle, rc, this, pItem->nID)) {
                delete s;
                return false;
            }
            s->SetBitmaps(m_pics.data(), 15, true);
            const QPoint skinPos(pItem->x, pItem->y);
            s->SetSkinPos(&skinPos);
            s->installEventFilter(this);
            m_sliders.push_back(s);
            w = s;
        } else {
            // A skinned item of any other class fails without creating a widget.
            return false;
        }
    } else {
        const QString text = QString::fromStdString(pItem->szWindowName);
        if (cls.compare("Static", Qt::CaseInsensitive) == 0)
            w = new QLabel(text, this);
        else if (cls.compare("Button", Qt::CaseInsensitive) == 0)
            w = new QPushButton(text, this);
        else if (cls.compare("Edit", Qt::CaseInsensitive) == 0)
            w = new QLineEdit(text, this);
        else
            w = new QWidget(this);
        w->setGeometry(rc);
        SetDlgCtrlID(w, static_cast<int>(pItem->nID));
        SetWindowStyle(w, pItem->dwStyle);
        w->setEnabled(!(pItem->dwStyle & WS_DISABLED));
        w->setVisible((pItem->dwStyle & WS_VISIBLE) != 0);
        w->installEventFilter(this);
    }
    auto info = std::make_unique<CSkinCtrlInfo>();
    // Every created control, skinned or plain, gets an info record; the button type is passed only
    // for class "Button", and Init keeps it only when skinned.
    info->Init(w, pItem->nID, pItem->bSkin, cls.compare("Button", Qt::CaseInsensitive) == 0 ? pItem->nType : 0);
    info->SetToolTipId(pItem->nToolTipId);
    m_infos.push_back(std::move(info));
    return true;
}

bool CXSkinDialog::SetSkinControlFont(UINT nID)
{
    QWidget* w = GetDlgItem(nID);
    CSkinCtrlInfo* info = FindSKinCtrlInfo(nullptr, nID);
    if (!w || !info)
        return false;
    // A bold font whose point size is half the control's pixel height.
    QFont f = w->font();
    f.setBold(true);
    f.setPointSize(std::max(w->height() / 2, 1));
    info->SetFont(f);
    return true;
}

CSkinCtrlInfo* CXSkinDialog::FindSKinCtrlInfo(QWidget* hWnd, UINT nID)
{
    for (auto& i : m_infos) {
        // A given hWnd matches by window, a nonzero nID by id, and either match counts; the first
        // record that matches wins, and nID 0 never matches by id.
        if ((hWnd && i->GetWindow() == hWnd) || (nID != 0 && i->GetId() == nID))
            return i.get();
    }
    return nullptr;
}

CXSkinODButton* CXSkinDialog::GetSkinButton(UINT nID) const
{
    for (auto* b : m_buttons)
        if (b->GetCtrlId() == nID)
            return b;
    return nullptr;
}

CXSkinSlider* CXSkinDialog::GetSkinSlider(UINT nID) const
{
    for (auto* s : m_sliders)
        if (GetDlgCtrlID(s) == static_cast<int>(nID))
            return s;
    return nullptr;
}

QWidget* CXSkinDialog::GetDlgItem(UINT nID, int* pKind) const
{
    // Looks among skinned buttons, then sliders, then the dialog's children, so a skinned control
    // hides a plain child with the same id.
    if (auto* b = GetSkinButton(nID)) {
        if (pKind)
            *pKind = 0;
        return b;
    }
    if (auto* s = GetSkinSlider(nID)) {
        if (pKind)
            *pKind = 1;
        return s;
    }
    if (pKind)
        *pKind = 2;
    return CDialog::GetDlgItem(static_cast<int>(nID));
}

bool CXSkinDialog::MoveSkinControl(UINT nID, int x, int y, int cx, int cy)
{
    int kind = 2;
    QWidget* w = GetDlgItem(nID, &kind);
    if (!w)
        return false;
    // The widget moves by the origin offset; for a skinned control the unshifted position becomes
    // its skin position, so the drawn part of the picture follows the move.
    w->setGeometry(x + m_ptOrigin.x(), y + m_ptOrigin.y(), cx, cy);
    const QPoint p(x, y);
    if (kind == 0)
        static_cast<CXSkinODButton*>(w)->SetSkinPos(&p);
    else if (kind == 1)
        static_cast<CXSkinSlider*>(w)->SetSkinPos(&p);
    return true;
}

bool CXSkinDialog::SetSkinControlColor(UINT nID, int nIndex, COLORREF cr)
{
    CSkinCtrlInfo* info = FindSKinCtrlInfo(nullptr, nID);
    // False when nID has no info record or nIndex lies outside 0 to 4.
    return info && info->SetStateValue(nIndex, cr);
}

bool CXSkinDialog::OnSkinToolTipNeedTextNotify(QWidget* hCtrl, std::string& text)
{
    if (!hCtrl)
        return false;
    // A slider gets a tip only while IsWaiting is true. Otherwise the text comes from the tool-tip
    // string id (low 16 bits), then the accessible name (the caption for skinned buttons), then a
    // button's or label's text; an empty result means no tip.
    if (auto* s = qobject_cast<CXSkinSlider*>(hCtrl); s && !s->IsWaiting())
        return false;
    CSkinCtrlInfo* info = FindSKinCtrlInfo(hCtrl, 0);
    if (info && info->GetToolTipId() != 0) {
        text = LoadString(LOWORD(info->GetToolTipId()));
        if (!text.empty())
            return true;
    }
    text = hCtrl->accessibleName().toStdString();
    if (text.empty()) {
        if (auto* b = qobject_cast<QAbstractButton*>(hCtrl))
            text = b->text().toStdString();
        else if (auto* l = qobject_cast<QLabel*>(hCtrl))
            text = l->text().toStdString();
    }
    return !text.empty();
}

bool CXSkinDialog::OnSkinODButtonNotify(UINT, UINT, HWND)
{
    return true;
}

bool CXSkinDialog::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    // Every tool-tip event is consumed here, so the default tip never shows; a tip appears only
    // for a control with an info record and a nonzero control id. All other events go to CDialog.
    if (pEvent->type() == QEvent::ToolTip) {
        auto* w = qobject_cast<QWidget*>(pWatched);
        auto* he = static_cast<QHelpEvent*>(pEvent);
        // Over a slider a tip shows only while the cursor is over its thumb.
        if (auto* s = qobject_cast<CXSkinSlider*>(w); s && !s->GetThumbRect().contains(he->pos())) {
            QToolTip::hideText();
            return true;
        }
        std::string text;
        CXSkinSlider::RestoreTipColor();
        if (w && FindSKinCtrlInfo(w, 0) && GetDlgCtrlID(w) != 0 && OnSkinToolTipNeedTextNotify(w, text))
            QToolTip::showText(he->globalPos(), QString::fromStdString(text), w);
        else
            QToolTip::hideText();
        return true;
    }
    return CDialog::eventFilter(pWatched, pEvent);
}

bool CXSkinDialog::OnCommand(WPARAM wParam, LPARAM lParam)
{
    auto* target = reinterpret_cast<HWND>(lParam);
    for (auto* b : m_buttons) {
        // Type 9 is a radio button; lParam carries the button itself, as sent by its clicked
        // handler, by which time OnRelease has already checked it. The method always returns
        // false.
        if (static_cast<HWND>(b) == target && b->GetButtonType() == 9) {
            UncheckRadioGroup(b);
            break;
        }
    }
    (void)wParam;
    return false;
}

void CXSkinDialog::UncheckRadioGroup(CXSkinODButton* pButton)
{
    QWidget* parent = pButton->parentWidget();
    if (!parent)
        return;
    // Siblings in child order, leaving out top-level windows; WS_GROUP marks where a group starts.
    // Example: A(group) B C D(group), click C: forward stops at D, backward unchecks B, then A and
    // stops. Click A: B and C are unchecked, the backward pass is skipped. The clicked button
    // itself is never unchecked, and only skinned type-9 buttons are touched.
    std::vector<QWidget*> siblings;
    for (QObject* o : parent->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow())
            siblings.push_back(w);
    const auto self = std::find(siblings.begin(), siblings.end(), pButton);
    if (self == siblings.end())
        return;
    auto uncheck = [](QWidget* w) {
        if (auto* b = qobject_cast<CXSkinODButton*>(w); b && b->GetButtonType() == 9)
            b->SetCheck(0);
    };
    // Forward up to (not including) the next group start.
    for (auto it = self + 1; it != siblings.end(); ++it) {
        if (GetWindowStyle(*it) & WS_GROUP)
            break;
        uncheck(*it);
    }
    // Backward down to the group start, which belongs to the group. A button
    // that starts a group itself has nothing before it in its group.
    if (!(GetWindowStyle(pButton) & WS_GROUP)) {
        for (auto it = self; it != siblings.begin();) {
            --it;
            uncheck(*it);
            if (GetWindowStyle(*it) & WS_GROUP)
                break;
        }
    }
}

void CXSkinDialog::paintEvent(QPaintEvent*)
{
    const QPixmap& bk = m_bkPainted;
    // Nothing is painted without a background; otherwise the whole client area is filled with the
    // corner colour, then the picture is drawn at the origin.
    if (bk.isNull())
        return;
    QPainter p(this);
    // The area outside the skin takes the colour of the skin's corner.
    p.fillRect(rect(), m_crCorner);
    p.drawPixmap(m_ptOrigin, bk);
}
