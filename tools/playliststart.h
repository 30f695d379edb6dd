// Where "the start of the first file" lies for the tools' --seek, --from and
// --to: the start its name gives, else (a file renamed or made elsewhere,
// whose name gives no time) the time of its first picture.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/player/kdplayer.h"
#include "recording/kdfile.h"
#include "recording/kdmediasrc.h"

// The time of the first picture of a local recording (0 when it has none).
// Read through a reader of its own, as the player's runs on the player's
// thread.
inline int64_t FirstPictureTime(const char* path)
{
    if (path == nullptr)
        return 0;
    CKDLocalFile file(path);
    std::unique_ptr<CKDFileReader> reader(CKDPlayer::CreateReader(&file));
    if (!reader || reader->Open() != KD_OK)
        return 0;
    const int64_t start = reader->GetStartTime();
    reader->Close();
    return start;
}

// The start of the player's first file (0 with an empty list).
inline int64_t PlayListStart(CKDPlayer& player)
{
    if (player.GetPlayListCount() <= 0)
        return 0;
    const int64_t named = player.GetPlayListItem(0)->GetFileStartTime();
    return named != 0 ? named : FirstPictureTime(player.GetPlayListItem(0)->GetName());
}
