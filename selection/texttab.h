// The "Text entry" page of the recording search dialog: From and To typed
// as date and time (hours and minutes), the recording type, whether the
// range is divided over the playback views, and a preview of the active
// camera's recordings of that range.
#pragma once

#include "selection/tabpage.h"

class QDateEdit;
class QTimeEdit;

class CSelectionTabBase : public CSelectionTabPage {
    Q_OBJECT
public:
    static constexpr UINT IDD = 473;
    static constexpr int IDC_FROM_DATE = 556;
    static constexpr int IDC_FROM_TIME = 557;
    static constexpr int IDC_TO_DATE = 558;
    static constexpr int IDC_TO_TIME = 559;
    static constexpr UINT IDS_TAB_TEXT = 4651;
    static constexpr UINT IDS_NO_FILES = 4675;
    static constexpr UINT IDS_WARNING = 4672;

    CSelectionTabBase(QWidget* pParent, std::vector<CVideoServer*>* pServerArray,
                      std::vector<CSelectedCamera*>* pSelectedCameras);
    ~CSelectionTabBase() override;

    // Kept until the window is made; touches no control.
    void SetSelection(const SYSTEMTIME& stStart, const SYSTEMTIME& stEnd, int nRecordingType);
    // The entry as it stands; returns the divide flag.
    bool GetSelection(SYSTEMTIME* pStart, SYSTEMTIME* pEnd, int* pRecordingType, bool* pDividePlay) const;
    // The range; TRUE only when From is earlier than To.
    bool IsValidPlaybackTime(SYSTEMTIME* pFrom, SYSTEMTIME* pTo) const;
    void UpdateDivideCheck() { CSelectionTabPage::UpdateDivideCheck(); }
    int ShowPreview(bool bShow) override;

protected:
    bool OnInitDialog() override;

private:
    void GetFromToTime(SYSTEMTIME* pFrom, SYSTEMTIME* pTo) const;

    QDateEdit* m_dtFromDate = nullptr;
    QTimeEdit* m_dtFromTime = nullptr;
    QDateEdit* m_dtToDate = nullptr;
    QTimeEdit* m_dtToTime = nullptr;
    SYSTEMTIME m_stStart{};
    SYSTEMTIME m_stEnd{};
};

// The earlier of two times by year, month, day, hour, minute and second
// (the first field that differs decides; equal times are not earlier).
bool IsEarlierTime(const SYSTEMTIME& a, const SYSTEMTIME& b);
