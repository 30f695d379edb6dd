// Dialog units: the measure the dialogs' layouts are written in. A
// horizontal unit is a quarter of the dialog font's average character width,
// measured on the letters A-Z and a-z; a vertical unit is an eighth of the
// font's height. A dialog laid out in units grows with its font, so its
// texts keep fitting their controls whatever font the system gives it.
#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

class CDialogUnits {
public:
    // The units of a font, or of the font a widget draws its texts with.
    explicit CDialogUnits(const QFont& font);
    explicit CDialogUnits(const QWidget* pWnd);

    // Units in pixels, rounded to the nearest pixel.
    int X(int nUnits) const;
    int Y(int nUnits) const;
    QPoint Point(int x, int y) const;
    QSize Size(int cx, int cy) const;
    // A rectangle of units: its edges are mapped one by one, so controls
    // that meet in units meet in pixels.
    QRect Rect(int x, int y, int cx, int cy) const;

    // The font's measures: the width of the 52 letters A-Z and a-z, and the
    // height of a line.
    int LettersWidth() const { return m_nLettersWidth; }
    int CharHeight() const { return m_nCharHeight; }

private:
    int m_nLettersWidth;
    int m_nCharHeight;
};

// The font a dialog's template names (face and size in points, as "Tahoma"
// 9): the closest font the system has stands in for a face it lacks. Its
// size is the template's times the dialog font scale.
QFont DialogFont(const char* pszFace, int nPointSize);

// How much larger than their templates say every dialog's font is drawn (1
// at start): what a larger system font does to a dialog, a test sets here
// to see every dialog at that font. Dialogs made afterwards take it.
void SetDialogFontScale(double dScale);
double GetDialogFontScale();

// A pixel width made for a template's font (a dialog unit one and a half
// pixels there, as in "Tahoma" 8 on a 96-dpi screen) at the units' font.
int TemplatePixels(const CDialogUnits& du, int nPixels);

// Gives a dialog its template's font; the dialog's controls take it from
// there. Returns the dialog's units in that font.
CDialogUnits SetDialogFont(QWidget* pDialog, const char* pszFace, int nPointSize);
