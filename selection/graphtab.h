// The "Graphical entry" page of the recording search dialog: a day picked in
// the month calendar, one time bar per selected camera for that day in the
// time-selection dialog, and the range dragged on a bar shown in two
// read-only pickers. The days with recordings of the selected cameras are
// marked in the calendar.
//
// Calendar, bars, dialog and page talk through posted messages (0x497,
// 0x5A1, 0x5A2, 0x5A3), so each step runs after the current handler. The
// time-selection dialog is made on the first tick of timer 474, once the
// page is up; a day chosen while the page is hidden is retried by timer 475
// (once a second, at most ten times).
#pragma once

#include <functional>
#include <set>
#include <vector>

#include "selection/monthcalendar.h"
#include "selection/tabpage.h"

class CSelTimeDlg;
class QDateTimeEdit;
class QPushButton;

class CSelectionTabAdv : public CSelectionTabPage {
    Q_OBJECT
public:
    static constexpr UINT IDD = 474;
    static constexpr int IDC_CAL_PLACE = 281;
    static constexpr int IDC_REFRESH = 403;
    static constexpr int IDC_SELTIME_PLACE = 471;
    static constexpr int IDC_FROM_TIME = 557;
    static constexpr int IDC_TO_TIME = 559;
    static constexpr UINT IDC_CALENDAR = 704;
    static constexpr UINT_PTR kCreateTimer = 474;
    static constexpr UINT_PTR kDateRetryTimer = 475;
    static constexpr UINT kDateRetryMs = 1000;
    static constexpr UINT kDateRetries = 10;
    static constexpr UINT IDS_TAB_GRAPHICAL = 4652;
    // "The recordings could not be read from %s: the recorder does not
    // answer." ("%s": the names of the bars' recorders that did not).
    static constexpr UINT IDS_BARS_NO_ANSWER = 4920;
    // Posted to itself: says which bars' recorders did not answer.
    static constexpr UINT WM_SEL_TELL_NO_ANSWER = 0x5A4;
    static constexpr size_t kNameChars = 8;

    CSelectionTabAdv(QWidget* pParent, std::vector<CVideoServer*>* pServerArray,
                     std::vector<CSelectedCamera*>* pSelectedCameras);
    ~CSelectionTabAdv() override;

    void SetSelection(const SYSTEMTIME& stStart, const SYSTEMTIME& stEnd, int nRecordingType);
    bool GetSelection(SYSTEMTIME* pStart, SYSTEMTIME* pEnd, int* pRecordingType, bool* pDividePlay) const;
    void SetActiveCamera(CVideoServer* pServer, unsigned uChannelIndex) override;
    // Also every time-bar row goes (each bar holds its camera's server); the
    // rows come back from the selected cameras at the next update.
    void ForgetServers() override;
    // The selected-camera list changed: rows, marks and bars follow it.
    void UpdateSelectedCameraInfo();
    int ShowPreview(bool bShow) override;
    // The search dialog's part of a drag: it selects that row of its camera
    // list.
    void SetRowSelectedHandler(std::function<void(int)> fn) { m_fnRowSelected = std::move(fn); }

    CCalWnd* GetCalendar() { return &m_Cal; }
    CSelTimeDlg* GetSelTimeDlg() const { return m_pSelTimeDlg; }
    QDateTimeEdit* GetFromPicker() const { return m_dtFromTime; }
    QDateTimeEdit* GetToPicker() const { return m_dtToTime; }

    static bool IsSameDay(const SYSTEMTIME& a, const SYSTEMTIME& b);

protected:
    bool OnInitDialog() override;
    void OnTimer(UINT_PTR nIDEvent) override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
    void ApplyRecordingType() override;

private:
    void SetFromTo(const SYSTEMTIME& from, const SYSTEMTIME& to);
    void ReadPickers(SYSTEMTIME* pFrom, SYSTEMTIME* pTo) const;
    LRESULT OnChangeSelTime(WPARAM wParam);
    LRESULT OnChangeDate();
    LRESULT OnChangeCalendarRange();
    LRESULT OnChangeRecordingDate(WPARAM wParam);
    // The bars' recorders that did not answer their queries, each told once
    // (until Refresh asks them again), from a post of its own: never in the
    // middle of the messages that made the queries.
    void NoteUnansweredRecorders();
    LRESULT OnTellNoAnswer();

    QDateTimeEdit* m_dtToTime = nullptr;
    QDateTimeEdit* m_dtFromTime = nullptr;
    QPushButton* m_btnRefresh = nullptr;
    CSelTimeDlg* m_pSelTimeDlg = nullptr;  // Qt child of the page
    int m_nZoom = 1;
    CCalWnd m_Cal;
    SYSTEMTIME m_stStart{};
    SYSTEMTIME m_stEnd{};
    SYSTEMTIME m_stPreviewFrom{};
    SYSTEMTIME m_stPreviewTo{};
    unsigned m_dwDelayPostChangeDateCount = 0;
    std::function<void(int)> m_fnRowSelected;
    std::set<const CVideoServer*> m_toldNoAnswer;
    std::vector<CVideoServer*> m_toTellNoAnswer;
};
