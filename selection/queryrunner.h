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
// One worker per server at a time, process-wide: a runner asked for a server
// whose worker still runs (from a nested modal loop, say) is refused at once
// with FALSE.
#pragma once

#include <vector>

#include "platform/core/systime.h"

class CKDPlayer;
class CVideoServer;
class IPlaybackTarget;
class QWidget;

// Logs in (connection state, name and version, rights, channel names) and,
// when pTime is given, reads the server's clock. TRUE when the worker
// finished; FALSE when cancelled or refused.
bool RefreshVideoServer(CVideoServer* pServer, SYSTEMTIME* pTime, QWidget* pWaitParent = nullptr);

// Days with recordings of channel uChannel (none but the rights are asked
// for a channel at or beyond the channel count) into pDates. On Cancel the
// days found so far are dropped and the result is FALSE.
bool QueryRecordingDate(CVideoServer* pServer, std::vector<SYSTEMTIME>* pDates, unsigned uChannel,
                        const SYSTEMTIME* pStart, const SYSTEMTIME* pEnd, int nRecordingType,
                        QWidget* pWaitParent = nullptr);

// The recording files of the range, of channel uChannel or of every channel
// when uChannel equals the channel count, into pTarget. The files are handed
// to the target on the caller's thread once the worker has finished; on
// Cancel nothing is handed over and the result is FALSE.
bool QueryPlaybackFiles(CVideoServer* pServer, IPlaybackTarget* pTarget, unsigned uChannel,
                        const SYSTEMTIME* pStart, const SYSTEMTIME* pEnd, int nRecordingType,
                        QWidget* pWaitParent = nullptr);
// The same into a player's file list (every access path: local, share, FTP
// and the recorder over HTTP).
bool QueryPlaybackFiles(CVideoServer* pServer, CKDPlayer* pPlayer, unsigned uChannel, const SYSTEMTIME* pStart,
                        const SYSTEMTIME* pEnd, int nRecordingType, QWidget* pWaitParent = nullptr);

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
