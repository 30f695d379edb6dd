// A slider that sits on the dialog's skin: its background is the part of
// skin picture 0 that lies under it, channel and thumb are drawn over that.
// It can carry a value tip ("position / maximum") and a waiting state
// (disabled, the thumb reset every 500 ms).
#pragma once

#include "platform/ui/msgtarget.h"
#include "uikit/uikittypes.h"

#include <QPixmap>
#include <QSlider>
#include <array>
#include <string>

class CXSkinSlider : public QSlider, public CMessageTarget
{
    Q_OBJECT
public:
    explicit CXSkinSlider(QWidget* pParent = nullptr);
    ~CXSkinSlider() override;

    QWidget* GetTargetWidget() override { return this; }

    // Places the slider at rect in pParent with the style bits and id.
    virtual bool Create(const std::string& name, DWORD dwStyle, const QRect& rect, QWidget* pParent, UINT nID);
    // Takes the keyboard focus in every case, as the slider always did.
    bool SetBitmaps(const QPixmap* pBitmaps, int nCount, bool bRedraw);
    bool SetSkinPos(const QPoint* pPos);
    QPoint GetSkinPos() const { return m_ptSkin; }

    // Value tip: "position / maximum" shown above the thumb.
    void EnableValueTip(bool bOn) { m_bValueTip = bOn; }
    bool IsValueTipOn() const { return m_bValueTip; }
    // -1: the current position.
    void UpdateValueTip(int nValue);
    const std::string& GetValueTipText() const { return m_strTip; }
    QPoint GetValueTipPos() const { return m_ptTip; } // in the slider's coordinates

    void BeginWaiting();
    void EndWaiting();
    bool IsWaiting() const { return m_bWaiting; }
    void StartTipTimer();
    void StopTipTimer();

    // With the value tip on, the tool tip turns yellow while the cursor (in
    // the slider's coordinates) is over the thumb and takes its former colour
    // back elsewhere. The former colour is the tool tips' colour when this is
    // first asked in the program.
    void OnNcHitTest(const QPoint& pt);
    static QColor kTipOverThumb() { return QColor(255, 255, 0); }
    // Gives the tool tips their remembered colour back (the dialog's tip text
    // handler does, before it shows a tip).
    static void RestoreTipColor();

    // The thumb's rectangle in the slider's coordinates.
    QRect GetThumbRect() const;
    int PosFromPoint(int x) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void OnTimer(UINT_PTR nIDEvent) override;

private:
    QRect GrooveRect() const;

    bool m_bTipTimer = false;
    bool m_bValueTip = false;
    bool m_bWaiting = false;
    std::array<QPixmap, 15> m_pics;
    QPoint m_ptSkin{-1, -1};
    std::string m_strTip;
    QPoint m_ptTip;
};
