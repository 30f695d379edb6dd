// The playback object of one view: file list, play list of readers, the
// producer thread that reads frames into the frame queue, and the render that
// decodes and shows them.
//
// Threads: the GUI thread calls every public operation; the producer thread
// (FrameProducerProc) reads and queues frames; the render's decode thread
// takes them through GetFrameCallback. Every value the producer shares with
// the GUI thread is an atomic, an Event, or (the pending seek) guarded by
// m_csSeek. The producer never blocks without also watching the stop event,
// except inside a read of a recording, which ends by its own time-out when
// the library cannot be interrupted.
//
// Stop waits only a moment for the producer. One that is still inside such
// a read is left to end by itself: until its thread is joined, the player
// keeps everything it may touch (play list and readers, files, locations,
// the producer-side decoder, the render); what the GUI thread lets go of
// meanwhile is held and freed once the thread has ended. A Play asked for
// meanwhile starts then. No second producer ever runs beside the first.
#pragma once

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/decode/bitmapinfoheader.h"
#include "engine/render/fpmsg.h"
#include "platform/core/event.h"
#include "platform/core/lock.h"
#include "platform/ui/uitypes.h"
#include "recording/kdframe.h"
#include "recording/kdmediasrc.h"

class CKDFile;
class CKDFileList;
class CKDPlaySettings;
class CKDFileReader;
class CKDFtpStream;
class CKDShareStream;
class CKDStream;
class CKDTavrinHttpStream;
class CKDVideoDecoder;
class CKDVideoRender;
class QTimer;

// Message the render sends to its player window (WM_USER + 101).
constexpr unsigned KDPLAYER_RENDER_MESSAGE = 0x465;
// wParam values of that message.
constexpr uintptr_t RENDER_MSG_RECREATE_OUTPUT = 1;
constexpr uintptr_t RENDER_MSG_SNAPSHOT_READY = 256;
constexpr uintptr_t RENDER_MSG_RECORDING_ERROR = 512;
// The render gave up on a stream that gives no pictures (lParam: stream
// type); the owner learns of it with its notify message.
constexpr uintptr_t RENDER_MSG_STREAM_UNDECODABLE = 1024;
// A file of the play list cannot be played (lParam: its file-list index, -1
// when unknown); the owner learns of it with its notify message, and
// GetFileProblem says why.
constexpr uintptr_t RENDER_MSG_FILE_UNPLAYABLE = 2048;
// A file of the play list that could not be played before plays now (lParam:
// its file-list index): the reason GetFileProblem gave is gone. The owner
// learns of it with its notify message.
constexpr uintptr_t RENDER_MSG_FILE_PLAYING = 4096;

// Picture handed to a caller of CKDPlayer::Snapshot instead of a JPEG file.
struct SNAPSHOT_INFO {
    int nWidth = 0;
    int nHeight = 0;
    uint32_t dwImageLength = 0;
    uint8_t* pImage = nullptr;  // new[]-allocated copy; the caller owns and delete[]s it
    uint32_t dwReserved = 0;
    bool bHasHeader = false;
    BITMAPINFOHEADER bih{};     // valid when bHasHeader
    char szTime[33] = {};
    char szTitle[33] = {};
};

class CKDPlayer : public QWidget {
public:
    // pOwner receives nNotifyMsg (wParam 512, lParam the HRESULT) on a recording error.
    CKDPlayer(HWND pOwner, unsigned nNotifyMsg, bool bShowOSD);
    ~CKDPlayer() override;
    CKDPlayer(const CKDPlayer&) = delete;
    CKDPlayer& operator=(const CKDPlayer&) = delete;

    // --- players that must go while their producer still reads
    // Takes the player: stops it, lets go of its view, parent and owner at
    // once, and deletes it (on the GUI thread) at once, or once its
    // producer, still inside a read, has ended. Whoever lets a player go
    // where it may read a recorder uses this in place of delete.
    static void Park(CKDPlayer* pPlayer);
    // The program's end, after its windows are gone: waits for the producer
    // of every parked player (each ends within its read's time-out) and
    // deletes the players.
    static void JoinParkedPlayers();
    static int GetParkedCount();

    // --- construction and window
    bool Create(QWidget* pParent, QWidget* pViewWnd, unsigned nID, bool bInitRender);
    void StopAndDestroy();

    // --- render life
    bool CreateVideoRender();
    bool InitializeVideoRender();
    bool StartRender();
    void StopRender();
    CKDVideoRender* GetVideoRender() const { return m_pRender.get(); }
    bool EnableAudio(bool bEnable);
    int GetVolume();
    void SetVolume(int nVolume);
    void SetSoundWanted(bool bWanted) { m_bSoundWanted = bWanted; }

    // --- files and sources
    bool AddFiles(const char* pszPath);
    bool AppendFiles(const char* pszPath);
    // One FTP location per server, kept for the player's life: an existing one
    // when IsSameServer holds, else a new one (null when it cannot be made).
    CKDFtpStream* GetFtpSource(const char* pszHost, const char* pszPath, const char* pszUser,
                               const char* pszPassword, int nPort, bool bProbeRest);
    // A file on a location of GetFtpSource added to the file list; null
    // without stream or name.
    CKDFile* AddFtpFile(CKDFtpStream* pStream, const char* pszName);
    // One share location per server, share and login, kept for the player's
    // life like the FTP locations: the files a server's walk finds on a share
    // read through the player's own location, never through one of the
    // server object, which may go while the player still holds the files.
    CKDShareStream* GetShareSource(const char* pszShare, const char* pszHost, const char* pszUser,
                                   const char* pszPassword);
    // A file on a location of GetShareSource added to the file list; null
    // without stream or name.
    CKDFile* AddShareFile(CKDShareStream* pStream, const char* pszName);
    // The recorder itself as an HTTP location, one per server (host, port,
    // login), kept for the player's life like the FTP locations.
    CKDTavrinHttpStream* GetHttpSource(const char* pszHost, const char* pszUser, const char* pszPassword,
                                       int nPort);
    // A recorder file (its path on the recorder) read through a location of
    // GetHttpSource, added to the file list; null without stream or name.
    CKDFile* AddHttpFile(CKDTavrinHttpStream* pStream, const char* pszName);
    // File i of source's file list added to this list, read the way source
    // reads it: a share, FTP or HTTP file through a location of this
    // player's own of the same place and login (an HTTP location takes the
    // recorder's name too), a local file by its path.
    // False when i names an external source or no file, or the file cannot
    // be added.
    bool AddFileOf(const CKDPlayer& source, int i);
    // The location file i reads through (one of this player's); null for a
    // local file and for external sources.
    CKDStream* GetFileLocation(int i) const;
    int SetSource(CKDMediaSrc* pSource);  // takes ownership
    // Appends one more external source (takes ownership); they play in the
    // order given.
    void AddSource(CKDMediaSrc* pSource);
    CKDMediaSrc* GetSource(int i) const;
    bool RemoveFile(int i);
    void RemoveAllFiles();
    void Reset();
    int GetFileCount() const;
    int GetFileListCount() const;
    const char* GetFileName(int i) const;
    const char* GetFilePath(int i) const;
    CKDFileList* GetFileList() const { return m_pFileList.get(); }
    int GetCurrentFileIndex() const;
    // Why file i (as GetFileName counts) cannot be played, as far as playing
    // has shown: FILE_PROBLEM_* of engine/render/fpmsg.h, FILE_PROBLEM_NONE
    // when it played or was not tried yet.
    uint32_t GetFileProblem(int i) const;
    // What the view showed for it, or would have ("Cannot play <name>:
    // <why>", a recorder that does not answer by its name when known), ""
    // when none.
    std::string GetFileProblemMessage(int i) const;

    // --- play list
    void BuildPlayList();
    static CKDFileReader* CreateReader(CKDFile* pFile);
    void ClearPlayList();
    int GetPlayListCount() const;
    CKDMediaSrc* GetPlayListItem(int i) const;
    int FindPlayListItem(const CKDMediaSrc* pSource) const;
    bool StepFileIndex(int* pIndex, bool bForward) const;
    // File-list index of play-list entry nIndex; -1 for external sources.
    int GetPlayListFileIndex(int nIndex) const;

    // --- playback control (time-outs in ms)
    // Plays from play-list entry nStartIndex. With a play window the entry
    // plays from the later of the window's start and its own; -1 starts at
    // the window's start, in the entry that holds it.
    bool Play(int nStartIndex, bool bRestartOnly);
    // Pauses at once: the view stays on the picture it shows as this is
    // called (the render's pause is in force when its SetPaused returns; a
    // picture being decoded then, a step's too, is kept for the next step or
    // the resume). With bWait it also waits a moment (at most kPauseWaitMs)
    // for a producer that is between reads to report paused (and, in fast
    // play into a hidden window, for the decode thread to write the picture
    // its decoder kept back). Neither a decode in progress nor a producer
    // inside a read (a recorder that answers slowly) is waited for
    // otherwise: the producer pauses when the read
    // returns, and a seek, step or change of direction made meanwhile is
    // taken then. Callers pausing several players pause each first (bWait
    // false), then WaitPaused each with one deadline.
    bool Pause(bool bWait);
    void WaitPaused(std::chrono::steady_clock::time_point deadline);
    static constexpr uint32_t kPauseWaitMs = 1000;
    bool Resume();
    bool StepFrame(bool bForward);
    void Seek(int nFileIndex, int64_t llTime);
    // Asks the producer to stop and every network read of the player's
    // files to give up, without waiting; callers stopping several players
    // ask each first, then Stop each.
    void RequestStop();
    // Stops within a moment whatever dwTimeout says (the longest wait is
    // kStopWaitMs): a producer still inside a read is left to end by
    // itself (IsProducerEnding).
    void Stop(uint32_t dwTimeout);
    // A stopped producer is still inside a read; what it uses is kept.
    bool IsProducerEnding() const { return m_bProducerEnding; }
    // How long Stop waits for the producer before leaving it to end.
    static constexpr uint32_t kStopWaitMs = 250;
    bool IsActive() const { return m_nState.load() != 0; }
    bool IsPlaying() const { return m_nState.load() == 1; }
    bool IsStopped() const { return m_nState.load() == 0; }
    bool IsPaused() const { return m_nState.load() == 2; }
    int GetState() const { return m_nState.load(); }
    int GetSpeed() const;
    void SetSpeed(int nSpeed);
    bool SetDirection(int nDirection);
    bool IsBackward() const { return m_nRequestedDirection.load() == 0; }
    int GetDirection() const { return m_nDirection.load(); }
    void SetPlayRange(int64_t llStart, int64_t llEnd);
    void GetPlayRange(int64_t* pStart, int64_t* pEnd) const;
    int GetPlayMode() const { return m_nPlayMode; }
    void SetPlayMode(int nMode);
    void SetFrameTimeout(uint32_t dwTimeout) { m_dwFrameTimeout = dwTimeout; }

    // --- settings
    void GetSnapshotFolder(std::string* pFolder, bool* pTimestamp) const;
    void SetSnapshotFolder(const char* pszFolder, bool bTimestamp);
    void GetWatermarkOptions(bool* pSnapshot, bool* pExport) const;
    void SetWatermarkOptions(bool bSnapshot, bool bExport);
    void LoadSettings();
    void SaveSettings();

    // --- producer thread management
    bool InitializeProducer();
    bool StartProducer();
    bool DestroyProducer(uint32_t dwTimeout);
    int GetProducerState() const { return m_nProducerState.load(); }
    // The render's frame source: the oldest queued frame (caller owns it), or
    // null after the frame time-out or dwMaxWait ms, whichever is shorter.
    static CKDFrame* GetFrameCallback(CKDPlayer* pPlayer, int* pCount, uint32_t dwMaxWait = UINT32_MAX);
    CKDFrameQueue* GetFrameQueue() { return &m_frameQueue; }

    // --- snapshots
    bool Snapshot(SNAPSHOT_INFO* pInfo);
    void SaveSnapshot(SNAPSHOT_INFO* pInfo);
    // Plays strFile headless up to its first picture and returns it; gives up
    // after dwTimeout ms (the caller owns *ppData, delete[]).
    bool GetFrameImage(const std::string& strFile, BITMAPINFOHEADER* pbih, uint8_t** ppData, uint32_t* pLen,
                       uint32_t dwTimeout = 10000);
    // The same over the files the list holds. It gives up early once every
    // file has shown why it cannot be played (GetFileProblem tells), and
    // once fnGiveUp says so (asked while it waits; the window that wanted
    // the picture has gone).
    bool GetFrameImage(BITMAPINFOHEADER* pbih, uint8_t** ppData, uint32_t* pLen, uint32_t dwTimeout = 10000,
                       const std::function<bool()>& fnGiveUp = nullptr);

    // --- the render's message 0x465 (runs on the GUI thread)
    void OnRenderMessage(uintptr_t wParam, intptr_t lParam);
    // Posts the render's message on to the owner's window.
    void NotifyOwner(uintptr_t wParam, intptr_t lParam);

    // --- producer internals (FrameProducerProc and the tests)
    void WaitWhilePaused();
    bool DeliverFrameToRender(CKDFrame* pFrame);
    bool SendControlMessage(const FP_MSG& msg);
    bool SendControlMessage(uint32_t nType, int32_t nParam, uint32_t nParam2);
    bool DeliverVideoFrame(CKDFrame* pFrame);
    static bool ConvertLivePacket(CKDFrame* pFrame);
    static bool NormalizeVideoFrame(CKDFrame* pFrame);
    bool PrepareGOPFrame(CKDFrame* pFrame);
    void AddToGOP(CKDFrame* pFrame, bool bForward);
    void FlushGOP(bool bForward);
    void ClearGOP();
    // Backward seek: stands after the group of pictures that holds the
    // frame the reader stands on, so that the whole group is read.
    void StandAfterGroup(CKDMediaSrc* pSource);
    // Backward MPEG-4 of the library: decodes the collected group with the
    // leading B frames carried from the newer group, newest picture first.
    void FlushMpeg4GOPBackward();
    void DropUnreferencedLead();
    // The reader skipped frames to a key frame (the render fell behind):
    // the group that key frame opens has lost the reference of its leading
    // B pictures, as after a seek.
    void MarkFramesSkipped() { m_bFramesSkipped = true; }
    // The group's frame decoded in the producer: a YUY2 picture frame with
    // pFrame's descriptor, or null when it gives none.
    CKDFrame* DecodeGOPPicture(CKDFrame* pFrame);
    bool IsStopRequested() const { return m_bStopProducer.load(); }

    // The end-of-playing confirmation the render writes (FP_MSG_END_OF_PLAYING).
    std::atomic<uint32_t>* GetEndOfPlayingCounter() { return &m_nEndOfPlaying; }

private:
    friend uint32_t FrameProducerProc(CKDPlayer* pPlayer);
    // Sets the state unless the producer has stopped the player meanwhile.
    bool SetStateUnlessStopped(int nState);
    // The producer thread: the files of the play list one after another, then
    // the end of playing; a seek starts it again at the file it names.
    void ProducerMain();
    // A seek taken from the player (the file it names and the time in it).
    struct ProducerSeek {
        bool bTaken = false;
        int nIndex = -1;
        int64_t llTime = 0;
    };
    // What the producer keeps while it reads one file.
    struct ProducerFile {
        CKDMediaSrc* pSource = nullptr;
        int nIndex = 0;
        FP_MSG msgFile;
        FP_MSG msgInfo;
        bool bHaveInfo = false;
        int nSourceDirection = 1;
        int64_t llSeekFloor = 0;  // frames before this time are marked before the seek
        int nFrameCount = 0;
        bool bSeekedInto = false;  // read from a time, not from its start
        // Backward: the group being read holds frames at or after the play
        // window's start, and its key frame is still to come.
        bool bWindowGroupOpen = false;
    };
    enum class ReadResult { Frame, Skipped, End };
    // The play list's source nIndex, opened; null when missing or unusable.
    CKDMediaSrc* OpenPlayListSource(int nIndex);
    // Tells the render which file plays and what it holds.
    void AnnounceFile(ProducerFile& file);
    // Reads one file until its end, a stop, or a seek that names another file.
    void PlayFile(ProducerFile& file, ProducerSeek& seek);
    // Takes a seek that came while the file plays: the render restarts its
    // group, and the file is announced again when the seek stays in it.
    void TakePendingSeekInFile(ProducerFile& file, ProducerSeek& seek);
    // Applies a taken seek that stays in the file: direction and position.
    void ApplySeekInFile(ProducerFile& file, ProducerSeek& seek, bool bForward);
    // The next frame to hand on; Skipped when one was read and left out.
    ReadResult ReadUsableFrame(ProducerFile& file, bool bForward, CKDFrame** ppFrame);
    // Whether a frame read is left out by the play window. Frames before its
    // start that the group holding the start needs are kept, to be decoded
    // but not shown.
    bool IsOutsidePlayWindow(ProducerFile& file, const FrameInfo* pInfo, bool bForward);
    // Hands a usable frame to the group buffer or the render.
    void DeliverUsableFrame(CKDFrame* pFrame);
    // A play-list entry that cannot be played: kept for GetFileProblem, and
    // the render shows it in turn with the frames before it, or with
    // bKeepView only tells the owner (for the file's row).
    // fccVideo: the handler of the video of FILE_PROBLEM_UNKNOWN_VIDEO;
    // strRecorder: the name of the recorder of FILE_PROBLEM_NO_ANSWER.
    void ReportUnplayable(int nIndex, CKDMediaSrc* pSource, uint32_t nProblem, uint32_t fccVideo = 0,
                          const std::string& strRecorder = std::string(), bool bKeepView = false);
    void SetFileProblem(const std::string& strName, uint32_t nProblem, uint32_t fccVideo = 0,
                        const std::string& strRecorder = std::string());
    // The source's recorder left a read or open unanswered: remembered for
    // the rest of the play, with its name. Sources of no known place are
    // not. The name it is told by.
    std::string NoteUnansweredLocation(CKDMediaSrc* pSource);
    // Every file of the list has shown why it cannot be played.
    bool AreAllFilesUnplayable() const;
    // Tells the render the play list has ended; true when a seek restarts playback.
    bool AnnounceEndOfPlaying();
    bool TakeSeek(int* pSeekIndex, int64_t* pSeekTime);
    // The play-list entry that holds llTime as the entries' start times tell.
    int FindPlayListEntryAt(int64_t llTime) const;
    // Play from a row while a play window is set.
    void SeekToRowInWindow(int nRow, int64_t llWindowStart);
    // Publishes a seek for the producer; where it goes is where play stands
    // until a picture of it is shown.
    void SetPendingSeek(int nIndex, int64_t llTime);
    // A play starts at the start of entry nIndex (the seeks it makes, if
    // any, move that point).
    void SetStartPoint(int nIndex);
    // A turn of direction (a step against the play, Resume after Reverse)
    // seeks to go the new way from where play stands: llStep past the
    // picture shown, or, when none has been shown since the last play or
    // seek, from where that went.
    void SeekForTurn(bool bForward, int64_t llStep);
    bool WaitEndOfPlaying(uint32_t nSerial);
    void ClearPendingSeek();
    // The view is being deleted, before the windows inside it go.
    void OnViewGone();
    // The producer's own view of the play list, taken when it starts (the
    // GUI thread may let go of the player's lists while it still runs).
    CKDMediaSrc* ProducerListItem(int i) const;
    int ProducerFileIndex(int i) const;
    bool StepProducerIndex(int* pIndex, bool bForward) const;
    // A producer thread exists that has not been joined (running, or
    // stopped and still inside a read).
    bool ProducerMayRun() const { return m_hProducerThread.joinable(); }
    // Joins a producer that has ended, frees what was held for it, and
    // carries out a Play that waited for it. Checked on later calls and by
    // m_reapTimer.
    void ReapProducer();
    void ScheduleReap();
    // Deletes the parked players whose producer has ended.
    static void ReapParked();
    // Keeps the sources for the running producer (moved out of the list).
    void HoldSources(std::vector<std::unique_ptr<CKDMediaSrc>>& list);
    void FreeHeld();
    // Every file of the file list (and those held) asked to give up / let read again.
    void AbortFileReads();
    void AllowFileReads();
    // Copies the settings the player holds into settings.
    void FillSettings(CKDPlaySettings& settings) const;

    // files and sources. The FTP locations are declared first so that they
    // outlive the files that read through them.
    std::vector<std::unique_ptr<CKDFtpStream>> m_arrFtpStreams;
    std::vector<std::unique_ptr<CKDShareStream>> m_arrShareStreams;
    std::vector<std::unique_ptr<CKDTavrinHttpStream>> m_arrHttpStreams;
    std::unique_ptr<CKDFileList> m_pFileList;
    std::vector<std::unique_ptr<CKDMediaSrc>> m_arrFileReaders;
    std::vector<int> m_arrReaderFileIndex;  // file-list index of each reader (files without one are left out)
    std::vector<std::unique_ptr<CKDMediaSrc>> m_arrSources;
    std::vector<std::unique_ptr<CKDMediaSrc>>* m_pPlayList;
    bool m_bExternalSources = false;

    // GOP state (producer thread only)
    std::vector<CKDFrame*> m_arrGOP;
    // Backward MPEG-4: the B frames that open the newer group (behind a copy
    // of its key frame without stream headers), in stream order; they are
    // predicted from the group read next and decoded with it.
    std::vector<CKDFrame*> m_arrGOPCarry;
    // Backward MPEG-4: frame times read and not yet given to a picture.
    std::vector<int64_t> m_arrGOPTimes;
    // Backward play after a seek to a time: pictures at or after it were
    // shown before the turn and are not delivered again (0: none).
    int64_t m_llBackwardLimit = 0;
    // Forward MPEG-4: a group with a key picture went out since the file
    // began or the last seek, so the B pictures opening the next group have
    // their earlier reference.
    bool m_bGOPReferenceSeen = false;
    // Frames were skipped since the last group began (MarkFramesSkipped).
    std::atomic<bool> m_bFramesSkipped{false};
    bool m_bGOPDecode = false;
    bool m_bGOPShift = false;
    std::unique_ptr<CKDVideoDecoder> m_pGOPDecoder;
    int m_nGOPDecoderType = 0;
    int m_nGOPWidth = 0;
    int m_nGOPHeight = 0;

    HWND m_pOwner;
    unsigned m_nNotifyMsg;
    QWidget* m_pParent = nullptr;
    // The view lives in the caller's window and goes with it, maybe first:
    // the player then stops (OnViewGone) and plays no more.
    QPointer<QWidget> m_pViewWnd;
    bool m_bViewGone = false;
    QMetaObject::Connection m_viewGoneConnection;
    std::unique_ptr<CKDVideoRender> m_pRender;
    CKDFrameQueue m_frameQueue;
    bool m_bSoundWanted = true;

    std::atomic<bool> m_bStopProducer{false};
    Event m_hRunEvent{true, false};
    Event m_hAliveEvent{true, false};
    Event m_hSeekEvent{true, false};
    Event m_hStopEvent{true, false};     // set together with m_bStopProducer: wakes every wait
    Event m_hProducerDone{true, false};  // set by the producer thread as its last act
    std::atomic<int> m_nProducerState{0};
    std::thread m_hProducerThread;
    bool m_bProducerReady = false;       // InitializeProducer ran and the render started
    std::atomic<bool> m_bProducerExists{false};  // a producer thread was started and not yet joined
    // The producer is inside an open or a read of its source (a recorder may
    // take its time to answer): WaitPaused does not wait for it.
    std::atomic<bool> m_bProducerReading{false};

    MediaInfo m_mediaInfo{};
    int m_nPlayMode = 2;
    int m_nOutputMode = 0;
    bool m_bShowOSD;
    bool m_bShowFPS = false;
    bool m_bSoundOn = false;
    std::atomic<int> m_nDirection{1};
    std::atomic<int> m_nRequestedDirection{1};
    std::atomic<int> m_nState{0};
    // What the producer reads, for its life (set before its thread starts).
    std::vector<CKDMediaSrc*> m_producerList;
    std::vector<int> m_producerFileIndex;
    CKDVideoRender* m_pProducerRender = nullptr;
    bool m_bProducerExternal = false;
    // The recorders (CKDMediaSrc::GetLocationAddress) that left a file of
    // this play unanswered, each with its name as the first such file gave
    // it (CKDMediaSrc::GetLocationName, "" when unknown): the play's further
    // files of them are told at once, by that name, without asking again and
    // waiting out another time-out. Producer thread only; emptied as a
    // producer starts and at every seek it takes, each of which plays the
    // list anew.
    std::map<std::string, std::string> m_unansweredLocations;
    // The last the producer told the view was a file left unanswered: no
    // file has played since (producer thread only).
    bool m_bViewNamesUnanswered = false;
    // GUI thread only: a stopped producer still inside a read, what was
    // let go of meanwhile, and a Play waiting for it to end.
    bool m_bProducerEnding = false;
    // (Declared so that readers go before their files, and files before
    // the render; FreeHeld frees them in that order too.)
    struct Held {
        std::vector<std::unique_ptr<CKDVideoRender>> renders;
        std::vector<std::unique_ptr<CKDFile>> files;
        std::vector<std::unique_ptr<CKDMediaSrc>> sources;
    } m_held;
    bool m_bPlayPending = false;
    int m_nPendingStart = 0;
    int m_nPendingStep = -1;  // -1 none, else the direction of a StepFrame asked meanwhile
    QTimer* m_pReapTimer = nullptr;
    bool m_bParked = false;
    std::atomic<int64_t> m_llPlayStart{0};
    std::atomic<int64_t> m_llPlayEnd{0};
    uint32_t m_dwFrameTimeout = 1000;
    std::string m_strSnapshotFolder;
    bool m_bSnapshotTimestamp = true;
    std::string m_strRecordingFolder;
    SNAPSHOT_INFO* m_pPendingSnapshot = nullptr;
    bool m_bSnapshotWatermark = false;
    bool m_bExportWatermark = false;

    // why files could not be played, by name: written by the producer and
    // (a stream the render gave up) the GUI thread
    mutable std::mutex m_csProblems;
    struct FileProblem {
        uint32_t nProblem = 0;    // FILE_PROBLEM_*
        uint32_t fccVideo = 0;    // the video's handler of FILE_PROBLEM_UNKNOWN_VIDEO
        std::string strRecorder;  // the recorder of FILE_PROBLEM_NO_ANSWER, by name ("" unknown)
    };
    std::map<std::string, FileProblem> m_fileProblems;
    // The producer let go of a reason it had told (the file opened this
    // time); the render's next RENDER_MSG_FILE_PLAYING tells the owner.
    std::atomic<bool> m_bProblemCleared{false};

    // pending seek, published under m_csSeek before the seek event is set
    mutable CPlainLock m_csSeek;
    int m_nSeekIndex = -1;
    int64_t m_llSeekTime = 0;
    // where the last play or seek went, and its serial (the render's
    // GetSeekSerial tells whether its time shown is of it); under m_csSeek
    int m_nStandIndex = 0;
    int64_t m_llStandTime = 0;
    uint32_t m_nStandSerial = 0;

    // last decoding format announced to the render (producer thread only)
    int m_nLastType = 0;
    int m_nLastWidth = 0;
    int m_nLastHeight = 0;

    // end-of-playing handshake: the render stores the serial of the message it reached
    std::atomic<uint32_t> m_nEndOfPlaying{0};
    uint32_t m_nEndSerial = 0;
};

// Producer thread procedure: -1 without player.
uint32_t FrameProducerProc(CKDPlayer* pPlayer);
