// The "Event entry" page of the recording search dialog: the event log of
// the active camera's recorder in a chosen time window, filtered by type and
// camera, and the playback range around the chosen entry.
//
// Threads: a search runs the query on the log worker (nvreventlog.h) while
// the page waits in the modal wait dialog. The worker ends by posting
// WM_TIMER 7777 to the page with the search's generation as lParam; only the
// current generation fills the list, so the late result of a cancelled search
// never fills or ends a later one. A new search, or the page's end, stops the
// running query first (flag, socket shut down, joined). The list and the
// sequence number are touched on the UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "selection/nvreventlog.h"
#include "selection/tabpage.h"

class CWaitDlg;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;
class QTreeWidget;

class CSelectionTabEvent : public CSelectionTabPage {
    Q_OBJECT
public:
    static constexpr UINT IDD = 475;
    static constexpr int IDC_TYPE = 293, IDC_FROM_DATE = 556, IDC_FROM_TIME = 557, IDC_TO_DATE = 558, IDC_TO_TIME = 559,
                         IDC_BEFORE_MIN = 288, IDC_AFTER_MIN = 289, IDC_SEARCH_ALL = 290, IDC_SEARCH = 287,
                         IDC_EVENTS = 291, IDC_TOTALS = 292;
    static constexpr UINT_PTR kQueryDoneTimer = 7777;
    static constexpr int kSearchDialogOK = 407; // the search dialog's OK

    CSelectionTabEvent(
        QWidget* pParent, std::vector<CVideoServer*>* pServerArray, std::vector<CSelectedCamera*>* pSelectedCameras);
    ~CSelectionTabEvent() override;

    void SetActiveCamera(CVideoServer* pServer, unsigned uChannel) override;
    // The range around the chosen entry (minutes before and after); both
    // cleared (zero) with an empty list. False when a minutes box is outside
    // 1 to 30 (the page has said so).
    bool GetSelection(SYSTEMTIME* pFrom, SYSTEMTIME* pTo);
    bool IsValidPlaybackTime(SYSTEMTIME* pFrom, SYSTEMTIME* pTo);
    int ShowPreview(bool bShow) override;
    int GetEventCount() const;
    bool IsFullLog() const { return m_bFullLog; }
    // The active server's firmware is too old for the log (the page is off).
    bool IsFirmwareRefused() const { return m_bFirmwareRefused; }
    const CNVREventLogList& GetEventLogList() const { return m_EventLogList; }
    uint32_t GetMaxSeqNum() const { return m_dwMaxSeqNum; }

    // The two searches ("Search All" without and "Search" with the camera
    // filter); they return when the list is filled or the wait was cancelled.
    void OnSearchAll() { RunSearch(false); }
    void OnSearch() { RunSearch(true); }
    // Stops a running query (flag, socket, join); true when it had ended in time.
    bool StopQueryThread();
    bool IsQueryRunning() const { return m_worker.IsRunning(); }
    // The last search's worker result (failed searches keep their rows).
    const NVREventLogResult& GetLastResult() const { return m_lastResult; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    bool OnInitDialog() override;
    void showEvent(QShowEvent* e) override;

private:
    void BuildControls();
    void LoadEventSearchSettings();
    void SaveEventSearchSettings();
    void UpdateModelSetup();
    void ResetEventPage();
    void SetColumns(bool bFullLog);
    void RunSearch(bool bCamera);
    void OnQueryDone(uint64_t nGeneration);
    void UpdateEventList();
    void EnableParentOK(bool bEnable);
    // The failed search's message, naming the recorder searched.
    void TellLogFailure();
    bool ReadMinutes(int nID, UINT* pValue);
    SYSTEMTIME PickerTime(int nDateID, int nTimeID) const;
    void SetPickers(int nDateID, int nTimeID, const SYSTEMTIME& st);

    QLineEdit* m_editAfterMin = nullptr;
    QPushButton* m_btnSearch = nullptr;
    QTreeWidget* m_listEvents = nullptr;
    QComboBox* m_cbType = nullptr;
    QLineEdit* m_editBeforeMin = nullptr;
    QTimeEdit* m_dtToTime = nullptr;
    QDateEdit* m_dtToDate = nullptr;
    QTimeEdit* m_dtFromTime = nullptr;
    QDateEdit* m_dtFromDate = nullptr;
    QLabel* m_labelTotals = nullptr;
    UINT m_nAfterMin = 1;
    UINT m_nBeforeMin = 1;
    std::string m_strModel;
    CWaitDlg* m_pWaitDlg = nullptr;
    CNVREventLogWorker m_worker;
    uint32_t m_dwMaxSeqNum = 1;
    std::string m_strCameraFilter;
    std::string m_strTypeFilter;
    std::string m_strStartTime, m_strStopTime;
    CNVREventLogList m_EventLogList;
    bool m_bFullLog = false;
    bool m_bFirmwareRefused = false;
    NVREventLogResult m_lastResult;
    bool m_bFailurePending = false;
    std::string m_strSearchedServer; // the recorder of the running search, as messages name it
    bool m_bInitialized = false;
};
