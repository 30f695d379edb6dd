// The dialog font a test looks at the dialogs in. Dialogs draw their
// templates' fonts ("Tahoma" 9, 8 on the search pages); a user whose system
// draws text larger sees every dialog in a larger font. A case here names
// the size a 9-point template font is drawn at: the dialog font scale and
// the application's font (for the dialogs that lay out in Qt layouts and
// take it) grow by that over 9 for as long as the case's ScopedDialogFont
// lives. Tests over the font are parameterised with DialogFontCases.
#pragma once

#include "platform/ui/dlgunits.h"

#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

#include <string>

struct DialogFontCase {
    int nPoints;  // the size a 9-point template font is drawn at
};

inline std::string DialogFontName(const ::testing::TestParamInfo<DialogFontCase>& info)
{
    return info.param.nPoints == 9 ? std::string("TemplateFont") : "At" + std::to_string(info.param.nPoints) + "Points";
}

// The template's own font, and one a third larger.
#define DIALOG_FONT_CASES ::testing::Values(DialogFontCase{9}, DialogFontCase{12})

class ScopedDialogFont {
public:
    explicit ScopedDialogFont(int nPoints)
        : m_dOldScale(GetDialogFontScale()), m_oldAppFont(QApplication::font())
    {
        const double scale = nPoints / 9.0;
        SetDialogFontScale(scale);
        QFont f = m_oldAppFont;
        f.setPointSizeF(m_oldAppFont.pointSizeF() * scale);
        QApplication::setFont(f);
    }
    ~ScopedDialogFont()
    {
        SetDialogFontScale(m_dOldScale);
        QApplication::setFont(m_oldAppFont);
    }
    ScopedDialogFont(const ScopedDialogFont&) = delete;
    ScopedDialogFont& operator=(const ScopedDialogFont&) = delete;

private:
    double m_dOldScale;
    QFont m_oldAppFont;
};
