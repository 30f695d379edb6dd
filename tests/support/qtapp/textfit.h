// Texts that a window's controls cut short. For every visible label, push
// button, check box, radio button, group box title, combo box item, date or
// time field and line edit under a root widget, the room its text needs at the
// control's own font (the text's width and height plus what the style adds for
// that kind of control) is held against the control's rectangle, as far as
// the parent shows it and no sibling drawn above covers it. CutTexts gives
// one line per text that does not fit, TextsFit the same as a test's result.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace textfit {

inline QSize TextSize(const QWidget* w, const QString& text)
{
    // Mnemonic ampersands take no room.
    return QFontMetrics(w->font()).size(Qt::TextShowMnemonic, text);
}

// The room a control needs is the width the style gives for its text (the
// text plus margins, frame, indicator or arrow) by the height of the text
// itself: a control as high as its font's line shows the whole text.
// A push button's text: the common style's sum (the text, the button margin,
// the frame on either side and a default button's indicator) in this style's
// metrics. Fusion's own answer raises any button with a text to 80 pixels,
// a taste of its own rather than room the text needs.
inline QSize PushButtonNeed(const QPushButton* b)
{
    const QStyle* s = b->style();
    QStyleOptionButton opt;
    opt.initFrom(b);
    const QSize t = TextSize(b, b->text());
    int w = t.width() + s->pixelMetric(QStyle::PM_ButtonMargin, &opt, b) +
            2 * s->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, b);
    if (b->autoDefault() || b->isDefault())
        w += 2 * s->pixelMetric(QStyle::PM_ButtonDefaultIndicator, &opt, b);
    return QSize(w, t.height());
}

inline QSize CheckOrRadioNeed(const QAbstractButton* b, QStyle::ContentsType type)
{
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    const QSize t = TextSize(b, b->text());
    return QSize(b->style()->sizeFromContents(type, &opt, t, b).width(), t.height());
}

inline QSize GroupBoxNeed(const QGroupBox* g)
{
    QStyleOptionGroupBox opt;
    opt.initFrom(g);
    opt.text = g->title();
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QSize t = TextSize(g, g->title() + QLatin1Char(' '));
    return QSize(g->style()->sizeFromContents(QStyle::CT_GroupBox, &opt, t, g).width(), t.height());
}

inline QSize ComboNeed(const QComboBox* c, const QString& text)
{
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.editable = c->isEditable();
    opt.currentText = text;
    const QSize t = TextSize(c, text);
    return QSize(c->style()->sizeFromContents(QStyle::CT_ComboBox, &opt, t, c).width(), t.height());
}

// A date or time field as Qt measures one: the text, a space and room for
// the cursor, inside a spin box's frame and arrows, or a combo box's when the
// field drops down a calendar.
inline QSize DateTimeNeed(const QDateTimeEdit* e, const QString& text)
{
    QSize t = TextSize(e, text + QLatin1Char(' '));
    const int h = t.height();
    t.rwidth() += 2;
    QSize need;
    if (e->calendarPopup()) {
        QStyleOptionComboBox opt;
        opt.initFrom(e);
        need = e->style()->sizeFromContents(QStyle::CT_ComboBox, &opt, t, e);
    } else {
        QStyleOptionSpinBox opt;
        opt.initFrom(e);
        opt.buttonSymbols = e->buttonSymbols();
        opt.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField;
        if (e->buttonSymbols() != QAbstractSpinBox::NoButtons)
            opt.subControls |= QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
        opt.frame = e->hasFrame();
        need = e->style()->sizeFromContents(QStyle::CT_SpinBox, &opt, t, e);
    }
    return QSize(need.width(), h);
}

// Every text the field can show in its format: each month on a two-digit
// day, late in the evening, besides what it shows now.
inline std::vector<QString> DateTimeTexts(const QDateTimeEdit* e)
{
    std::vector<QString> texts{e->text()};
    for (int m = 1; m <= 12; ++m)
        texts.push_back(e->locale().toString(QDateTime(QDate(2009, m, 28), QTime(23, 58, 58)), e->displayFormat()));
    return texts;
}

inline QSize LineEditNeed(const QLineEdit* e)
{
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
    const QMargins tm = e->textMargins();
    QSize t = TextSize(e, e->text());
    const int h = t.height();
    t.rwidth() += 2 * 2 + tm.left() + tm.right();  // the edit's own margin on either side
    return QSize(e->style()->sizeFromContents(QStyle::CT_LineEdit, &opt, t, e).width(), h);
}

inline std::string Describe(const QWidget* w, const QString& text, QSize need, QSize room)
{
    return QStringLiteral("%1 \"%2\" needs %3 x %4, has %5 x %6 (%7 %8 pt)")
        .arg(QString::fromLatin1(w->metaObject()->className()), text)
        .arg(need.width())
        .arg(need.height())
        .arg(room.width())
        .arg(room.height())
        .arg(w->font().family())
        .arg(w->font().pointSizeF())
        .toStdString();
}

// The room a control has for its text: its rectangle (a label's less its
// frame and margin), no more than its parent shows of it.
inline QSize Room(const QWidget* w)
{
    QRect r = w->rect();
    if (const auto* l = qobject_cast<const QLabel*>(w))
        r = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
    if (const QWidget* p = w->parentWidget()) {
        const QRect shown = QRect(QPoint(0, 0), p->size()).translated(-w->pos());
        r = r.intersected(shown);
    }
    return r.size();
}

// The sibling drawn over the part of w that shows its text, or null. A
// label, check box or radio button shows its text from its left edge (a
// right-aligned label from its right), a push button in its middle, a group
// box its title on its top line; other controls use all of their rectangle.
inline const QWidget* CoveredBy(const QWidget* w, QSize need)
{
    const QWidget* p = w->parentWidget();
    if (p == nullptr)
        return nullptr;
    QRect used = w->geometry();
    const auto* l = qobject_cast<const QLabel*>(w);
    if (qobject_cast<const QPushButton*>(w)) {
        used = QRect(QPoint(0, 0), need.boundedTo(used.size()));  // the text and its margins, centred
        used.moveCenter(w->geometry().center());
    } else if (qobject_cast<const QGroupBox*>(w)) {
        used.setSize(need);  // the title, on the top line; the frame holds other controls
    } else if (l != nullptr || qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)) {
        used.setWidth(std::min(need.width(), used.width()));
        if (l != nullptr && (l->alignment() & Qt::AlignRight))
            used.moveRight(w->geometry().right());
    }
    const QObjectList& siblings = p->children();
    // Children later in the list are stacked above the earlier ones.
    for (int i = int(siblings.indexOf(const_cast<QWidget*>(w))) + 1; i < siblings.size(); ++i) {
        const auto* s = qobject_cast<const QWidget*>(siblings.at(i));
        if (s != nullptr && !s->isWindow() && s->isVisibleTo(p) && s->geometry().intersects(used))
            return s;
    }
    return nullptr;
}

inline void Report(std::vector<std::string>* pCut, const QWidget* w, const QString& text, QSize need, QSize room)
{
    if (need.width() > room.width() || need.height() > room.height()) {
        pCut->push_back(Describe(w, text, need, room));
    } else if (const QWidget* over = CoveredBy(w, need)) {
        const QString name = over->objectName().isEmpty() ? QString::fromLatin1(over->metaObject()->className())
                                                           : over->objectName();
        pCut->push_back(Describe(w, text, need, room) + ", under " + name.toStdString());
    }
}

inline void Check(std::vector<std::string>* pCut, const QWidget* w, const QString& text, QSize need)
{
    if (!text.isEmpty())
        Report(pCut, w, text, need, Room(w));
}

inline void CheckLabel(std::vector<std::string>* pCut, const QLabel* l)
{
    if (l->text().isEmpty() || l->textFormat() == Qt::RichText ||
        (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text())))
        return;
    const QSize room = Room(l);
    const QFontMetrics fm(l->font());
    QSize need;
    if (l->wordWrap()) {
        // Wrapped at the label's width: the lines must fit its height, and no
        // single word may be wider than the label.
        need = fm.boundingRect(QRect(0, 0, room.width(), 100000), int(Qt::TextWordWrap), l->text()).size();
        need.setWidth(0);
        for (const QString& word : l->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            need.setWidth(std::max(need.width(), fm.horizontalAdvance(word)));
    } else {
        need = fm.size(0, l->text());
    }
    Report(pCut, l, l->text(), need, room);
}

}  // namespace textfit

// One line for every text under root that its control cuts short.
inline std::vector<std::string> CutTexts(const QWidget* root)
{
    using namespace textfit;
    std::vector<std::string> cut;
    const auto all = root->findChildren<QWidget*>();
    for (const QWidget* w : all) {
        if (!w->isVisibleTo(root) || w->size().isEmpty())
            continue;
        if (const auto* l = qobject_cast<const QLabel*>(w)) {
            CheckLabel(&cut, l);
        } else if (const auto* b = qobject_cast<const QPushButton*>(w)) {
            Check(&cut, b, b->text(), PushButtonNeed(b));
        } else if (const auto* c = qobject_cast<const QCheckBox*>(w)) {
            Check(&cut, c, c->text(), CheckOrRadioNeed(c, QStyle::CT_CheckBox));
        } else if (const auto* r = qobject_cast<const QRadioButton*>(w)) {
            Check(&cut, r, r->text(), CheckOrRadioNeed(r, QStyle::CT_RadioButton));
        } else if (const auto* g = qobject_cast<const QGroupBox*>(w)) {
            Check(&cut, g, g->title(), GroupBoxNeed(g));
        } else if (const auto* cb = qobject_cast<const QComboBox*>(w)) {
            for (int i = 0; i < cb->count(); ++i)
                Check(&cut, cb, cb->itemText(i), ComboNeed(cb, cb->itemText(i)));
        } else if (const auto* dt = qobject_cast<const QDateTimeEdit*>(w)) {
            // The widest of its texts stands for the field.
            QString widest;
            QSize need;
            for (const QString& t : DateTimeTexts(dt)) {
                const QSize n = DateTimeNeed(dt, t);
                if (n.width() > need.width()) {
                    need = n;
                    widest = t;
                }
            }
            Check(&cut, dt, widest, need);
        } else if (const auto* e = qobject_cast<const QLineEdit*>(w)) {
            // The edit inside a spin box or combo box is measured with it.
            const QWidget* p = e->parentWidget();
            if (!qobject_cast<const QAbstractSpinBox*>(p) && !qobject_cast<const QComboBox*>(p))
                Check(&cut, e, e->text(), LineEditNeed(e));
        }
    }
    return cut;
}

// For a test: success when every text under root fits its control, else a
// failure that lists the texts cut short.
inline ::testing::AssertionResult TextsFit(const QWidget* root)
{
    const std::vector<std::string> cut = CutTexts(root);
    if (cut.empty())
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult r = ::testing::AssertionFailure();
    r << "texts cut short:\n";
    for (const std::string& l : cut)
        r << "  " << l << "\n";
    return r;
}

// A row of a dialog test's table: the dialog's name and what opens it and
// looks at it. Each row runs under its name.
struct DialogCase {
    const char* name;
    std::function<void()> run;
};

inline void RunDialogCases(const std::vector<DialogCase>& cases)
{
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}
