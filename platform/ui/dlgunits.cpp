#include "platform/ui/dlgunits.h"

#include <QFontMetrics>
#include <QWidget>

namespace {

// n * num / den rounded to the nearest integer, halves away from zero.
int MulDivRound(int n, int num, int den)
{
    if (den <= 0)
        return 0;
    const long long p = static_cast<long long>(n) * num;
    return static_cast<int>(p >= 0 ? (p + den / 2) / den : -((-p + den / 2) / den));
}

constexpr int kLetters = 52;

double g_dFontScale = 1.0;

}  // namespace

CDialogUnits::CDialogUnits(const QFont& font)
{
    const QFontMetrics fm(font);
    // The average is kept exact rather than rounded to whole pixels, so a
    // control grows with the font by the same ratio as the text it holds.
    m_nLettersWidth = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_nCharHeight = fm.height();
}

CDialogUnits::CDialogUnits(const QWidget* pWnd) : CDialogUnits(pWnd != nullptr ? pWnd->font() : QFont())
{
}

int CDialogUnits::X(int nUnits) const
{
    return MulDivRound(nUnits, m_nLettersWidth, 4 * kLetters);
}

int CDialogUnits::Y(int nUnits) const
{
    return MulDivRound(nUnits, m_nCharHeight, 8);
}

QPoint CDialogUnits::Point(int x, int y) const
{
    return QPoint(X(x), Y(y));
}

QSize CDialogUnits::Size(int cx, int cy) const
{
    return QSize(X(cx), Y(cy));
}

QRect CDialogUnits::Rect(int x, int y, int cx, int cy) const
{
    const int left = X(x);
    const int top = Y(y);
    return QRect(left, top, X(x + cx) - left, Y(y + cy) - top);
}

QFont DialogFont(const char* pszFace, int nPointSize)
{
    QFont f(QString::fromUtf8(pszFace != nullptr ? pszFace : ""));
    f.setStyleHint(QFont::SansSerif);
    if (nPointSize > 0) {
        if (g_dFontScale == 1.0)
            f.setPointSize(nPointSize);
        else
            f.setPointSizeF(nPointSize * g_dFontScale);
    }
    return f;
}

void SetDialogFontScale(double dScale)
{
    g_dFontScale = dScale > 0.0 ? dScale : 1.0;
}

double GetDialogFontScale()
{
    return g_dFontScale;
}

int TemplatePixels(const CDialogUnits& du, int nPixels)
{
    // Three pixels are two units at the template's font.
    return MulDivRound(du.X(2 * nPixels), 1, 3);
}

CDialogUnits SetDialogFont(QWidget* pDialog, const char* pszFace, int nPointSize)
{
    const QFont f = DialogFont(pszFace, nPointSize);
    if (pDialog != nullptr)
        pDialog->setFont(f);
    return CDialogUnits(f);
}
