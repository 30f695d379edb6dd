// A player as the target of a server's playback-file query: the files go
// into the player's file list, each through the location of its access path.
// Local files as they are; share and FTP files through the player's own share
// and FTP locations of the same place and login (never through a location of
// the server object, which an edit of the server list may delete while the
// player holds the files); recorder files found over HTTP through the
// player's HTTP location of that recorder. The player's locations are kept
// for its life; it empties its file list before any of them goes.
#pragma once

#include "servers/videoserver.h"

class CKDPlayer;

class CKDPlayerTarget : public IPlaybackTarget {
public:
    // pServer: the server whose files are added (its address and login open
    // the HTTP location).
    CKDPlayerTarget(CKDPlayer* pPlayer, const CVideoServer* pServer) : m_pPlayer(pPlayer), m_pServer(pServer) {}

    CKDFileList* GetFileList() override;
    CKDFtpStream* GetFtpSource(const char* host, const char* folder, const char* user, const char* password,
                               int port, bool probeRest) override;
    bool AddFtpFile(CKDFtpStream* source, const char* path) override;
    bool AddRecordingFile(const FoundFile& file) override;

private:
    CKDPlayer* m_pPlayer;
    const CVideoServer* m_pServer;
};
