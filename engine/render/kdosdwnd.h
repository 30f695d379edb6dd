// On-screen display of a view: a strip 18 pixels high with one line of text
// (title and time, then a state text) in a chosen colour on black, and a few
// 16 x 16 icons at its right end. Mouse and key input goes on to the parent.
// A state text set to wrap (why a file cannot be played) that is wider than
// the strip is broken into lines, and the strip grows downwards over the
// picture by one line height for each, as far as its parent reaches.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

class QLabel;

class CKDOSDWnd : public QWidget {
    Q_OBJECT
public:
    CKDOSDWnd();
    ~CKDOSDWnd() override;

    static constexpr int kMaxText = 127;    // characters kept of each text
    static constexpr int kHeight = 18;

    // Creates the window as a child of pParent with the given geometry and
    // nIcons hidden icon places; false without parent or when created.
    bool Create(QWidget* pParent, const char* name, unsigned nID, const QRect& rect, int nIcons);
    bool DestroyWindow();
    bool IsCreated() const { return m_bCreated; }

    bool SetIcon(int i, const QPixmap& bitmap);
    bool ShowIcon(int i, bool bShow);
    bool IsIconVisible(int i) const;
    QRect GetIconRect(int i) const;
    int GetIconCount() const { return static_cast<int>(m_icons.size()); }

    void SetText(const char* text);
    // bWrap: the text is read whole, over more lines where one is too
    // narrow (see above); otherwise it runs on the one line, cut at the edge.
    void SetStateText(const char* text, bool bWrap = false);
    // The lines the text is drawn in at the present width (one unless a
    // wrapped state text needs more).
    QStringList GetDrawnLines() const;
    const std::string& GetText() const { return m_strText; }
    const std::string& GetStateText() const { return m_strStateText; }
    // Colour as 0x00BBGGRR.
    void SetTextColor(uint32_t color);
    uint32_t GetTextColor() const { return m_crText; }
    void SetFont(const QFont& font);
    void Show(bool bShow);
    bool IsShown() const { return m_bShown; }
    // Width in pixels of text line and state text together (0 without window).
    int GetTextWidth() const;
    // Asks (queued) to fit the window's width to its text.
    void RequestFitToText();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void CreateIcons(int nIcons);
    void DestroyIcons();
    void PlaceIcons();
    void FitToText();
    // The lines of the run at width w, at most nMax of them.
    QStringList BreakLines(int w, int nMax) const;
    // Grows or shrinks the strip to the lines its text needs.
    void FitHeight();

    std::string m_strText;
    std::string m_strStateText;
    std::vector<QLabel*> m_icons;  // children of this window
    bool m_bCreated = false;
    bool m_bShown = false;
    QPointer<QWidget> m_pParentWnd;
    uint32_t m_crText = 0xFF0000;
    bool m_bHasFont = false;
    bool m_bWrap = false;
    int m_nLineHeight = kHeight;  // the strip's height as its owner set it
    int m_nFittedHeight = 0;      // the height FitHeight last gave it
    int m_nWidth = 0;
    int m_nHeight = 0;
};
