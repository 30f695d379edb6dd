// The channel-view operations of the server objects. Only the recorder
// has device clients (windows that show its channels, made through the
// factory servers/devclient installs); the base and the gateway answer as
// servers without any.

#include <mutex>

#include "platform/core/trace.h"
#include "recording/kdmediasrc.h"
#include "servers/corvane30.h"
#include "servers/reghelpers.h"
#include "servers/tavrin11.h"

// ---------------------------------------------------------------------------
// The factory and the save dialog, installed by the program.

namespace {

// One lock guards both hooks. The readers below copy the function under it and call the copy after
// releasing it. So a factory or dialog that installs a hook itself does not block on this
// non-recursive mutex, and a replacement made while a dialog is open leaves that call alone.
std::mutex g_hookLock;
DeviceClientFactory g_factory;
SaveVideoFileDialog g_saveDialog;

}  // namespace

void SetDeviceClientFactory(DeviceClientFactory factory)
{
    std::lock_guard<std::mutex> g(g_hookLock);
    g_factory = std::move(factory);
}

// Null both when no factory was installed and when an empty one was, so callers treat null as
// failure.
std::unique_ptr<IDeviceClient> CreateDeviceClient()
{
    DeviceClientFactory f;
    {
        std::lock_guard<std::mutex> g(g_hookLock);
        f = g_factory;
    }
    return f ? f() : nullptr;
}

void SetSaveVideoFileDialog(SaveVideoFileDialog dialog)
{
    std::lock_guard<std::mutex> g(g_hookLock);
    g_saveDialog = std::move(dialog);
}

// An empty path both when the user cancels and when no dialog is installed; callers cannot tell
// the two apart.
std::string AskSaveVideoFile(const SaveVideoFileRequest& request)
{
    SaveVideoFileDialog d;
    {
        std::lock_guard<std::mutex> g(g_hookLock);
        d = g_saveDialog;
    }
    return d ? d(request) : std::string();
}

// ---------------------------------------------------------------------------
// The base: no device clients.

bool CVideoServer::HasPlaybackFiles(int) { return false; }
bool CVideoServer::PlayChannelRange(int, const SYSTEMTIME*, const SYSTEMTIME*) { return false; }
bool CVideoServer::IsPlaybackFileLoaded(int, const char*) { return false; }
bool CVideoServer::AddPlaybackFiles(int, const char*, int) { return false; }
bool CVideoServer::PlayChannel(int) { return false; }
bool CVideoServer::PauseChannel(int) { return false; }
bool CVideoServer::StopChannel(int) { return false; }
bool CVideoServer::StepChannel(int) { return false; }
bool CVideoServer::IsChannelPlaying(int) { return false; }
bool CVideoServer::SetChannelSpeed(int, double) { return false; }
bool CVideoServer::SaveChannelVideo(int, const char*) { return false; }
bool CVideoServer::DestroyClients() { return false; }
bool CVideoServer::ShowChannelIn(int, void*) { return false; }
bool CVideoServer::ShowChannelInWindow(int, void*) { return false; }
bool CVideoServer::ArrangeChannels(bool) { return false; }
// The extended form drops its three extra numbers and asks the virtual ArrangeChannels. A class
// that overrides only ArrangeChannels therefore answers both forms.
bool CVideoServer::ArrangeChannelsEx(bool flag, int, int, int) { return ArrangeChannels(flag); }
bool CVideoServer::SetChannelParent(int, void*) { return false; }
bool CVideoServer::SetChannelParentWindow(int, void*) { return false; }
int CVideoServer::GetViewOption() const { return 0; }
bool CVideoServer::SetViewOption(int) { return false; }
bool CVideoServer::CanShowChannelView(int, int) { return false; }
bool CVideoServer::CanEnableChannelView(int, bool) { return false; }
bool CVideoServer::CanPlaceChannelView(int, int, int) { return false; }
bool CVideoServer::GetDeviceOption() const { return true; }
int CVideoServer::GetClientState() { return 0; }
void CVideoServer::SetClientState(int) {}
bool CVideoServer::HasDeviceInterfaceEx() const { return false; }
int CVideoServer::ReapplyChannelWindows(CVideoServer*, int) { return 0; }
int CVideoServer::GetChannelClientState(int) { return 0; }
void CVideoServer::SetChannelClientState(int, int) {}
int CVideoServer::GetLeadingClientSource() { return 0; }
bool CVideoServer::AreAllChannelsStopped() { return false; }
bool CVideoServer::PlayChannelRangeEx(int, const SYSTEMTIME*, const SYSTEMTIME*, int) { return false; }
int CVideoServer::ExtendedQuery(int, int, int, int, int, int) { return 0; }
int CVideoServer::ExtendedState() { return 0; }
int CVideoServer::ExtendedCommand(int, int) { return 0; }
int CVideoServer::SetActiveChannel(int) { return -1; }

// A negative or out-of-range channel gives null. The lock is taken because ShowChannelInWindow
// writes the same array under m_lock.
void* CVideoServer::GetChannelWindow(int ch) const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return ch >= 0 && size_t(ch) < m_adwChannelWnd.size() ? m_adwChannelWnd[size_t(ch)] : nullptr;
}

// ---------------------------------------------------------------------------
// The gateway: the forwarding forms end in operations that answer FALSE.

bool CCorvane30::ShowChannelIn(int ch, void* window) { return ShowChannelInWindow(ch, window); }
// Both plain forms forward, so the gateway's answer to arranging comes from ArrangeChannelsEx,
// which is false whatever its arguments.
bool CCorvane30::ArrangeChannels(bool flag) { return ArrangeChannelsEx(flag, 0, 0, -1); }
bool CCorvane30::ArrangeChannelsEx(bool, int, int, int) { return false; }
bool CCorvane30::SetChannelParent(int ch, void* window) { return SetChannelParentWindow(ch, window); }

int CCorvane30::GetViewOption() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_nViewOption;
}

// ---------------------------------------------------------------------------
// The recorder.

namespace {

// Application values that shape the shared client's players.
uint32_t AppValue(const char* name, uint32_t defaultValue)
{
    // v starts at the default, so the default comes back even if the read leaves v unwritten.
    uint32_t v = defaultValue;
    RegReadDword(HKEY_CURRENT_USER, "", name, &v, defaultValue);
    return v;
}

}  // namespace

// A channel outside 0..GetChannelCount()-1 has no client. In shared mode every channel maps to the
// shared client. Otherwise the channel's own pointer is used, which is null before CreateClients,
// after DestroyClients, and for channels a failed CreateClients never reached.
IDeviceClient* CTavrin11::ClientOf(int ch) const
{
    if (ch < 0 || ch >= GetChannelCount())
        return nullptr;
    if (m_pSharedClient != nullptr)
        return m_pSharedClient;
    return m_apChannelClients[ch];
}

int CTavrin11::GetDeviceClientCount() const { return int(m_apDevClients.size()); }

// A null parent fails before anything is touched, so existing clients survive. Any other call
// destroys the old clients first, so a second call replaces clients instead of adding a set.
bool CTavrin11::CreateClients(void* parent, bool shared)
{
    if (parent == nullptr)
        return false;
    DestroyClients();
    const int channels = GetChannelCount();
    if (!shared) {
        for (int ch = 0; ch < channels; ++ch) {
            std::unique_ptr<IDeviceClient> client = CreateDeviceClient();
            // A failure partway leaves the clients made for earlier channels owned and mapped. For
            // example, after a failure at channel 2, channels 0 and 1 still have clients.
            if (!client) {
                SetLastQueryError("Failed to new pMPG4Cli !");
                TraceF("recorder: no device client could be made\n");
                return false;
            }
            if (!client->CreateForChannel(ch, parent)) {
                // A client whose creation failed gets Destroy before the unique_ptr frees it on
                // return.
                client->Destroy();
                SetLastQueryError("Failed to create pMPG4Cli !");
                return false;
            }
            // The raw pointer is taken before the move. Moving the unique_ptr leaves the object in
            // place, so the pointer stays valid until DestroyClients.
            m_apChannelClients[ch] = client.get();
            m_apDevClients.push_back(std::move(client));
        }
        return true;
    }
    // "UseVMR9" and "DisableLiveAudio" are read for the old renderers and
    // live audio switch; the players here have one renderer each.
    const uint32_t fps = AppValue("FPS", 0);
    const uint32_t useGdi = AppValue("UseGDI", 0);
    (void)AppValue("UseVMR9", 0);
    (void)AppValue("DisableLiveAudio", 0);
    std::unique_ptr<IDeviceClient> client = CreateDeviceClient();
    if (!client) {
        SetLastQueryError("Failed to new pMPG4Cli !");
        return false;
    }
    // A nonzero UseGDI sets 1 and an FPS of 0 sets 0x10. FPS 25 with UseGDI 1 gives 1, both 0
    // gives 0x10, and FPS 0 with UseGDI 1 gives 0x11.
    int options = useGdi != 0 ? 1 : 0;
    if (fps == 0)
        options |= 0x10;
    if (!client->CreateShared(parent, channels, options)) {
        client->Destroy();
        SetLastQueryError("Failed to create pMPG4Cli !");
        return false;
    }
    m_bFpsOption = fps != 0;
    // The per-channel pointers stay null, so from now on ClientOf returns the shared client for
    // every channel.
    m_pSharedClient = client.get();
    m_apDevClients.push_back(std::move(client));
    return true;
}

// Each owned client gets Destroy before the list drops it. Every cached pointer is then cleared so
// ClientOf answers null. The answer is true even when nothing existed.
bool CTavrin11::DestroyClients()
{
    for (auto& client : m_apDevClients)
        client->Destroy();
    m_apDevClients.clear();
    for (IDeviceClient*& c : m_apChannelClients)
        c = nullptr;
    m_pSharedClient = nullptr;
    m_bSharedClientActive = false;
    return true;
}

bool CTavrin11::SnapshotChannel(int ch)
{
    IDeviceClient* c = ClientOf(ch);
    if (c == nullptr)
        return false;
    // The shared client needs the channel to pick its view; a per-channel client has one view, so
    // its own Snapshot is used.
    return c == m_pSharedClient ? c->SnapshotChannel(ch) : c->Snapshot();
}

bool CTavrin11::IsChannelRecording(int ch)
{
    IDeviceClient* c = ClientOf(ch);
    return c != nullptr && c->IsRecording(ch) != 0;
}

namespace {

SaveVideoFileRequest SaveRequest(const std::string& channelName)
{
    return {"Save video file", "kd3", channelName, "Mpeg4 Video Files(*.kd3)|*.kd3||"};
}

}  // namespace

// Turning recording off always asks the client to stop and answers true. Turning it on asks the
// dialog for a file first. An empty path starts nothing and answers false.
bool CTavrin11::SetChannelRecording(int ch, bool on)
{
    IDeviceClient* c = ClientOf(ch);
    if (c == nullptr)
        return false;
    if (!on) {
        c->StopRecord(ch);
        return true;
    }
    const std::string path = AskSaveVideoFile(SaveRequest(GetChannelName(ch)));
    if (path.empty())
        return false;
    return c->StartRecord(ch, path.c_str()) != 0;
}

// A null or empty path opens the save dialog with the channel name as default. If that also gives
// an empty path, the client is not asked.
bool CTavrin11::SaveChannelVideo(int ch, const char* path)
{
    IDeviceClient* c = ClientOf(ch);
    if (c == nullptr)
        return false;
    std::string file = path != nullptr ? path : "";
    if (file.empty())
        file = AskSaveVideoFile(SaveRequest(GetChannelName(ch)));
    if (file.empty())
        return false;
    return c->StubCommand(ch, 0) != 0;
}

// A valid channel closes only its client's player, which in shared mode is the shared one. Any
// other value, such as -1, closes every owned client's player.
void CTavrin11::ResetPlaybackFiles(int ch)
{
    if (ch >= 0 && ch < GetChannelCount()) {
        if (IDeviceClient* c = ClientOf(ch))
            c->ClosePlayer();
        return;
    }
    for (auto& client : m_apDevClients)
        client->ClosePlayer();
}

bool CTavrin11::HasPlaybackFiles(int ch)
{
    IDeviceClient* c = ClientOf(ch);
    return c != nullptr && c->GetFileCount() > 0;
}

bool CTavrin11::IsPlaybackFileLoaded(int ch, const char* path)
{
    IDeviceClient* c = ClientOf(ch);
    return c != nullptr && path != nullptr && c->HasFile(path);
}

// The list is read byte by byte up to length, so embedded NULs separate names and no terminator is
// needed.
bool CTavrin11::AddPlaybackFiles(int ch, const char* names, int length)
{
    IDeviceClient* c = ClientOf(ch);
    if (c == nullptr || names == nullptr || length <= 0)
        return false;
    // folder NUL name NUL name ...; the list may or may not end in a NUL.
    std::vector<std::string> parts;
    std::string part;
    for (int i = 0; i < length; ++i) {
        if (names[i] == '\0') {
            parts.push_back(part);
            part.clear();
        } else {
            part += names[i];
        }
    }
    if (!part.empty())
        parts.push_back(part);
    // A folder and at least one entry are needed. For "/rec\0a.kd3\0\0b.kd3" at full length the
    // parts are "/rec", "a.kd3", "" and "b.kd3". The empty part is skipped and the folder gains
    // '/', so "/rec/a.kd3" and "/rec/b.kd3" are added.
    if (parts.size() < 2)
        return false;
    std::string folder = parts[0];
    // An empty folder gets no separator, so names are used as given.
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    int added = 0;
    for (size_t i = 1; i < parts.size(); ++i)
        if (!parts[i].empty())
            added += c->AddFiles((folder + parts[i]).c_str());
    // True once the client reports at least one file added across all names.
    return added > 0;
}

bool CTavrin11::PlayChannel(int ch)
{
    IDeviceClient* c = ClientOf(ch);
    if (c == nullptr)
        return false;
    // An active player is not restarted: it gets PauseResume and the answer is true. Only an
    // inactive one gets Play, whose answer is returned.
    if (c->IsActive()) {
        c->PauseResume();  // resumes a paused player
        return true;
    }
    return c->Play();
}

bool CTavrin11::PauseChannel(int ch)
{
    IDeviceClient* c = ClientOf(ch);
    if (c == nullptr)
        return false;
    // This is the same call PlayChannel sends to an active player, so both go through one toggle.
    c->PauseResume();
    return true;
}

bool CTavrin11::StopChannel(int ch)
{
    IDeviceClient* c = ClientOf(ch);
    if (c == nullptr)
        return false;
    c->Stop();
    return true;
}

bool CTavrin11::StepChannel(int ch)
{
    IDeviceClient* c = ClientOf(ch);
    return c != nullptr && c->StepFrame();
}

bool CTavrin11::IsChannelPlaying(int ch)
{
    IDeviceClient* c = ClientOf(ch);
    return c != nullptr && c->IsActive();
}

// True when there are no clients. In shared mode the single shared client decides.
bool CTavrin11::AreAllChannelsStopped()
{
    for (auto& client : m_apDevClients)
        if (client->IsActive())
            return false;
    return true;
}

bool CTavrin11::SetChannelSpeed(int ch, double speed)
{
    IDeviceClient* c = ClientOf(ch);
    // The negated test rejects NaN as well as zero and negative rates.
    if (c == nullptr || !(speed > 0))
        return false;
    c->SetRate(speed);
    return true;
}

bool CTavrin11::PlayChannelRange(int ch, const SYSTEMTIME* start, const SYSTEMTIME* end)
{
    return PlayChannelRangeEx(ch, start, end, 0);
}

bool CTavrin11::PlayChannelRangeEx(int ch, const SYSTEMTIME* start, const SYSTEMTIME* end, int)
{
    IDeviceClient* c = ClientOf(ch);
    if (c == nullptr || start == nullptr || end == nullptr)
        return false;
    // The target is the client's player file list, given this server so that HTTP files enter
    // through the player's HTTP location of it.
    IPlaybackTarget* target = c->GetPlaybackTarget(this);
    if (target == nullptr)
        return false;
    return QueryPlaybackFiles(target, ch, start, end, TN_RECORDING_ALL);
}

bool CTavrin11::ShowChannelIn(int ch, void* window) { return ShowChannelInWindow(ch, window); }
bool CTavrin11::ArrangeChannels(bool flag) { return ArrangeChannelsEx(flag, 0, 0, -1); }
bool CTavrin11::SetChannelParent(int ch, void* window) { return SetChannelParentWindow(ch, window); }

// The window is stored even when the channel has no client, so a later arrange can apply it. The
// changed flag is raised only for a different window. m_lock is released before any client call.
// In shared mode a null window hides the view.
bool CTavrin11::ShowChannelInWindow(int ch, void* window)
{
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (ch < 0 || size_t(ch) >= m_adwChannelWnd.size())
            return false;
        if (m_adwChannelWnd[size_t(ch)] != window) {
            m_adwChannelWnd[size_t(ch)] = window;
            m_abyViewChanged[size_t(ch)] = 1;
        }
    }
    IDeviceClient* c = ClientOf(ch);
    if (c == nullptr)
        return false;
    if (c == m_pSharedClient) {
        c->SetViewParent(ch, window);
        c->SetViewNotifyWindow(ch, window);
        c->ShowView(ch, window != nullptr);
    } else {
        c->SetSingleViewParent(window);
        c->SetSingleViewNotifyWindow(window);
    }
    return true;
}

// Runs only in shared mode. With all false, only channels flagged by ShowChannelInWindow are
// applied. Each flag is cleared under m_lock, and the client calls run outside it. Channels beyond
// the stored array are skipped. With live, each windowed channel gets a new source whose ownership
// release hands to OpenChannel.
void CTavrin11::ApplyChannelWindows(bool all, bool live)
{
    if (m_pSharedClient == nullptr)
        return;
    for (int ch = 0; ch < GetChannelCount(); ++ch) {
        void* wnd = nullptr;
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            if (size_t(ch) >= m_adwChannelWnd.size() || (!all && m_abyViewChanged[size_t(ch)] == 0))
                continue;
            wnd = m_adwChannelWnd[size_t(ch)];
            m_abyViewChanged[size_t(ch)] = 0;
        }
        m_pSharedClient->SetViewParent(ch, wnd);
        m_pSharedClient->SetViewNotifyWindow(ch, wnd);
        m_pSharedClient->ShowView(ch, wnd != nullptr);
        if (live && wnd != nullptr)
            m_pSharedClient->OpenChannel(ch, CreateLiveSource(ch).release());
    }
}

// With no clients the answer is false. Per-channel mode reapplies every stored window, null ones
// included. Shared mode applies only windows changed since the last apply.
bool CTavrin11::ArrangeChannelsEx(bool flag, int, int, int)
{
    if (m_apDevClients.empty())
        return false;
    if (m_pSharedClient == nullptr) {
        for (int ch = 0; ch < GetChannelCount(); ++ch) {
            if (IDeviceClient* c = m_apChannelClients[ch]) {
                void* wnd = GetChannelWindow(ch);
                c->SetSingleViewParent(wnd);
                c->SetSingleViewNotifyWindow(wnd);
            }
        }
        return true;
    }
    // flag: the shown channels play live.
    ApplyChannelWindows(false, flag);
    return true;
}

// The window is neither stored nor shown, so a later full reapply restores the stored window, not
// this one.
bool CTavrin11::SetChannelParentWindow(int ch, void* window)
{
    if (m_pSharedClient == nullptr || ch < 0 || ch >= GetChannelCount())
        return false;
    m_pSharedClient->SetViewParent(ch, window);
    m_pSharedClient->SetViewNotifyWindow(ch, window);
    return true;
}

// Both arguments are unused. Every stored window is reapplied without opening live sources.
int CTavrin11::ReapplyChannelWindows(CVideoServer*, int)
{
    if (m_pSharedClient == nullptr)
        return -1;
    ApplyChannelWindows(true, false);
    return 0;
}

int CTavrin11::GetViewOption() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_nViewOption;
}

bool CTavrin11::SetViewOption(int value)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_nViewOption = value;
    return true;
}

// Each needs only a client for the channel; enabling also needs on, so disabling always answers
// false.
bool CTavrin11::CanShowChannelView(int ch, int) { return ClientOf(ch) != nullptr; }
bool CTavrin11::CanEnableChannelView(int ch, bool on) { return on && ClientOf(ch) != nullptr; }
bool CTavrin11::CanPlaceChannelView(int ch, int, int) { return ClientOf(ch) != nullptr; }

int CTavrin11::GetClientState() { return m_pSharedClient != nullptr ? m_pSharedClient->StubQuery() : 0; }

void CTavrin11::SetClientState(int value)
{
    if (m_pSharedClient != nullptr)
        m_pSharedClient->StubSet(value);
}

// index counts owned clients, not channels, limited to 0..3. In shared mode only 0 reaches a
// client, and per-channel clients past the fourth cannot be reached.
int CTavrin11::GetChannelClientState(int index)
{
    if (index < 0 || index > 3 || size_t(index) >= m_apDevClients.size())
        return 0;
    return m_apDevClients[size_t(index)]->StubQuery();
}

void CTavrin11::SetChannelClientState(int index, int value)
{
    if (index >= 0 && index <= 3 && size_t(index) < m_apDevClients.size())
        m_apDevClients[size_t(index)]->StubSet(value);
}

// The first client always starts as leader whatever its state. With states 2, 5, 5 the second
// leads, since the third's 5 is not greater. The leader is queried again and that answer returned;
// no clients gives 0.
int CTavrin11::GetLeadingClientSource()
{
    // The client with the highest state leads (the first on ties); its
    // source is what its state query tells.
    IDeviceClient* lead = nullptr;
    int best = 0;
    for (auto& client : m_apDevClients) {
        const int s = client->StubQuery();
        if (lead == nullptr || s > best) {
            lead = client.get();
            best = s;
        }
    }
    return lead != nullptr ? lead->StubQuery() : 0;
}

// In shared mode all audio is turned off, then only ch's is turned back on, so a negative ch
// leaves every channel quiet. Per-channel mode changes nothing yet answers 0.
int CTavrin11::SetActiveChannel(int ch)
{
    if (m_apDevClients.empty())
        return -1;
    // The active channel is heard; the others are quiet. (Thread
    // priorities are left to the system scheduler here.)
    if (m_pSharedClient != nullptr) {
        m_pSharedClient->EnableAllAudio(false);
        if (ch >= 0)
            m_pSharedClient->EnableChannelAudio(ch, true);
    }
    return 0;
}
