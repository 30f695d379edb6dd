// A report list that remembers one data pointer per row and draws the rows
// whose pointer is null in grey (cameras that cannot be used).
#pragma once

#include <QStringList>
#include <QTreeWidget>
#include <vector>

class CGrayRowListCtrl : public QTreeWidget
{
    Q_OBJECT
public:
    static inline const QColor kGrayText{128, 128, 128};

    explicit CGrayRowListCtrl(QWidget* pParent = nullptr);

    // Stores pData for row iItem (growing the table with nulls) and inserts
    // the row there. Returns the new row's index, -1 on failure. Rows are
    // meant to be added in order, each at the end.
    int SetRowData(int iItem, const QStringList& columns, void* pData);
    void* GetRowData(int iItem) const;
    bool IsRowGray(int iItem) const;
    int GetItemCount() const { return topLevelItemCount(); }
    // The text colour a row is drawn in.
    QColor RowTextColor(int iItem) const;

private:
    std::vector<void*> m_rowData;
};
