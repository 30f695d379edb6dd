#pragma once

// The device client as the server model sees it. The window itself (views,
// players) lives on Qt in servers/devclient; the server model has no Qt, so
// it reaches the client through this interface and makes clients through a
// factory the program installs (servers/devclient's
// RegisterDeviceClientFactory). Without a factory no client is made.
//
// Windows are void*: on the program's side a QWidget*, never looked into here.

#include <functional>
#include <memory>
#include <string>

class CKDMediaSrc;
class CVideoServer;
class IPlaybackTarget;

class IDeviceClient {
public:
    virtual ~IDeviceClient() = default;

    // One client for one channel: a framed single view with its own player
    // under parent.
    virtual bool CreateForChannel(int ch, void* parent) = 0;
    // One client for every channel: a hidden view and a player per channel.
    // options: the player options (1 "UseGDI", 0x10 without "FPS").
    virtual bool CreateShared(void* parent, int channels, int options) = 0;
    // Stops every player, destroys the single view, the players and the window.
    virtual void Destroy() = 0;
    virtual void StopAll() = 0;

    // The single player (one client per channel).
    virtual int GetFileCount() = 0;
    virtual void ClosePlayer() = 0;
    // Files added from a path (0 without player).
    virtual int AddFiles(const char* path) = 0;
    virtual bool HasFile(const char* path) = 0;
    // The single player's file list as the target of server's playback-file
    // query (NULL without player). Files found over the recorder's HTTP
    // interface go in through the player's HTTP location of that server.
    virtual IPlaybackTarget* GetPlaybackTarget(const CVideoServer* server) = 0;
    virtual bool Play() = 0;
    virtual void Stop() = 0;
    virtual bool StepFrame() = 0;
    virtual bool IsActive() = 0;
    virtual void PauseResume() = 0;
    virtual bool Snapshot() = 0;
    virtual void SetRate(double factor) = 0;

    // The channel views and players (the shared client).
    virtual bool SnapshotChannel(int ch) = 0;
    virtual bool ShowView(int ch, bool show) = 0;
    virtual void SetViewParent(int ch, void* parent) = 0;
    virtual void SetViewNotifyWindow(int ch, void* window) = 0;
    virtual void SetSingleViewParent(void* parent) = 0;
    virtual void SetSingleViewNotifyWindow(void* window) = 0;
    // Takes ownership of source.
    virtual bool OpenChannel(int ch, CKDMediaSrc* source) = 0;
    virtual bool EnableChannelAudio(int ch, bool on) = 0;
    virtual void EnableAllAudio(bool on) = 0;

    // Manual recording and the client's state: the client keeps none.
    virtual int StartRecord(int ch, const char* path) = 0;
    virtual int IsRecording(int ch) = 0;
    virtual void StopRecord(int ch) = 0;
    virtual int StubCommand(int a, int b) = 0;
    virtual int StubQuery() = 0;
    virtual void StubSet(int value) = 0;
};

using DeviceClientFactory = std::function<std::unique_ptr<IDeviceClient>()>;
// Installs the factory the recorder makes its clients with (empty: none).
void SetDeviceClientFactory(DeviceClientFactory factory);
std::unique_ptr<IDeviceClient> CreateDeviceClient();

// The file dialog of the manual recording: title "Save video file", default
// extension "kd3", default name the channel name and the filter text. It
// returns the chosen path, or "" when the user cancelled. Unset: cancelled.
struct SaveVideoFileRequest {
    std::string title;
    std::string defaultExtension;
    std::string defaultName;
    std::string filter;
};
using SaveVideoFileDialog = std::function<std::string(const SaveVideoFileRequest&)>;
void SetSaveVideoFileDialog(SaveVideoFileDialog dialog);
std::string AskSaveVideoFile(const SaveVideoFileRequest& request);
