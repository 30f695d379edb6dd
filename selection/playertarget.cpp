#include "selection/playertarget.h"

#include "engine/player/kdplayer.h"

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
