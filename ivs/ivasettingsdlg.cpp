/*
 * Lets the operator choose IVS detection settings and two rectangles on a still frame, and stores
 * them as DWORD and 16-byte binary values under IVS_SETTINGS_KEY for the current user.
 * OnInitDialog lays out the controls in dialog units and calls LoadSettings. It then builds a
 * CIVSAreaWnd inside the preview frame from the loaded rectangles and from the picture given
 * beforehand through SetPreviewImage or SetPreviewFile. CIVSAreaWnd turns that picture into a
 * QImage, stretches it to the preview and gives each of its two CSelectRect children a tinted copy
 * to paint behind itself; the current tab decides which of the two is visible. UpdateData moves
 * values between the public members and the controls, UpdateControls hides the controls that the
 * checked modes do not use, and Search saves and closes with IDOK.
 */
#include "ivs/ivasettingsdlg.h"

#include "ivs/ivsstrings.h"
#include "platform/settings/settings.h"
#include "platform/ui/dlgunits.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>

#include <algorithm>
#include <cstring>

const std::string IVS_SETTINGS_KEY = AppProfile::ProgramKeyPath("IVS");

using namespace Settings;

namespace {

// Ids looked up through GetDlgItem and delivered to OnCommand; the five interval marks take 300 to
// 304, which UpdateControls lists by number rather than through IDC_LABEL_I1.
enum : int {
    IDC_TAB = 1000,
    IDC_SEARCH = 1001,
    IDC_PAUSE_WHEN_FOUND = 1002,
    IDC_SHOW_TRACE = 1003,
    IDC_MOTION = 1004,
    IDC_LOST_FOCUS = 1005,
    IDC_FOREIGN = 1006,
    IDC_CAM_OCCLUSION = 1007,
    IDC_MISSING = 1008,
    IDC_SENSITIVITY = 1009,
    IDC_INTERVAL = 1010,
    IDC_PREVIEW_FRAME = 1011,
    IDC_PREVIEW = 1012,
    IDC_IGNORE_RECT = 1014,
    IDC_SELECT_ALL = 1015,
    IDC_LABEL_SENSITIVITY = 296,
    IDC_LABEL_INTERVAL = 297,
    IDC_LABEL_MINUS = 298,
    IDC_LABEL_PLUS = 299,
    IDC_LABEL_I1 = 300, // ... 304
};

// Side, in pixels, of the square at the bottom-right corner where a press starts a resize instead
// of a drag.
constexpr int kCorner = 8; // the resize handle at the bottom-right corner

bool RectUsable(const IVSRect& r)
{
    // An all-zero rectangle is what LoadSettings leaves when nothing was stored; it and anything
    // under 10 pixels on a side make the caller fall back to a default rectangle.
    const bool allZero = r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0;
    return !allZero && r.right - r.left >= 10 && r.bottom - r.top >= 10;
}

// A stored rectangle: 16 bytes, four little-endian 32-bit numbers; anything
// else reads as missing.
bool ReadRect(const char* name, IVSRect* pOut)
{
    std::vector<uint8_t> b;
    if (QueryBinary(HKEY_CURRENT_USER, IVS_SETTINGS_KEY, name, b) != ERROR_SUCCESS || b.size() != 16)
        return false;
    // Byte 4*i is the lowest byte of value i: bytes 0x10 0x01 0x00 0x00 give 0x0110, that is 272;
    // the int32_t cast lets stored negative coordinates come back negative.
    int32_t v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = int32_t(uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
                       uint32_t(b[4 * i + 3]) << 24);
    *pOut = {v[0], v[1], v[2], v[3]};
    return true;
}

void WriteRect(const char* name, const IVSRect& r)
{
    // The exact inverse of ReadRect, so a rectangle written here reads back unchanged.
    uint8_t b[16];
    const int32_t v[4] = {r.left, r.top, r.right, r.bottom};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            b[4 * i + k] = uint8_t(uint32_t(v[i]) >> (8 * k));
    SetBinary(HKEY_CURRENT_USER, IVS_SETTINGS_KEY, name, b, sizeof b);
}

uint32_t ReadDword(const char* name, uint32_t def)
{
    uint32_t v = 0;
    // Any failed query, such as a missing value, yields the default instead.
    return QueryDword(HKEY_CURRENT_USER, IVS_SETTINGS_KEY, name, v) == ERROR_SUCCESS ? v : def;
}

} // namespace

// --- selection rectangle

CSelectRect::CSelectRect(QWidget* pParent, const IVSRect& rc, QColor colour) : QWidget(pParent), m_colour(colour)
{
    setGeometry(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    // paintEvent covers every pixel itself, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Hidden until the owner shows it; CIVSAreaWnd shows only the detection rectangle at first.
    hide();
}

void CSelectRect::AttachBackground(const QImage& image)
{
    // Coloured glass: the picture at half strength over the colour.
    QImage tinted(image.size(), QImage::Format_RGB32);
    // The tinted image is as large as the scaled preview, that is the parent's size, so paintEvent
    // can cut out the part lying under this rectangle.
    tinted.fill(m_colour);
    QPainter p(&tinted);
    p.setOpacity(127 / 255.0);
    p.drawImage(0, 0, image);
    p.end();
    m_tinted = tinted;
    update();
}

IVSRect CSelectRect::GetRect() const
{
    const QRect g = geometry();
    return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

void CSelectRect::MoveTo(const IVSRect& rc)
{
    // The width and height are held at 1 or more so an inverted or empty rectangle still yields a
    // widget, which KeepInside then pulls into the parent.
    setGeometry(rc.left, rc.top, std::max(1, rc.right - rc.left), std::max(1, rc.bottom - rc.top));
    KeepInside();
    update();
}

void CSelectRect::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (m_tinted.isNull())
        p.fillRect(rect(), m_colour);
    else
        p.drawImage(QPoint(0, 0), m_tinted, geometry());
    p.setPen(QPen(m_colour, 2));
    p.drawRect(rect().adjusted(1, 1, -1, -1));
}

void CSelectRect::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // Start point and start geometry are kept so each move is measured from the press, not added
    // up from earlier moves.
    m_ptStart = e->globalPosition().toPoint();
    m_rcStart = geometry();
    const QPoint local = e->position().toPoint();
    // With a 100x60 rectangle, a press at local (95, 55) falls in the 8-pixel corner and resizes;
    // one at (50, 30) drags.
    m_bResizing = local.x() >= width() - kCorner && local.y() >= height() - kCorner;
    m_bDragging = !m_bResizing;
    // Grabbing keeps move and release events coming here while the pointer leaves the rectangle.
    grabMouse();
}

void CSelectRect::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_bDragging && !m_bResizing)
        return;
    const QPoint d = e->globalPosition().toPoint() - m_ptStart;
    if (m_bDragging)
        move(m_rcStart.topLeft() + d);
    else
        resize(std::max(10, m_rcStart.width() + d.x()), std::max(10, m_rcStart.height() + d.y()));
    update();
}

void CSelectRect::mouseReleaseEvent(QMouseEvent*)
{
    if (!m_bDragging && !m_bResizing)
        return;
    m_bDragging = m_bResizing = false;
    releaseMouse();
    // The rectangle may leave the preview while it is being dragged; it is only pulled back when
    // the button is released.
    KeepInside();
}

void CSelectRect::KeepInside()
{
    if (!parentWidget())
        return;
    // The size is clipped first and the position second, so a rectangle larger than the parent
    // ends up exactly covering it.
    const QRect p = parentWidget()->rect();
    QRect g = geometry();
    if (g.width() > p.width())
        g.setWidth(p.width());
    if (g.height() > p.height())
        g.setHeight(p.height());
    if (g.left() < 0)
        g.moveLeft(0);
    if (g.top() < 0)
        g.moveTop(0);
    // QRect's right() and bottom() are inclusive, so moveRight(p.right()) puts the last column on
    // the parent's last column.
    if (g.right() > p.right())
        g.moveRight(p.right());
    if (g.bottom() > p.bottom())
        g.moveBottom(p.bottom());
    setGeometry(g);
}

// --- preview window

CIVSAreaWnd::CIVSAreaWnd(QWidget* pParent, const IVSRect& rcDetected, const IVSRect& rcIgnored, int nWidth,
                         int nHeight)
    : QWidget(pParent)
{
    resize(nWidth, nHeight);
    // Gives the preview its control id so it can be found through the dialog's id lookup.
    SetDlgCtrlID(this, IDC_PREVIEW);
    const IVSRect whole{0, 0, nWidth, nHeight};
    m_pSelect = new CSelectRect(this, RectUsable(rcDetected) ? rcDetected : whole, QColor(255, 0, 0));
    // An unusable ignore rectangle falls back to a 32x32 square at the top-left, an unusable
    // detection rectangle to the whole preview.
    m_pIgnore = new CSelectRect(this, RectUsable(rcIgnored) ? rcIgnored : IVSRect{0, 0, 32, 32}, QColor(255, 255, 0));
    // A stored rectangle may come from a larger preview: keep it inside.
    m_pSelect->MoveTo(m_pSelect->GetRect());
    m_pIgnore->MoveTo(m_pIgnore->GetRect());
    m_pSelect->show();
}

bool CIVSAreaWnd::SetImageBits(const BITMAPINFOHEADER* h, const void* pBits, size_t nLen)
{
    // Only uncompressed 24- and 32-bit bitmaps up to 16384 pixels on a side are accepted; a
    // negative height marks top-down rows.
    if (!h || !pBits || h->biWidth <= 0 || h->biHeight == 0 || h->biWidth > 16384 || h->biHeight > 16384 ||
        h->biHeight < -16384 || (h->biBitCount != 24 && h->biBitCount != 32) || h->biCompression != BI_RGB)
        return false;
    const int w = h->biWidth;
    const int rows = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes, and (15 + 3) &
    // ~3 gives 16.
    const size_t stride = (size_t(w) * h->biBitCount / 8 + 3) & ~size_t(3);
    // nLen has to hold every padded row, so a short buffer is refused before any byte is read.
    if (nLen < stride * size_t(rows))
        return false;
    QImage img(w, rows, QImage::Format_RGB32);
    const uint8_t* bits = static_cast<const uint8_t*>(pBits);
    const int bpp = h->biBitCount / 8;
    for (int y = 0; y < rows; ++y) {
        // For a bottom-up bitmap, image row 0 is read from the last stored row.
        const uint8_t* src = bits + stride * size_t(h->biHeight > 0 ? rows - 1 - y : y);
        QRgb* dst = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            dst[x] = qRgb(src[x * bpp + 2], src[x * bpp + 1], src[x * bpp]);
    }
    m_image = img;
    Rescale();
    return true;
}

bool CIVSAreaWnd::SetImageFile(const std::string& path)
{
    // Paths of four characters or fewer give an empty extension and are refused, as is any
    // extension other than .bmp in any letter case.
    const std::string ext = path.size() > 4 ? path.substr(path.size() - 4) : std::string();
    if (ext.size() != 4 || QString::fromStdString(ext).compare(".bmp", Qt::CaseInsensitive) != 0)
        return false;
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray all = f.readAll();
    if (all.size() < 54 || all[0] != 'B' || all[1] != 'M')
        return false;
    // The offsets follow the BMP layout: a 14-byte file header, whose pixel-data offset is at byte
    // 10, then the BITMAPINFOHEADER from byte 14; the 54-byte minimum covers both.
    auto u32 = [&](int o) {
        return uint32_t(uint8_t(all[o])) | uint32_t(uint8_t(all[o + 1])) << 8 | uint32_t(uint8_t(all[o + 2])) << 16 |
               uint32_t(uint8_t(all[o + 3])) << 24;
    };
    auto u16 = [&](int o) { return uint16_t(uint8_t(all[o]) | uint8_t(all[o + 1]) << 8); };
    BITMAPINFOHEADER h;
    h.biSize = u32(14);
    h.biWidth = int32_t(u32(18));
    h.biHeight = int32_t(u32(22));
    h.biBitCount = u16(28);
    h.biCompression = u32(30);
    h.biSizeImage = u32(34);
    const uint32_t offset = u32(10);
    // The bits must lie inside the file.
    if (h.biSize < 40 || offset < 54 || offset >= uint32_t(all.size()))
        return false;
    const size_t avail = size_t(all.size()) - offset;
    // A biSizeImage of 0 means every byte after the offset is handed on; otherwise the smaller of
    // the stated size and what the file holds.
    const size_t len = h.biSizeImage ? std::min<size_t>(h.biSizeImage, avail) : avail;
    return SetImageBits(&h, all.constData() + offset, len);
}

void CIVSAreaWnd::Rescale()
{
    if (m_image.isNull())
        return;
    // The aspect ratio is dropped so the picture fills the preview exactly and preview pixels map
    // linearly to image pixels in ToImage.
    m_scaled = m_image.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    m_pSelect->AttachBackground(m_scaled);
    m_pIgnore->AttachBackground(m_scaled);
    update();
}

IVSRect CIVSAreaWnd::ToImage(const IVSRect& r) const
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return r;
    const double fx = double(m_image.width()) / width();
    const double fy = double(m_image.height()) / height();
    // Example: a 672x504 image in the 336x252 preview gives fx = fy = 2, so {10, 20, 110, 120}
    // becomes {20, 40, 220, 240}; fractions are cut off toward zero.
    return {int(r.left * fx), int(r.top * fy), int(r.right * fx), int(r.bottom * fy)};
}

void CIVSAreaWnd::ShowSelectWindow(bool bIgnore)
{
    // Exactly one rectangle is visible: the ignore one on the size tab, the detection one
    // otherwise.
    m_pSelect->setVisible(!bIgnore);
    m_pIgnore->setVisible(bIgnore);
}

void CIVSAreaWnd::MaximizeRect(bool bIgnore)
{
    (bIgnore ? m_pIgnore : m_pSelect)->MoveTo({0, 0, width(), height()});
}

void CIVSAreaWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (m_scaled.isNull())
        p.fillRect(rect(), Qt::black);
    else
        p.drawImage(0, 0, m_scaled);
}

// --- dialog

CIVASettingsDlg::CIVASettingsDlg(QWidget* pParent) : CDialog(IDD, pParent) {}

CIVASettingsDlg::~CIVASettingsDlg() = default;

void CIVASettingsDlg::SetPreviewImage(const BITMAPINFOHEADER* pHeader, const void* pBits, int nLen)
{
    // The bits are copied so the caller's buffer need not live until OnInitDialog; an invalid call
    // leaves no bits but still chooses bits over a file.
    m_bPreviewIsFile = false;
    m_previewBits.clear();
    if (!pHeader || !pBits || nLen <= 0)
        return;
    m_bmihPreview = *pHeader;
    const uint8_t* b = static_cast<const uint8_t*>(pBits);
    m_previewBits.assign(b, b + nLen);
}

void CIVASettingsDlg::SetPreviewFile(const std::string& path)
{
    m_bPreviewIsFile = true;
    m_strPreviewFile = path;
}

void CIVASettingsDlg::LoadSettings()
{
    // The key is created first so the reads below find it; any value missing falls back to its
    // default.
    CreateKey(HKEY_CURRENT_USER, IVS_SETTINGS_KEY);
    m_bMotion = ReadDword("Motion", 1) != 0;
    m_bForeign = ReadDword("ForeignObject", 0) != 0;
    m_bMissing = ReadDword("MissingObject", 0) != 0;
    m_bLostFocus = ReadDword("LostFocus", 0) != 0;
    m_bCamOcclusion = ReadDword("CamOcclusion", 0) != 0;
    // Clamped to the slider ranges set in OnInitDialog: 0 to 2 for sensitivity and 0 to 4 for the
    // interval.
    m_nSensitivity = int(std::min<uint32_t>(ReadDword("Sensitivity", 1), 2));
    m_nInterval = int(std::min<uint32_t>(ReadDword("ActionTime", 2), 4));
    m_bStopWhenFound = ReadDword("StopWhenFound", 0) != 0;
    m_bShowTrace = ReadDword("ShowTrace", 1) != 0;
    m_bIgnoredRect = ReadDword("IgnoredRect", 0) != 0;
    m_bHaveIgnored = ReadRect("IgnoredRectSize", &m_rcIgnored);
    m_bHaveDetected = ReadRect("DetectedRectSize", &m_rcDetected);
    if (!m_bHaveIgnored)
        m_rcIgnored = {};
    if (!m_bHaveDetected)
        m_rcDetected = {};
}

void CIVASettingsDlg::SaveSettings()
{
    if (CreateKey(HKEY_CURRENT_USER, IVS_SETTINGS_KEY) != ERROR_SUCCESS)
        return;
    auto put = [](const char* name, uint32_t v) { SetDword(HKEY_CURRENT_USER, IVS_SETTINGS_KEY, name, v); };
    put("Motion", m_bMotion);
    put("ForeignObject", m_bForeign);
    put("MissingObject", m_bMissing);
    put("LostFocus", m_bLostFocus);
    put("CamOcclusion", m_bCamOcclusion);
    put("Sensitivity", uint32_t(m_nSensitivity));
    put("ActionTime", uint32_t(m_nInterval));
    put("StopWhenFound", m_bStopWhenFound);
    put("ShowTrace", m_bShowTrace);
    put("IgnoredRect", m_bIgnoredRect);
    // The rectangles are stored in preview pixels, the coordinates the CIVSAreaWnd constructor
    // expects back, not the image-pixel values OnSearch keeps in the members.
    WriteRect("IgnoredRectSize", m_pArea->GetIgnoreRect());
    WriteRect("DetectedRectSize", m_pArea->GetSelectRect());
}

bool CIVASettingsDlg::OnInitDialog()
{
    setWindowTitle(QStringLiteral("IVA Settings"));
    // Laid out in units of the template's font; only the preview keeps its
    // picture's pixel size, and the controls beside and below it are placed
    // from its edges.
    const CDialogUnits du = SetDialogFont(this, "Tahoma", 9);

    auto* frame = new QLabel(this);
    SetDlgCtrlID(frame, IDC_PREVIEW_FRAME);
    frame->setGeometry(du.X(7), du.Y(7), kPreviewWidth + 4, kPreviewHeight + 4);
    frame->setFrameStyle(QFrame::Box);
    // The column right of the preview, and the rows below it, in units from
    // there.
    const int right = std::max(frame->geometry().right() + 1, du.X(231)) + du.X(7);
    const int below = frame->geometry().bottom() + 1 + du.Y(7);
    // at places a rectangle in dialog units relative to the column right of the preview, under
    // relative to the row below it.
    auto at = [&](int x, int y, int cx, int cy) {
        const QRect r = du.Rect(x, y, cx, cy);
        return r.translated(right, 0);
    };
    auto under = [&](int x, int y, int cx, int cy) { return du.Rect(x, y, cx, cy).translated(0, below); };

    auto* group = new QGroupBox(QStringLiteral("Detection Mode"), this);
    group->setGeometry(at(0, 7, 118, 96));
    struct Box {
        int id;
        const char* text;
        int y;
    };
    const Box boxes[] = {{IDC_MOTION, "Motion detection", 14},
                         {IDC_FOREIGN, "Foreign object", 30},
                         {IDC_MISSING, "Missing object", 46},
                         {IDC_LOST_FOCUS, "Out of focus", 62},
                         {IDC_CAM_OCCLUSION, "Camera occlusion", 78}};
    for (const Box& b : boxes) {
        auto* c = new QCheckBox(QString::fromUtf8(b.text), group);
        c->setGeometry(du.Rect(7, b.y, 106, 12));
        BindCommand(c, b.id);
    }
    auto label = [&](int id, const char* text, QRect r) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        SetDlgCtrlID(l, id);
        l->setGeometry(r);
        return l;
    };
    label(IDC_LABEL_SENSITIVITY, "Sensitivity:", at(0, 110, 118, 10));
    m_pSliderSensitivity = new QSlider(Qt::Horizontal, this);
    SetDlgCtrlID(m_pSliderSensitivity, IDC_SENSITIVITY);
    m_pSliderSensitivity->setGeometry(at(0, 121, 118, 15));
    m_pSliderSensitivity->setRange(0, 2);
    m_pSliderSensitivity->setPageStep(1);
    label(IDC_LABEL_MINUS, "-", at(2, 136, 8, 10));
    label(IDC_LABEL_PLUS, "+", at(110, 136, 8, 10))->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label(IDC_LABEL_INTERVAL, "Interval(sec):", at(0, 152, 118, 10));
    m_pSliderInterval = new QSlider(Qt::Horizontal, this);
    SetDlgCtrlID(m_pSliderInterval, IDC_INTERVAL);
    m_pSliderInterval->setGeometry(at(0, 163, 118, 15));
    m_pSliderInterval->setRange(0, 4);
    m_pSliderInterval->setPageStep(1);
    // The marks under the interval's five positions, each centred on its
    // position (the first and last held inside the slider's ends).
    const char* marks[5] = {"1", "5", "10", "15", "20"};
    for (int i = 0; i < 5; ++i) {
        auto* l = label(IDC_LABEL_I1 + i, marks[i], at(i * 27, 178, 12, 10));
        // The first mark sits at the slider's left and the last is right-aligned to its right
        // edge; the inner three are centred at a quarter, half and three quarters of its width.
        l->setAlignment(i == 0 ? Qt::AlignLeft : i == 4 ? Qt::AlignRight : Qt::AlignHCenter);
        if (i == 4)
            l->move(m_pSliderInterval->geometry().right() + 1 - l->width(), l->y());
        else if (i > 0)
            l->move(m_pSliderInterval->x() + m_pSliderInterval->width() * i / 4 - l->width() / 2, l->y());
    }

    // Must run before the preview is built and before UpdateData(false), since both use the loaded
    // values.
    LoadSettings();

    m_pArea = new CIVSAreaWnd(frame, m_rcDetected, m_rcIgnored, kPreviewWidth, kPreviewHeight);
    m_pArea->move(2, 2);
    if (m_bPreviewIsFile) {
        if (!m_strPreviewFile.empty())
            m_pArea->SetImageFile(m_strPreviewFile);
    } else {
        m_pArea->SetImageBits(&m_bmihPreview, m_previewBits.data(), m_previewBits.size());
        // SetImageBits has built its own QImage, so the copied bits are no longer needed and their
        // memory is returned.
        m_previewBits.clear();
        m_previewBits.shrink_to_fit();
    }

    m_pTab = new QTabWidget(this);
    SetDlgCtrlID(m_pTab, IDC_TAB);
    m_pTab->setGeometry(under(7, 0, 224, 60));
    // The tab is made at least as wide as the preview frame.
    if (m_pTab->width() < frame->width())
        m_pTab->resize(frame->width(), m_pTab->height());
    auto* areaPage = new QWidget;
    auto* l1 = new QLabel(QStringLiteral("Please select an area for detection"), areaPage);
    l1->setGeometry(du.Rect(5, 5, 208, 10));
    auto* selectAll = new QPushButton(QStringLiteral("Select all"), areaPage);
    selectAll->setGeometry(du.Rect(5, 20, 56, 14));
    selectAll->setAutoDefault(false);
    BindCommand(selectAll, IDC_SELECT_ALL);
    auto* sizePage = new QWidget;
    m_pIgnoreCheck = new QCheckBox(QStringLiteral("Ignore objects with width or height less than this setting"), sizePage);
    m_pIgnoreCheck->setGeometry(du.Rect(5, 5, 208, 12));
    SetDlgCtrlID(m_pIgnoreCheck, IDC_IGNORE_RECT);
    auto* l2 = new QLabel(QStringLiteral("Note: Please specify a minimum bounding box"), sizePage);
    l2->setGeometry(du.Rect(5, 21, 208, 10));
    m_pTab->addTab(areaPage, QString::fromStdString(IVSLoadString(IDS_IVS_TAB_ZONE)));
    m_pTab->addTab(sizePage, QString::fromStdString(IVSLoadString(IDS_IVS_TAB_SIZE)));
    m_pTab->setCurrentIndex(0);
    // The tab is as wide as its pages' texts need at the dialog's font; the
    // controls right of it, and the dialog, move over by what it grows.
    int pageNeed = 0;
    for (const QWidget* page : {areaPage, sizePage})
        for (const QWidget* c : page->findChildren<QWidget*>())
            pageNeed = std::max(pageNeed, c->x() + std::max(c->width(), c->sizeHint().width()) + du.X(5));
    // Taken before the resize: controls right of the old edge are moved by the growth; Search and
    // Cancel, created later, add grow themselves.
    const int tabRight = m_pTab->geometry().right();
    const int grow = std::max(0, pageNeed + 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) - m_pTab->width());
    if (grow > 0) {
        m_pTab->resize(m_pTab->width() + grow, m_pTab->height());
        for (QWidget* c : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (c->x() > tabRight)
                c->move(c->x() + grow, c->y());
    }
    connect(m_pTab, &QTabWidget::currentChanged, this, [this](int i) { OnTabChanged(i); });

    auto* pause = new QCheckBox(QStringLiteral("Pause when found"), this);
    pause->setGeometry(under(7, 67, 224, 12));
    BindCommand(pause, IDC_PAUSE_WHEN_FOUND);
    auto* trace = new QCheckBox(QStringLiteral("Highlight the detection zone when searching"), this);
    trace->setGeometry(under(7, 83, 224, 12));
    if (trace->width() < trace->sizeHint().width())
        trace->resize(trace->sizeHint().width(), trace->height());
    SetDlgCtrlID(trace, IDC_SHOW_TRACE);

    auto* search = new QPushButton(QStringLiteral("Search"), this);
    search->setGeometry(under(0, 82, 56, 14).translated(right + grow, 0));
    // Not a default button: Enter must not start the search.
    search->setAutoDefault(false);
    BindCommand(search, IDC_SEARCH);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setGeometry(under(62, 82, 56, 14).translated(right + grow, 0));
    cancel->setAutoDefault(false);
    BindCommand(cancel, IDCANCEL);
    // The template's size, or what the preview and the tab need.
    QRect used;
    for (const QWidget* c : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        used |= c->geometry();
    // Each side is the larger of the template's size, 363x295 units, and the union of all direct
    // children plus a 7-unit margin.
    resize(std::max(du.X(363), used.right() + 1 + du.X(7)), std::max(du.Y(295), used.bottom() + 1 + du.Y(7)));

    UpdateData(false);
    UpdateControls();
    return true;
}

void CIVASettingsDlg::UpdateData(bool bSave)
{
    struct Pair {
        int id;
        bool* p;
    };
    const Pair pairs[] = {{IDC_MOTION, &m_bMotion},           {IDC_FOREIGN, &m_bForeign},
                          {IDC_MISSING, &m_bMissing},         {IDC_LOST_FOCUS, &m_bLostFocus},
                          {IDC_CAM_OCCLUSION, &m_bCamOcclusion}, {IDC_PAUSE_WHEN_FOUND, &m_bStopWhenFound},
                          {IDC_SHOW_TRACE, &m_bShowTrace}};
    for (const Pair& p : pairs) {
        // bSave true reads the checkboxes into the members, false writes the members into them.
        if (bSave)
            *p.p = IsDlgButtonChecked(p.id) != 0;
        else
            CheckDlgButton(p.id, *p.p ? 1 : 0);
    }
    if (bSave) {
        m_nSensitivity = m_pSliderSensitivity->value();
        m_nInterval = m_pSliderInterval->value();
        m_bIgnoredRect = m_pIgnoreCheck->isChecked();
    } else {
        m_pSliderSensitivity->setValue(m_nSensitivity);
        m_pSliderInterval->setValue(m_nInterval);
        m_pIgnoreCheck->setChecked(m_bIgnoredRect);
    }
}

void CIVASettingsDlg::UpdateControls()
{
    const bool objects = m_bForeign || m_bMissing;
    const bool any = objects || m_bMotion || m_bLostFocus || m_bCamOcclusion;
    // The interval slider, its label and marks show only with foreign or missing object on; the
    // sensitivity controls show when any mode is on.
    for (int id : {int(IDC_INTERVAL), int(IDC_LABEL_INTERVAL), 300, 301, 302, 303, 304})
        if (QWidget* w = GetDlgItem(id))
            w->setVisible(objects);
    for (int id : {int(IDC_SENSITIVITY), int(IDC_LABEL_SENSITIVITY), int(IDC_LABEL_MINUS), int(IDC_LABEL_PLUS)})
        if (QWidget* w = GetDlgItem(id))
            w->setVisible(any);
}

void CIVASettingsDlg::OnTabChanged(int index)
{
    // Tab 1 is the size page, so it shows the yellow minimum-size rectangle; tab 0 shows the red
    // detection area.
    m_pArea->ShowSelectWindow(index == 1);
}

bool CIVASettingsDlg::OnCommand(WPARAM wParam, LPARAM)
{
    switch (int(wParam)) {
    case IDC_MOTION:
    case IDC_FOREIGN:
    case IDC_MISSING:
    case IDC_LOST_FOCUS:
    case IDC_CAM_OCCLUSION:
        // Every mode checkbox is read again so UpdateControls sees the current state.
        UpdateData(true);
        UpdateControls();
        return true;
    case IDC_PAUSE_WHEN_FOUND:
        UpdateData(true);
        return true;
    case IDC_SELECT_ALL:
        m_pArea->MaximizeRect(false);
        return true;
    case IDC_SEARCH:
        OnSearch();
        return true;
    // Any other id, IDCANCEL included, returns false and is not handled here.
    default: return false;
    }
}

void CIVASettingsDlg::OnSearch()
{
    UpdateData(true);
    // With no mode checked the dialog ends with IDCANCEL and nothing is saved.
    if (!(m_bMotion || m_bForeign || m_bMissing || m_bLostFocus || m_bCamOcclusion)) {
        EndDialog(IDCANCEL);
        return;
    }
    // The members get the rectangles in image pixels through ToImage; SaveSettings still writes
    // the preview-pixel rectangles.
    m_rcDetected = m_pArea->GetSelectRectInImage();
    m_rcIgnored = m_pArea->GetIgnoreRectInImage();
    SaveSettings();
    EndDialog(IDOK);
}

void CIVASettingsDlg::keyPressEvent(QKeyEvent* e)
{
    // Neither Enter nor Escape closes the dialog.
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    // The keys are accepted so they go no further; the dialog then closes only through its buttons
    // or other means.
    case Qt::Key_Escape: e->accept(); return;
    default: CDialog::keyPressEvent(e);
    }
}
