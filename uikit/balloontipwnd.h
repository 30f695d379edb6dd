// A popup shaped like a speech balloon: a rounded body with a pointer at its
// bottom right whose tip touches the point it explains. Show() brings it up
// half a second later; it hides as soon as the cursor leaves that point.
#pragma once

#include "platform/ui/wnd.h"

#include <QIcon>
#include <QPainterPath>
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <functional>
#include <map>
#include <string>

class CBalloonTipWnd : public CWnd
{
    Q_OBJECT
public:
    static constexpr UINT_PTR kShowTimer = 100;
    static constexpr UINT_PTR kWatchTimer = 101;
    static constexpr UINT kShowDelayMs = 500;

    CBalloonTipWnd();
    ~CBalloonTipWnd() override;

    bool Create(QWidget* pOwner, const std::string& name);
    // Nothing for an empty text; pPoint nullptr: the cursor position.
    void Show(const std::string& text, const QPoint* pPoint = nullptr);
    void SetIcon(const QPixmap& icon);
    void AddTool(QWidget* pWnd, const std::string& text, const QPixmap& icon = {});
    void RemoveTool(QWidget* pWnd);
    // Mouse moves over a tool show its text; button presses hide the tip.
    void RelayEvent(QWidget* pWnd, QEvent* pEvent);

    const QPoint& GetAnchor() const { return m_ptAnchor; }
    const std::string& GetText() const { return m_strText; }
    // Body size (W x H) for the current text and icon; the window is
    // W x (H + 25) and the pointer's tip lies at (W - 12, H + 15).
    QSize BodySize() const;
    QPainterPath BalloonPath() const;

    // Where the cursor is (screen); tests give their own.
    void SetCursorSource(std::function<QPoint()> fn) { m_cursor = std::move(fn); }

protected:
    void OnTimer(UINT_PTR nIDEvent) override;
    void paintEvent(QPaintEvent*) override;

private:
    QPoint CursorPos() const;

    QPoint m_ptAnchor{0, 0};
    std::string m_strText;
    UINT_PTR m_nTimer = 0;
    QPixmap m_icon;
    QSize m_iconSize{0, 0};
    struct Tool {
        std::string text;
        QPixmap icon;
    };
    std::map<QWidget*, Tool> m_tools;
    std::function<QPoint()> m_cursor;
};
