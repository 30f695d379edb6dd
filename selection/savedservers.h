// The persistent data of the selection dialogs and the server factory:
//
//  - the saved server list "__Local_\Added Video Server" of the
//    application's profile (read-only "Video Server" list of the "TNMaster"
//    profile in the machine store in CMS mode);
//  - the saved camera selection "__Local_\Selected Cameras", the last tab
//    page "SelTab" and the event search values "__Local_\EventSearchDlg";
//  - the search parameters (SELECTIONINFO) and one selected camera
//    (CSelectedCamera) that the search dialog hands to the main window.
//
// The main window loads the list at start-up and deletes the objects at exit;
// the search dialog saves it after the server list was edited. Nothing here
// talks to a server.
//
// Recording locations and the default login live in the profile library
// (Ambrel), whose profile key is process-wide and which every player switches
// to its own key: every function here that reads or writes them selects the
// program's key (AmbrelProgramProfile) for the time of the call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/systime.h"
#include "platform/settings/settings.h"

class CVideoServer;

// Set by the program's start-up when the command line holds "/cms": the
// server list is then read from the machine store and never written.
extern bool g_bCmsMode;

// The search parameters (twelve 32-bit words, copied by value).
struct SELECTIONINFO {
    SELECTIONINFO() { Reset(); }
    void Reset();

    int m_nRecordingType;  // 0 both kinds, 1 regular, 2 alarm
    int m_bDividePlay;     // divide the range over the playback views
    SYSTEMTIME m_stStart;
    SYSTEMTIME m_stEnd;
    int m_bQuadSearch;     // the result needs the four views
    int m_nSelTab;         // tab page of the selection (0 text, 1 graphical, 2 event), -1 none
};

// One selected camera: its server's address text and the channel (0-based).
class CSelectedCamera {
public:
    CSelectedCamera() = default;
    CSelectedCamera(std::string ip, int camera) : m_strServerIP(std::move(ip)), m_nCameraIndex(camera) {}
    virtual ~CSelectedCamera() = default;
    // Byte-wise equal address text and the same channel.
    bool operator==(const CSelectedCamera& other) const
    {
        return m_strServerIP == other.m_strServerIP && m_nCameraIndex == other.m_nCameraIndex;
    }

    std::string m_strServerIP;
    int m_nCameraIndex = 0;
};

// The object of a server kind: kind 0 a CGenericVideoServer, 3 and 6 a
// gateway, 7 a recorder (nChannels channels); NULL for any other kind. The
// caller owns it.
CVideoServer* CreateVideoServer(int nKind, int nChannels);

// A server that verification identified while it was still of kind 0, as an
// object of the kind found: s takes that kind and a new object from the
// factory gets s's settings (s itself stays the caller's). NULL when s was
// identified before, was not probed, or the kind has no object.
CVideoServer* CreateServerOfProbedKind(CVideoServer* s);

// The smallest id from 0 up, below 0xFFFF, that no server of the array has;
// 0xFFFF when all are taken.
int LowestFreeServerId(const std::vector<CVideoServer*>& servers);

// Appends the saved servers to pServers (no network traffic). Entries that
// break a rule are left out (traced) and the rest still load. FALSE only
// when pServers is NULL.
bool LoadAddedVideoServerInfo(std::vector<CVideoServer*>* pServers);
// Rewrites the saved list from pServers in one transaction: when any write
// fails, the previous list stays as it was and the result is FALSE. TRUE
// without writing in CMS mode. FALSE for NULL.
bool SaveAddedVideoServerInfo(const std::vector<CVideoServer*>* pServers);
// Deletes every object of the array and empties it.
bool DeleteVideoServerList(std::vector<CVideoServer*>* pServers);

// A server array that deletes its objects when it goes (for callers that
// hold the list only for the time of one task).
struct OwnedServerArray {
    std::vector<CVideoServer*> servers;
    OwnedServerArray() = default;
    OwnedServerArray(const OwnedServerArray&) = delete;
    OwnedServerArray& operator=(const OwnedServerArray&) = delete;
    ~OwnedServerArray() { DeleteVideoServerList(&servers); }
};

// The saved camera selection, in order (reading stops at the first entry
// without address or channel).
std::vector<CSelectedCamera> LoadSelectedCameras();
bool SaveSelectedCameras(const std::vector<CSelectedCamera>& cameras);

// The last tab page of the search dialog (default 0).
int LoadSelTab();
bool SaveSelTab(int nTab);

// The event search page's stored values. Minutes outside 1..30 read as 1.
struct EventSearchValues {
    int nBeforeMin = 1;
    int nAfterMin = 1;
    std::string strStoreDate;  // "%04d%02d%02d"
    std::string strStartTime;  // "%04d-%02d-%02d %02d:%02d:%02d"
    std::string strStopTime;
};
EventSearchValues LoadEventSearchValues();
bool SaveEventSearchValues(const EventSearchValues& values);

// Selects the program's own key in the profile library (Software\<registry
// key>\<profile name> under the user store, or another profile and root) for
// the life of the object, and puts back what was selected before.
class AmbrelProgramProfile {
public:
    AmbrelProgramProfile();
    AmbrelProgramProfile(HKEY root, const std::string& profileName);
    ~AmbrelProgramProfile();
    AmbrelProgramProfile(const AmbrelProgramProfile&) = delete;
    AmbrelProgramProfile& operator=(const AmbrelProgramProfile&) = delete;

private:
    std::string m_strPreviousKey;
    HKEY m_previousRoot;
};

// Section names of the saved list.
// The longest user name a saved server keeps: its Base64 form must fit the
// 255 characters a saved text is read back with.
inline constexpr size_t SAVED_USER_MAX_BYTES = 189;

inline constexpr const char* kLocalSection = "__Local_";
inline constexpr const char* kAddedServerSection = "__Local_\\Added Video Server";
inline constexpr const char* kCmsProfileName = "TNMaster";
inline constexpr const char* kCmsServerSection = "Video Server";
