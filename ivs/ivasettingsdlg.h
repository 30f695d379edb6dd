// The "IVA Settings" dialog: detection modes, sensitivity and interval, and
// on a still frame of the recording two movable, resizable rectangles: the
// detection area (red) and the minimum object size (yellow). Search saves
// the choices under Software\Norvale\TNPlayer\IVS and ends with IDOK.
#pragma once

#include "engine/decode/bitmapinfoheader.h"
#include "ivs/ivsanalyzer.h"
#include "platform/ui/dialog.h"

#include <QImage>
#include <QWidget>

#include <string>
#include <vector>

class QCheckBox;
class QSlider;
class QTabWidget;

// Registry key of the IVS values (below HKEY_CURRENT_USER): the program's
// profile key and "IVS".
extern const std::string IVS_SETTINGS_KEY;

// A coloured glass rectangle over the preview that the operator drags and
// resizes (from its bottom-right corner); it stays inside its parent.
class CSelectRect : public QWidget
{
    Q_OBJECT
public:
    CSelectRect(QWidget* pParent, const IVSRect& rc, QColor colour);
    void AttachBackground(const QImage& image);
    IVSRect GetRect() const; // parent coordinates, right and bottom exclusive
    void MoveTo(const IVSRect& rc);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void KeepInside();
    QColor m_colour;
    QImage m_tinted;
    bool m_bDragging = false;
    bool m_bResizing = false;
    QPoint m_ptStart;
    QRect m_rcStart;
};

class CIVSAreaWnd : public QWidget
{
    Q_OBJECT
public:
    CIVSAreaWnd(QWidget* pParent, const IVSRect& rcDetected, const IVSRect& rcIgnored, int nWidth, int nHeight);
    // 24- or 32-bit bitmap bits (bottom-up when the height is positive);
    // false, and no picture, when the sizes do not fit.
    bool SetImageBits(const BITMAPINFOHEADER* pHeader, const void* pBits, size_t nLen);
    // A .BMP file; its sizes are checked against the file.
    bool SetImageFile(const std::string& path);
    IVSRect GetSelectRect() const { return m_pSelect->GetRect(); }
    IVSRect GetIgnoreRect() const { return m_pIgnore->GetRect(); }
    IVSRect GetSelectRectInImage() const { return ToImage(GetSelectRect()); }
    IVSRect GetIgnoreRectInImage() const { return ToImage(GetIgnoreRect()); }
    void ShowSelectWindow(bool bIgnore);
    void MaximizeRect(bool bIgnore);
    CSelectRect* SelectWnd() { return m_pSelect; }
    CSelectRect* IgnoreWnd() { return m_pIgnore; }
    const QImage& Image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    IVSRect ToImage(const IVSRect& r) const;
    void Rescale();
    QImage m_image;  // as given
    QImage m_scaled; // stretched to the client size
    CSelectRect* m_pSelect = nullptr;
    CSelectRect* m_pIgnore = nullptr;
};

class CIVASettingsDlg : public CDialog
{
    Q_OBJECT
public:
    enum { IDD = 103 };
    // Preview size in pixels; stored rectangles are in these coordinates.
    static constexpr int kPreviewWidth = 336;
    static constexpr int kPreviewHeight = 252;

    explicit CIVASettingsDlg(QWidget* pParent = nullptr);
    ~CIVASettingsDlg() override;

    void SetPreviewImage(const BITMAPINFOHEADER* pHeader, const void* pBits, int nLen);
    void SetPreviewFile(const std::string& path);
    IVSRect GetDetectedRect() const { return m_rcDetected; }
    IVSRect GetIgnoredRect() const { return m_rcIgnored; }
    CIVSAreaWnd* AreaWnd() { return m_pArea; }

    // Read by the owner after IDOK.
    int m_nSensitivity = 1;
    int m_nInterval = 2;
    bool m_bMotion = true, m_bForeign = false, m_bMissing = false;
    bool m_bShowTrace = true, m_bStopWhenFound = false;
    bool m_bLostFocus = false, m_bCamOcclusion = false;
    bool m_bIgnoredRect = false;

protected:
    bool OnInitDialog() override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void LoadSettings();
    void SaveSettings();
    void UpdateData(bool bSaveAndValidate);
    void UpdateControls();
    void OnSearch();
    void OnTabChanged(int index);

    bool m_bPreviewIsFile = true;
    std::string m_strPreviewFile;
    BITMAPINFOHEADER m_bmihPreview;
    std::vector<uint8_t> m_previewBits;
    IVSRect m_rcDetected, m_rcIgnored;
    bool m_bHaveDetected = false, m_bHaveIgnored = false;
    CIVSAreaWnd* m_pArea = nullptr;
    QSlider* m_pSliderSensitivity = nullptr;
    QSlider* m_pSliderInterval = nullptr;
    QTabWidget* m_pTab = nullptr;
    QCheckBox* m_pIgnoreCheck = nullptr;
};
