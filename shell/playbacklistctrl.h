// The play list of one view: one column of file names (the full path is kept
// per row), the playing row and alarm recordings marked in their colours, and
// the full path in a balloon tip over the row under the cursor.
//
// The rows live in CPlaybackListModel, which gives each row its name
// (DisplayRole), its full path (ToolTipRole; below it why the file cannot be
// played, when the player found it could not) and its text colour
// (ForegroundRole: grey for a file that cannot be played, also when it holds
// the playing mark, else the playing colour for the playing row, the alarm
// colour for an alarm recording, else the list's text colour).
#pragma once

#include "platform/ui/uitypes.h"
#include "uikit/balloontipwnd.h"
#include "uikit/uikittypes.h"

#include <QAbstractListModel>
#include <QColor>
#include <QListView>
#include <string>
#include <vector>

class CPlaybackListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Stores the path at row n (padding with empty rows) and inserts a row
    // showing its name; the inserted row's index.
    int AddFile(int n, const std::string& path);
    bool RemoveFile(int row);
    void RemoveAll();
    // The first row whose path equals path exactly, else the playing row.
    int FindFile(const std::string& path) const;
    const std::string& GetPath(int row) const;
    bool IsAlarm(int row) const;
    // Why the file of a row cannot be played ("" when it can, as far as
    // known); false when the row is not there.
    bool SetProblem(int row, const std::string& text);
    const std::string& GetProblem(int row) const;
    // What the balloon over a row shows: its path, and why it cannot be played.
    std::string GetTipText(int row) const;
    bool SetPlayingItem(int row);
    int GetPlayingItem() const { return m_nPlayingItem; }
    void SetColors(QColor text, QColor playing, QColor alarm);
    QColor GetTextColor() const { return m_crText; }

    // The name shown for a path: the part after its last '/', then after its
    // last '\'.
    static std::string DisplayName(const std::string& path);

private:
    struct Row {
        std::string path;
        std::string name;
        bool alarm = false;
        std::string problem;
    };
    // m_arrPaths and m_arrAlarm of the list: one entry per stored path; a
    // row shows entry i when present.
    std::vector<Row> m_rows;
    int m_nShown = 0; // rows inserted into the view
    int m_nPlayingItem = -1;
    QColor m_crText{192, 192, 192};
    QColor m_crPlaying{159, 239, 66};
    QColor m_crAlarm{255, 0, 25};
    QColor m_crProblem{112, 112, 112};
};

class CPlaybackListCtrl : public QListView
{
    Q_OBJECT
public:
    explicit CPlaybackListCtrl(QWidget* pParent = nullptr);
    ~CPlaybackListCtrl() override;

    bool Create(const QRect& rect, QWidget* pParent, UINT nID);

    CPlaybackListModel* Model() const { return m_pModel; }
    int AddFile(int n, const std::string& path) { return m_pModel->AddFile(n, path); }
    bool RemoveFile(int row) { return m_pModel->RemoveFile(row); }
    void DeleteAllItems() { m_pModel->RemoveAll(); }
    int GetItemCount() const { return m_pModel->rowCount(); }
    int FindFile(const std::string& path) const { return m_pModel->FindFile(path); }
    bool SetProblem(int row, const std::string& text) { return m_pModel->SetProblem(row, text); }
    // FALSE when the row is the playing row already or not below the count;
    // otherwise marks it and scrolls it into view.
    bool SetPlayingItem(int row);
    int GetPlayingItem() const { return m_pModel->GetPlayingItem(); }
    // The first selected row, -1 when none.
    int GetFirstSelected() const;
    bool HasSelection() const { return GetFirstSelected() >= 0; }
    void SelectRow(int row);
    void SetColors(COLORREF text, COLORREF playing, COLORREF alarm);
    // bars 0: no horizontal scroll bar, 1: no vertical, 3: neither.
    void HideScrollBars(int type, int bars);

    // The full path of the row at a point of the viewport (empty when none),
    // with why its file cannot be played on a line of its own; remembers the
    // row as the hovered one.
    std::string GetItemTextAtCursor(const QPoint& viewportPos);
    void ShowPathTip(const QPoint& viewportPos);
    int GetHoverItem() const { return m_nHoverItem; }
    CBalloonTipWnd* GetTip() { return &m_tip; }

signals:
    void rowDoubleClicked(int row);

protected:
    bool viewportEvent(QEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    CPlaybackListModel* m_pModel;
    int m_nHoverItem = -1;
    CBalloonTipWnd m_tip;
};
