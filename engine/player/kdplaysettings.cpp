/*
 * Loads and saves CKDPlaySettings through the profile library, writing each value by name under
 * the selected profile key. Load and Save each start by selecting the key, then read or write
 * every value in the same fixed order. A read overwrites its member only when the library reports
 * success, so missing values keep the constructor's defaults. Default folders are built from the
 * documents location, falling back to $HOME.
 */
#include "engine/player/kdplaysettings.h"

#include "platform/settings/ambrel.h"

#include <QStandardPaths>

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kHkeyCurrentUser = 0x80000001u;

// Load and Save call this before any value access, because every value call passes nullptr instead
// of a key of its own.
void SelectProfile()
{
    Ambrel_SetUserProfileInfo("", CKDPlaySettings::kProfileKey, 0);
    Ambrel_SetUserProfileSettings(kHkeyCurrentUser, 0, 0, 0, 0, 0);
}

std::string DocumentsFolder()
{
    std::string dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    if (dir.empty()) {
        const char* home = std::getenv("HOME");
        dir = home ? home : "";
    }
    return dir;
}

std::string FolderBelowDocuments(const char* subPath)
{
    std::string path = DocumentsFolder();
    // An empty documents folder still gets a separator, so the result is rooted, e.g. "" becomes
    // "/Norvale/Snapshots/".
    if (path.empty() || path.back() != '/')
        path += '/';
    path += subPath;
    if (path.back() != '/')
        path += '/';
    return path;
}

void ReadString(const char* name, std::string& member)
{
    // Reads at most 260 bytes; an empty result is ignored, so a blank stored folder never replaces
    // the default.
    char buffer[260] = {};
    if (Ambrel_GetProfileString(nullptr, name, buffer, sizeof buffer) && buffer[0] != '\0')
        member = buffer;
}

void ReadBoolean(const char* name, bool& member)
{
    // The current member is the starting value, and it changes only when the read reports success.
    int value = member ? 1 : 0;
    if (Ambrel_GetProfileBoolean(nullptr, name, &value))
        member = value != 0;
}

} // namespace

CKDPlaySettings::CKDPlaySettings(bool bShowOSD)
    : m_strSnapshotFolder(GetDefaultSnapshotFolder()),
      m_strRecordingFolder(GetDefaultRecordingFolder()),
      m_bShowOSD(bShowOSD)
{
}

std::string CKDPlaySettings::GetDefaultSnapshotFolder()
{
    return FolderBelowDocuments("Norvale/Snapshots");
}

std::string CKDPlaySettings::GetDefaultRecordingFolder()
{
    return FolderBelowDocuments("Norvale/Recordings");
}

bool CKDPlaySettings::Load()
{
    SelectProfile();
    ReadString("Snapshot Folder", m_strSnapshotFolder);
    ReadString("Recording Folder", m_strRecordingFolder);
    uint32_t playMode = 0;
    // Parsed as radix 10; on failure m_nPlayMode keeps its prior value, 2 by default.
    if (Ambrel_GetProfileDWordByRadix(nullptr, "Play Mode", &playMode, 10))
        m_nPlayMode = static_cast<int>(playMode);
    ReadBoolean("Snapshot Timestamp", m_bSnapshotTimestamp);
    ReadBoolean("FPS", m_bShowFPS);
    ReadBoolean("OSD", m_bShowOSD);
    ReadBoolean("Snapshot Watermark", m_bSnapshotWatermark);
    ReadBoolean("Export Video Watermark", m_bExportWatermark);
    return true;
}

bool CKDPlaySettings::Save() const
{
    SelectProfile();
    Ambrel_SetProfileString(nullptr, "Snapshot Folder", m_strSnapshotFolder.c_str());
    Ambrel_SetProfileString(nullptr, "Recording Folder", m_strRecordingFolder.c_str());
    // A negative mode is stored as its unsigned wrap, e.g. -1 becomes 4294967295, and Load's cast
    // back to int gives -1 again.
    Ambrel_SetProfileDWordByRadix(nullptr, "Play Mode", static_cast<uint32_t>(m_nPlayMode), 10);
    Ambrel_SetProfileBoolean(nullptr, "Snapshot Timestamp", m_bSnapshotTimestamp ? 1 : 0);
    Ambrel_SetProfileBoolean(nullptr, "FPS", m_bShowFPS ? 1 : 0);
    Ambrel_SetProfileBoolean(nullptr, "OSD", m_bShowOSD ? 1 : 0);
    Ambrel_SetProfileBoolean(nullptr, "Snapshot Watermark", m_bSnapshotWatermark ? 1 : 0);
    Ambrel_SetProfileBoolean(nullptr, "Export Video Watermark", m_bExportWatermark ? 1 : 0);
    return true;
}
