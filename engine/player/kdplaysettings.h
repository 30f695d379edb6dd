// The per-user playback settings of the engine, kept in the profile library
// under the profile key "Norvale\KDLib". The player holds one of these
// (CKDPlayer::LoadSettings / SaveSettings read and write it).
//
// | value name               | kind                  | default                        |
// | "Snapshot Folder"        | string (< 260 bytes)  | documents + Norvale/Snapshots/ |
// | "Recording Folder"       | string (< 260 bytes)  | documents + Norvale/Recordings/|
// | "Play Mode"              | number, radix 10      | 2                              |
// | "Snapshot Timestamp"     | boolean               | true                           |
// | "FPS"                    | boolean               | false                          |
// | "OSD"                    | boolean               | the player's constructor value |
// | "Snapshot Watermark"     | boolean               | false                          |
// | "Export Video Watermark" | boolean               | false                          |
//
// A value that is missing or unreadable (an empty folder, a number that does
// not parse, a text too long) leaves the member as it was.
#pragma once

#include <string>

class CKDPlaySettings
{
public:
    explicit CKDPlaySettings(bool bShowOSD = true);

    // Select the profile key, then read / write all eight values. Always true
    // (as the engine has always reported); write failures are not reported.
    bool Load();
    bool Save() const;

    // The documents folder (QStandardPaths, else $HOME) with a separator,
    // the sub-path and a closing separator.
    static std::string GetDefaultSnapshotFolder();
    static std::string GetDefaultRecordingFolder();

    static constexpr const char* kProfileKey = "Norvale\\KDLib";

    std::string m_strSnapshotFolder;
    std::string m_strRecordingFolder;
    int m_nPlayMode = 2;
    bool m_bSnapshotTimestamp = true;
    bool m_bShowFPS = false;
    bool m_bShowOSD = true;
    bool m_bSnapshotWatermark = false;
    bool m_bExportWatermark = false;
};
