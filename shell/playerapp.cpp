#include "shell/playerapp.h"

#include "engine/player/kdplayer.h"

#include "ivs/ivsfilter.h"
#include "platform/core/thread.h"
#include "platform/settings/settings.h"
#include "platform/ui/languagesupport.h"
#include "platform/ui/stopsignals.h"
#include "recording/kdsharestream.h"
#include "selection/discovery.h"
#include "selection/queryrunner.h"
#include "selection/savedservers.h"
#include "selection/selectiondlg.h"
#include "selection/selectvideofiledlg.h"
#include "servers/alarm/alarmsound.h"
#include "servers/devclient/devclientfactory.h"
#include "servers/videoserver.h"
#include "shell/maindlg.h"
#include "shell/shellpaths.h"
#include "shell/shellseams.h"
#include "uikit/generalutil.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifndef SCANVEL_FILE_VERSION
#define SCANVEL_FILE_VERSION "1, 0, 0, 0"
#endif

const CStringTable& CPlayerApp::BuiltinStrings()
{
    static const CStringTable table = [] {
        CStringTable t;
        QFile f(QStringLiteral(":/shell/scanvel.strings"));
        if (f.open(QIODevice::ReadOnly))
            t.LoadText(f.readAll().toStdString());
        return t;
    }();
    return table;
}

void RegisterScanvelVersion(const std::string& exePath)
{
    VersionBlock block;
    block.translations.push_back({CPlayerApp::kBuiltinLangId, 1252});
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\", CPlayerApp::kBuiltinLangId, 1252);
    block.values[std::string(prefix) + "FileVersion"] = SCANVEL_FILE_VERSION;
    block.values[std::string(prefix) + "ProductName"] = "Scanvel";
    block.values[std::string(prefix) + "LegalCopyright"] = "Copyright \u00a9 Norvale.\nAll rights reserved.";
    RegisterFileVersionBlock(exePath, block);
}

CPlayerApp::CPlayerApp() : m_pLanguage(std::make_unique<CLanguageSupport>("SV", &BuiltinStrings(), kBuiltinLangId))
{
}

CPlayerApp::~CPlayerApp()
{
    RemoveStopSignals();
}

bool CPlayerApp::ParseCommandLine(const std::vector<std::string>& args)
{
    // Only a whole argument switches CMS mode on: a file path that merely
    // contains "/cms" does not.
    for (const std::string& a : args) {
        std::string lower = a;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (lower == "/cms" || lower == "--cms")
            return true;
    }
    return false;
}

void CPlayerApp::RegisterSeams()
{
    RegisterDeviceClientFactory();
    CVideoServer::SetAlarmSoundHooks(PlayAlarmSound, StopAlarmSound);
    RegisterIVSFilter();
    RegisterScanvelVersion(GetModuleFolder() + "scanvel");
    SetServerListHooks({[](std::vector<CVideoServer*>& servers) { LoadAddedVideoServerInfo(&servers); },
                        [](std::vector<CVideoServer*>& servers) { DeleteVideoServerList(&servers); }});
    SetCmsModeHook([](bool bCms) { g_bCmsMode = bCms; });
    SetAddFilesDialog([](QWidget* pParent, AddFilesChoice& choice) {
        CSelectVideoFileDlg dlg(pParent);
        dlg.m_bResetPlaylist = choice.bResetPlaylist;
        dlg.m_bLoadSelections = choice.bLoadSelection;
        const int result = dlg.DoModal();
        if (result == IDOK) {
            choice.bResetPlaylist = dlg.m_bResetPlaylist;
            choice.bLoadSelection = dlg.m_bLoadSelections;
            dlg.GetSelectedFiles(choice.files);
        }
        return result;
    });
    SetSearchDialog([](QWidget* pParent, std::vector<CVideoServer*>& servers, SearchChoice& choice) {
        CSelectionDlg dlg(pParent, &servers);
        dlg.m_selInfo = choice.info;
        const int result = dlg.DoModal();
        if (result == IDOK) {
            choice.info = dlg.m_selInfo;
            choice.server = dlg.m_pSelectedServer;
            choice.cameras = dlg.SelectedCameras();
        }
        return result;
    });
}

void CPlayerApp::InitProfileAndLanguage()
{
    AfxSetResourceHandle(&BuiltinStrings());
    // The profile is the program's application title (its string 57344);
    // the tools that work on the saved list select the same one.
    AppProfile::SelectProgramProfile();
    m_pLanguage->SetRegistryKey(HKEY_CURRENT_USER, AppProfile::ProgramKeyPath({}));
    m_pLanguage->SetLanguageFolder(ScanvelDataFolder());
    m_pLanguage->LoadLanguage();
    AfxSetResourceHandle(m_pLanguage->GetResourceTable());
}

bool CPlayerApp::UseSharePortText(const char* text)
{
    // The recorders' shares on another port than 445: the tests and a demo
    // serve them from an smbd of their own on a free port.
    char* end = nullptr;
    errno = 0;
    const long port = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || port < 1 || port > 65535) {
        std::fprintf(stderr, "scanvel: NORVALE_SHARE_PORT is not a port (1 to 65535): %s\n", text);
        return false;
    }
    SetSharePort(static_cast<uint16_t>(port));
    return true;
}

int CPlayerApp::InitInstance(int argc, char** argv)
{
    InitProfileAndLanguage();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    RegisterSeams();
    // Auto Detect's plug-ins: the installed plug-in folder (the build tree's
    // share/scanvel/discovery when run from there).
    SetDiscoveryPluginFolder(ScanvelPluginFolder());
    if (ParseCommandLine(args))
        SetCmsMode(true);
    ScanvelStateFolder();
    if (const char* port = std::getenv("NORVALE_SHARE_PORT"); port && *port)
        UseSharePortText(port);

    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/shell/scanvel.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("scanvel"));
    {
        CMainDlg dlg(m_pLanguage.get());
        // The demo (make run) names its recordings folder here: they go into
        // view 1's play list and the first one plays.
        if (const char* demo = std::getenv("NORVALE_DEMO_RECORDINGS"); demo && *demo)
            dlg.SetStartupFolder(demo);
        InstallStopSignals(&dlg);
        dlg.DoModal();
        RemoveStopSignals();
        // The window is gone: the share contexts of its servers, and those
        // of reads still running, go with the process rather than each
        // waiting out a frozen server's time-out in turn.
        CKDShareStream::KeepContextsToTheEnd();
    }
    // The window is gone; players whose read of a recorder that stopped
    // answering outlasted it end within that read's time-out, and so do the
    // server objects' share probes.
    CKDPlayer::JoinParkedPlayers();
    // Servers kept for a cancelled query whose worker has ended go now; one
    // still inside a call is left to the process's end.
    ReapCancelledQueries();
    JoinRetiredThreads();
    return 0;
}
