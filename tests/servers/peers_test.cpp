// Against real servers on loopback: smbd for the recorder's shares and an
// extra share location, vsftpd for the files a gateway names.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/core/thread.h"
#include "recording/kdfilelist.h"
#include "recording/kdftpstream.h"
#include "recording/kdsharestream.h"
#include "servers/corvane30.h"
#include "servers/tavrin11.h"
#include "tests/recording/network/peerfixture.h"
#include "tests/support/peers/smbd.h"
#include "tests/support/peers/vsftpd.h"
#include "tests/support/simgateway/simgateway.h"
#include "tests/support/simrecorder/simrecorder.h"

namespace {

// The fields follow the SYSTEMTIME order (year, month, day of week, day, hour, minute, second,
// milliseconds), with day of week, seconds and milliseconds left at 0.
SYSTEMTIME At(int y, int mo, int d, int h, int mi)
{
    return SYSTEMTIME{uint16_t(y), uint16_t(mo), 0, uint16_t(d), uint16_t(h), uint16_t(mi), 0, 0};
}

// Keeps only the paths, in the order the query returned them, so whole result lists can be
// compared at once.
std::vector<std::string> Paths(const std::vector<FoundFile>& files)
{
    std::vector<std::string> out;
    for (const FoundFile& f : files)
        out.push_back(f.path);
    return out;
}

// One folder tree and one smbd serve the whole suite, and each test gets its own simulated
// recorder whose HTTP side serves nothing.
class RecorderShareTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The regular files start at 09:50, 10:10 and 10:40, and there is one alarm file at 10:20.
        // Two extra-location files sit under extra/D, and http/empty gives the simulator a root
        // with no recordings.
        s_folder = new PeerFolder();
        OpenParents(s_folder->Root());
        const char* day = "record_nvr/channel1/2009-05-01/";
        for (const char* t : {"09-50-00", "10-10-00", "10-40-00"})
            s_folder->Write(std::string(day) + "2009-05-01_" + t + ".kd3", PeerFolder::Pattern(64, 1));
        s_folder->Write("record_nvr_alarm/channel1/2009-05-01/2009-05-01_10-20-00.kd3", PeerFolder::Pattern(64, 2));
        s_folder->Write("extra/D/record_nvr_alarm/channel1/2009-05-01/2009-05-01_10-21-00.kd3",
                        PeerFolder::Pattern(8, 3));
        s_folder->Write("extra/D/channel1/2009-05-01/2009-05-01_10-22-00.kd3", PeerFolder::Pattern(8, 4));
        s_folder->Write("http/empty", PeerFolder::Pattern(1, 5));
        s_server = new peers::Smbd();
        s_started = s_server->Start({{"record_nvr", s_folder->Root() + "/record_nvr"},
                                     {"record_nvr_alarm", s_folder->Root() + "/record_nvr_alarm"},
                                     {"extra", s_folder->Root() + "/extra"}},
                                    kPassword);
        // Share connections go to smbd's port instead of 445 until TearDownTestSuite restores 445.
        SetSharePort(s_server->Port());
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_folder;
        SetSharePort(445);
    }
    void SetUp() override
    {
        // If smbd failed to start, every test stops here with its error instead of failing later
        // in a share call.
        ASSERT_TRUE(s_started) << "smbd: " << s_server->Error();
        simrecorder::Config cfg;
        cfg.root = s_folder->Root() + "/http";  // nothing over HTTP: files can only come from the share
        cfg.user = s_server->User();
        cfg.password = kPassword;
        m_sim = std::make_unique<simrecorder::SimRecorder>(cfg);
        ASSERT_TRUE(m_sim->Start());
        server.SetAddress("", "127.0.0.1", m_sim->Port(), s_server->User().c_str(), kPassword);
    }
    // Share connections are dropped after each test so none carries over into the next.
    void TearDown() override { DisconnectAllShares(nullptr); }

    static constexpr const char* kPassword = "nvr-Secret1";
    static inline PeerFolder* s_folder = nullptr;
    static inline peers::Smbd* s_server = nullptr;
    static inline bool s_started = false;
    std::unique_ptr<simrecorder::SimRecorder> m_sim;
    // A four-channel recorder object shared by the tests; it is built for each test.
    CTavrin11 server{4};
};

}  // namespace

TEST_F(RecorderShareTest, FilesAndDatesThroughTheShare)
{
    SYSTEMTIME a = At(2009, 5, 1, 10, 0), b = At(2009, 5, 1, 10, 30);
    std::vector<FoundFile> files;
    // For 10:00 to 10:30 the alarm file comes first, then the regular files from newest to oldest.
    // The 09:50 file is kept because it covers the start, and the 10:40 file starts after the end.
    ASSERT_TRUE(server.QueryPlaybackFilesByLocation(files, 0, &a, &b, TN_RECORDING_ALL));
    EXPECT_EQ(server.LastAccess(), "share");
    EXPECT_EQ(Paths(files), (std::vector<std::string>{
                                "\\\\127.0.0.1\\record_nvr_alarm\\channel1\\2009-05-01\\2009-05-01_10-20-00.kd3",
                                "\\\\127.0.0.1\\record_nvr\\channel1\\2009-05-01\\2009-05-01_10-10-00.kd3",
                                "\\\\127.0.0.1\\record_nvr\\channel1\\2009-05-01\\2009-05-01_09-50-00.kd3",
                            }));
    // Each found file carries the share stream it was listed through, which the file list below
    // needs.
    ASSERT_NE(files[0].stream, nullptr);
    EXPECT_EQ(m_sim->Count("rec_file.cgi"), 0) << "HTTP was not needed";

    std::vector<SYSTEMTIME> dates;
    SYSTEMTIME from = At(2009, 4, 30, 0, 0), to = At(2009, 5, 2, 0, 0);
    // Across April 30 to May 2 only May 1 holds regular recordings, so exactly one date comes
    // back.
    ASSERT_TRUE(server.QueryRecordingDates(0, &dates, &from, &to, TN_RECORDING_REGULAR));
    ASSERT_EQ(dates.size(), 1u);
    EXPECT_EQ(dates[0].wDay, 1);

    // A share file goes into a real file list through its location.
    CKDFileList list;
    // The found stream is a share stream because the query ran over the share, so the cast matches
    // the stream's kind.
    EXPECT_NE(list.AddShareFile(static_cast<CKDShareStream*>(files[1].stream), files[1].path.c_str()), nullptr);
    EXPECT_EQ(list.GetCount(), 1);
}

// A recorder whose share stops answering while it is probed: the query
// goes on over HTTP after its bounded wait, and the server object is deleted
// at once (the window deletes servers); the probe, still inside its share
// call, ends by itself and is joined afterwards.
TEST_F(RecorderShareTest, AServerGoesAtOnceWhileItsShareProbeHangs)
{
    auto victim = std::make_unique<CTavrin11>(4);
    victim->SetAddress("", "127.0.0.1", m_sim->Port(), s_server->User().c_str(), kPassword);
    // The probe waits 300 ms, so the query gives up on the frozen share and goes on over HTTP.
    victim->m_dwShareProbeWaitMs = 300;
    // Freezing the smbd process tree leaves the connection open but unanswered, so the probe's
    // share call hangs instead of failing.
    peers::FreezeProcessTree(s_server->Pid(), true);
    SYSTEMTIME a = At(2009, 5, 1, 10, 0), b = At(2009, 5, 1, 10, 30);
    std::vector<FoundFile> files;
    victim->QueryPlaybackFilesByLocation(files, 0, &a, &b, TN_RECORDING_ALL);
    EXPECT_EQ(victim->LastAccess(), "http") << "the share did not answer within the probe's wait";
    const auto t0 = std::chrono::steady_clock::now();
    // Deleting the server must not wait for the hung probe; the elapsed time is measured around
    // the reset.
    victim.reset();
    // Not the frozen share's 10 s time-out; room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
    // The hung probe thread is retired rather than joined, so exactly one retired thread remains.
    EXPECT_EQ(RetiredThreadCount(), 1u) << "the probe is left to end by itself";
    // smbd is thawed first so the probe's share call can return, and the join below can finish.
    peers::FreezeProcessTree(s_server->Pid(), false);
    JoinRetiredThreads();
    EXPECT_EQ(RetiredThreadCount(), 0u);
}

TEST_F(RecorderShareTest, ExtraShareLocationWithItsSeparators)
{
    auto loc = std::make_unique<CRecordingLocation>();
    loc->SetNetworkShare("127.0.0.1", s_server->User().c_str(), kPassword, "extra", "D");
    server.AddLocation(std::move(loc));
    // From 10:15 the 10:10 file covers the start. The extra location adds its alarm file at 10:21
    // and its regular file at 10:22, listed after the recorder's own files.
    SYSTEMTIME a = At(2009, 5, 1, 10, 15), b = At(2009, 5, 1, 10, 30);
    std::vector<FoundFile> files;
    ASSERT_TRUE(server.QueryPlaybackFilesByLocation(files, 0, &a, &b, TN_RECORDING_ALL));
    std::vector<std::string> want{
        "\\\\127.0.0.1\\record_nvr_alarm\\channel1\\2009-05-01\\2009-05-01_10-20-00.kd3",
        "\\\\127.0.0.1\\record_nvr\\channel1\\2009-05-01\\2009-05-01_10-10-00.kd3",
        "\\\\127.0.0.1\\extra\\D\\record_nvr_alarm\\channel1\\2009-05-01\\2009-05-01_10-21-00.kd3",
        "\\\\127.0.0.1\\extra\\D\\channel1\\2009-05-01\\2009-05-01_10-22-00.kd3",
    };
    EXPECT_EQ(Paths(files), want);
}

TEST_F(RecorderShareTest, WrongShareLoginFallsBackToHttp)
{
    // A wrong password makes the share login fail. The query then falls back to HTTP, which holds
    // nothing, so the list stays empty.
    server.SetPassword("wrong");
    SYSTEMTIME a = At(2009, 5, 1, 10, 0), b = At(2009, 5, 1, 10, 30);
    std::vector<FoundFile> files;
    server.QueryPlaybackFilesByLocation(files, 0, &a, &b, TN_RECORDING_ALL);
    EXPECT_EQ(server.LastAccess(), "http");
    EXPECT_TRUE(files.empty());
}

namespace {

// A player's view of the gateway's files: a real file list with one FTP
// location per server.
struct ListTarget : IPlaybackTarget {
    // The location outlives the list: it deletes the files still registered
    // with it when it goes.
    std::unique_ptr<CKDFtpStream> ftp;
    CKDFileList list;
    CKDFileList* GetFileList() override { return &list; }
    CKDFtpStream* GetFtpSource(const char* host, const char* folder, const char* user, const char* password,
                               int port, bool probeRest) override
    {
        (void)folder;
        // One FTP stream rooted at "/" is made on the first call and handed back for every later
        // call; the folder argument is ignored.
        if (!ftp)
            ftp = std::make_unique<CKDFtpStream>("/", host, user, password, port, probeRest);
        return ftp.get();
    }
    bool AddFtpFile(CKDFtpStream* source, const char* path) override
    {
        // Reports success when the list accepted the file.
        return list.AddFtpFile(source, path) != nullptr;
    }
};

}  // namespace

TEST(GatewayFtp, FilesTheGatewayNamesAreOnTheFtpServer)
{
    PeerFolder folder;
    OpenParents(folder.Root());
    std::vector<uint8_t> data = PeerFolder::Pattern(4096, 7);
    folder.Write("recA/channel2/2009-05-01_10-00-00.kd3", data);
    peers::Vsftpd ftpd;
    ASSERT_TRUE(ftpd.Start(folder.Root())) << "vsftpd: " << ftpd.Error();

    SimGateway gw;
    ASSERT_TRUE(gw.Start());
    gw.LoadDefaultTables();
    gw.SetReply(RpcCgi::Sacc3, 119,
                SimGateway::Int(6) + SimGateway::Str("127.0.0.1") + SimGateway::Str("") + SimGateway::Str("") +
                    SimGateway::Str("anonymous") + SimGateway::Str("") + SimGateway::Int(ftpd.Port()));
    // The answer to 25 lists one recording with its file name and start time.
    gw.SetReply(RpcCgi::RpcCgi, 25,
                SimGateway::Int(1) + SimGateway::Str("2009-05-01_10-00-00.kd3") +
                    SimGateway::Time(2009, 5, 1, 10, 0, 0));
    CCorvane30 server(4);
    server.SetAddress("", "127.0.0.1", gw.Port(), "admin", "secret");
    SYSTEMTIME a = At(2009, 5, 1, 10, 0), b = At(2009, 5, 1, 10, 30);
    ListTarget target;
    ASSERT_TRUE(server.QueryPlaybackFiles(&target, 1, &a, &b, 0)) << server.GetLastQueryError();
    // The one file named by the gateway is found on the FTP server under its full path.
    ASSERT_EQ(target.list.GetCount(), 1);
    CKDFile* f = target.list.GetFile(0);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->GetName(), "/recA/channel2/2009-05-01_10-00-00.kd3");
    // The file is opened and read over FTP. The bytes read must match the start of the data
    // written to disk, and at least one byte must arrive.
    ASSERT_EQ(f->Open(), KD_OK);
    std::vector<uint8_t> got(data.size());
    uint32_t n = 0;
    ASSERT_TRUE(f->Read(got.data(), uint32_t(got.size()), &n));
    got.resize(n);
    EXPECT_EQ(got, std::vector<uint8_t>(data.begin(), data.begin() + n));
    EXPECT_GT(n, 0u);
}

// The recorder's folders on its FTP server (vsftpd, anonymous), with HTTP
// holding nothing, so every file found came over FTP.
TEST(RecorderFtp, FilesDatesAndExtraLocationOverFtp)
{
    PeerFolder folder;
    OpenParents(folder.Root());
    const std::vector<uint8_t> data = PeerFolder::Pattern(4096, 9);
    folder.Write("record_nvr/channel2/2009-05-01/2009-05-01_09-50-00.kd3", PeerFolder::Pattern(64, 1));
    // This file sits in an hour folder "10" below the day, so the walk has to go one level deeper
    // than the day folder.
    folder.Write("record_nvr/channel2/2009-05-01/10/2009-05-01_10-10-00.kd3", data);
    // This alarm file is on May 3, outside the file range, but it still counts as a recording date
    // below.
    folder.Write("record_nvr_alarm/channel2/2009-05-03/2009-05-03_08-00-00.kd3", PeerFolder::Pattern(64, 2));
    folder.Write("extra/D/channel2/2009-05-01/2009-05-01_10-22-00.kd3", PeerFolder::Pattern(8, 4));
    folder.Write("http/empty", PeerFolder::Pattern(1, 5));
    peers::Vsftpd ftpd;
    ASSERT_TRUE(ftpd.Start(folder.Root())) << "vsftpd: " << ftpd.Error();
    simrecorder::Config cfg;
    cfg.root = folder.Root() + "/http";
    cfg.user = "anonymous";
    cfg.password = "";
    simrecorder::SimRecorder sim(cfg);
    ASSERT_TRUE(sim.Start());

    CTavrin11 server(4);
    server.SetAddress("", "127.0.0.1", sim.Port(), "anonymous", "");
    // Access mode 2 sends the recorder's own folders over FTP, to the port set next.
    server.SetAccessMode(2);
    server.m_nFtpPort = ftpd.Port();
    auto loc = std::make_unique<CRecordingLocation>();
    loc->SetFtp("127.0.0.1", "anonymous", "", "extra/D", ftpd.Port());
    server.AddLocation(std::move(loc));

    SYSTEMTIME a = At(2009, 5, 1, 10, 0), b = At(2009, 5, 1, 10, 30);
    ListTarget target;
    ASSERT_TRUE(server.QueryPlaybackFiles(&target, 1, &a, &b, TN_RECORDING_ALL)) << server.GetLastQueryError();
    EXPECT_EQ(server.LastAccess(), "ftp");
    EXPECT_EQ(sim.Count("rec_file.cgi"), 0) << "HTTP was not needed";
    // The three files are the 09:50 start file, the 10:10 file in the hour folder and the extra
    // location's 10:22 file; the May 3 alarm file is outside the range.
    ASSERT_EQ(target.list.GetCount(), 3) << "the hour-folder file, the start file and the extra location's";
    std::vector<std::string> names;
    for (int i = 0; i < target.list.GetCount(); ++i)
        names.push_back(target.list.GetFileName(i));
    EXPECT_EQ(names, (std::vector<std::string>{
                         "/record_nvr/channel2/2009-05-01/2009-05-01_09-50-00.kd3",
                         "/record_nvr/channel2/2009-05-01/10/2009-05-01_10-10-00.kd3",
                         "/extra/D/channel2/2009-05-01/2009-05-01_10-22-00.kd3",
                     }));
    // The file reads back through its FTP location.
    CKDFile* f = target.list.GetFile(1);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->Open(), KD_OK);
    std::vector<uint8_t> got(data.size());
    uint32_t n = 0;
    ASSERT_TRUE(f->Read(got.data(), uint32_t(got.size()), &n));
    ASSERT_GT(n, 0u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, data.begin()));
    f->Close();

    std::vector<SYSTEMTIME> dates;
    SYSTEMTIME from = At(2009, 4, 30, 0, 0), to = At(2009, 5, 4, 0, 0);
    // May 1 and May 3 are found: regular and alarm recordings both count under TN_RECORDING_ALL.
    ASSERT_TRUE(server.QueryRecordingDates(1, &dates, &from, &to, TN_RECORDING_ALL));
    ASSERT_EQ(dates.size(), 2u);
    EXPECT_EQ(server.LastAccess(), "ftp");

    // The FTP server gone: the query falls back to HTTP, which has nothing.
    ftpd.Stop();
    dates.clear();
    // With the FTP server gone and HTTP empty, the query either fails or returns no dates.
    EXPECT_FALSE(server.QueryRecordingDates(1, &dates, &from, &to, TN_RECORDING_ALL) && !dates.empty());
    EXPECT_EQ(server.LastAccess(), "http");
}

// The file that covers a range's start, by the end its name gives, over the
// recorder's share and FTP server and over extra share and FTP locations:
// inside one file, after midnight inside a file of the day before, and in a
// gap after a file that ended.
TEST(RecorderPeers, TheFileThatCoversTheStartOnEveryPath)
{
    PeerFolder folder;
    OpenParents(folder.Root());
    // Each name holds a start and an end time. The second file runs from 23:30 on May 1 to 00:30
    // on May 2.
    const char* names[] = {"2009-05-01/2009-05-01_09-10-00_09-20-00.kd3", "2009-05-01/2009-05-01_23-30-00_00-30-00.kd3",
                           "2009-05-02/2009-05-02_00-30-00_01-00-00.kd3"};
    // The same three files sit in three places: under the recorder's own root, under extra/D and
    // under ftp/E, each in record_nvr/channel1.
    for (const char* base : {"", "extra/D/", "ftp/E/"})
        for (const char* name : names)
            folder.Write(std::string(base) + "record_nvr/channel1/" + name, PeerFolder::Pattern(64, 1));
    folder.Write("http/empty", PeerFolder::Pattern(1, 5));
    const std::string password = "cover-Secret3";
    peers::Smbd smbd;
    ASSERT_TRUE(smbd.Start({{"record_nvr", folder.Root() + "/record_nvr"}, {"extra", folder.Root() + "/extra"}},
                           password))
        << "smbd: " << smbd.Error();
    SetSharePort(smbd.Port());
    peers::Vsftpd ftpd;
    // vsftpd serves the whole root, so both record_nvr and ftp/E are reachable over FTP.
    ASSERT_TRUE(ftpd.Start(folder.Root())) << "vsftpd: " << ftpd.Error();
    simrecorder::Config cfg;
    cfg.root = folder.Root() + "/http";  // nothing over HTTP
    cfg.user = smbd.User();
    cfg.password = password;
    simrecorder::SimRecorder sim(cfg);
    ASSERT_TRUE(sim.Start());

    // 09:12 falls inside 09:10 to 09:20, and 00:10 on May 2 falls inside the file started at 23:30
    // the day before. 09:40 comes after the 09:20 end, so no file covers it, although the 09:10
    // file started earlier.
    const struct {
        const char* what;
        SYSTEMTIME from, to;
        const char* name;  // "" for none
    } cases[] = {
        {"inside one file", At(2009, 5, 1, 9, 12), At(2009, 5, 1, 9, 18), "2009-05-01_09-10-00_09-20-00.kd3"},
        {"after midnight inside a file of the day before", At(2009, 5, 2, 0, 10), At(2009, 5, 2, 0, 20),
         "2009-05-01_23-30-00_00-30-00.kd3"},
        {"in a gap after a file that ended", At(2009, 5, 1, 9, 40), At(2009, 5, 1, 9, 50), ""},
    };
    enum Path { RecorderShare, RecorderFtp, ExtraShare, ExtraFtp };
    for (Path path : {RecorderShare, RecorderFtp, ExtraShare, ExtraFtp}) {
        const char* access = path == RecorderShare || path == ExtraShare ? "share" : "ftp";
        SCOPED_TRACE(std::string(access) + (path == ExtraShare || path == ExtraFtp ? " (extra location)" : ""));
        CTavrin11 server(4);
        const bool ftp = path == RecorderFtp;
        // Only the recorder's own FTP path uses the anonymous login; the share paths and the extra
        // paths log in as the smbd user.
        server.SetAddress("", "127.0.0.1", sim.Port(), ftp ? "anonymous" : smbd.User().c_str(), ftp ? "" : password.c_str());
        // Mode 0 uses the recorder's share and mode 2 its FTP server. Mode 1 keeps the recorder on
        // HTTP, which holds nothing, so the extra cases can only be answered by their locations.
        server.SetAccessMode(path == RecorderShare ? 0 : path == RecorderFtp ? 2 : 1);
        server.m_nFtpPort = ftpd.Port();
        auto loc = std::make_unique<CRecordingLocation>();
        if (path == ExtraShare) {
            loc->SetNetworkShare("127.0.0.1", smbd.User().c_str(), password.c_str(), "extra", "D");
            server.AddLocation(std::move(loc));
        } else if (path == ExtraFtp) {
            loc->SetFtp("127.0.0.1", "anonymous", "", "ftp/E", ftpd.Port());
            server.AddLocation(std::move(loc));
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<FoundFile> files;
            ASSERT_TRUE(server.QueryPlaybackFilesByLocation(files, 0, &c.from, &c.to, TN_RECORDING_REGULAR))
                << server.GetLastQueryError();
            // The gap case must find no file at all.
            if (*c.name == '\0') {
                EXPECT_TRUE(files.empty()) << files[0].path;
                continue;
            }
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(files[0].access, access);
            const std::string& p = files[0].path;
            // Only the base name after the last '/' or '\' is compared, because share and FTP
            // paths use different separators.
            EXPECT_EQ(p.substr(p.find_last_of("/\\") + 1), c.name) << p;
        }
    }
    DisconnectAllShares(nullptr);
    SetSharePort(445);
}

// The gateway's FTP port: its own storages keep theirs; for others the port
// the gateway names is taken only when the storage's login works there.
TEST(GatewayFtp, ProbeFtpPortTriesTheLoginOnTheNamedPort)
{
    // One file at 10:10 and one at 09:50 are written under record/, so the walk at the end can
    // show the start-file rule.
    PeerFolder folder;
    OpenParents(folder.Root());
    folder.Write("record/channel1/2009-05-01/2009-05-01_10-10-00.kd3", PeerFolder::Pattern(64, 1));
    folder.Write("record/channel1/2009-05-01/2009-05-01_09-50-00.kd3", PeerFolder::Pattern(64, 2));
    peers::Vsftpd ftpd;
    ASSERT_TRUE(ftpd.Start(folder.Root())) << "vsftpd: " << ftpd.Error();
    SimGateway gw;
    ASSERT_TRUE(gw.Start());
    gw.LoadDefaultTables();
    CCorvane30 server(4);
    server.SetAddress("", "127.0.0.1", gw.Port(), "admin", "secret");

    RpcStorageInfo storage;
    storage.kind = 1;
    storage.host = "127.0.0.1";
    storage.user = RpcBase64Encode("anonymous");
    // Port 1 is the value a probe keeps when it does not take the named port.
    storage.port = 1;  // nothing listens there
    struct Case {
        const char* what;
        int kind;
        std::string user;
        std::string reply708;  // "" unanswered
        int want;
    } cases[] = {
        {"the login works on the named port", 1, "anonymous", SimGateway::Int(ftpd.Port()), ftpd.Port()},
        {"the login is refused there", 1, "bob", SimGateway::Int(ftpd.Port()), 1},
        {"no answer: port 21, where nothing listens", 1, "anonymous", "", 1},
        {"a port out of range counts as no answer", 1, "anonymous", SimGateway::Int(70000), 1},
        {"kind 2 keeps its port without asking", 2, "anonymous", SimGateway::Int(ftpd.Port()), 1},
        {"kind 6 likewise", 6, "anonymous", SimGateway::Int(ftpd.Port()), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the reply leaves request 708 unanswered for this case.
        if (c.reply708.empty())
            gw.ClearReply(RpcCgi::Sacc3, 708);
        else
            gw.SetReply(RpcCgi::Sacc3, 708, c.reply708);
        // Requests are cleared so the count below covers only this case's probe.
        gw.ClearRequests();
        RpcStorageInfo s = storage;
        s.kind = c.kind;
        s.user = RpcBase64Encode(c.user);
        EXPECT_EQ(server.ProbeFtpPort(s), c.want);
        // Exactly one 708 request is sent for kind 1, and none for the kinds that keep their port.
        EXPECT_EQ(gw.CountRequests(708), c.kind == 1 ? 1 : 0);
    }

    // The "record" walk over that FTP server, with the start-file rule.
    CKDFtpStream ftp("/", "127.0.0.1", "anonymous", "", ftpd.Port(), false);
    ASSERT_TRUE(ftp.Connect());
    CStreamFolderLister lister(&ftp, "ftp", '/');
    SYSTEMTIME a = At(2009, 5, 1, 10, 0), b = At(2009, 5, 1, 10, 30);
    std::vector<FoundFile> files;
    // For 10:00 to 10:30 the 10:10 file comes first and then the 09:50 file, which covers the
    // start.
    ASSERT_TRUE(server.ScanRecordingFiles(lister, "", 0, a, b, files));
    EXPECT_EQ(Paths(files), (std::vector<std::string>{"/record/channel1/2009-05-01/2009-05-01_10-10-00.kd3",
                                                      "/record/channel1/2009-05-01/2009-05-01_09-50-00.kd3"}));
}

// ---------------------------------------------------------------------------
// The tools' chain: every location kdserver files prints (HTTP, FTP, share)
// reads in recdump exactly like the file on disk.

#include <fstream>
#include <map>
#include <sstream>

#include "tests/servers/toolrun.h"
#include "tests/support/recordings/recordings.h"

namespace {

// Splits the output at each newline and drops the '\n'; a last line without a newline is still
// kept.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Wraps the text in single quotes for the shell and writes each embedded quote as '\'' so it ends
// and reopens the quoting: a'b becomes 'a'\''b'.
std::string Quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

TEST(ToolChain, RecdumpReadsEveryLocationKdserverPrints)
{
    PeerFolder folder;
    OpenParents(folder.Root());
    // Maps each file name to its path on disk, so every printed location can be paired with the
    // local file it must dump like.
    std::map<std::string, std::string> onDisk;  // file name -> path
    int k = 0;
    for (const char* rel : {"record_nvr/channel1/2009-05-01/2009-05-01_09-50-00.kd3",
                            "record_nvr/channel1/2009-05-01/2009-05-01_10-10-00.kd3",
                            "record_nvr_alarm/channel1/2009-05-01/2009-05-01_10-20-00.kd3"}) {
        testrec::RecordingSpec spec;
        // k is incremented after use, so the three files get 6, 7 and 8 frames and start times 1
        // to 3 seconds apart; no two dumps are alike.
        spec.frames = 6 + k++;
        spec.startTime = 1241172000000 + k * 1000;
        const std::string path = folder.Write(rel, testrec::MakeKd3(spec).bytes);
        onDisk[path.substr(path.rfind('/') + 1)] = path;
    }
    folder.Write("http/empty", PeerFolder::Pattern(1, 5));
    const std::string password = "chain-Secret9";
    peers::Smbd smbd;
    ASSERT_TRUE(smbd.Start({{"record_nvr", folder.Root() + "/record_nvr"},
                            {"record_nvr_alarm", folder.Root() + "/record_nvr_alarm"}},
                           password))
        << "smbd: " << smbd.Error();
    peers::Vsftpd ftpd;
    ASSERT_TRUE(ftpd.Start(folder.Root())) << "vsftpd: " << ftpd.Error();
    const std::string pwFile = folder.Write("pw", std::vector<uint8_t>(password.begin(), password.end()));
    // The FTP leg logs in anonymously, so its password file is empty.
    const std::string emptyPwFile = folder.Write("pw-empty", {});

    struct Leg {
        const char* access;
        std::string user, passwordFile, simPassword;
        const char* prefix;
    } legs[] = {
        {"http", smbd.User(), pwFile, password, "http://127.0.0.1:"},
        {"share", smbd.User(), pwFile, password, "\\\\127.0.0.1\\record_nvr"},
        {"ftp", "anonymous", emptyPwFile, "", "ftp://anonymous@127.0.0.1:"},
    };
    const std::string smbPort = " --smb-port " + std::to_string(smbd.Port());
    for (const Leg& leg : legs) {
        SCOPED_TRACE(leg.access);
        simrecorder::Config cfg;
        // Only the HTTP leg serves the recordings; the other legs point the simulator at the empty
        // http folder so files can only come over share or FTP.
        cfg.root = std::string(leg.access) == "http" ? folder.Root() : folder.Root() + "/http";
        cfg.user = leg.user;
        cfg.password = leg.simPassword;
        simrecorder::SimRecorder sim(cfg);
        ASSERT_TRUE(sim.Start());
        const std::string login = " --user " + leg.user + " --password-file " + leg.passwordFile;
        const ToolResult files = Tool("kdserver", "127.0.0.1:" + std::to_string(sim.Port()) + login + " --kind recorder" +
                                               " --access " + leg.access + smbPort + " --ftp-port " +
                                               std::to_string(ftpd.Port()) +
                                               " files 1 '2009-05-01 10:00:00' '2009-05-01 10:30:00'");
        ASSERT_EQ(files.code, 0) << files.out;
        // The password must not appear anywhere in kdserver's output.
        EXPECT_EQ(files.out.find(password), std::string::npos) << "no password is ever printed";
        const std::vector<std::string> printed = Lines(files.out);
        ASSERT_EQ(printed.size(), 3u) << files.out;
        for (const std::string& location : printed) {
            SCOPED_TRACE(location);
            // rfind with position 0 tests for a prefix, so each location must begin with the
            // access the leg asked for.
            EXPECT_EQ(location.rfind(leg.prefix, 0), 0u) << "printed on the access asked for";
            const std::string name = location.substr(location.find_last_of("/\\") + 1);
            ASSERT_EQ(onDisk.count(name), 1u);
            // The remote dump uses the same login and SMB port as the listing, and its output must
            // equal the dump of the file on disk.
            const ToolResult remote = Tool("recdump", Quoted(location) + login + smbPort);
            const ToolResult local = Tool("recdump", Quoted(onDisk[name]));
            ASSERT_EQ(local.code, 0) << local.out;
            EXPECT_EQ(remote.code, 0) << remote.out;
            EXPECT_EQ(remote.out, local.out);
        }
    }

    // A password inside a location is refused by the readers and by kdserver.
    const ToolResult withPassword = Tool("recdump", "'ftp://anonymous:x@127.0.0.1:" + std::to_string(ftpd.Port()) +
                                                 "/record_nvr/channel1/2009-05-01/2009-05-01_10-10-00.kd3'");
    EXPECT_EQ(withPassword.code, 1);
    EXPECT_NE(withPassword.out.find("password in a location is refused"), std::string::npos) << withPassword.out;
    // A login given inside the address is refused by kdserver with exit code 2.
    const ToolResult kdserverLogin = Tool("kdserver", "admin:pw@127.0.0.1 --user a --password-file " + pwFile + " identify");
    EXPECT_EQ(kdserverLogin.code, 2) << kdserverLogin.out;
}

#include <signal.h>
#include <unistd.h>

// simrecorder --gateway as a program: kdserver identifies a gateway and its
// files read over the FTP server the gateway names.
TEST(ToolChain, SimrecorderGatewayMode)
{
    PeerFolder folder;
    OpenParents(folder.Root());
    testrec::RecordingSpec spec;
    const std::string onDisk = folder.Write("recA/channel2/2009-05-01_10-00-00.kd3", testrec::MakeKd3(spec).bytes);
    peers::Vsftpd ftpd;
    ASSERT_TRUE(ftpd.Start(folder.Root())) << "vsftpd: " << ftpd.Error();
    const std::string pwFile = folder.Write("pw", {'g', 'w', '-', 'p', 'w'});

    const std::string ftpPort = std::to_string(ftpd.Port());
    std::string first;
    const pid_t pid =
        StartTool("simrecorder", {"--gateway", folder.Root(), "--password-file", pwFile, "--ftp-port", ftpPort}, &first);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(first.rfind("listening on 127.0.0.1:", 0), 0u) << first;
    const std::string address = first.substr(std::string("listening on ").size());
    const std::string login = " --user admin --password-file " + pwFile;

    ToolResult r = Tool("kdserver", address + login + " identify");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.rfind("kind gateway\nname GW-1\n", 0), 0u) << r.out;
    r = Tool("kdserver", address + login + " files 2 '2009-05-01 10:00:00' '2009-05-01 10:30:00'");
    EXPECT_EQ(r.code, 0) << r.out;
    const std::string url = "ftp://anonymous@127.0.0.1:" + ftpPort + "/recA/channel2/2009-05-01_10-00-00.kd3";
    // The printed URL names the anonymous user and no password; it is the only line printed.
    EXPECT_EQ(r.out, url + "\n");
    r = Tool("kdserver", address + login + " files 1 '2009-05-01 10:00:00' '2009-05-01 10:30:00'");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "") << "channel 1 holds nothing";
    const ToolResult remote = Tool("recdump", Quoted(url));
    const ToolResult local = Tool("recdump", Quoted(onDisk));
    EXPECT_EQ(remote.code, 0) << remote.out;
    EXPECT_EQ(remote.out, local.out);
    // A password file holding the wrong password makes identify fail with exit code 3.
    r = Tool("kdserver", address + " --user admin --password-file " + folder.Write("bad", {'x'}) + " identify");
    EXPECT_EQ(r.code, 3) << r.out;

    // The simulator must exit by itself with status 0 on SIGTERM.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---------------------------------------------------------------------------
// A long session: every playback query walks the server's extra share and
// FTP locations again. Each place keeps one location (and a share its one
// open connection) however many queries run; a place taken off the list
// goes once no file of a list refers to it.

#include <dirent.h>

#include <set>

namespace {

// Lists the inodes of this process's sockets by reading the /proc/self/fd links whose targets read
// "socket:[N]"; every other descriptor is skipped.
std::set<unsigned long> OwnSocketInodes()
{
    std::set<unsigned long> inodes;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return inodes;
    while (dirent* e = readdir(dir)) {
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink writes no terminator, so the zeroed buffer and the size minus 1 keep the target
        // terminated.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        unsigned long inode = 0;
        if (n > 0 && sscanf(target, "socket:[%lu]", &inode) == 1)
            inodes.insert(inode);
    }
    closedir(dir);
    return inodes;
}

// The TCP connections this process holds open to a port on loopback.
int OpenConnections(uint16_t port)
{
    // Only sockets owned by this process count, so smbd's or vsftpd's own end of a connection on
    // the same port is ignored.
    const std::set<unsigned long> own = OwnSocketInodes();
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line of each table is the heading.
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                  inode))
                continue;
            // The remote field is address:port in hex, and state "01" marks an established
            // connection. For example, a port field "0BB8" is 3000.
            const size_t colon = remote.rfind(':');
            if (colon == std::string::npos || state != "01")  // established
                continue;
            if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port && own.count(inode) != 0)
                ++count;
        }
    }
    return count;
}

}  // namespace

TEST(ExtraLocations, AHundredQueriesKeepOneLocationPerPlace)
{
    PeerFolder folder;
    OpenParents(folder.Root());
    const std::vector<uint8_t> shareData = PeerFolder::Pattern(4096, 3);
    folder.Write("extra/D/record_nvr/channel1/2009-05-01/2009-05-01_10-22-00.kd3", shareData);
    folder.Write("ftp/E/record_nvr/channel1/2009-05-01/2009-05-01_10-23-00.kd3", PeerFolder::Pattern(64, 4));
    folder.Write("http/empty", PeerFolder::Pattern(1, 5));
    const std::string password = "extra-Secret7";
    peers::Smbd smbd;
    ASSERT_TRUE(smbd.Start({{"extra", folder.Root() + "/extra"}}, password)) << "smbd: " << smbd.Error();
    SetSharePort(smbd.Port());
    peers::Vsftpd ftpd;
    ASSERT_TRUE(ftpd.Start(folder.Root())) << "vsftpd: " << ftpd.Error();
    simrecorder::Config cfg;
    cfg.root = folder.Root() + "/http";
    cfg.user = smbd.User();
    cfg.password = password;
    simrecorder::SimRecorder sim(cfg);
    ASSERT_TRUE(sim.Start());

    {
        CTavrin11 server(4);
        server.SetAddress("", "127.0.0.1", sim.Port(), smbd.User().c_str(), password.c_str());
        server.SetAccessMode(1);  // the recorder itself over HTTP only: no share of its own
        auto share = std::make_unique<CRecordingLocation>();
        share->SetNetworkShare("127.0.0.1", smbd.User().c_str(), password.c_str(), "extra", "D");
        server.AddLocation(std::move(share));
        auto ftp = std::make_unique<CRecordingLocation>();
        ftp->SetFtp("127.0.0.1", "anonymous", "", "ftp/E", ftpd.Port());
        server.AddLocation(std::move(ftp));

        // The player's list holds the files of the last query, as a user's
        // searches one after the other leave it.
        CKDFileList list;
        const SYSTEMTIME a = At(2009, 5, 1, 10, 0), b = At(2009, 5, 1, 10, 30);
        // A hundred queries build the list afresh each time, as repeated searches would.
        for (int i = 0; i < 100; ++i) {
            std::vector<FoundFile> files;
            ASSERT_TRUE(server.QueryPlaybackFilesByLocation(files, 0, &a, &b, TN_RECORDING_REGULAR)) << i;
            ASSERT_EQ(files.size(), 2u) << i;
            // The list is emptied before each query's files are added, so it only ever holds the
            // last query's two files.
            list.RemoveAll();
            for (const FoundFile& f : files) {
                if (f.access == "share")
                    list.AddShareFile(static_cast<CKDShareStream*>(f.stream), f.path.c_str());
                else if (f.access == "ftp")
                    list.AddFtpFile(static_cast<CKDFtpStream*>(f.stream), f.path.c_str());
            }
            ASSERT_EQ(list.GetCount(), 2) << i;
        }
        // After 100 queries each place still has a single stream, and the share has a single open
        // connection.
        EXPECT_EQ(server.ExtraLocationStreams(), 2u) << "one location per place";
        EXPECT_EQ(OpenConnections(smbd.Port()), 1) << "the share's one context";
        EXPECT_EQ(OpenConnections(ftpd.Port()), 0) << "the FTP location disconnects after each query";

        // The share's file still reads through the location all queries shared.
        CKDFile* f = list.GetFile(0);
        ASSERT_NE(f, nullptr);
        ASSERT_STREQ(f->GetName(), "\\\\127.0.0.1\\extra\\D\\record_nvr\\channel1\\2009-05-01\\2009-05-01_10-22-00.kd3");
        ASSERT_EQ(f->Open(), KD_OK);
        std::vector<uint8_t> got(shareData.size());
        uint32_t n = 0;
        ASSERT_TRUE(f->Read(got.data(), uint32_t(got.size()), &n));
        EXPECT_EQ(n, shareData.size());
        EXPECT_EQ(got, shareData);
        f->Close();

        // The places taken off the list: their locations stay while the list
        // holds their files, and go at the first query after it is emptied.
        server.RemoveAllLocations();
        std::vector<FoundFile> files;
        server.QueryPlaybackFilesByLocation(files, 0, &a, &b, TN_RECORDING_REGULAR);
        EXPECT_EQ(server.ExtraLocationStreams(), 2u);
        // Once the list is emptied, the next query frees both streams.
        list.RemoveAll();
        server.QueryPlaybackFilesByLocation(files, 0, &a, &b, TN_RECORDING_REGULAR);
        EXPECT_EQ(server.ExtraLocationStreams(), 0u);
        // The share's context goes on the freeing thread: its connection
        // closes once that thread has freed it (smbd answers, so at once).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The test polls every 20 ms for up to 20 s until no context waits to be freed and no
        // connection to smbd remains.
        while ((CKDShareStream::GetContextsToFree() > 0 || OpenConnections(smbd.Port()) > 0) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(OpenConnections(smbd.Port()), 0);
    }
    // All share connections are dropped and the share port is set back to 445 for later tests.
    DisconnectAllShares(nullptr);
    SetSharePort(445);
}
