/*
 * Adds a file that a recorder search found to a player, picking the player's source from how the
 * file is reached. Share and FTP files get a source built from the found stream's path, host, user
 * and password. HTTP files get a source built from the server's current address and login, named
 * after the server. Other access kinds return nothing so the caller adds them itself. A missing
 * player, server or source gives false.
 */
#include "servers/devclient/playerfiles.h"

#include "engine/player/kdplayer.h"
#include "recording/kdftpstream.h"
#include "recording/kdhttpstream.h"
#include "recording/kdremote.h"
#include "recording/kdsharestream.h"
#include "servers/recwalk.h"
#include "servers/videoserver.h"

std::optional<bool> AddFoundFileToPlayer(CKDPlayer* pPlayer, const CVideoServer* pServer, const FoundFile& file)
{
    if (pPlayer == nullptr)
        return false;
    if (file.access == "share" && file.stream != nullptr) {
        const CKDStream* found = file.stream;
        CKDShareStream* stream
            = pPlayer->GetShareSource(found->GetPath(), found->GetHost(), found->GetUser(), PasswordOf(found));
        return stream != nullptr && pPlayer->AddShareFile(stream, file.path.c_str()) != nullptr;
    }
    if (file.access == "ftp" && file.stream != nullptr) {
        const CKDStream* found = file.stream;
        CKDFtpStream* stream = pPlayer->GetFtpSource(found->GetHost(), found->GetPath(), found->GetUser(),
                                                     PasswordOf(found), found->GetPort(), true);
        return stream != nullptr && pPlayer->AddFtpFile(stream, file.path.c_str()) != nullptr;
    }
    // A share or FTP file without a stream also ends here, since its access is not "http", and so
    // gets no answer.
    if (file.access != "http")
        return std::nullopt;
    if (pServer == nullptr)
        return false;
    std::string ip, user, password;
    int port = 0;
    // The address is read from the server on each call, so a changed login applies to the next
    // file added.
    pServer->GetAddress(nullptr, &ip, &port, &user, &password);
    CKDTavrinHttpStream* stream = pPlayer->GetHttpSource(ip.c_str(), user.c_str(), password.c_str(), port);
    if (stream == nullptr)
        return false;
    // A view that finds the recorder silent names it as the search does.
    stream->SetServerName(ServerLabel(pServer));
    return pPlayer->AddHttpFile(stream, file.path.c_str()) != nullptr;
}
