/*
 * Connects the device client to the server model. RegisterDeviceClientFactory installs a factory
 * that makes one adapter per requested client, and a save-file dialog. Each adapter owns a
 * CKDDevClient through a guarded pointer and forwards every IDeviceClient call to it, answering
 * false, 0 or nothing once the window has gone. The window pointers that the model passes as void*
 * are taken to be widgets. GetPlaybackTarget wraps the single player so that a server's
 * playback-file query fills that player's file list.
 */
#include "servers/devclient/devclientfactory.h"

#include <QFileDialog>
#include <QPointer>

#include "platform/ui/dialog.h"
#include "platform/ui/msgtarget.h"
#include "recording/kdfile.h"
#include "recording/kdfilelist.h"
#include "servers/devclient/devclient.h"
#include "servers/devclient/playerfiles.h"
#include "servers/devclientseam.h"
#include "servers/videoserver.h"

namespace {

// The single player's file list as the target of a playback-file query:
// local and share files as they are, FTP files through the player's FTP
// locations, files of the recorder's HTTP interface through the player's
// HTTP location of the server (kept for the player's life; the player
// empties its list before any location goes).
class CDevPlayerTarget : public IPlaybackTarget {
public:
    // The guarded player pointer makes every call answer null or false once the frame has deleted
    // the player.
    CDevPlayerTarget(CKDPlayer* player, const CVideoServer* server) : m_pPlayer(player), m_pServer(server) {}
    CKDFileList* GetFileList() override { return m_pPlayer ? m_pPlayer->GetFileList() : nullptr; }
    CKDFtpStream* GetFtpSource(const char* host, const char* folder, const char* user, const char* password,
                               int port, bool probeRest) override
    {
        return m_pPlayer ? m_pPlayer->GetFtpSource(host, folder, user, password, port, probeRest) : nullptr;
    }
    bool AddFtpFile(CKDFtpStream* source, const char* path) override
    {
        return m_pPlayer && m_pPlayer->AddFtpFile(source, path) != nullptr;
    }
    bool AddRecordingFile(const FoundFile& file) override
    {
        // An empty optional means the helper did not take the file, and the base class's handling
        // is used instead.
        const std::optional<bool> added = AddFoundFileToPlayer(m_pPlayer, m_pServer, file);
        return added ? *added : IPlaybackTarget::AddRecordingFile(file);
    }

private:
    QPointer<CKDPlayer> m_pPlayer;
    const CVideoServer* m_pServer;
};

// A plain cast: the pointer must be null or point to a QWidget.
QWidget* AsWidget(void* window) { return static_cast<QWidget*>(window); }

// The window that receives a view's input: the given window when it takes
// messages, else the client itself (NULL).
HWND AsNotifyWindow(void* window) { return dynamic_cast<CMessageTarget*>(AsWidget(window)); }

// The client window behind the server model's interface. The window is
// owned here unless a parent window took it (then it goes with the parent,
// and the guarded pointer notices).
class CDevClientAdapter : public IDeviceClient {
public:
    // The client starts without a parent; Create may later give it one.
    CDevClientAdapter() : m_pClient(new CKDDevClient) {}
    ~CDevClientAdapter() override { Destroy(); }

    bool CreateForChannel(int ch, void* parent) override
    {
        QWidget* p = AsWidget(parent);
        // The client gets SINGLE_VIEW_ID as its id. With a null parent, Create still succeeds but
        // CreateSingleView refuses, so the call fails.
        return m_pClient && m_pClient->Create(p, CKDDevClient::SINGLE_VIEW_ID) && m_pClient->CreateSingleView(ch, p);
    }
    bool CreateShared(void* parent, int channels, int options) override
    {
        if (!m_pClient || !m_pClient->Create(AsWidget(parent), 0))
            return false;
        m_pClient->SetChannelCount(channels);
        if (!m_pClient->CreateViews())
            return false;
        // Players are created for channels 0 upward, which keeps the player list indexed by
        // channel. options reaches the unused third parameter. A failure leaves the earlier views
        // and players for Destroy to free.
        for (int ch = 0; ch < channels; ++ch)
            if (!m_pClient->CreatePlayer(ch, nullptr, options))
                return false;
        return true;
    }
    void Destroy() override
    {
        if (!m_pClient)
            return;
        // Same order as the client's destructor. After the delete the guarded pointer is null, so
        // the Destroy run by the adapter's destructor does nothing.
        m_pClient->StopAll();
        m_pClient->DestroySingleView();
        m_pClient->DestroyPlayers();
        delete m_pClient.data();
    }
    void StopAll() override
    {
        if (m_pClient)
            m_pClient->StopAll();
    }
    int GetFileCount() override { return m_pClient ? m_pClient->GetFileCount() : 0; }
    void ClosePlayer() override
    {
        if (m_pClient)
            m_pClient->ClosePlayer();
    }
    int AddFiles(const char* path) override { return m_pClient ? m_pClient->AddFiles(path) : 0; }
    // Only the single player's list is searched, with an exact, case-sensitive name match.
    bool HasFile(const char* path) override
    {
        CKDPlayer* p = m_pClient ? m_pClient->GetPlayer() : nullptr;
        CKDFileList* list = p ? p->GetFileList() : nullptr;
        if (list == nullptr || path == nullptr)
            return false;
        for (int i = 0; i < list->GetCount(); ++i)
            if (CKDFile* f = list->GetFile(i); f != nullptr && strcmp(f->GetName(), path) == 0)
                return true;
        return false;
    }
    IPlaybackTarget* GetPlaybackTarget(const CVideoServer* server) override
    {
        CKDPlayer* p = m_pClient ? m_pClient->GetPlayer() : nullptr;
        if (p == nullptr)
            return nullptr;
        // Each call replaces and frees the previous target, so a pointer returned earlier must not
        // be used after the next call.
        m_target = std::make_unique<CDevPlayerTarget>(p, server);
        return m_target.get();
    }
    bool Play() override { return m_pClient && m_pClient->Play(); }
    void Stop() override
    {
        if (m_pClient)
            m_pClient->Stop();
    }
    bool StepFrame() override { return m_pClient && m_pClient->StepFrame(); }
    bool IsActive() override { return m_pClient && m_pClient->IsActive(); }
    void PauseResume() override
    {
        if (m_pClient)
            m_pClient->PauseResume();
    }
    bool Snapshot() override { return m_pClient && m_pClient->Snapshot(); }
    void SetRate(double factor) override
    {
        if (m_pClient)
            m_pClient->SetRate(factor);
    }
    bool SnapshotChannel(int ch) override { return m_pClient && m_pClient->SnapshotChannel(ch); }
    bool ShowView(int ch, bool show) override { return m_pClient && m_pClient->ShowView(ch, show); }
    void SetViewParent(int ch, void* parent) override
    {
        if (m_pClient)
            m_pClient->SetViewParent(ch, AsWidget(parent));
    }
    void SetViewNotifyWindow(int ch, void* window) override
    {
        if (m_pClient)
            m_pClient->SetViewNotifyWindow(ch, AsNotifyWindow(window));
    }
    void SetSingleViewParent(void* parent) override
    {
        if (m_pClient)
            m_pClient->SetSingleViewParent(AsWidget(parent));
    }
    void SetSingleViewNotifyWindow(void* window) override
    {
        if (m_pClient)
            m_pClient->SetSingleViewNotifyWindow(AsNotifyWindow(window));
    }
    bool OpenChannel(int ch, CKDMediaSrc* source) override
    {
        if (!m_pClient) {
            // The source is freed here too, so ownership passes on every path.
            delete source;
            return false;
        }
        return m_pClient->OpenChannel(ch, source);
    }
    bool EnableChannelAudio(int ch, bool on) override { return m_pClient && m_pClient->EnableChannelAudio(ch, on); }
    void EnableAllAudio(bool on) override
    {
        if (m_pClient)
            m_pClient->EnableAllAudio(on);
    }
    // The client's versions of these recording and stub calls answer 0 or do nothing.
    int StartRecord(int ch, const char* path) override { return m_pClient ? m_pClient->StartRecord(ch, path) : 0; }
    int IsRecording(int ch) override { return m_pClient ? m_pClient->IsRecording(ch) : 0; }
    void StopRecord(int ch) override
    {
        if (m_pClient)
            m_pClient->StopRecord(ch);
    }
    int StubCommand(int a, int b) override { return m_pClient ? m_pClient->StubCommand(a, b) : 0; }
    int StubQuery() override { return m_pClient ? m_pClient->StubQuery() : 0; }
    void StubSet(int value) override
    {
        if (m_pClient)
            m_pClient->StubSet(value);
    }

    // Null once the client window has been destroyed.
    CKDDevClient* Client() const { return m_pClient.data(); }

private:
    QPointer<CKDDevClient> m_pClient;
    std::unique_ptr<CDevPlayerTarget> m_target;
};

std::string AskWithFileDialog(const SaveVideoFileRequest& r)
{
    // "Mpeg4 Video Files(*.kd3)|*.kd3||" in Qt's form: "Mpeg4 Video Files(*.kd3) (*.kd3)".
    QString filter = QString::fromStdString(r.filter);
    const QStringList parts = filter.split('|', Qt::SkipEmptyParts);
    QStringList qtFilters;
    // Parts are taken in pairs, so an unpaired last part is dropped. The entries are joined with
    // ";;", which is Qt's separator.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        qtFilters << parts[i] + " (" + parts[i + 1] + ")";
    // The client has no window the dialog could be opened over: it belongs
    // to the one the user works in, and opens nowhere once that has closed.
    QWidget* owner = GetSafeOwner();
    if (IsWindowClosed(owner))
        return std::string();
    QFileDialog dlg(owner, QString::fromStdString(r.title), QString(), qtFilters.join(";;"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix(QString::fromStdString(r.defaultExtension));
    dlg.selectFile(QString::fromStdString(r.defaultName));
    // Cancel, an empty selection or a closed owner all give an empty string.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::string();
    return dlg.selectedFiles().first().toStdString();
}

}  // namespace

void RegisterDeviceClientFactory()
{
    // Every client the model asks for is a new adapter with its own window.
    SetDeviceClientFactory([] { return std::make_unique<CDevClientAdapter>(); });
    SetSaveVideoFileDialog(AskWithFileDialog);
}
