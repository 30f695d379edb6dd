#include "engine/player/kdplayer.h"
#include "engine/render/kdsnapshooter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <strings.h>

#include "engine/player/kdplaysettings.h"
#include "engine/render/kdvideorender.h"
#include "engine/decode/kdvideodecoder.h"
#include "platform/core/trace.h"
#include "platform/ui/msgtarget.h"
#include "recording/avireader.h"
#include "recording/ikdreader.h"
#include "recording/kd3reader.h"
#include "recording/kdfile.h"
#include "recording/kdfilelist.h"
#include "recording/kdftpstream.h"
#include "recording/kdhttpstream.h"
#include "recording/kdremote.h"
#include "recording/kdsharestream.h"

namespace {

constexpr uint32_t kStopTimeout = 30000;
// How often the GUI thread looks whether a stopped producer has ended.
constexpr int kReapIntervalMs = 50;

// Players parked until their producer has ended (GUI thread only).
std::vector<CKDPlayer*>& Parked()
{
    static std::vector<CKDPlayer*> parked;
    return parked;
}
// Frames the decode thread takes from a full queue before the producer reads
// on: at 1x the producer then wakes about once a second, not once a picture.
constexpr int kQueueRefillBatch = 24;

}  // namespace

CKDPlayer::CKDPlayer(HWND pOwner, unsigned nNotifyMsg, bool bShowOSD)
    : QWidget(nullptr),
      m_pFileList(std::make_unique<CKDFileList>()),
      m_pPlayList(&m_arrFileReaders),
      m_pOwner(pOwner),
      m_nNotifyMsg(nNotifyMsg),
      m_frameQueue(KDFRAMEQUEUE_DEFAULT_CAPACITY),
      m_bShowOSD(bShowOSD),
      m_strSnapshotFolder(CKDPlaySettings::GetDefaultSnapshotFolder()),
      m_strRecordingFolder(CKDPlaySettings::GetDefaultRecordingFolder())
{
    setObjectName(QStringLiteral("KD30 File Player"));
    m_frameQueue.SetRefillBatch(kQueueRefillBatch);
    m_pReapTimer = new QTimer(this);
    m_pReapTimer->setSingleShot(true);
    m_pReapTimer->setInterval(kReapIntervalMs);
    connect(m_pReapTimer, &QTimer::timeout, this, [this] { ReapProducer(); });
    hide();
}

CKDPlayer::~CKDPlayer()
{
    auto& parked = Parked();
    parked.erase(std::remove(parked.begin(), parked.end(), this), parked.end());
    // The producer and the decode thread must be gone before anything they
    // use is freed. A producer still inside a read is waited for here (it
    // ends within the read's time-out): a player that must go at once is
    // parked instead.
    Stop(kStopTimeout);
    TraceF("~CKDPlayer(%p): joining the producer", static_cast<void*>(this));
    if (m_hProducerThread.joinable())
        m_hProducerThread.join();
    TraceF("~CKDPlayer(%p): producer joined", static_cast<void*>(this));
    m_bProducerExists = false;
    m_bProducerEnding = false;
    FreeHeld();
    if (m_pRender)
        m_pRender->StopRender();
    RemoveAllFiles();
    m_pFileList.reset();
    m_arrFtpStreams.clear();  // only now: no file reads through them any more
    m_arrShareStreams.clear();
    m_arrHttpStreams.clear();
    m_arrSources.clear();
    m_pGOPDecoder.reset();
    m_pRender.reset();
    TraceF("~CKDPlayer(%p): gone", static_cast<void*>(this));
}

// ---------------------------------------------------------------------------
// Construction and window

bool CKDPlayer::Create(QWidget* pParent, QWidget* pViewWnd, unsigned nID, bool bInitRender)
{
    bool bResult = false;
    if (m_pOwner) {
        // The player window is a hidden child of the parent; it is never shown.
        if (pParent)
            setParent(pParent);
        setGeometry(0, 0, 0, 0);
        setProperty("nID", nID);
        hide();
        bResult = true;
    }
    if (pParent) {
        m_pParent = pParent;
        m_pViewWnd = pViewWnd;
        m_bViewGone = false;
        QObject::disconnect(m_viewGoneConnection);
        if (pViewWnd) {
            m_viewGoneConnection = connect(pViewWnd, &QObject::destroyed, this, [this] { OnViewGone(); });
            bResult = CreateVideoRender();
            if (bResult && bInitRender)
                bResult = InitializeVideoRender();
        }
    }
    return bResult;
}

void CKDPlayer::OnViewGone()
{
    // The producer and the decode thread stop (within their bounds) while
    // the picture and OSD windows inside the view still exist; the render
    // stays for whoever holds it, and lets them go.
    m_bViewGone = true;
    StopRender();
    m_pViewWnd = nullptr;
}

void CKDPlayer::StopAndDestroy()
{
    Stop(kStopTimeout);
    StopRender();
    RemoveAllFiles();
    if (ProducerMayRun() && m_pRender)
        m_held.renders.push_back(std::move(m_pRender));  // the stopped producer still reads it
    m_pRender.reset();
    if (m_pOwner)
        setParent(nullptr);
}

// ---------------------------------------------------------------------------
// Producers that end after Stop

void CKDPlayer::HoldSources(std::vector<std::unique_ptr<CKDMediaSrc>>& list)
{
    if (ProducerMayRun()) {
        for (auto& p : list)
            m_held.sources.push_back(std::move(p));
        list.clear();
        return;
    }
    while (!list.empty())
        list.pop_back();  // last to first
}

void CKDPlayer::FreeHeld()
{
    while (!m_held.sources.empty())
        m_held.sources.pop_back();
    m_held.files.clear();
    m_held.renders.clear();
}

void CKDPlayer::AbortFileReads()
{
    if (m_pFileList)
        for (const auto& f : m_pFileList->m_files)
            if (f)
                f->Abort();
}

void CKDPlayer::AllowFileReads()
{
    if (m_pFileList)
        for (const auto& f : m_pFileList->m_files)
            if (f)
                f->ClearAbort();
}

void CKDPlayer::ScheduleReap()
{
    if (m_pReapTimer && !m_pReapTimer->isActive())
        m_pReapTimer->start();
}

void CKDPlayer::ReapProducer()
{
    if (m_hProducerThread.joinable() && m_hProducerDone.IsSet()) {
        m_hProducerThread.join();
        m_bProducerExists = false;
        if (m_bProducerEnding)
            TraceF("CKDPlayer::ReapProducer - the stopped producer has ended");
        m_bProducerEnding = false;
        m_pGOPDecoder.reset();
    }
    if (m_hProducerThread.joinable()) {
        ScheduleReap();
        return;
    }
    FreeHeld();
    if (m_bParked) {
        QTimer::singleShot(0, QCoreApplication::instance(), &CKDPlayer::ReapParked);
        return;
    }
    if (m_bPlayPending) {
        // The Play asked for while the old producer ended, as it was asked,
        // and the pause or step that followed it.
        m_bPlayPending = false;
        const int nState = m_nState.load();
        const int nStep = m_nPendingStep;
        m_nPendingStep = -1;
        m_nState = 0;
        Play(m_nPendingStart, false);
        if (nState == 2) {
            if (nStep >= 0)
                StepFrame(nStep != 0);
            else
                Pause(false);
        }
    }
}

void CKDPlayer::Park(CKDPlayer* pPlayer)
{
    if (!pPlayer || pPlayer->m_bParked)
        return;
    pPlayer->Stop(kStopTimeout);
    pPlayer->StopRender();
    // It plays no more and tells nobody: its view and owner go.
    QObject::disconnect(pPlayer->m_viewGoneConnection);
    pPlayer->m_bViewGone = true;
    pPlayer->m_pViewWnd = nullptr;
    pPlayer->m_pOwner = nullptr;
    pPlayer->m_nNotifyMsg = 0;
    pPlayer->setParent(nullptr);
    pPlayer->ReapProducer();
    if (!pPlayer->ProducerMayRun()) {
        delete pPlayer;  // nothing reads any more
        return;
    }
    pPlayer->m_bParked = true;
    Parked().push_back(pPlayer);
}

void CKDPlayer::ReapParked()
{
    auto& parked = Parked();
    for (size_t i = 0; i < parked.size();) {
        CKDPlayer* p = parked[i];
        if (p->ProducerMayRun() && p->m_hProducerDone.IsSet())
            p->ReapProducer();
        if (p->ProducerMayRun()) {
            ++i;
            continue;
        }
        parked.erase(parked.begin() + static_cast<long>(i));
        delete p;
    }
}

void CKDPlayer::JoinParkedPlayers()
{
    auto& parked = Parked();
    for (CKDPlayer* p : parked)
        p->RequestStop();
    while (!parked.empty()) {
        CKDPlayer* p = parked.back();
        parked.pop_back();
        delete p;  // joins its producer
    }
}

int CKDPlayer::GetParkedCount()
{
    return static_cast<int>(Parked().size());
}

// ---------------------------------------------------------------------------
// Render life

bool CKDPlayer::CreateVideoRender()
{
    if (m_bViewGone)
        return false;
    // The producer reads the render (drop count, audio queue): never swap it under a running one.
    if (!IsStopped() || m_bProducerExists.load())
        Stop(kStopTimeout);
    if (m_pRender)
        m_pRender->StopRender();
    if (ProducerMayRun() && m_pRender)
        m_held.renders.push_back(std::move(m_pRender));
    m_pRender.reset();
    m_pRender = std::make_unique<CKDVideoRender>(this, KDPLAYER_RENDER_MESSAGE, m_pViewWnd);
    m_pRender->SetMessageHandler(this, [this](uintptr_t wParam, intptr_t lParam) { OnRenderMessage(wParam, lParam); });
    m_pRender->SetOutputMode(m_nOutputMode);
    m_pRender->ShowOSD(m_bShowOSD);
    m_pRender->ShowFPS(m_bShowFPS);
    m_pRender->SetPlayMode(m_nPlayMode);
    return true;
}

bool CKDPlayer::InitializeVideoRender()
{
    if (!m_pRender)
        return false;
    if (m_pRender->IsInitialized())
        return true;
    m_pRender->SetOutputMode(m_nOutputMode);
    if (m_pRender->Initialize(720, 480, 1, !m_bShowOSD, 0) != 0) {
        TraceF("CKDPlayer::InitializeVideoRender() - System error: initialize Video Render failed.");
        m_pRender->Uninitialize();
        return false;
    }
    if (m_bSoundWanted)
        m_bSoundOn = m_pRender->InitializeSound() == 0;
    return true;
}

bool CKDPlayer::StartRender()
{
    if (!InitializeVideoRender())
        return false;
    if (m_pViewWnd)
        m_pRender->SetWindowSize(m_pViewWnd, m_pViewWnd->width(), m_pViewWnd->height());
    m_pRender->SetFrameSource(&CKDPlayer::GetFrameCallback, this);
    if (!m_pRender->StartRender())
        return false;
    // The audio thread runs also without an output: a recording takes the audio.
    m_pRender->StartAudioRender();
    return true;
}

void CKDPlayer::StopRender()
{
    Stop(kStopTimeout);
    if (!m_pRender)
        return;
    m_pRender->StopRender();
    m_pRender->Uninitialize();
    m_pRender->StopAudioRender();
    if (m_bSoundOn) {
        m_pRender->ReleaseSound();
        m_bSoundOn = false;
    }
}

bool CKDPlayer::EnableAudio(bool bEnable)
{
    if (!m_pRender)
        return false;
    m_pRender->EnableAudio(bEnable);
    return true;
}

int CKDPlayer::GetVolume()
{
    return (m_pRender && m_bSoundOn) ? m_pRender->GetVolume() : 0;
}

void CKDPlayer::SetVolume(int nVolume)
{
    if (m_pRender && m_bSoundOn)
        m_pRender->SetVolume(nVolume);
}

// ---------------------------------------------------------------------------
// Files and sources

bool CKDPlayer::AddFiles(const char* pszPath)
{
    return pszPath && m_pFileList && m_pFileList->AddPath(pszPath) > 0;
}

bool CKDPlayer::AppendFiles(const char* pszPath)
{
    return pszPath && m_pFileList && m_pFileList->AppendPath(pszPath) > 0;
}

CKDFtpStream* CKDPlayer::GetFtpSource(const char* pszHost, const char* pszPath, const char* pszUser,
                                       const char* pszPassword, int nPort, bool bProbeRest)
{
    if (!pszHost || !*pszHost)
        return nullptr;
    for (const auto& pStream : m_arrFtpStreams)
        if (pStream->IsSameServer(pszHost, pszPath, pszUser, pszPassword, nPort))
            return pStream.get();
    auto pStream = std::make_unique<CKDFtpStream>(pszPath, pszHost, pszUser, pszPassword, nPort, bProbeRest);
    m_arrFtpStreams.push_back(std::move(pStream));
    return m_arrFtpStreams.back().get();
}

CKDFile* CKDPlayer::AddFtpFile(CKDFtpStream* pStream, const char* pszName)
{
    if (!pStream || !pszName || !m_pFileList)
        return nullptr;
    return m_pFileList->AddFtpFile(pStream, pszName);
}

CKDShareStream* CKDPlayer::GetShareSource(const char* pszShare, const char* pszHost, const char* pszUser,
                                           const char* pszPassword)
{
    if (!pszHost || !*pszHost || !pszShare || !*pszShare)
        return nullptr;
    for (const auto& pStream : m_arrShareStreams)
        if (pStream->IsSameServer(pszHost, pszShare, pszUser, pszPassword))
            return pStream.get();
    m_arrShareStreams.push_back(std::make_unique<CKDShareStream>(pszShare, pszHost, pszUser, pszPassword));
    return m_arrShareStreams.back().get();
}

CKDFile* CKDPlayer::AddShareFile(CKDShareStream* pStream, const char* pszName)
{
    if (!pStream || !pszName || !m_pFileList)
        return nullptr;
    return m_pFileList->AddShareFile(pStream, pszName);
}

CKDTavrinHttpStream* CKDPlayer::GetHttpSource(const char* pszHost, const char* pszUser, const char* pszPassword,
                                              int nPort)
{
    if (!pszHost || !*pszHost)
        return nullptr;
    for (const auto& pStream : m_arrHttpStreams)
        if (pStream->IsSameServer(pszHost, "/", pszUser, pszPassword, nPort))
            return pStream.get();
    m_arrHttpStreams.push_back(std::make_unique<CKDTavrinHttpStream>("/", pszHost, pszUser, pszPassword, nPort));
    return m_arrHttpStreams.back().get();
}

CKDFile* CKDPlayer::AddHttpFile(CKDTavrinHttpStream* pStream, const char* pszName)
{
    if (!pStream || !pszName || !m_pFileList)
        return nullptr;
    return m_pFileList->AddHttpFile(pStream, pszName);
}

bool CKDPlayer::AddFileOf(const CKDPlayer& source, int i)
{
    // External sources are the source player's own; they cannot be shared.
    const CKDFile* file = source.GetSource(i) || !source.m_pFileList ? nullptr : source.m_pFileList->GetFile(i);
    if (!file)
        return false;
    const char* name = file->GetName();
    const CKDStream* where = source.GetFileLocation(i);
    if (const auto* s = dynamic_cast<const CKDShareStream*>(where))
        return AddShareFile(GetShareSource(s->GetPath(), s->GetHost(), s->GetUser(), PasswordOf(s)), name);
    if (const auto* s = dynamic_cast<const CKDFtpStream*>(where))
        return AddFtpFile(GetFtpSource(s->GetHost(), s->GetPath(), s->GetUser(), PasswordOf(s), s->GetPort(), true),
                          name);
    if (const auto* s = dynamic_cast<const CKDTavrinHttpStream*>(where)) {
        CKDTavrinHttpStream* to = GetHttpSource(s->GetHost(), s->GetUser(), PasswordOf(s), s->GetPort());
        // The recorder keeps its name in this player too.
        const std::string recorder = s->GetServerName();
        if (to != nullptr && !recorder.empty())
            to->SetServerName(recorder);
        return AddHttpFile(to, name);
    }
    return dynamic_cast<const CKDLocalFile*>(file) && AddFiles(name);
}

CKDStream* CKDPlayer::GetFileLocation(int i) const
{
    const CKDFile* file = GetSource(i) || !m_pFileList ? nullptr : m_pFileList->GetFile(i);
    if (!file)
        return nullptr;
    for (const auto& s : m_arrShareStreams)
        if (s->HasFile(file))
            return s.get();
    for (const auto& s : m_arrFtpStreams)
        if (s->HasFile(file))
            return s.get();
    for (const auto& s : m_arrHttpStreams)
        if (s->HasFile(file))
            return s.get();
    return nullptr;
}

int CKDPlayer::SetSource(CKDMediaSrc* pSource)
{
    // The producer may be reading the sources: never pull them away under it.
    if (m_bExternalSources && (!IsStopped() || ProducerMayRun()))
        Stop(kStopTimeout);
    HoldSources(m_arrSources);
    if (pSource)
        m_arrSources.emplace_back(pSource);
    return 0;
}

void CKDPlayer::AddSource(CKDMediaSrc* pSource)
{
    if (m_bExternalSources && !IsStopped())
        Stop(kStopTimeout);
    if (pSource)
        m_arrSources.emplace_back(pSource);
}

CKDMediaSrc* CKDPlayer::GetSource(int i) const
{
    if (i < 0 || i >= static_cast<int>(m_arrSources.size()))
        return nullptr;
    return m_arrSources[i].get();
}

bool CKDPlayer::RemoveFile(int i)
{
    ClearPlayList();
    if (i >= 0 && i < static_cast<int>(m_arrSources.size())) {
        if (ProducerMayRun())
            m_held.sources.push_back(std::move(m_arrSources[static_cast<size_t>(i)]));
        m_arrSources.erase(m_arrSources.begin() + i);
        return true;
    }
    if (!m_pFileList || i < 0 || i >= m_pFileList->GetCount())
        return false;
    if (ProducerMayRun())
        m_held.files.push_back(std::move(m_pFileList->m_files[static_cast<size_t>(i)]));
    return m_pFileList->RemoveFile(i);
}

void CKDPlayer::RemoveAllFiles()
{
    ClearPlayList();
    {
        std::lock_guard<std::mutex> lock(m_csProblems);
        m_fileProblems.clear();
    }
    HoldSources(m_arrFileReaders);
    m_arrReaderFileIndex.clear();
    HoldSources(m_arrSources);
    if (!m_pFileList)
        return;
    if (ProducerMayRun()) {
        for (auto& f : m_pFileList->m_files)
            m_held.files.push_back(std::move(f));
    }
    m_pFileList->RemoveAll();
}

void CKDPlayer::Reset()
{
    Stop(kStopTimeout);
    RemoveAllFiles();
    m_llPlayStart = 0;
    m_llPlayEnd = 0;
    ClearPendingSeek();
    m_nDirection = 1;
    m_nRequestedDirection = 1;
}

int CKDPlayer::GetFileCount() const
{
    return (m_pFileList ? m_pFileList->GetCount() : 0) + static_cast<int>(m_arrSources.size());
}

int CKDPlayer::GetFileListCount() const
{
    return m_pFileList ? m_pFileList->GetCount() : -1;
}

const char* CKDPlayer::GetFileName(int i) const
{
    if (CKDMediaSrc* pSource = GetSource(i))
        return pSource->GetName();
    return m_pFileList ? m_pFileList->GetFileName(i) : nullptr;
}

uint32_t CKDPlayer::GetFileProblem(int i) const
{
    const char* name = GetFileName(i);
    if (!name)
        return FILE_PROBLEM_NONE;
    std::lock_guard<std::mutex> lock(m_csProblems);
    const auto it = m_fileProblems.find(name);
    return it == m_fileProblems.end() ? FILE_PROBLEM_NONE : it->second.nProblem;
}

std::string CKDPlayer::GetFileProblemMessage(int i) const
{
    const char* name = GetFileName(i);
    if (!name)
        return std::string();
    FileProblem problem;
    {
        std::lock_guard<std::mutex> lock(m_csProblems);
        const auto it = m_fileProblems.find(name);
        if (it != m_fileProblems.end())
            problem = it->second;
    }
    return problem.nProblem == FILE_PROBLEM_NONE
               ? std::string()
               : FileProblemMessage(name, problem.nProblem, problem.fccVideo, problem.strRecorder);
}

void CKDPlayer::SetFileProblem(const std::string& strName, uint32_t nProblem, uint32_t fccVideo,
                               const std::string& strRecorder)
{
    if (strName.empty())
        return;
    std::lock_guard<std::mutex> lock(m_csProblems);
    if (nProblem == FILE_PROBLEM_NONE)
        m_fileProblems.erase(strName);
    else
        m_fileProblems[strName] = FileProblem{nProblem, fccVideo, strRecorder};
}

const char* CKDPlayer::GetFilePath(int i) const
{
    return m_pFileList ? m_pFileList->GetFileName(i) : nullptr;
}

int CKDPlayer::GetCurrentFileIndex() const
{
    if (!m_pRender || !m_pFileList)
        return -1;
    // By the index the producer sent with the file, never by name: two files
    // of one recording may share a name in different folders.
    const int nIndex = m_pRender->GetPlayingFileIndex();
    return nIndex < m_pFileList->GetCount() ? nIndex : -1;
}

int CKDPlayer::GetPlayListFileIndex(int nIndex) const
{
    if (m_pPlayList != &m_arrFileReaders || nIndex < 0 || nIndex >= static_cast<int>(m_arrReaderFileIndex.size()))
        return -1;
    return m_arrReaderFileIndex[nIndex];
}

// ---------------------------------------------------------------------------
// Play list

void CKDPlayer::BuildPlayList()
{
    if (!m_arrSources.empty()) {
        if (m_pRender)
            m_pRender->SetLiveMode(true);
        m_pPlayList = &m_arrSources;
        m_bExternalSources = true;
        return;
    }
    if (m_pRender)
        m_pRender->SetLiveMode(false);
    m_pPlayList = &m_arrFileReaders;
    m_bExternalSources = false;
    HoldSources(m_arrFileReaders);
    m_arrReaderFileIndex.clear();
    if (!m_pFileList)
        return;
    for (int i = 0; i < m_pFileList->GetCount(); ++i) {
        CKDFile* pFile = m_pFileList->GetFile(i);
        CKDFileReader* pReader = CreateReader(pFile);
        if (!pReader)
            continue;
        if (CKDTimeRange* pRange = pFile->GetTimeRange(true))
            pReader->SetFileStartTime(pRange->m_llStart);
        m_arrFileReaders.emplace_back(pReader);
        m_arrReaderFileIndex.push_back(i);
    }
}

CKDFileReader* CKDPlayer::CreateReader(CKDFile* pFile)
{
    if (!pFile || !pFile->GetName())
        return nullptr;
    const char* pszName = pFile->GetName();
    const char* pszDot = std::strrchr(pszName, '.');
    const char* pszSlash = std::strrchr(pszName, '/');
    const char* pszBack = std::strrchr(pszName, '\\');
    if (!pszDot || (pszSlash && pszSlash > pszDot) || (pszBack && pszBack > pszDot))
        return nullptr;
    const char* pszExt = pszDot + 1;
    if (strcasecmp(pszExt, "ikd") == 0)
        return new CKDIkdFileReader(pFile);
    if (strcasecmp(pszExt, "avi") == 0)
        return new CKDAviFileReader(pFile);
    if (strcasecmp(pszExt, "kd3") == 0)
        return new CKDKd3FileReader(pFile);
    return nullptr;
}

void CKDPlayer::ClearPlayList()
{
    if (!IsStopped() || m_bProducerExists.load())
        Stop(kStopTimeout);
    ReapProducer();
    HoldSources(*m_pPlayList);
}

int CKDPlayer::GetPlayListCount() const
{
    return static_cast<int>(m_pPlayList->size());
}

CKDMediaSrc* CKDPlayer::GetPlayListItem(int i) const
{
    if (i < 0 || i >= static_cast<int>(m_pPlayList->size()))
        return nullptr;
    return (*m_pPlayList)[i].get();
}

int CKDPlayer::FindPlayListItem(const CKDMediaSrc* pSource) const
{
    for (size_t i = 0; i < m_pPlayList->size(); ++i)
        if ((*m_pPlayList)[i].get() == pSource)
            return static_cast<int>(i);
    return -1;
}

bool CKDPlayer::StepFileIndex(int* pIndex, bool bForward) const
{
    const int nCount = GetPlayListCount();
    int i = *pIndex + (bForward ? 1 : -1);
    i = std::clamp(i, -1, nCount);
    *pIndex = i;
    return i >= 0 && i < nCount;
}

// ---------------------------------------------------------------------------
// Playback control

bool CKDPlayer::Play(int nStartIndex, bool bRestartOnly)
{
    if (m_bViewGone)
        return false;
    if (!IsStopped() || m_bProducerExists.load())
        Stop(kStopTimeout);
    ReapProducer();
    if (ProducerMayRun()) {
        // The producer of the last play is still inside a read of a
        // recorder that does not answer: this play starts once it has
        // ended. The button answers now; the view plays then.
        m_bPlayPending = true;
        m_nPendingStart = nStartIndex;
        m_nPendingStep = -1;
        m_nState = 1;
        ScheduleReap();
        return true;
    }
    if (m_pRender)
        m_pRender->SetPaused(true);
    if (bRestartOnly) {
        InitializeProducer();
        return true;
    }
    m_bStopProducer = false;
    m_hStopEvent.Reset();
    // Nothing is queued while stopped; make sure a seek made meanwhile left
    // no disabled queue behind.
    m_frameQueue.Reset();
    BuildPlayList();
    if (!m_bProducerReady)
        InitializeProducer();
    SetStartPoint(std::max(nStartIndex, 0));
    if (m_pRender) {
        m_pRender->SetContinuousDropCount(0);
        m_pRender->SetOSDText("", nullptr);
    }
    const int64_t llWindowStart = m_llPlayStart.load();
    if (llWindowStart != 0 && nStartIndex >= 0)
        SeekToRowInWindow(nStartIndex, llWindowStart);
    else if (llWindowStart != 0)
        Seek(-1, llWindowStart);  // the file is chosen by time
    else if (nStartIndex > 0)
        Seek(nStartIndex, 0);
    // The state is playing before the producer starts: a play list that
    // holds nothing to show ends the producer at once, and its stop (the
    // state 0) must not be overwritten afterwards, or the player would
    // count as playing for ever with no producer.
    m_nState = 1;
    StartProducer();
    if (m_pRender)
        m_pRender->SetPaused(false);
    return true;
}

bool CKDPlayer::Pause(bool bWait)
{
    if (IsStopped())
        return false;
    if (m_bPlayPending) {
        m_nState = 2;  // the play starts paused
        return true;
    }
    // The view stays on the picture it shows now; the decode thread's own
    // pause is waited for below (bWait) or by the caller's WaitPaused, so
    // that views paused together are all stopped at the press.
    if (m_pRender)
        m_pRender->SetPaused(true, false);
    m_hRunEvent.Reset();
    // A producer blocked on a full queue pauses now, not after its slice.
    m_frameQueue.WakePut();
    if (!SetStateUnlessStopped(2))
        return false;
    if (bWait)
        WaitPaused(std::chrono::steady_clock::now() + std::chrono::milliseconds(kPauseWaitMs));
    return true;
}

void CKDPlayer::WaitPaused(std::chrono::steady_clock::time_point deadline)
{
    // The view is paused already: from the render's SetPaused on, no picture
    // of play reaches it, so the decode thread is not waited for (it may be
    // decoding a picture, a step's too, which it keeps, or waiting for a
    // frame that a slow recorder has not sent yet). Only fast play into a
    // hidden window is: there the decoder may keep the picture presented
    // last unwritten (frames queued, no filter), and the decode thread
    // writes it as it pauses, after the frame in hand. The producer notices
    // within one queue slice; one inside a read is left to pause when the
    // read returns.
    if (m_pRender && m_pRender->KeepsPicturesBack() && !m_pRender->IsRenderStopped())
        m_pRender->WaitPaused(deadline);
    while (m_bProducerExists.load() && m_nProducerState.load() == 1 && !m_bProducerReading.load() &&
           !m_hProducerDone.IsSet()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return;
        m_hProducerDone.Wait(static_cast<uint32_t>(std::min<int64_t>(left, 50)));
    }
}

bool CKDPlayer::Resume()
{
    if (IsStopped())
        return false;
    if (m_bPlayPending) {
        m_nPendingStep = -1;
        m_nState = 1;
        return true;
    }
    const int nRequested = m_nRequestedDirection.load();
    if (nRequested != m_nDirection.load()) {
        m_nDirection = nRequested;
        SeekForTurn(nRequested != 0, 0);
    }
    m_hRunEvent.Set();
    if (m_pRender) {
        m_pRender->SetDirection(nRequested);
        m_pRender->SetPaused(false);
    }
    return SetStateUnlessStopped(1);
}

bool CKDPlayer::StepFrame(bool bForward)
{
    if (IsStopped())
        return false;
    if (m_bPlayPending) {
        m_nPendingStep = bForward ? 1 : 0;
        m_nState = 2;
        return true;
    }
    const int nDirection = bForward ? 1 : 0;
    if (nDirection != m_nDirection.load()) {
        m_nDirection = nDirection;
        SeekForTurn(bForward, 1);
    }
    m_hRunEvent.Set();
    if (m_pRender)
        m_pRender->StepFrame();
    return SetStateUnlessStopped(2);
}

bool CKDPlayer::SetStateUnlessStopped(int nState)
{
    // The producer stops the player (0) when it comes to the end by itself,
    // on its own thread, at any moment: a pause or a resume asked for just
    // then leaves that stop as it is.
    int nNow = m_nState.load();
    while (nNow != 0) {
        if (m_nState.compare_exchange_weak(nNow, nState))
            return true;
    }
    return false;
}

void CKDPlayer::Seek(int nFileIndex, int64_t llTime)
{
    int nIndex = nFileIndex;
    if (nIndex < 0 || m_llPlayStart.load() != 0)
        nIndex = FindPlayListEntryAt(llTime);
    SetPendingSeek(std::max(nIndex, 0), llTime);
}

int CKDPlayer::FindPlayListEntryAt(int64_t llTime) const
{
    // The entry before the first one that starts later; the last when none does.
    const int nCount = GetPlayListCount();
    for (int i = 0; i < nCount; ++i)
        if (GetPlayListItem(i)->GetFileStartTime() > llTime)
            return std::max(i - 1, 0);
    return std::max(nCount - 1, 0);
}

void CKDPlayer::SeekToRowInWindow(int nRow, int64_t llWindowStart)
{
    // The row asked for plays from the later of the window's start and its
    // own start, and the window stays. A row that starts inside the window
    // plays from its first frame. One that starts before the window has
    // nothing to show before the window's start: play goes to that time, in
    // the entry that holds it, so that a row wholly before the window (a
    // search's list may begin with one) is not read to its end for nothing.
    CKDMediaSrc* pRow = GetPlayListItem(nRow);
    if (pRow && pRow->GetFileStartTime() >= llWindowStart)
        SetPendingSeek(nRow, 0);
    else
        SetPendingSeek(std::max(nRow, FindPlayListEntryAt(llWindowStart)), llWindowStart);
}

void CKDPlayer::SetPendingSeek(int nIndex, int64_t llTime)
{
    // Disable first: a producer blocked in Put gives up; it re-enables the
    // queue when it takes the seek, which always comes after this point.
    m_frameQueue.Disable();
    if (m_pRender)
        m_pRender->DropFrameInHand();  // a frame a pause kept is of the play before
    CAutoLock lock(m_csSeek);
    m_llSeekTime = llTime;
    m_nSeekIndex = nIndex;
    m_nStandIndex = nIndex;
    m_llStandTime = llTime;
    if (++m_nStandSerial == 0)
        ++m_nStandSerial;
    m_hSeekEvent.Set();
}

void CKDPlayer::SetStartPoint(int nIndex)
{
    uint32_t nSerial = 0;
    {
        CAutoLock lock(m_csSeek);
        m_nStandIndex = nIndex;
        m_llStandTime = 0;
        if (++m_nStandSerial == 0)
            ++m_nStandSerial;
        nSerial = m_nStandSerial;
    }
    // The render has stopped with the play before: nothing it shows now is
    // of this play.
    if (m_pRender)
        m_pRender->SetSeekSerial(nSerial);
}

void CKDPlayer::SeekForTurn(bool bForward, int64_t llStep)
{
    // The picture shown, its time, file and serial read as one (the view
    // may move on to the next file meanwhile). Without a render nothing is
    // shown.
    const CKDVideoRender::ShownPicture shown =
        m_pRender ? m_pRender->GetShownPicture() : CKDVideoRender::ShownPicture{};
    int nIndex = 0;
    int64_t llTime = 0;
    bool bShown = false;
    TraceF("CKDPlayer(%p): a turn %s from the picture shown at %lld", static_cast<void*>(this),
           bForward ? "forward" : "back", static_cast<long long>(shown.llTime));
    {
        CAutoLock lock(m_csSeek);
        bShown = shown.llTime != 0 && shown.nSerial == m_nStandSerial;
        nIndex = m_nStandIndex;
        llTime = m_llStandTime;
    }
    if (bShown) {
        Seek(FindPlayListItem(shown.pFile), shown.llTime + (bForward ? llStep : -llStep));
        return;
    }
    // Nothing shown since the last play or seek: the new way starts where
    // that went. Forward from a time shows the pictures at or after it,
    // backward those before it.
    if (llTime != 0 || bForward) {
        SetPendingSeek(nIndex, llTime);
        return;
    }
    // Backward from the start of an entry: the entry before, from its last
    // picture. From the start of the first, the first is read from its end,
    // as a turn at time 0 always did.
    SetPendingSeek(std::max(nIndex - 1, 0), 0);
}

void CKDPlayer::ClearPendingSeek()
{
    CAutoLock lock(m_csSeek);
    m_nSeekIndex = 0;
    m_llSeekTime = 0;
    m_hSeekEvent.Reset();
}

void CKDPlayer::RequestStop()
{
    m_bStopProducer = true;
    m_hStopEvent.Set();
    m_hAliveEvent.Reset();
    // A read of a recorder gives up at its next wait round; a call into a
    // library that cannot be interrupted ends by its own time-out.
    AbortFileReads();
    if (m_bExternalSources) {
        for (auto it = m_arrSources.rbegin(); it != m_arrSources.rend(); ++it)
            (*it)->Close();
    }
}

void CKDPlayer::Stop(uint32_t dwTimeout)
{
    m_bPlayPending = false;
    m_nPendingStep = -1;
    RequestStop();
    DestroyProducer(std::min(dwTimeout, kStopWaitMs));
    // The decode thread goes while the queue is still disabled: a fetch of
    // it that waited on the queue has returned and waits no more.
    if (m_pRender) {
        m_pRender->StopRender();
        m_pRender->SetDirection(1);
    }
    m_frameQueue.Reset();
    if (m_bProducerEnding)
        m_frameQueue.Disable();  // what the ending producer still delivers is refused
    ClearPendingSeek();
    m_nDirection = 1;
    m_nRequestedDirection = 1;
    m_nState = 0;
}

int CKDPlayer::GetSpeed() const
{
    return m_pRender ? m_pRender->GetSpeed() : 0;
}

void CKDPlayer::SetSpeed(int nSpeed)
{
    if (m_pRender)
        m_pRender->SetSpeed(nSpeed);
}

bool CKDPlayer::SetDirection(int nDirection)
{
    m_nRequestedDirection = nDirection ? 1 : 0;
    return true;
}

void CKDPlayer::SetPlayRange(int64_t llStart, int64_t llEnd)
{
    m_llPlayStart = llStart;
    m_llPlayEnd = llEnd;
}

void CKDPlayer::GetPlayRange(int64_t* pStart, int64_t* pEnd) const
{
    if (pStart)
        *pStart = m_llPlayStart.load();
    if (pEnd)
        *pEnd = m_llPlayEnd.load();
}

void CKDPlayer::SetPlayMode(int nMode)
{
    m_nPlayMode = nMode;
    if (m_pRender)
        m_pRender->SetPlayMode(nMode);
}

// ---------------------------------------------------------------------------
// Settings

void CKDPlayer::GetSnapshotFolder(std::string* pFolder, bool* pTimestamp) const
{
    if (pFolder)
        *pFolder = m_strSnapshotFolder;
    if (pTimestamp)
        *pTimestamp = m_bSnapshotTimestamp;
}

void CKDPlayer::SetSnapshotFolder(const char* pszFolder, bool bTimestamp)
{
    if (pszFolder)
        m_strSnapshotFolder = pszFolder;
    m_bSnapshotTimestamp = bTimestamp;
}

void CKDPlayer::GetWatermarkOptions(bool* pSnapshot, bool* pExport) const
{
    if (pSnapshot)
        *pSnapshot = m_bSnapshotWatermark;
    if (pExport)
        *pExport = m_bExportWatermark;
}

void CKDPlayer::SetWatermarkOptions(bool bSnapshot, bool bExport)
{
    m_bSnapshotWatermark = bSnapshot;
    m_bExportWatermark = bExport;
}

void CKDPlayer::FillSettings(CKDPlaySettings& settings) const
{
    settings.m_strSnapshotFolder = m_strSnapshotFolder;
    settings.m_strRecordingFolder = m_strRecordingFolder;
    settings.m_nPlayMode = m_nPlayMode;
    settings.m_bSnapshotTimestamp = m_bSnapshotTimestamp;
    settings.m_bShowFPS = m_bShowFPS;
    settings.m_bShowOSD = m_bShowOSD;
    settings.m_bSnapshotWatermark = m_bSnapshotWatermark;
    settings.m_bExportWatermark = m_bExportWatermark;
}

void CKDPlayer::LoadSettings()
{
    CKDPlaySettings settings(m_bShowOSD);
    FillSettings(settings);
    settings.Load();
    m_strSnapshotFolder = settings.m_strSnapshotFolder;
    m_strRecordingFolder = settings.m_strRecordingFolder;
    m_bSnapshotTimestamp = settings.m_bSnapshotTimestamp;
    m_bShowFPS = settings.m_bShowFPS;
    m_bShowOSD = settings.m_bShowOSD;
    m_bSnapshotWatermark = settings.m_bSnapshotWatermark;
    m_bExportWatermark = settings.m_bExportWatermark;
    SetPlayMode(settings.m_nPlayMode);
    if (m_pRender) {
        m_pRender->ShowFPS(m_bShowFPS);
        m_pRender->ShowOSD(m_bShowOSD);
    }
}

void CKDPlayer::SaveSettings()
{
    CKDPlaySettings settings(m_bShowOSD);
    FillSettings(settings);
    settings.Save();
}

// ---------------------------------------------------------------------------
// Producer thread management

bool CKDPlayer::InitializeProducer()
{
    DestroyProducer(3000);
    m_bStopProducer = false;
    m_hStopEvent.Reset();
    m_hAliveEvent.Set();
    m_hRunEvent.Reset();
    // The thread itself starts in StartProducer (the original created it
    // suspended here and resumed it there).
    if (!StartRender()) {
        DestroyProducer(INFINITE);
        return false;
    }
    m_bProducerReady = true;
    return true;
}

bool CKDPlayer::StartProducer()
{
    if (m_hProducerThread.joinable() && m_hProducerDone.IsSet())
        ReapProducer();
    m_bStopProducer = false;
    m_hStopEvent.Reset();
    m_hAliveEvent.Set();
    m_hRunEvent.Set();
    if (!m_hProducerThread.joinable()) {
        // What the new producer reads, for its life; its files may read again.
        m_producerList.clear();
        for (const auto& p : *m_pPlayList)
            m_producerList.push_back(p.get());
        m_producerFileIndex = m_pPlayList == &m_arrFileReaders ? m_arrReaderFileIndex : std::vector<int>();
        m_bProducerExternal = m_bExternalSources;
        m_pProducerRender = m_pRender.get();
        AllowFileReads();
        m_hProducerDone.Reset();
        m_bProducerExists = true;
        m_nProducerState = 1;
        m_hProducerThread = std::thread([this] { FrameProducerProc(this); });
        TraceF("CKDPlayer::InitializeProducer() - CreateThread %p", static_cast<void*>(this));
    }
    return true;
}

bool CKDPlayer::DestroyProducer(uint32_t dwTimeout)
{
    m_bStopProducer = true;
    m_hStopEvent.Set();
    m_hAliveEvent.Reset();
    bool bResult = true;
    if (m_hProducerThread.joinable()) {
        // Wake a producer blocked on the full queue at once.
        m_frameQueue.Disable();
        // One already left to end was given its moment by an earlier stop.
        if (m_hProducerDone.Wait(m_bProducerEnding ? 0 : dwTimeout) != WAIT_OBJECT_0) {
            // No thread is ever killed: the producer is inside a read that
            // ends by its time-out. It is left to end by itself; what it
            // uses is kept until then (ReapProducer).
            if (!m_bProducerEnding)
                TraceF("!!! WARNING - CKDPlayer::DestroyProducer - Producer Thread did not end within %u ms",
                       dwTimeout);
            bResult = false;
            m_bProducerEnding = true;
            ScheduleReap();
        } else {
            m_hProducerThread.join();
            m_bProducerExists = false;
            m_bProducerEnding = false;
        }
    }
    if (!m_hProducerThread.joinable()) {
        m_pGOPDecoder.reset();
        FreeHeld();
    }
    m_nProducerState = 0;
    m_bProducerReady = false;
    return bResult;
}

CKDFrame* CKDPlayer::GetFrameCallback(CKDPlayer* pPlayer, int* pCount, uint32_t dwMaxWait)
{
    if (!pPlayer)
        return nullptr;
    const uint32_t dwWait = std::min(pPlayer->m_dwFrameTimeout, dwMaxWait);
    if (!pPlayer->m_bProducerExists.load()) {
        // Nothing will come; do not let the caller spin.
        pPlayer->m_hStopEvent.Wait(std::min<uint32_t>(dwWait, 50));
        return nullptr;
    }
    CKDFrame* pFrame = pPlayer->m_frameQueue.Get(dwWait);
    if (pCount)
        *pCount = pPlayer->m_frameQueue.GetCount();
    return pFrame;
}

// ---------------------------------------------------------------------------
// Snapshots

bool CKDPlayer::Snapshot(SNAPSHOT_INFO* pInfo)
{
    if (!m_pRender)
        return false;
    m_pPendingSnapshot = pInfo;
    const bool bWasPlaying = IsPlaying();
    if (bWasPlaying)
        Pause(false);
    const bool bResult = m_pRender->TakeSnapshot();
    if (bWasPlaying)
        Resume();
    m_pPendingSnapshot = nullptr;
    return bResult;
}

void CKDPlayer::SaveSnapshot(SNAPSHOT_INFO* pInfo)
{
    if (!m_pRender)
        return;
    int nLen = 0, nWidth = 0, nHeight = 0;
    const BITMAPINFOHEADER* pHeader = nullptr;
    const uint8_t* pBytes = m_pRender->GetImageBuffer(&nLen, &nWidth, &nHeight, &pHeader);
    if (!pBytes || nLen <= 0)
        return;
    std::string strTime, strTitle;
    if (m_bSnapshotTimestamp)
        m_pRender->GetOSDTexts(&strTime, &strTitle);
    if (pInfo) {
        pInfo->nWidth = nWidth;
        pInfo->nHeight = nHeight;
        pInfo->dwImageLength = static_cast<uint32_t>(nLen);
        pInfo->pImage = new uint8_t[nLen];
        std::memcpy(pInfo->pImage, pBytes, nLen);
        pInfo->dwReserved = 0;
        pInfo->bHasHeader = pHeader != nullptr;
        if (pHeader)
            pInfo->bih = *pHeader;
        std::snprintf(pInfo->szTime, sizeof(pInfo->szTime), "%.32s", strTime.c_str());
        std::snprintf(pInfo->szTitle, sizeof(pInfo->szTitle), "%.32s", strTitle.c_str());
        return;
    }
    // Without a record the picture goes to a JPEG file under a new unique
    // name in the snapshot folder, stamped and watermarked as set.
    CKDSnapshooter shooter(nullptr, true, 95);
    shooter.SetOwner(this);
    shooter.SetFolder(m_strSnapshotFolder);
    const char* pszTime = m_bSnapshotTimestamp ? strTime.c_str() : nullptr;
    const char* pszTitle = m_bSnapshotTimestamp ? strTitle.c_str() : nullptr;
    if (pHeader)
        shooter.SnapshotJPEG(pBytes, nLen, pHeader, pszTime, pszTitle, "", m_bSnapshotWatermark);
    else
        shooter.SnapshotJPEG(pBytes, nLen, nWidth, nHeight, pszTime, pszTitle, "", m_bSnapshotWatermark);
}

bool CKDPlayer::GetFrameImage(const std::string& strFile, BITMAPINFOHEADER* pbih, uint8_t** ppData,
                              uint32_t* pLen, uint32_t dwTimeout)
{
    return AddFiles(strFile.c_str()) && GetFrameImage(pbih, ppData, pLen, dwTimeout);
}

bool CKDPlayer::AreAllFilesUnplayable() const
{
    const int n = GetFileCount();
    for (int i = 0; i < n; ++i)
        if (GetFileProblem(i) == FILE_PROBLEM_NONE)
            return false;
    return n > 0;
}

bool CKDPlayer::GetFrameImage(BITMAPINFOHEADER* pbih, uint8_t** ppData, uint32_t* pLen, uint32_t dwTimeout,
                              const std::function<bool()>& fnGiveUp)
{
    if (GetFileCount() == 0)
        return false;
    {
        // Each file is tried afresh: what kept it from playing before may be gone.
        std::lock_guard<std::mutex> lock(m_csProblems);
        m_fileProblems.clear();
    }
    const uint64_t nShownBefore = m_pRender ? m_pRender->GetPresentedCount() : 0;
    if (!Play(0, false) || !StepFrame(true))
        return false;
    SNAPSHOT_INFO info;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwTimeout);
    bool bGot = false;
    while (!bGot) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        // Only a picture the render has shown counts: before it the output
        // holds nothing of the file (a damaged file never gets one).
        bGot = m_pRender && m_pRender->GetPresentedCount() > nShownBefore && Snapshot(&info);
        // No file that could still give one, or no time left.
        if (!bGot && (AreAllFilesUnplayable() || std::chrono::steady_clock::now() >= deadline ||
                      (fnGiveUp && fnGiveUp())))
            return false;
    }
    if (pbih) {
        if (info.bHasHeader) {
            *pbih = info.bih;
        } else {
            *pbih = BITMAPINFOHEADER{};
            pbih->biPlanes = 1;
            pbih->biBitCount = 24;
            pbih->biWidth = info.nWidth;
            pbih->biHeight = info.nHeight;
            pbih->biSizeImage = info.dwImageLength;
        }
    }
    if (ppData && pLen) {
        *ppData = info.pImage;
        *pLen = info.dwImageLength;
    } else {
        delete[] info.pImage;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The render's messages

static_assert(RENDER_MSG_RECREATE_OUTPUT == CKDVideoRender::kMsgRecreateOutput &&
                  RENDER_MSG_SNAPSHOT_READY == CKDVideoRender::kMsgSnapshotReady &&
                  RENDER_MSG_RECORDING_ERROR == CKDVideoRender::kMsgRecordingError &&
                  RENDER_MSG_STREAM_UNDECODABLE == CKDVideoRender::kMsgStreamUndecodable &&
                  RENDER_MSG_FILE_UNPLAYABLE == CKDVideoRender::kMsgFileUnplayable &&
                  RENDER_MSG_FILE_PLAYING == CKDVideoRender::kMsgFilePlaying,
              "the player and its render speak of the same messages");

void CKDPlayer::NotifyOwner(uintptr_t wParam, intptr_t lParam)
{
    if (m_pOwner && m_nNotifyMsg)
        ::PostMessage(m_pOwner, m_nNotifyMsg, wParam, lParam);
}

void CKDPlayer::OnRenderMessage(uintptr_t wParam, intptr_t lParam)
{
    CKDVideoRender* pRender = m_pRender.get();
    switch (wParam) {
    case RENDER_MSG_RECREATE_OUTPUT:
        if (pRender && lParam == reinterpret_cast<intptr_t>(pRender))
            pRender->RecreateOutput();
        break;
    case RENDER_MSG_SNAPSHOT_READY:
        if (pRender && lParam == reinterpret_cast<intptr_t>(pRender)) {
            SaveSnapshot(m_pPendingSnapshot);
            m_pPendingSnapshot = nullptr;
        }
        break;
    case RENDER_MSG_STREAM_UNDECODABLE:
        // The file that was playing gave no pictures: its row is marked,
        // whether or not a reason was let go of meanwhile.
        if (pRender) {
            SetFileProblem(pRender->GetUndecodableFileName(), FILE_PROBLEM_DAMAGED);
            NotifyOwner(wParam, lParam);
        }
        break;
    case RENDER_MSG_FILE_PLAYING:
        // The owner learns of it only when the producer has let go of a
        // reason it had told (its rows are marked anew).
        if (pRender && m_bProblemCleared.exchange(false))
            NotifyOwner(wParam, lParam);
        break;
    case RENDER_MSG_RECORDING_ERROR:
    case RENDER_MSG_FILE_UNPLAYABLE:
        // Recording errors come from the AVI recording of the render; the
        // owner learns of them, and of a file the producer could not read,
        // with its notify message.
        if (pRender)
            NotifyOwner(wParam, lParam);
        break;
    default:
        break;
    }
}
