// The long operations on a server (login, recording dates, playback files)
// run on a worker thread while the caller waits in the modal "Please wait"
// dialog. The worker ends the dialog when it is done; Cancel raises the
// server's abort flag and joins the worker when it ends soon (every wait of
// the server model looks at the flag at least every 250 ms). A worker inside
// a call that cannot be interrupted (a share listing, up to its 10 s
// time-out) is retired instead: Cancel returns at once, the worker owns its
// inputs and outputs, nothing it finds reaches the caller, and the server
// stays alive until the worker has ended (DeleteVideoServer). It is joined
// at the latest at the program's end (JoinRetiredThreads); never killed.
//
// One worker per server at a time, process-wide. A query of a server whose
// cancelled query's worker still runs waits for that worker's end behind
// its wait dialog (Cancel gives it up), then runs. A runner asked for a
// server whose runner is still at work further up the same thread (from a
// nested modal loop, say) is refused at once with FALSE.
//
// A server that does not answer a query (no connection, or no reply within
// the time-out) fails it: FALSE, told as QueryEnd::NoAnswer, so that the
// caller can say which server did not answer instead of showing nothing.
// Within a search (CSearchScope) a server that did not answer, or whose wait
// the user cancelled, is given up: the search's later queries of it end at
// once, without a wait.
//
// A server with extra recording locations that does not answer (its rights
// or a listing of its own folders) keeps them: the playback-file query reads
// the locations, and is done when they hold files of the range (told as not
// answered when they hold none). Once it did not answer, the search's later
// playback-file queries read its locations alone, without a wait for it.
#pragma once

#include <string>
#include <vector>

#include "platform/core/systime.h"

class CKDPlayer;
class CVideoServer;
class IPlaybackTarget;
class QWidget;

// How a query ended.
enum class QueryEnd {
    Done,       // the worker finished (the result may be empty)
    Cancelled,  // cancelled in the wait dialog, refused (server busy) or called off
    NoAnswer,   // the server did not answer; what was found before is handed over
};

// One search: from the search dialog's opening to its close, or the main
// window's queries of one "Play by time". Servers given up in it are asked
// no more until it ends or Forget asks them again. Scopes nest (the pages of
// one dialog each hold one); the servers given up are forgotten when the
// outermost ends. The window's thread only.
class CSearchScope {
public:
    CSearchScope();
    ~CSearchScope();
    CSearchScope(const CSearchScope&) = delete;
    CSearchScope& operator=(const CSearchScope&) = delete;

    // How the search gave the server up (Cancelled or NoAnswer); Done when
    // it did not (or no search is open).
    static QueryEnd GivenUp(const CVideoServer* pServer);
    // Asks the server (NULL: every server) again from the next query on.
    static void Forget(const CVideoServer* pServer = nullptr);
};

// Logs in (connection state, name and version, rights, channel names) and,
// when pTime is given, reads the server's clock. TRUE when the worker
// finished; FALSE when cancelled or refused. The login ends at its first
// request the server left unanswered (one time-out, not one per request):
// the server's state is then "not reached" (AUTHO_UNKNOWN), and pQueryEnd,
// when given, says NoAnswer.
bool RefreshVideoServer(CVideoServer* pServer, SYSTEMTIME* pTime, QWidget* pWaitParent = nullptr,
                        QueryEnd* pQueryEnd = nullptr);

// Days with recordings of channel uChannel (none but the rights are asked
// for a channel at or beyond the channel count) into pDates. On Cancel the
// days found so far are dropped and the result is FALSE.
// pEnd, when given, tells how the query ended.
bool QueryRecordingDate(CVideoServer* pServer, std::vector<SYSTEMTIME>* pDates, unsigned uChannel,
                        const SYSTEMTIME* pStart, const SYSTEMTIME* pEnd, int nRecordingType,
                        QWidget* pWaitParent = nullptr, QueryEnd* pQueryEnd = nullptr);

// The recording files of the range, of channel uChannel or of every channel
// when uChannel equals the channel count, into pTarget. The files are handed
// to the target on the caller's thread once the worker has finished; on
// Cancel nothing is handed over and the result is FALSE. A server that did
// not answer gives FALSE too, with the files found before handed over.
bool QueryPlaybackFiles(CVideoServer* pServer, IPlaybackTarget* pTarget, unsigned uChannel,
                        const SYSTEMTIME* pStart, const SYSTEMTIME* pEnd, int nRecordingType,
                        QWidget* pWaitParent = nullptr, QueryEnd* pQueryEnd = nullptr);
// The same into a player's file list (every access path: local, share, FTP
// and the recorder over HTTP).
bool QueryPlaybackFiles(CVideoServer* pServer, CKDPlayer* pPlayer, unsigned uChannel, const SYSTEMTIME* pStart,
                        const SYSTEMTIME* pEnd, int nRecordingType, QWidget* pWaitParent = nullptr,
                        QueryEnd* pQueryEnd = nullptr);

// TRUE while a runner's worker uses the server (also a retired one).
bool IsServerBusy(const CVideoServer* pServer);

// Deletes a server object, on the window's thread. A server that a retired
// worker still uses is stopped (StopThreads) and kept until the worker has
// ended; the window's thread deletes it then.
void DeleteVideoServer(CVideoServer* pServer);
// Deletes the kept servers whose worker has ended (the window's thread; the
// worker's end asks for it, and the program's end calls it before
// JoinRetiredThreads: servers of workers still running then are left to the
// process's end).
void ReapCancelledQueries();
