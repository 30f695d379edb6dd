/*
 * A flat QTreeWidget list that keeps a vector of row data pointers beside its rows. A delegate
 * asks the list, for each paint, whether a row's pointer is null and, if so, draws that row's text
 * grey. SetRowData stores the pointer by index and inserts the row, so pointers and visible rows
 * line up only while rows are added in index order.
 */
#include "uikit/grayrowlistctrl.h"

#include <QStyledItemDelegate>

namespace {
class GrayRowDelegate : public QStyledItemDelegate
{
public:
    explicit GrayRowDelegate(CGrayRowListCtrl* list) : QStyledItemDelegate(list), m_list(list) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // The check runs on every paint, so a row changes colour with its stored pointer. The
        // highlighted colour is set as well, so a selected row with a null pointer stays grey.
        if (m_list->IsRowGray(index.row())) {
            option->palette.setColor(QPalette::Text, CGrayRowListCtrl::kGrayText);
            option->palette.setColor(QPalette::HighlightedText, CGrayRowListCtrl::kGrayText);
        }
    }

private:
    CGrayRowListCtrl* m_list;
};
} // namespace

CGrayRowListCtrl::CGrayRowListCtrl(QWidget* pParent) : QTreeWidget(pParent)
{
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemDelegate(new GrayRowDelegate(this));
}

int CGrayRowListCtrl::SetRowData(int iItem, const QStringList& columns, void* pData)
{
    if (iItem < 0)
        return -1;
    // Growing fills the gap with nulls. Setting row 5 on an empty table makes six entries, and
    // rows 0..4 draw grey until they are set.
    if (m_rowData.size() <= static_cast<size_t>(iItem))
        m_rowData.resize(static_cast<size_t>(iItem) + 1, nullptr);
    m_rowData[static_cast<size_t>(iItem)] = pData;
    if (columnCount() < columns.size())
        setColumnCount(static_cast<int>(columns.size()));
    auto* item = new QTreeWidgetItem(columns);
    // An index past the end is clamped. With 3 rows, iItem 7 inserts at 3 and returns 3, while the
    // pointer is kept at index 7.
    const int at = std::min(iItem, topLevelItemCount());
    insertTopLevelItem(at, item);
    return at;
}

void* CGrayRowListCtrl::GetRowData(int iItem) const
{
    return (iItem >= 0 && static_cast<size_t>(iItem) < m_rowData.size()) ? m_rowData[static_cast<size_t>(iItem)] : nullptr;
}

bool CGrayRowListCtrl::IsRowGray(int iItem) const
{
    return iItem >= 0 && static_cast<size_t>(iItem) < m_rowData.size() && m_rowData[static_cast<size_t>(iItem)] == nullptr;
}

QColor CGrayRowListCtrl::RowTextColor(int iItem) const
{
    return IsRowGray(iItem) ? kGrayText : palette().color(QPalette::Text);
}
