// Files a recorder's walk found, added to a player: the program's play lists
// and the device client's views take them the same way.
#pragma once

#include <optional>

class CKDPlayer;
class CVideoServer;
struct FoundFile;

// A share or FTP file goes through the player's own location of the same
// place and login (the server's locations go with the server object, which
// an edit of the server list replaces; the player's stay as long as its
// files); an HTTP file through the player's HTTP location of the server,
// which takes the server's name (ServerLabel).
// Whether it was added; nothing when the file is reached some other way, for
// the caller to add as every target does.
std::optional<bool> AddFoundFileToPlayer(CKDPlayer* pPlayer, const CVideoServer* pServer, const FoundFile& file);
