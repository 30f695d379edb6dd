#include "selection/playertarget.h"

#include "engine/player/kdplayer.h"
#include "recording/kdftpstream.h"
#include "recording/kdsharestream.h"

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
    return m_pPlayer != nullptr && m_pPlayer->AddFtpFile(source, path) != nullptr;
}

bool CKDPlayerTarget::AddRecordingFile(const FoundFile& file)
{
    if (m_pPlayer == nullptr)
        return false;
    // A share or FTP file found through a location of the server object goes
    // through the player's own location of the same place and login: the
    // server's locations go with the object (an edit of the server list
    // replaces it), the player's stay as long as its files.
    if (file.access == "share" && file.stream != nullptr) {
        const CKDStream* found = file.stream;
        CKDShareStream* stream
            = m_pPlayer->GetShareSource(found->GetPath(), found->GetHost(), found->GetUser(), PasswordOf(found));
        return stream != nullptr && m_pPlayer->AddShareFile(stream, file.path.c_str()) != nullptr;
    }
    if (file.access == "ftp" && file.stream != nullptr) {
        const CKDStream* found = file.stream;
        CKDFtpStream* stream = m_pPlayer->GetFtpSource(
            found->GetHost(), found->GetPath(), found->GetUser(), PasswordOf(found), found->GetPort(), true);
        return stream != nullptr && m_pPlayer->AddFtpFile(stream, file.path.c_str()) != nullptr;
    }
    if (file.access != "http")
        return IPlaybackTarget::AddRecordingFile(file);
    if (m_pServer == nullptr)
        return false;
    std::string ip, user, password;
    int port = 0;
    m_pServer->GetAddress(nullptr, &ip, &port, &user, &password);
    CKDTavrinHttpStream* stream = m_pPlayer->GetHttpSource(ip.c_str(), user.c_str(), password.c_str(), port);
    return stream != nullptr && m_pPlayer->AddHttpFile(stream, file.path.c_str()) != nullptr;
}
