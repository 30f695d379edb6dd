// What every tab page of the recording search dialog has in common: it is a
// child dialog made with the search dialog as parent, the dialog's server
// array and its selected-camera array; it owns a preview player shown in a
// small black view over its hidden placeholder 280, keeps the camera that is
// active in the search dialog (changing it stops the preview), stops the
// preview when it is hidden or destroyed, swallows Enter and Escape so that
// they neither close the search dialog nor press its buttons, and maps its
// recording-type list (286) to recording types.
//
// Events that reach a page while one of its server queries runs in the wait
// dialog's loop (posted messages, timers) are handed on after that query.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/systime.h"
#include "platform/ui/dialog.h"
#include "selection/queryrunner.h"

class CChannelViewFrame;
class CKDPlayer;
class CSelectedCamera;
class CVideoServer;
class QCheckBox;
class QComboBox;

class CSelectionTabPage : public CDialog {
    Q_OBJECT
public:
    static constexpr int IDC_PREVIEW_PLACE = 280;
    static constexpr int IDC_PREVIEW = 285;
    static constexpr int IDC_RECORDING_TYPE = 286;
    static constexpr int IDC_DIVIDE = 287;
    static constexpr UINT IDC_PREVIEW_FRAME = 250;
    static constexpr UINT IDC_PREVIEW_PLAYER = 200;
    static constexpr unsigned kNoChannel = 0xFFFFFFFFu;
    // "The recordings could not be read from %s: the recorder does not
    // answer. Stop preview." ("%s": the recorder's name).
    static constexpr UINT IDS_PREVIEW_NO_ANSWER = 4919;
    static constexpr uint32_t kStopTimeoutMs = 30000;
    // The pages' templates are in "Tahoma" 8, a smaller font than the search
    // dialog's; the largest of them (the graphical and event pages) is
    // 447 x 229 dialog units of it.
    static constexpr const char* kFontFace = "Tahoma";
    static constexpr int kFontPoints = 8;
    static constexpr int kLargestWidth = 447;
    static constexpr int kLargestHeight = 229;

    CSelectionTabPage(UINT nIDTemplate, QWidget* pParent, std::vector<CVideoServer*>* pServerArray,
                      std::vector<CSelectedCamera*>* pSelectedCameras);
    ~CSelectionTabPage() override;

    // The list item of a recording type and back: item 0 both kinds (0),
    // item 1 alarm only (2), item 2 regular only (1); no item reads as 0.
    static int RecordingTypeToItem(int nType);
    static int ItemToRecordingType(int nItem);

    // The camera active in the search dialog (NULL, kNoChannel: none).
    virtual void SetActiveCamera(CVideoServer* pServer, unsigned uChannelIndex);
    CVideoServer* GetActiveServer() const { return m_pActVSBase; }
    // The search dialog's server array was edited: servers that left it are
    // deleted by now. The page lets go of every server it holds, without
    // looking at one, and stops its preview; the dialog then gives it the
    // active camera again from the array as it stands.
    virtual void ForgetServers();
    unsigned GetActiveChannel() const { return m_uChannelIndex; }

    virtual int ShowPreview(bool bShow) = 0;
    // Stops the player and forgets its files; FALSE (files kept) when the
    // player did not stop in time.
    bool StopPreview();
    bool IsPreviewOn() const;
    CKDPlayer* GetPlayer() const { return m_pPlayer.get(); }
    CChannelViewFrame* GetPreviewFrame() const { return m_pPreviewFrame; }
    void SetRecordingType(int nType);
    int GetRecordingType() const { return m_nRecordingType; }
    QComboBox* GetRecordingTypeList() const { return m_cbRecordingType; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    // The controls every page has, at their places in dialog units.
    void CreateCommonControls(int nDivideX, int nDivideY);
    // The preview frame and player over the placeholder; without them the
    // page works with no preview window.
    void CreatePreview();
    // Recording type changed: stored, then the preview stops (pages add to it).
    virtual void ApplyRecordingType() {}
    // Runs the playback-file query of the active camera for the range into
    // the preview player and starts it; FALSE when nothing plays. A preview
    // is asked for by the user: a recorder the search gave up is asked
    // again. pHow, when given, tells how the query ended: Done also when it
    // found nothing or no query ran (the player did not stop); Cancelled
    // when the user cancelled the wait or the recorder was busy with
    // another query.
    bool StartPreview(const SYSTEMTIME& from, const SYSTEMTIME& to, QueryEnd* pHow = nullptr);
    // What a preview that did not start tells of its query: a recorder
    // that did not answer is named (the active camera's); a cancelled wait
    // is the user's own and told nothing. TRUE for both; FALSE when the
    // query was done (or none ran), which the page tells its own way.
    bool TellPreviewNoAnswer(QueryEnd how);
    // A warning of the page: text nTextId (fallback when the tables lack it)
    // with its "%s" standing for names.
    void WarnWithNames(UINT nTextId, const char* fallback, const std::string& names);
    bool CanPreviewActiveCamera() const;
    void SetPreviewCheck(bool bOn);
    void UpdateDivideCheck();

    void OnOK() override {}
    void OnCancel() override {}
    void keyPressEvent(QKeyEvent* e) override;
    void hideEvent(QHideEvent* e) override;

    // The page's queries are one search: a recorder that did not answer
    // one, or whose wait was cancelled, is not asked again by the others.
    CSearchScope m_searchScope;
    std::vector<CVideoServer*>* m_pServerArray;
    std::vector<CSelectedCamera*>* m_pSelectedCameras;
    CVideoServer* m_pActVSBase = nullptr;
    unsigned m_uChannelIndex = kNoChannel;
    int m_nRecordingType = 0;
    QComboBox* m_cbRecordingType = nullptr;
    QCheckBox* m_btnPreview = nullptr;
    QCheckBox* m_btnDivide = nullptr;
    CChannelViewFrame* m_pPreviewFrame = nullptr;  // Qt child of the page
    std::unique_ptr<CKDPlayer> m_pPlayer;
};
