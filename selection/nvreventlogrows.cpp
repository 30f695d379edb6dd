/*
 * Works out the event-log list's column titles and widths, the texts of each row and the message
 * of a failed search. Each column's width is the largest of three values: its template width
 * scaled through the dialog units, the width the header style asks for its title, and the widest
 * text it may show plus the cell margins. The content column instead takes what the other columns
 * leave. EventLogRowTexts returns texts in the same column order as kShortLog and kFullLog.
 */
#include "selection/nvreventlogrows.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTreeView>

#include <algorithm>
#include <cstdio>

#include "platform/ui/dlgunits.h"
#include "selection/nvreventlog.h"
#include "selection/selstrings.h"

namespace {

// What a column holds, besides its title.
enum class Holds { Level, DateTime, TwoDigits, Rest };

struct ColumnDef {
    UINT nTitle;
    int nTemplatePixels; // the width at the template's font; for the rest, what the others leave less this
    Holds holds;
};

// Full-log order is level, date/time, type, camera and content, the order EventLogRowTexts uses
// when bFullLog is set.
const ColumnDef kFullLog[] = { { 4666, 50, Holds::Level }, { 4667, 115, Holds::DateTime },
    { 4668, 45, Holds::TwoDigits }, { 4669, 60, Holds::TwoDigits }, { 4670, 20, Holds::Rest } };
// Without the full log the level text stands under "Type".
const ColumnDef kShortLog[]
    = { { 4668, 50, Holds::Level }, { 4670, 20, Holds::Rest }, { 4667, 120, Holds::DateTime } };

// Picks the digit with the largest advance in the font, with '0' kept on ties since only a
// strictly wider digit replaces it, so samples built from it are at least as wide as any real
// digits.
QChar WidestDigit(const QFontMetrics& fm)
{
    QChar widest = QLatin1Char('0');
    for (char c = '1'; c <= '9'; ++c)
        if (fm.horizontalAdvance(QLatin1Char(c)) > fm.horizontalAdvance(widest)) widest = QLatin1Char(c);
    return widest;
}

std::vector<QString> HeldTexts(Holds holds, const QFontMetrics& fm)
{
    const QChar d = WidestDigit(fm);
    switch (holds) {
    case Holds::Level:
        return { QString::fromStdString(EventLevelText(1)), QString::fromStdString(EventLevelText(2)),
            QString::fromStdString(EventLevelText(4)) };
    case Holds::DateTime:
        return { QString("%1%1%1%1-%1%1-%1%1 %1%1:%1%1:%1%1").arg(d) };
    // Holds two widest digits, and the camera string 4674 with its "%d" replaced by them; without
    // a "%d" both samples are the bare digits.
    case Holds::TwoDigits: {
        std::string camera = SelLoadString(4674);
        const size_t p = camera.find("%d");
        const QString digits = QString(2, d);
        return { digits,
            p == std::string::npos ? digits
                                   : QString::fromStdString(camera.substr(0, p)) + digits
                    + QString::fromStdString(camera.substr(p + 2)) };
    }
    // The content column has no sample text: its width comes from what the others leave.
    case Holds::Rest:
        break;
    }
    return {};
}

// The width the header's style asks for a section showing this title at the header's font.
int HeaderNeed(const QTreeView* pList, const QString& title)
{
    const QHeaderView* header = pList->header();
    QStyleOptionHeader opt;
    opt.initFrom(header);
    opt.text = title;
    opt.fontMetrics = header->fontMetrics();
    return header->style()->sizeFromContents(QStyle::CT_HeaderSection, &opt, QSize(), header).width();
}

} // namespace

int EventLogCellMargins(const QTreeView* pList)
{
    // The item's text is drawn inside its cell less this margin on either side.
    return 2 * (pList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, pList) + 1);
}

std::vector<EventLogColumn> EventLogColumns(bool bFullLog, const QTreeView* pList)
{
    const CDialogUnits du(pList);
    const QFontMetrics fm(pList->font());
    const int margins = EventLogCellMargins(pList);
    std::vector<ColumnDef> defs;
    if (bFullLog)
        defs.assign(std::begin(kFullLog), std::end(kFullLog));
    else
        defs.assign(std::begin(kShortLog), std::end(kShortLog));
    std::vector<EventLogColumn> cols;
    int used = 0;
    // Starts past the end, so a layout without a Rest column skips the final sharing step.
    size_t rest = defs.size();
    for (size_t i = 0; i < defs.size(); ++i) {
        const ColumnDef& c = defs[i];
        EventLogColumn col { SelLoadString(c.nTitle), 0 };
        int need = HeaderNeed(pList, QString::fromStdString(col.strTitle));
        for (const QString& t : HeldTexts(c.holds, fm))
            need = std::max(need, fm.horizontalAdvance(t) + margins);
        if (c.holds == Holds::Rest) {
            rest = i;
            col.nWidth = need;
        } else {
            // Only fixed columns count toward used; the Rest column keeps its title width until
            // the end.
            col.nWidth = std::max(TemplatePixels(du, c.nTemplatePixels), need);
            used += col.nWidth;
        }
        cols.push_back(col);
    }
    if (rest < cols.size()) {
        // For example, a 600-pixel list whose fixed columns take their template widths unchanged
        // uses 50+115+45+60 = 270, so content gets 600-270-20 = 310, but never less than its title
        // needs.
        const int left = pList->width() - used - TemplatePixels(du, defs[rest].nTemplatePixels);
        cols[rest].nWidth = std::max(cols[rest].nWidth, left);
    }
    return cols;
}

std::string EventLevelText(int nLevel)
{
    switch (nLevel) {
    case 1:
        return SelLoadString(4673);
    case 2:
        return SelLoadString(4672);
    case 4:
        return SelLoadString(4671);
    default:
        return std::string();
    }
}

std::vector<std::string> EventLogRowTexts(const CNVREventLog& rec, bool bFullLog)
{
    const std::string level = EventLevelText(rec.m_nLogLevel);
    // The short layout's order is level, content, time, as in kShortLog.
    if (!bFullLog) return { level, rec.m_strContent, rec.GetTimeString() };
    // The camera's number through its string ("%d"), used with the number
    // alone whatever the table says.
    const std::string format = SelLoadString(4674);
    // 16 bytes hold any 32-bit unsigned number in decimal with its NUL.
    char camera[16];
    snprintf(camera, sizeof(camera), "%u", rec.m_dwCamera);
    std::string cameraText = format;
    const size_t d = cameraText.find("%d");
    // Only the first "%d" is replaced; a format "Camera %d" and camera 3 give "Camera 3".
    cameraText = d == std::string::npos ? camera : cameraText.replace(d, 2, camera);
    return { level, rec.GetTimeString(), rec.m_strType, cameraText, rec.m_strContent };
}

std::string EventLogFailureText(const NVREventLogResult& result, int nRows, const std::string& recorder)
{
    unsigned id = IDS_EVENTLOG_UNREADABLE;
    const char* fallback = "The event log could not be read from %s.";
    // A recorder that did not answer gets the no-answer message even when nRows is above 0.
    if (result.bUnanswered) {
        id = IDS_EVENTLOG_NO_ANSWER;
        fallback = "The event log could not be read from %s: the recorder does not answer.";
    } else if (nRows > 0) {
        id = IDS_EVENTLOG_ROWS_KEPT;
        fallback = "The event log could not be read from %s. The list shows only the entries read before the failure.";
    }
    return SelLoadString(id, fallback, recorder);
}
