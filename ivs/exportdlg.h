// "Export to": writes the stretch of recording around an IVS event into an
// AVI file. It plays the source player's files in a player of its own, shown
// in its picture area, with the render recording into the file, and shows
// the progress until the player stops, the progress stalls or the recording
// fails. Below the bar it names the file being written (an addition to the
// dialog's template: the operator sees where the export goes).
#pragma once

#include "platform/ui/dialog.h"

#include <cstdint>
#include <memory>
#include <string>

class CKDPlayer;
class QProgressBar;

class CExportDlg : public CDialog
{
    Q_OBJECT
public:
    enum { IDD = 478 };
    enum : int { IDC_PICTURE = 295, IDC_PROGRESS = 294 };
    // The own player's report (a failed write of the AVI file).
    static constexpr UINT WM_EXPORT_PLAYER_NOTIFY = WM_USER + 100;
    static constexpr UINT WM_EXPORT_START = WM_USER + 101;
    static constexpr UINT_PTR kTimerProgress = 1;

    // What the progress ticks look at; the own player by default, a fake
    // clock in tests.
    class Source {
    public:
        virtual ~Source() = default;
        virtual bool IsStopped() = 0;
        virtual int64_t CurrentTime() = 0; // 0 before the first picture
        virtual bool RecordingFailed() = 0;
    };

    explicit CExportDlg(QWidget* pParent = nullptr);
    ~CExportDlg() override;

    void SetSourcePlayer(CKDPlayer* pPlayer) { m_pSourcePlayer = pPlayer; }
    void SetPath(const std::string& path) { m_strPath = path; }
    void SetRange(int64_t llStart, int64_t llEnd)
    {
        m_llStart = llStart;
        m_llEnd = llEnd;
    }
    void SetSourceForTest(Source* p) { m_pTestSource = p; }

    // One progress tick (timer 1).
    void OnTick();
    int GetProgress() const;
    bool IsBusyBar() const;
    bool IsForcedEnd() const { return m_bForcedEnd; }
    bool IsFailed() const { return m_bFailed; }
    CKDPlayer* GetOwnPlayer() const { return m_pPlayer.get(); }

protected:
    bool OnInitDialog() override;
    void OnTimer(UINT_PTR nIDEvent) override;
    void OnCancel() override;
    void OnOK() override { Finish(IDOK); }

private:
    void OnPlayerStart();
    // Stops the export and tells the user (text id; "%s" is the path).
    void Fail(UINT nTextId);
    void Finish(int code);
    Source* ActiveSource();

    QProgressBar* m_pProgress = nullptr;
    std::string m_strPath;
    std::unique_ptr<CKDPlayer> m_pPlayer;
    std::unique_ptr<Source> m_pPlayerSource;
    Source* m_pTestSource = nullptr;
    CKDPlayer* m_pSourcePlayer = nullptr;
    int64_t m_llStart = 0, m_llEnd = 0;
    bool m_bForcedEnd = false;
    bool m_bFailed = false;
    bool m_bStarted = false;
    // Stall detection: the last percentage seen and how often in a row.
    int m_nLastPercent = -1;
    int m_nRepeats = 0;
};
