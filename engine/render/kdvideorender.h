// The render of one view: everything between the player's frame queue and
// the screen. Its decode thread (FrameConsumerProc) takes frames from the
// frame source, handles the in-band control records, paces video frames on
// the reference clock, decodes them into the output adapter's buffer, runs
// the render filters and presents the picture; the OSD shows title and time.
//
// Threads and locks: the GUI thread calls every public operation unless
// noted; the decode thread runs FrameConsumerProc. The render lock guards the
// output adapter and its frame buffer, the decoder, the kept picture and the
// OSD texts and title. The decode thread waits for a frame's due time
// WITHOUT the lock and takes it only to decode and present, so a GUI call
// never waits for a due time. Flags shared across threads are atomics. The
// members below are grouped by who may touch them.
//
// The render never calls its player: messages go to the handler the owner
// sets with SetMessageHandler (the player routes them to OnRenderMessage).
#pragma once

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <vector>
#include <memory>
#include <string>
#include <thread>

#include "engine/decode/bitmapinfoheader.h"
#include "engine/render/fpmsg.h"
#include "engine/render/guiwaker.h"
#include "engine/render/kdaudiostreamrender.h"
#include "recording/kdframe.h"
#include "engine/render/kdframepacer.h"
#include "engine/decode/kdhresult.h"
#include "engine/render/kdosdwnd.h"
#include "engine/render/kdrecordqueue.h"
#include "platform/core/event.h"
#include "platform/core/lock.h"

class QWidget;
class CKDFrame;
struct FrameInfo;
class CKDMediaSrc;
class CKDPlayer;
class CKDRenderFilter;
class CAviFile;
class CKDVideoDecoder;
class CVideoStreamOutput;
class ReferenceClock;
struct MediaInfo;

// What the render thread does (GetDecodeState).
enum DecodeState : int {
    DECODE_STOPPED = 0,  // no render thread
    DECODE_RUNNING = 1,  // showing pictures
    DECODE_PAUSED = 2,   // waiting for run or a step
};

// The state line of the on-screen display (SetOSDState): states 3 to 5 show
// their text, OSD_STATE_CLEAR takes it away.
enum OsdState : int {
    OSD_STATE_NONE = 0,
    OSD_STATE_TEXT_FIRST = 3,
    OSD_STATE_TEXT_LAST = 5,
    OSD_STATE_CLEAR = 6,
};

class CKDVideoRender {
public:
    // Frame source of the decode thread: the oldest queued frame (the caller
    // owns it) or nullptr after the source's own time-out or dwMaxWait ms,
    // whichever is shorter.
    using PFN_FRAME_SOURCE = CKDFrame* (*)(CKDPlayer* pCtx, int* pCount, uint32_t dwMaxWait);
    // Receiver of the render's messages to its player (wParam, lParam).
    using MessageHandler = std::function<void(uintptr_t wParam, intptr_t lParam)>;

    // wParam values of the message to the player.
    static constexpr uintptr_t kMsgRecreateOutput = 1;
    static constexpr uintptr_t kMsgSnapshotReady = 256;
    static constexpr uintptr_t kMsgRecordingError = 512;
    // The render gave up on a stream that gives no pictures; lParam: its stream type.
    static constexpr uintptr_t kMsgStreamUndecodable = 1024;
    // A file of the play list cannot be played (the producer could not open
    // it or found nothing in it); lParam: its index in the player's file
    // list. The view shows why in place of a picture, unless the producer
    // asked it to keep what it shows (a further file of a recorder that the
    // view already names as not answering).
    static constexpr uintptr_t kMsgFileUnplayable = 2048;
    // A file of the play list the producer could open begins to play;
    // lParam: its index in the player's file list.
    static constexpr uintptr_t kMsgFilePlaying = 4096;

    // Largest picture the render takes: each side, and the area (8K UHD).
    // Sizes come from frame headers and files; a larger claim is refused
    // before anything is allocated.
    static constexpr int kMaxPictureSide = 8192;
    static constexpr int64_t kMaxPicturePixels = 7680LL * 4320;
    static bool IsPictureSizeAllowed(int width, int height)
    {
        return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
               static_cast<int64_t>(width) * height <= kMaxPicturePixels;
    }
    // A stream is given up after this many video frames in a row without a
    // picture, or after kGiveUpMs with at least kGiveUpMinFrames of them.
    static constexpr int kGiveUpFrames = 50;
    static constexpr int kGiveUpMinFrames = 5;
    static constexpr int kGiveUpMs = 2000;

    static constexpr int kOSDHeight = 18;
    static constexpr unsigned kOSDId = 101;
    static constexpr int kOSDIconCount = 2;

    CKDVideoRender(CKDPlayer* pOwner, unsigned nMessage, QWidget* pViewWnd);
    virtual ~CKDVideoRender();
    CKDVideoRender(const CKDVideoRender&) = delete;
    CKDVideoRender& operator=(const CKDVideoRender&) = delete;

    // Where messages to the player go instead of CKDPlayer::OnRenderMessage
    // (tests, programs without a player). Posted messages run queued on
    // pContext's thread; sent ones are called directly.
    void SetMessageHandler(QObject* pContext, MessageHandler handler);

    // Where decoders come from (CreateVideoDecoder unless set; tests use
    // their own).
    using PFN_CREATE_DECODER = CKDVideoDecoder* (*)(unsigned streamType);
    void SetDecoderFactory(PFN_CREATE_DECODER pfn) { m_pfnCreateDecoder = pfn; }

    // The pacing clock (a virtual clock in tests); nullptr: the system clock.
    // Set before StartRender; the render does not own it.
    void SetReferenceClock(ReferenceClock* pClock);

    // --- construction and life
    HRESULT Initialize(int width, int height, int nOption1, bool bNoOSD, int nOption2);
    void Uninitialize();
    bool IsInitialized() const { return m_bInitialized; }
    bool IsRenderStopped() const { return m_nDecodeState.load() == DECODE_STOPPED; }
    // The run event is set: no pause asked since the last resume (any thread).
    bool IsRunning() const { return m_hRunEvent.IsSet(); }
    QWidget* GetViewWindow() const { return m_pViewWnd.data(); }
    void Lock() { m_csRender.Lock(); }
    void Unlock() { m_csRender.Unlock(); }

    // --- output
    bool CreateOutputByMode();
    bool CreateOutput(bool bGDI, bool bSkipVMR9);
    virtual bool RecreateOutput();
    bool RequestOutputRecreate();
    virtual void SetWindowSize(QWidget* pWnd, int cx, int cy);
    virtual void ShowWindow(bool bShow);
    QWidget* GetOutputWindow();
    bool SetMessageDrain(QWidget* pDrain);
    void ReleaseOutput();
    void SetOutputMode(int nMode) { m_nOutputMode = nMode; }
    int GetOutputMode() const { return m_nOutputMode; }
    CVideoStreamOutput* GetOutput() const { return m_pOutput.get(); }

    // --- digital zoom (the channel view calls these)
    bool IsDigitalZoomOn();
    bool EnableDigitalZoom(bool bOn);
    bool ResetDigitalZoom();
    uint32_t SetDigitalZoom(unsigned x, unsigned y, unsigned zoom);   // 0xFFFFFFFF without output
    bool GetDigitalZoom(unsigned* px, unsigned* py, unsigned* pzoom);
    uint32_t StepDigitalZoom(int step);                                 // 0xFFFFFFFF without output

    // --- decoding format and control records (decode thread)
    bool SetDecodingFormat(int type, uint16_t width, uint16_t height);
    bool SetMediaInfo(const MediaInfo* pInfo);
    bool OnControlMessage(const FP_MSG& msg);

    // --- render filters
    CKDRenderFilter* AddFilter(const char* shortName);
    bool RemoveFilter(const char* shortName);
    void RemoveAllFilters();
    int ProcessFilters(int width, int height, int64_t time, uint32_t pictureSize, uint8_t* picture,
                       uint32_t compressedSize, const uint8_t* compressed);

    // --- decode thread control
    void SetFrameSource(PFN_FRAME_SOURCE pfn, CKDPlayer* pCtx);
    bool StartRender();
    // Stops the decode thread; returns once it has ended (every wait of the
    // thread honours the stop request).
    void StopRender();
    // Pausing: from the moment the run event is reset, no picture of play
    // reaches the view (one being decoded then is kept for the next step or
    // for the resume), so the picture the view shows as the pause comes is
    // the one it stays on. bSettle also waits a moment (kPauseSettleMs) for
    // the decode thread to reach DECODE_PAUSED; callers pausing several
    // renders ask each first and wait for each afterwards (WaitPaused).
    void SetPaused(bool bPaused, bool bSettle = true);
    // Window's thread, after SetPaused(true): waits until the decode thread
    // is paused; false when the deadline passed or the thread stops first.
    bool WaitPaused(std::chrono::steady_clock::time_point deadline) { return WaitUntilPaused(deadline); }
    bool Pause(uint32_t dwTimeout);
    bool StepFrame();
    void Resume();
    void SetSpeed(int nSpeed) { m_nSpeed = nSpeed; }
    int GetSpeed() const { return m_nSpeed.load(); }
    bool SetDirection(int nDirection) { m_nDirection = nDirection; return true; }
    int GetDirection() const { return m_nDirection.load(); }
    void SetPlayMode(int nMode) { m_nPlayMode = nMode; }
    int GetPlayMode() const { return m_nPlayMode.load(); }
    void SetFastMode(bool bFast) { m_bFastMode = bFast; }
    bool IsFastMode() const { return m_bFastMode.load(); }
    void SetSeeking(bool bSeeking) { m_bSeeking = bSeeking; }
    int64_t GetCurrentTime() const { return m_bSeeking.load() ? 0 : m_llCurrentTime.load(); }
    void SetCurrentTime(int64_t t) { m_llCurrentTime = t; }
    int GetContinuousDropCount() const { return m_nContinuousDropCount.load(); }
    void SetContinuousDropCount(int n) { m_nContinuousDropCount = n; }
    void SetLiveMode(bool bLive);
    bool IsLiveMode() const { return m_bLiveMode.load(); }
    std::string GetPlayingFileName() const;
    // The player's file-list index the producer gave with the playing file;
    // -1 when none is playing or the source is not from the file list.
    int GetPlayingFileIndex() const;
    CKDMediaSrc* GetPlayingFile() const { return m_pPlayingFile.load(); }
    // The player's serial of the play or seek whose pictures the render
    // shows now: set by the player when a play starts, carried by the
    // restart that a seek sends (the time above is 0 until a picture of it
    // is shown), so the player can tell a time shown since its last seek
    // from one shown before.
    uint32_t GetSeekSerial() const { return m_nSeekSerial.load(std::memory_order_acquire); }
    void SetSeekSerial(uint32_t nSerial);
    // A seek was asked of the source: a frame fetched before it and kept in
    // hand by a pause is not shown (any thread).
    void DropFrameInHand() { ++m_nSeeksAsked; }
    // The picture shown last, read as one: the serial of the play or seek
    // it belongs to, its time (0 while nothing of that serial is shown) and
    // its file. Only a picture handed to the view counts: not a frame found
    // late (which GetCurrentTime gives at once, shown or dropped), nor one
    // decoded and kept back by a pause. Read apart, a picture of the next file
    // shown in between could pair one file's time with the other file.
    struct ShownPicture {
        uint32_t nSerial = 0;
        int64_t llTime = 0;
        CKDMediaSrc* pFile = nullptr;
    };
    ShownPicture GetShownPicture() const;
    // A frame step was asked (StepFrame) and neither its picture is shown
    // nor was it given up (a pause of the playing render, Resume).
    bool IsStepPending() const { return StepPending(); }
    // Fast play into a hidden window, where the decoder may keep back,
    // unwritten, the picture presented last: the decode thread writes it as
    // it pauses (window's thread).
    bool KeepsPicturesBack() const;
    bool IsRecording() const { return m_bRecording.load(); }
    int GetDecodeState() const { return m_nDecodeState.load(); }
    int GetWidth() const { return m_nWidth.load(); }
    int GetHeight() const { return m_nHeight.load(); }
    int GetStreamType() const { return m_nStreamType.load(); }
    // Points of the decode thread's step hand-over where a test can hold the
    // thread, so that a pause, a step or a resume of the window's thread lands
    // exactly there (SetDecodePointHook).
    enum DecodePoint {
        DECODE_POINT_STEP_TAKEN,        // a step was taken; its picture is still to come
        DECODE_POINT_KEPT_PICTURE_DUE,  // the picture a pause kept is about to be shown
        DECODE_POINT_STEP_SHOWN,        // a step's picture was handed to the view
        DECODE_POINT_PAUSED,            // paused, about to wait for the run event or a step
    };
    using DecodePointHook = std::function<void(DecodePoint)>;
    // Called on the decode thread at each point (tests); set before StartRender.
    void SetDecodePointHook(DecodePointHook fn) { m_decodePointHook = std::move(fn); }
    // Counters of the decode thread (for tools and tests).
    uint64_t GetPresentedCount() const { return m_nPresented.load(); }
    uint64_t GetDroppedCount() const { return m_nDropped.load(); }
    // After n presented pictures the render presents no more (0: no limit);
    // for tools and tests that want exactly n. Set before StartRender.
    void SetPresentLimit(uint64_t n) { m_nPresentLimit = n; }
    // Stream type the render gave up on (frames of it are skipped until the
    // next file, seek or decoding format); 0 while none.
    int GetUndecodableStreamType() const { return m_nUndecodableType.load(); }
    // The file that was playing when the render last gave a stream up
    // ("" when none).
    std::string GetUndecodableFileName() const;
    // Clock time the decode thread is waiting for now (0 while not waiting).
    int64_t GetPendingDueTime() const { return m_llPendingDue.load(); }

    // --- OSD
    virtual void ShowOSD(bool bShow);
    void CreateOSD(QWidget* pParent);
    void DestroyOSD();
    virtual bool SetOSDIcon(unsigned index, const QPixmap& bitmap);
    bool ShowOSDIcon(unsigned index, bool bShow);
    bool IsOSDIconVisible(unsigned index);
    virtual void SetOSDDocked(bool bDocked);
    bool IsOSDDocked() const { return m_bOSDDocked; }
    void SetOSDText(const char* text1, const char* text2);
    // bWrap: the text is read whole, over more lines of the OSD where needed.
    void SetOSDStateText(const char* text, bool bWrap = false);
    void SetOSDState(int nState, const char* text);
    void SetOSDTextColor(uint32_t color) { m_crOSDText = color; }
    void ShowFPS(bool bShow) { m_bShowFPS = bShow; }
    void SetShowTime(bool bShow) { m_bShowTime = bShow; }
    CKDOSDWnd* GetOSDWnd() { return m_wndOSD.data(); }

    // --- snapshots
    virtual bool GrabCurrentImage(int width, int height);
    bool TakeSnapshot();
    // The kept picture (owned by the render); header pointer only when one came.
    uint8_t* GetImageBuffer(int* pLen, int* pWidth, int* pHeight, const BITMAPINFOHEADER** ppHeader);
    void GetOSDTexts(std::string* pTime, std::string* pTitle);

    // --- recording: what the view shows goes into an AVI file (CAviFile)
    // in parts of at most the size limit: path-001.avi, path-002.avi, ...
    // Pictures and sound are queued (CKDRecordQueue): encoders make the
    // pictures' JPEGs several at once, a writer thread writes them in order.
    // A failing write closes the part, stops the recording and reports to
    // the player (kMsgRecordingError, lParam the HRESULT); playback goes on.
    // Nothing here waits while holding the render lock.
    // A null path stops: everything queued is written and the part closed
    // before it returns. An empty path stops and returns false. Otherwise
    // true when the first part was created.
    bool StartRecording(const char* pszPath, bool bWatermark);
    // Audio thread (or any thread): 16-bit PCM, queued behind the pictures
    // queued before it.
    void RecordAudioFrame(const uint8_t* data, int length, int64_t t, int channels, int rate, int bits);
    // "<stem>-<part:03d><extension>" of the part being written, or of the
    // one that could not be made (after a stop, of the last one). The first
    // part, 0, is the path itself.
    std::string GetNextRecordingPartName();
    // The part being written (0 the first); after a stop, the last part of
    // that recording, until the next one starts.
    int GetRecordingPart();
    // Largest movi data of one part (tests and tools use small parts).
    void SetRecordingSizeLimit(int nBytes);
    // Only frames with from <= t <= to are recorded (0, 0: all); set before
    // StartRecording. Exports of a time range use it.
    void SetRecordingWindow(int64_t from, int64_t to);
    // Whether recorded pictures get the time stamp and title [true].
    void SetRecordingTimeStamp(bool bStamp);
    // Pictures written since StartRecording, and the parts begun.
    uint64_t GetRecordedPictures() const { return m_nRecordedPictures.load(); }
    // The error that stopped the last recording (0 when none); the owner
    // clears it with SetRecordingError(false).
    bool IsRecordingErrorSet() const { return m_hrRecordError.load() != 0; }
    HRESULT GetRecordingError() const { return m_hrRecordError.load(); }
    void SetRecordingError(bool bSet) { if (!bSet) m_hrRecordError = 0; }

    // --- audio: the audio thread (AudioFrameRenderingProc) decodes the audio
    // frames the decode thread passes on, writes them into a running
    // recording and plays them through the audio output (kdaudiothread.cpp)
    HRESULT InitializeSound();  // E_FAIL: no audio output (no device)
    void ReleaseSound();
    // Rebuilds the audio output for the format in the members (audio thread).
    void ReinitializeSound();
    bool StartAudioRender();
    void StopAudioRender();
    void EnableAudio(bool bOn);
    bool IsAudioEnabled() const { return m_bAudioOn.load(); }
    int GetVolume();
    void SetVolume(int nVolume);
    void FlushAudioQueue();
    bool HasAudioOutput();
    // Where the audio thread hands decoded PCM while a recording runs (the
    // recording half sets it): data, length, time, channels, rate, bits.
    using AudioRecorder = std::function<void(const uint8_t*, int, int64_t, int, int, int)>;
    void SetAudioRecorder(AudioRecorder fn);
    // The output format now in effect and the buffer size (tests, diagnostics).
    void GetAudioFormat(int* pRate, int* pBits, int* pChannels, uint32_t* pPacketSize);

private:
    friend void FrameConsumerProc(CKDVideoRender* pRender);
    friend void AudioFrameRenderingProc(CKDVideoRender* pRender);
    class AudioThreadState;
    void AudioMain();
    bool AudioStep(AudioThreadState& st);

    // --- the decode thread's loop, one step a function
    void ConsumerMain();
    // Run control: while paused, waits for the run or a step. False when the
    // loop should look again (still paused, or stopping).
    bool WaitForRun();
    void SetDecodeState(int nState);
    void ReachDecodePoint(DecodePoint point)
    {
        if (m_decodePointHook)
            m_decodePointHook(point);
    }
    // Window's thread: the pause (SetPaused, Pause). Under the present lock
    // once, gives up every step asked and resets the run event; then ends
    // the due-time wait of the frame in hand. Whether the render was running
    // (bOnlyWhileRunning: nothing is done when it was not).
    bool HoldPictures(bool bOnlyWhileRunning = false);
    // Window's thread: play goes on (SetPaused(false), Resume, StartRender):
    // under the present lock, the steps not taken are dropped and the run
    // event is set.
    void PlayOn();
    // Window's thread, the run event reset: waits until the decode thread is
    // paused (or waits for this thread to re-create the output); false when
    // the deadline passed or the thread stops first.
    bool WaitUntilPaused(std::chrono::steady_clock::time_point deadline);
    // A step asked for and neither answered by a picture nor dropped.
    bool StepPending() const;
    // Decode thread, paused: takes the step asked, if any (asked, answered
    // and the run event read as one, under the present lock). True when the
    // thread is to show the step's picture now.
    bool TakeStep();
    // The next frame of the source (nullptr after its time-out).
    std::unique_ptr<CKDFrame> FetchFrame();
    // The frame's media data past its media offset; false for a frame whose
    // offset lies beyond its data.
    static bool MediaDataOf(CKDFrame& frame, const uint8_t** ppData, uint32_t* pLen);
    // Audio frames never pace the video: passed to the audio thread or dropped.
    void HandleAudioFrame(std::unique_ptr<CKDFrame> frame);
    // After a seek, a drop or a new file only a key frame starts decoding.
    bool PassesKeyFrameGate(const FrameInfo& info);
    // Due time of a video frame: re-bases on a changed speed or on request,
    // otherwise adds the step from the previous frame time.
    void ScheduleFrame(const FrameInfo& info, bool bBeforeTarget);
    // Whether the frame is too late for the play mode (and counts the drop).
    bool DropIfLate(const FrameInfo& info);
    // Counts a video frame that gave no picture; gives the stream up when
    // too many came in a row, and tells the owner.
    void CountFrameWithoutPicture();
    void ResetGiveUp();
    // The view shows no picture but why the file cannot be played; the
    // next picture shown takes the text away. strRecorder: the name of the
    // recorder that does not answer, when known.
    void ShowUnplayable(const std::string& strPath, uint32_t nProblem, uint32_t fccVideo = 0,
                        const std::string& strRecorder = std::string());
    // Waits for the due time, decodes and presents. False when a pause (or
    // a stop) came before the frame was due: it is not shown, and the
    // caller keeps it in hand.
    bool ShowFrame(const FrameInfo& info, const uint8_t* pData, uint32_t nLen, bool bBeforeTarget);
    // Decodes and presents one video frame under the render lock; true when
    // it was presented.
    enum PresentResult {
        PRESENT_NONE,     // no picture (none decoded, or before the seek's target)
        PRESENT_SHOWN,    // handed to the view
        PRESENT_IN_HAND,  // paused before decoding: the caller keeps the frame
        PRESENT_KEPT,     // decoded as the pause came: kept for the next step or the resume
    };
    PresentResult DecodeAndPresent(const uint8_t* pData, uint32_t nLen, int64_t t, bool bBeforeTarget);
    // Decode thread, stepping, under m_csPresent: the step taken was given up
    // meanwhile, by a pause or by Resume (each answers every step asked, also
    // one the thread took just before).
    bool StepGivenUpLocked() const;
    // Decode thread, under m_csPresent: a pause was asked and no step is
    // being answered, so no picture may reach the view now. A step's picture
    // counts as one of play once a pause gave the step up.
    bool PausedForPicturesLocked() const;
    // Decode thread, under m_csPresent, as a picture reaches the view: the
    // step taken is answered with it, and so are the steps asked up to
    // nAsked (those asked before its frame came from the source).
    void AnswerStepLocked(uint64_t nAsked);
    // Decode thread, once it runs again (a step or the resume): the picture
    // a pause kept back is handed to the view (KEPT_SHOWN); KEPT_NONE when
    // there is none, or a seek was asked since (it is dropped); KEPT_STILL
    // when a pause came again first (it stays kept).
    enum KeptResult { KEPT_NONE, KEPT_SHOWN, KEPT_STILL };
    KeptResult PresentKeptPicture();
    // Under m_csRender and m_csPresent: the picture just decoded into the
    // output's image (bImage) or frame buffer waits for the next step or the
    // resume instead of reaching the view.
    void KeepPictureLocked(bool bImage, int64_t t);
    // Under m_csRender: the view takes the picture in the output's image
    // (bImage) or frame buffer.
    void PresentPictureLocked(bool bImage);
    // Under m_csRender: whether the decoder may keep this picture back
    // instead of writing it (fast play into a hidden window with more frames
    // queued behind it, nothing else reading its pixels).
    bool MayHoldPictureLocked(bool bImage, bool bBeforeTarget);
    // Under m_csRender: a decoded picture through the filters and the
    // recording, ready for the view (bImage: it is in the output's image at
    // pDst; false when it went to the frame buffer for the filters).
    bool DeliverPictureLocked(uint8_t* pDst, int nPitch, int nSize, bool& bImage, const uint8_t* pData, uint32_t nLen,
                              int64_t t);
    // Under m_csRender: the presented picture's time, a snapshot asked for
    // and the time on the OSD; true.
    bool FinishPresentLocked(int64_t t);
    // The time shown and its file (the file playing), set as one.
    void SetShown(int64_t t);
    // Writes and presents the picture the decoder kept back, if any (takes
    // the render lock; ...Locked: under it).
    void ShowHeldPicture();
    void ShowHeldPictureLocked();
    // Waits (without the render lock) until the frame is due, a stop or a
    // pause; a higher speed meanwhile shortens the wait. True when due.
    bool PaceFrame(CKDFramePacer& pacer, ReferenceClock* pClock);
    // The frame a pause came before (decode thread), unless a seek was
    // asked since it was fetched; null when none.
    std::unique_ptr<CKDFrame> TakeFrameInHand();
    // The view is being deleted (its destroyed signal comes before its child
    // windows go).
    void OnViewDestroyed();
    void RunOnGuiThread(std::function<void()> fn);
    void RunGuiWork();
    void PostToOwner(uintptr_t wParam, intptr_t lParam);
    void SendToOwner(uintptr_t wParam, intptr_t lParam);
    void ReleaseDecoder();
    // Under m_csRender: makes the decoder of the current stream type and size
    // when there is none (and the size was not refused).
    bool EnsureDecoder();
    // The output adapter's format (RGB24 when it names none).
    int OutputFormatOrDefault() const;
    bool HasFilters();
    // Under m_csRender: a picture the decoder wrote into the output's RGB32
    // image, as RGB24 rows into the frame buffer (for filters attached after
    // the decoder was made); false when it does not fit.
    bool CopyImageToFrameBuffer(const uint8_t* pImage, int nPitch, int width, int height);
    void FreeImage();
    // The next SetOSDText reaches the OSD even when its line is the last one.
    void ForgetOSDLine();
    // Under the render lock: copies the presented picture (RGB24 or RGB32
    // rows pitch bytes apart, size bytes) for the recording as packed 24-bit
    // rows; RecordPendingFrame queues it after the lock.
    void CaptureForRecording(const uint8_t* picture, int format, int pitch, int size, int64_t t);
    void RecordPendingFrame();
    // Under m_csRecord: ends a running recording, everything queued written
    // and the part closed.
    void EndRecording();
    // --- the writer thread (the recording's queue sink), or the GUI thread
    // under m_csRecord when no queue runs
    bool WriteRecordItem(CKDRecordQueue::Item& item);
    // "<stem>-<part:03d><extension>" of the recording's path.
    std::string RecordingPartName(int part) const;
    bool StartNextRecordingPart();
    // The part to write into, begun now when the last one filled up; false
    // (and the recording ended when a part cannot be made) when there is
    // none.
    bool OpenRecordingPartForWrite();
    // The sound held while a full part waits for the next picture goes into
    // the part just begun, ahead of that picture.
    void WriteHeldAudio();
    void HandleRecordResult(HRESULT hr, const char* what);
    bool InRecordingWindow(int64_t t) const;

    // --- set at construction, or by the GUI thread before StartRender; read
    // by both threads afterwards, never changed while the decode thread runs
    // (the view is read by the GUI thread only; it is cleared when the view
    // goes, after the decode thread stopped)
    QPointer<QWidget> m_pViewWnd;
    CKDPlayer* m_pOwner = nullptr;
    unsigned m_nMessage = 0x465;
    PFN_FRAME_SOURCE m_pfnFrameSource = nullptr;
    CKDPlayer* m_pFrameSourceCtx = nullptr;
    PFN_CREATE_DECODER m_pfnCreateDecoder = nullptr;
    ReferenceClock* m_pClock = nullptr;               // not owned
    QPointer<QObject> m_pMessageContext;
    MessageHandler m_messageHandler;
    DecodePointHook m_decodePointHook;

    // --- GUI thread only
    bool m_bInitialized = false;
    bool m_bViewGone = false;  // the view was deleted: the render stopped and does not initialize again
    int m_nOutputMode = 1;
    bool m_bShowOSD = false;
    bool m_bShowFPS = false;
    bool m_bOSDDocked = true;
    uint32_t m_crOSDText = 0x20FFFF;
    QPointer<QWidget> m_pOSDParent;
    QPixmap m_arrOSDIcons[kOSDIconCount];
    QPointer<CKDOSDWnd> m_wndOSD;                    // child of the OSD parent
    std::thread m_decodeThread;
    std::unique_ptr<CGuiWaker> m_guiWaker;           // runs m_guiWork on the GUI thread

    // --- decode thread only (its loop state)
    bool m_bWaitKeyFrame = true;
    bool m_bResetBaseTime = false;
    // The frame a pause came before: not shown then, it is the next one
    // (a step's picture, or shown at its time once play goes on). Taken
    // with the count of seeks asked when it was fetched (decode thread).
    std::unique_ptr<CKDFrame> m_pFrameInHand;
    uint32_t m_nSeeksAtFetch = 0;
    // A step was taken and its picture is not shown yet: m_nStepTaken steps
    // had been asked then. Written under m_csPresent (by this thread only),
    // read there with the steps answered.
    bool m_bStepping = false;
    uint64_t m_nStepTaken = 0;
    // Decoder type of the frame being shown (decode thread): the decoder
    // that made a raw picture of backward play.
    int m_nPictureSource = 0;
    uint64_t m_nStepsAskedAtFetch = 0;                // when the frame in hand came
    int m_nSpeedInEffect = 256;
    bool m_bFastInEffect = false;
    bool m_bSizeRefused = false;                      // the announced size was out of bounds
    uint64_t m_nFrames = 0;                           // video frames taken, for the trace
    CKDFramePacer m_pacer;
    int m_nFramesWithoutPicture = 0;                  // in a row
    std::chrono::steady_clock::time_point m_tFirstWithoutPicture;
    ReferenceClock* m_pLoopClock = nullptr;           // m_pClock or the thread's own

    // --- under m_csRender (both threads)
    CCriticalSection m_csRender;
    std::unique_ptr<CVideoStreamOutput> m_pOutput;
    int m_nOutputFormat = 0;
    int m_nStride = 0;
    int m_nOutputWidth = 0;                           // the picture size the output was opened for
    int m_nOutputHeight = 0;
    uint8_t* m_pFrameBuffer = nullptr;                // the output's, between decode and present
    int m_nFrameBufferSize = 0;
    std::unique_ptr<CKDVideoDecoder> m_pDecoder;
    QPointer<QWidget> m_hMessageDrain;
    std::unique_ptr<uint8_t[]> m_pImage;              // the kept picture (snapshots)
    int m_nImageSize = 0;
    bool m_bImageHasHeader = false;
    BITMAPINFOHEADER m_bihImage{};
    int m_nOSDState = OSD_STATE_NONE;
    std::string m_strTimeText;
    std::string m_strStateText;
    // The state text says why a file could not be played, and no picture
    // has been shown since (under m_csRender).
    bool m_bProblemShown = false;
    // A picture decoded as a pause came and not handed to the view: it waits
    // in the output's image (m_bKeptImage) or frame buffer for the next step
    // or the resume. Set by the decode thread; a new or released output and
    // a cleared picture drop it. With the count of seeks asked when its
    // frame came (a seek drops it too).
    bool m_bPictureKept = false;
    bool m_bKeptImage = false;
    int64_t m_llKeptTime = 0;
    uint32_t m_nSeeksAtKept = 0;
    std::string m_strPlayingFileName;
    std::string m_strUndecodableFile;                 // under m_csRender
    int m_nPlayingFileIndex = -1;  // under m_csRender, with the name
    std::string m_strTitle;
    std::string m_strOSDLine;                         // the last line handed to the OSD
    bool m_bOSDLineSent = false;

    // --- under m_csFilters (both threads)
    CCriticalSection m_csFilters;
    std::list<CKDRenderFilter*> m_filters;            // owned; head = most recently added

    // --- under m_guiWorkLock: GUI work handed over by the decode thread and
    // run on the GUI thread when m_guiWaker wakes it (no Qt call crosses
    // threads)
    std::mutex m_guiWorkLock;
    std::vector<std::function<void()>> m_guiWork;

    // --- under m_csRecord (decode, audio and GUI thread); never taken while
    // the render lock is held, and the render lock never taken under it.
    // The queue's threads never take it: a producer may wait for room in
    // the queue while holding it.
    std::mutex m_csRecord;
    std::unique_ptr<CKDRecordQueue> m_pRecordQueue;
    int64_t m_llRecordFrom = 0;
    int64_t m_llRecordTo = 0;
    bool m_bRecordStamp = true;

    // --- the writer thread's while a queue runs; the GUI thread's under
    // m_csRecord otherwise (set before the queue starts, read after it ends)
    std::unique_ptr<CAviFile> m_pAviFile;
    std::string m_strRecordPath;
    bool m_bRecordWatermark = false;
    bool m_bRecordPartFull = false;  // the part filled and was closed; the next picture begins the next
    // Sound that came after a part filled and before the next picture: it
    // begins no part of its own (a part without pictures is no export).
    struct HeldAudio {
        std::vector<uint8_t> data;
        int64_t t;
        int channels, rate, bits;
    };
    std::vector<HeldAudio> m_heldAudio;
    size_t m_nHeldAudioBytes = 0;
    std::atomic<int> m_nRecordPart{0};               // written by the writer thread
    std::atomic<int> m_nRecordSizeLimit{0x40000000}; // any thread; parts begun from then on

    // --- decode thread only: the picture captured for the recording
    std::vector<uint8_t> m_recordPicture;
    std::string m_strRecordTitle;
    int64_t m_llRecordTime = 0;
    int m_nRecordWidth = 0;
    int m_nRecordHeight = 0;
    bool m_bRecordPending = false;

    // --- events (thread-safe by themselves)
    Event m_hRunEvent{true, false};       // set and reset under m_csPresent
    Event m_hStepEvent{false, false};
    Event m_hStopEvent{true, false};      // set with m_bStopDecode, wakes every wait
    Event m_hSnapshotEvent{true, false};
    Event m_hOutputReadyEvent{true, false};

    // --- atomics: any thread
    std::atomic<bool> m_bStopDecode{false};
    std::atomic<bool> m_bDecodeThreadEnded{false};
    // Frames the source still held behind the last one fetched (decode thread).
    int m_nQueuedBehind = 0;
    // The decoder keeps back a picture newer than the one presented (under
    // m_csRender): written when anything may look at it.
    std::atomic<bool> m_bPictureHeld{false};
    std::atomic<int> m_nDecodeState{DECODE_STOPPED};
    // Set while m_nDecodeState is DECODE_PAUSED (SetDecodeState): Pause waits on it.
    Event m_hPausedEvent{true, false};
    // Ends the due-time wait of the frame in hand: set on pause and stop.
    Event m_hPaceWakeEvent{true, false};
    // The decode thread waits for the GUI thread to re-create the output
    // (RequestOutputRecreate). It holds no picture then and looks at the run
    // event next, so Pause, on the GUI thread, need not wait for it.
    std::atomic<bool> m_bAwaitingOutput{false};
    std::atomic<int> m_nDirection{1};
    std::atomic<bool> m_bSeeking{false};
    std::atomic<int64_t> m_llCurrentTime{0};
    std::atomic<int64_t> m_llShownTime{0};  // of the picture handed to the view last (under m_csShown)
    std::atomic<uint32_t> m_nSeekSerial{0};
    std::atomic<CKDMediaSrc*> m_pShownFile{nullptr};
    // Taken where the time shown, its file and the serial change together,
    // and by GetShownPicture.
    mutable std::mutex m_csShown;
    // The present lock: the pause, the steps and the hand-over of a picture
    // to the view, as one. The window's thread changes the run event and the
    // step counts only under it (a pause, a step, the resume: HoldPictures,
    // StepFrame, PlayOn); the decode thread holds it while it takes a step
    // (TakeStep) and, under the render lock, while it looks at the pause and
    // hands a picture to the view, answering the step that picture is for in
    // the same hold. So no pause or step lands between two of its looks: a
    // picture reaches the view either before a pause or not at all, and a
    // step asked once a picture has reached the view is a step of its own.
    // Held only for that: a pause waits at most for a hand-over, never for a
    // decode, a filter or a slow source.
    mutable std::mutex m_csPresent;
    // Frame steps: counted as asked (StepFrame) and as answered (raised,
    // never lowered: by the decode thread as a step's picture reaches the
    // view, by a pause, which gives up every step asked, and by the resume,
    // which drops steps not taken). One picture answers every step asked
    // before its frame came: a step asked while an earlier one still waits
    // for its picture takes that one's place. Under m_csPresent.
    uint64_t m_nStepsAsked = 0;
    uint64_t m_nStepsAnswered = 0;
    std::atomic<uint32_t> m_nSeeksAsked{0};  // DropFrameInHand
    std::atomic<int> m_nPlayMode{2};
    std::atomic<int> m_nContinuousDropCount{0};
    std::atomic<bool> m_bFastMode{false};
    std::atomic<bool> m_bLiveMode{false};
    std::atomic<bool> m_bShowTime{true};
    std::atomic<bool> m_bAudioOn{false};
    std::atomic<int> m_nSpeed{256};
    std::atomic<int> m_nWidth{0};                     // written under m_csRender
    std::atomic<int> m_nHeight{0};                    // written under m_csRender
    std::atomic<bool> m_bOutputReady{false};
    std::atomic<bool> m_bSnapshotRequest{false};
    std::atomic<CKDMediaSrc*> m_pPlayingFile{nullptr};
    std::atomic<bool> m_bRecording{false};
    std::atomic<HRESULT> m_hrRecordError{0};
    std::atomic<uint64_t> m_nRecordedPictures{0};
    std::atomic<int> m_nStreamType{0};
    std::atomic<int> m_nFrameInterval{0};
    std::atomic<uint64_t> m_nPresented{0};
    std::atomic<uint64_t> m_nDropped{0};
    std::atomic<int64_t> m_llPendingDue{0};
    std::atomic<int> m_nUndecodableType{0};
    std::atomic<uint64_t> m_nPresentLimit{0};

    // --- audio. The output pointer changes under m_csAudio (GUI thread while
    // the audio thread is stopped, or the audio thread on a format change);
    // the audio thread uses it without the lock, the GUI only under it.
    std::mutex m_csAudio;
    std::unique_ptr<CKDAudioStreamRender> m_pAudioRender;
    std::atomic<int> m_nSampleRate{8000};             // written by the audio thread, or GUI while it is stopped
    std::atomic<int> m_nBitsPerSample{16};
    std::atomic<int> m_nChannels{1};
    std::atomic<uint32_t> m_dwPacketSize{534};
    int m_nVolume = -1;                               // last volume set (under m_csAudio); -1 none
    CKDFrameQueue m_audioQueue{150};
    std::thread m_audioThread;                        // GUI thread only
    std::atomic<bool> m_bStopAudio{false};
    std::atomic<bool> m_bAudioThreadAlive{false};     // the audio thread takes frames
    AudioRecorder m_fnRecordAudio;                    // under m_csAudio
};

void FrameConsumerProc(CKDVideoRender* pRender);
void AudioFrameRenderingProc(CKDVideoRender* pRender);
