/*
 * Forwards the playback target's calls to the player, returning null or false when there is no
 * player. AddRecordingFile lets AddFoundFileToPlayer add the file using the player and the server;
 * only when that gives no result does the base IPlaybackTarget handling decide.
 */
#include "selection/playertarget.h"

#include "engine/player/kdplayer.h"
#include "recording/kdftpstream.h"
#include "servers/devclient/playerfiles.h"

CKDFileList* CKDPlayerTarget::GetFileList()
{
    return m_pPlayer != nullptr ? m_pPlayer->GetFileList() : nullptr;
}

CKDFtpStream* CKDPlayerTarget::GetFtpSource(const char* host, const char* folder, const char* user,
                                            const char* password, int port, bool probeRest)
{
    return m_pPlayer != nullptr ? m_pPlayer->GetFtpSource(host, folder, user, password, port, probeRest) : nullptr;
}

bool CKDPlayerTarget::AddFtpFile(CKDFtpStream* source, const char* path)
{
    // Also false when the player's AddFtpFile returns null.
    return m_pPlayer != nullptr && m_pPlayer->AddFtpFile(source, path) != nullptr;
}

bool CKDPlayerTarget::AddRecordingFile(const FoundFile& file)
{
    const std::optional<bool> added = AddFoundFileToPlayer(m_pPlayer, m_pServer, file);
    return added ? *added : IPlaybackTarget::AddRecordingFile(file);
}
