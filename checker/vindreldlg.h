// The checker's main dialog (102): a list of exported AVI files and JPEG
// snapshots, checked for an intact watermark. AVI files play through one
// player whose render runs the "Watermark" filter in check mode; JPEG files
// are checked on a worker thread. Every file gets "Godkjent" or "Mislykket";
// the reason of a failure is the row's tool tip.
//
// Threads: the UI thread owns the list, the timers and the player. The
// render's decode thread calls WatermarkCallback for every picture; it
// counts the file's pictures and, on the first failing one, keeps the
// picture and posts WM_USER+113 with the player's file index and the run
// serial. The JPEG worker sends WM_USER+114 with the row and the serial,
// a send that its cancel flag ends. Messages of an earlier run (an older
// serial) are ignored. The stored picture is guarded by one lock.
#pragma once

#include "checker/checkfilelist.h"
#include "platform/ui/dialog.h"

#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CKDPlayer;
class CWatermarkFilter;
class CLanguageSupport;
class QTreeWidget;
class QToolButton;
class QCheckBox;
class QPushButton;
class CVindrelDlg;

// Control ids, timers and messages of dialog 102.
enum : int {
    IDD_VINDREL_DIALOG = 102,
    IDC_FILE_LIST = 103,
    IDC_BTN_ADD = 104,
    IDC_BTN_REMOVE = 105,
    IDC_CHECK_STOP_ON_ERROR = 106,
    IDC_BTN_START = 107,
    IDC_BTN_STOP = 108,
    IDC_MENU_BUTTON = 109,
    IDC_PICTURE = 1000,
};
inline constexpr UINT_PTR kTimerCheck = 102;
inline constexpr UINT_PTR kTimerRedraw = 103;
// Waits for the player to stop once the last AVI's pictures are all checked,
// so that the run ends without waiting for the next progress tick.
inline constexpr UINT_PTR kTimerAviEnd = 104;
inline constexpr UINT WM_FRAME_FAILED = WM_USER + 113;
inline constexpr UINT WM_JPEG_RESULT = WM_USER + 114;
inline constexpr UINT WM_AVI_CHECKED = WM_USER + 115;
inline constexpr UINT IDM_ABOUTBOX = 0x10;

// Picture static 1000: paints the stored picture stretched over itself.
class CPictureStatic : public QWidget {
public:
    CPictureStatic(CVindrelDlg* pDlg, QWidget* pParent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    CVindrelDlg* m_pDlg;
};

class CVindrelDlg : public CDialog {
    Q_OBJECT
public:
    explicit CVindrelDlg(CLanguageSupport* pLanguage = nullptr, QWidget* pParent = nullptr);
    ~CVindrelDlg() override;

    bool OnInitDialog() override;
    bool CreatePlayer();
    // Stops the player, ends the JPEG worker and frees the player; safe to
    // call more than once.
    void DestroyWindow();

    bool AddFile(const std::string& path);
    // Adds the paths; shows message 112 once when any was on the list.
    int AddFiles(const std::vector<std::string>& paths);
    void OnBtnAdd();
    void OnBtnRemove();
    void OnBtnStart();
    void OnBtnStop();
    void OnStopOnErrorCheck();
    void UpdateRemoveButton();
    void UpdateStartButton();
    void EnableControls();
    void OnLanguageCommand(UINT nID);
    void OnAbout();

    // True while the player plays or the JPEG worker runs.
    bool IsRunning() const;
    CCheckFileList& GetFileList() { return m_files; }
    QTreeWidget* GetListCtrl() const { return m_pList; }
    CKDPlayer* GetPlayer() const { return m_pPlayer.get(); }
    int GetRunSerial() const { return m_nRunSerial.load(); }
    // Blocks of the stored picture marked by the check (for the viewer and tests).
    bool HasStoredPicture() const;
    std::vector<int> GetStoredFailedBlocks() const;
    int GetStoredPictureRow() const;
    // Pictures checked of the player's file in this run.
    uint32_t GetPicturesChecked(int file) const;

    // Paints the stored picture into rect of painter (static 1000 calls it).
    void DrawFrame(class QPainter& painter, const QRect& rect);

    static void WatermarkCallback(void* pContext, uint8_t* picture, uint32_t size, int width, int height, int result);

protected:
    void OnTimer(UINT_PTR nIDEvent) override;
    void OnCancel() override;
    void OnOK() override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
    bool eventFilter(QObject* obj, class QEvent* e) override;
    void closeEvent(class QCloseEvent* e) override;

private:
    LRESULT OnFrameFailed(WPARAM wParam, LPARAM lParam);
    LRESULT OnAviChecked(WPARAM wParam, LPARAM lParam);
    LRESULT OnJpegResult(WPARAM wParam, LPARAM lParam);
    void OnFrame(uint8_t* picture, uint32_t size, int width, int height, int result);
    void StorePicture(const uint8_t* picture, uint32_t size, int width, int height, int row,
                      const std::vector<int>& blocks);
    void SetFileResult(int row, bool bPassed, const std::string& reason);
    void ShowProgress(int row, int percent);
    void FinishAviFile(int playerIndex);
    void EndAviPhase();
    bool StartCheckJpeg();
    bool StopCheckJpeg(bool bForce);
    void CheckJpegFiles(int serial, std::vector<std::pair<int, std::string>> rows, bool bStopOnError);
    void InsertRow(int index);
    void RemoveRow(int index);
    std::string Str(UINT id, const char* fallback) const;

    CLanguageSupport* m_pLanguage;
    CCheckFileList m_files;
    QTreeWidget* m_pList = nullptr;
    QToolButton* m_pBtnAdd = nullptr;
    QToolButton* m_pBtnRemove = nullptr;
    QToolButton* m_pBtnStart = nullptr;
    QToolButton* m_pBtnStop = nullptr;
    QToolButton* m_pMenuButton = nullptr;
    QCheckBox* m_pStopOnError = nullptr;
    CPictureStatic* m_pPicture = nullptr;
    QWidget* m_pView = nullptr;

    std::unique_ptr<CKDPlayer> m_pPlayer;
    CWatermarkFilter* m_pFilter = nullptr; // belongs to the render
    bool m_bStopOnError = false;
    bool m_bDestroyed = false;
    std::atomic<int> m_nRunSerial{0};

    // The AVI phase: the rows of the player's files, their expected pictures.
    int m_nCurAvi = -1;
    std::vector<int> m_aviRows;
    std::vector<uint32_t> m_aviExpected;

    // Written by the decode thread and the JPEG worker, read by the UI thread.
    mutable std::mutex m_csPicture;
    std::vector<uint32_t> m_framesChecked; // per player file
    std::vector<std::string> m_aviFailure;  // per player file, "" while none
    std::vector<uint8_t> m_picture;         // top-down rows, m_nPicPitch apart
    int m_nPicWidth = 0;
    int m_nPicHeight = 0;
    int m_nPicPitch = 0;
    int m_nPicBpp = 0;
    int m_nPicRow = -1;
    std::vector<int> m_picBlocks;
    bool m_bShowPicture = false;
    // The JPEG worker's result being handed over by WM_JPEG_RESULT.
    struct JpegResult {
        int row = -1;
        int verdict = 0;
        std::string reason;
    } m_jpegResult;

    std::thread m_jpegThread;
    std::atomic<int> m_nJpegCancel{0};
    std::atomic<bool> m_bJpegRunning{false};
};
