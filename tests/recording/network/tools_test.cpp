// kdfetch, recdump and playfile run as programs against the three kinds of
// location: the simulated recorder (HTTP), vsftpd (FTP) and smbd (share),
// all serving the same recordings. What comes over the network equals the
// local file, the local dump and the local picture.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/recording/network/peerfixture.h"
#include "tests/support/peers/smbd.h"
#include "tests/support/peers/vsftpd.h"
#include "tests/support/recordings/recordings.h"
#include "tests/support/simrecorder/simrecorder.h"

namespace {

struct Result {
    int code = -1;
    std::string out;
};

// Runs a shell command line; stdout (and stderr when asked) captured.
Result RunTool(const std::string& cmd, bool withStderr = false)
{
    Result r;
    // stderr is either merged into the captured text so error messages can be searched, or
    // discarded so that tests comparing whole outputs (listings, dumps) see stdout only. The line
    // runs through the shell, which is why callers wrap paths and URLs in Quote.
    FILE* p = popen((cmd + (withStderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[65536];
    size_t n;
    // Reading to end of stream before pclose means the tool never blocks on a full pipe while
    // pclose waits for it to exit.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        r.out.append(buf, n);
    const int status = pclose(p);
    // pclose yields a wait status; only a normal exit gives a code, so a tool killed by a signal
    // leaves -1, which matches no expected code.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Single quotes keep the spaces in the recording name and in temporary paths as one shell word; s
// must not itself contain a single quote.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

class NetworkToolsTest : public ::testing::Test {
protected:
    // Builds one folder and starts the three servers once for the whole suite. Start failures are
    // only recorded in the flags, so every test's SetUp can report them with the server's own
    // error.
    static void SetUpTestSuite()
    {
        s = new Shared();
        OpenParents(s->folder.Root());
        testrec::RecordingSpec spec;
        spec.codec = testrec::Codec::Mpeg4;
        spec.width = 176;
        spec.height = 144;
        spec.frames = 30;
        // A 30-frame recording; the playfile test expects "presented 30 " because of frames = 30.
        s->kd3 = testrec::MakeKd3(spec).bytes;
        // The name contains spaces, which is why the URLs below spell it with %20.
        s->local = s->folder.Write(std::string("record_nvr/channel1/2009-05-01/") + kName, s->kd3);
        // other.ikd gives the folder listing a second entry to find; the alarm copy gives smbd's
        // second share something to serve.
        s->folder.Write("record_nvr/channel1/2009-05-01/other.ikd", testrec::MakeIkd(testrec::RecordingSpec()).bytes);
        s->folder.Write("record_nvr_alarm/channel1/2009-05-01/alarm.kd3", s->kd3);
        s->passwordFile = s->folder.Root() + "/password";
        // Tools only ever get the password through this file, so it never appears on a command
        // line; the wrong file holds a different password for the refusal cases.
        std::ofstream(s->passwordFile) << kPassword << "\n";
        std::ofstream(s->folder.Root() + "/wrong") << "wrong\n";

        simrecorder::Config config;
        config.root = s->folder.Root();
        config.user = "admin";
        config.password = kPassword;
        s->recorder = std::make_unique<simrecorder::SimRecorder>(config);
        s->httpOk = s->recorder->Start();
        s->ftpOk = s->ftp.Start(s->folder.Root());
        // smbd serves the two recording folders as separately named shares under the same password
        // the recorder uses.
        s->smbOk = s->smb.Start({{"record_nvr", s->folder.Root() + "/record_nvr"},
                                 {"record_nvr_alarm", s->folder.Root() + "/record_nvr_alarm"}},
                                kPassword);
    }
    static void TearDownTestSuite()
    {
        delete s;
        s = nullptr;
    }
    void SetUp() override
    {
        // Asserting here stops a test before its body, so a server that did not start is reported
        // as the cause instead of as a puzzling tool error.
        ASSERT_TRUE(s->httpOk) << "simulated recorder: " << s->recorder->Error();
        ASSERT_TRUE(s->ftpOk) << "vsftpd: " << s->ftp.Error();
        ASSERT_TRUE(s->smbOk) << "smbd: " << s->smb.Error();
    }

    struct Location {
        const char* what;
        std::string url;
        std::string login;
    };
    // The recording on each of the three locations, with the login to use.
    std::vector<Location> Locations(const std::string& rel) const
    {
        // HTTP and SMB get a user and the password file; FTP gets an empty login, so kdfetch runs
        // there without credentials. The http entry comes first, which the refused-read case
        // relies on when it takes element 0.
        const std::string pw = " --password-file " + Quote(s->passwordFile);
        return {
            {"http", "http://127.0.0.1:" + std::to_string(s->recorder->Port()) + "/record_nvr/" + rel,
             " --user admin" + pw},
            {"ftp", "ftp://127.0.0.1:" + std::to_string(s->ftp.Port()) + "/record_nvr/" + rel, ""},
            {"smb", "smb://127.0.0.1:" + std::to_string(s->smb.Port()) + "/record_nvr/" + rel,
             " --user " + s->smb.User() + pw},
        };
    }

    // The on-disk name; URLs carry the same name with each space written as %20.
    static constexpr const char* kName = "2009-05-01 10-00-00 10-00-01.kd3";
    static constexpr const char* kPassword = "Tools-pw1";
    struct Shared {
        PeerFolder folder;
        std::vector<uint8_t> kd3;
        std::string local, passwordFile;
        std::unique_ptr<simrecorder::SimRecorder> recorder;
        peers::Vsftpd ftp;
        peers::Smbd smb;
        bool httpOk = false, ftpOk = false, smbOk = false;
    };
    // Created in SetUpTestSuite and null again after TearDownTestSuite; all tests share it, so
    // state changed on it (such as recorder faults) must be put back.
    static inline Shared* s = nullptr;
};

TEST_F(NetworkToolsTest, KdfetchCopiesAndListsFromEveryLocation)
{
    const std::string rel = std::string("channel1/2009-05-01/") + kName;
    for (const auto& loc : Locations("channel1/2009-05-01/2009-05-01%2010-00-00%2010-00-01.kd3")) {
        // Each location writes its own output, since kdfetch refuses an output file that already
        // exists.
        const std::string out = s->folder.Root() + "/copy-" + loc.what + ".kd3";
        const Result r = RunTool(std::string(KDFETCH_PATH) + " " + Quote(loc.url) + loc.login + " --out " + Quote(out), true);
        EXPECT_EQ(r.code, 0) << loc.what << ": " << r.out;
        std::ifstream in(out, std::ios::binary);
        const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The copy is compared with the generated bytes themselves, not with a reread of the local
        // file.
        EXPECT_TRUE(got == s->kd3) << loc.what;
    }
    for (const auto& loc : Locations("channel1/2009-05-01")) {
        const Result r = RunTool(std::string(KDFETCH_PATH) + " " + Quote(loc.url) + loc.login + " --list");
        EXPECT_EQ(r.code, 0) << loc.what;
        // Searching for the name followed by a newline requires it to end a listing line, not
        // merely appear inside another name.
        EXPECT_NE(r.out.find(std::string(kName) + "\n"), std::string::npos) << loc.what << ": " << r.out;
        EXPECT_NE(r.out.find("other.ikd\n"), std::string::npos) << loc.what;
    }
    for (const auto& loc : Locations("")) {
        const Result r = RunTool(std::string(KDFETCH_PATH) + " " + Quote(loc.url) + loc.login + " --list");
        // An empty rel leaves the URL ending in /record_nvr/, whose listing must be exactly one
        // line, with the trailing slash marking channel1 as a folder.
        EXPECT_EQ(r.out, "channel1/\n") << loc.what;
    }
}

TEST_F(NetworkToolsTest, KdfetchSaysWhatWentWrong)
{
    const std::string wrong = " --password-file " + Quote(s->folder.Root() + "/wrong");
    struct Case {
        std::string args;
        int code;
        std::string message;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(s->recorder->Port()) + "/record_nvr --user admin" + wrong + " --list", 1,
         "refused the user name or password"},
        {"smb://127.0.0.1:" + std::to_string(s->smb.Port()) + "/record_nvr --user " + s->smb.User() + wrong +
             " --list",
         1, "refused the user name or password"},
        {"http://127.0.0.1:" + std::to_string(peers::FreePort()) + "/record_nvr --list", 1, "connection refused"},
        {"ftp://127.0.0.1:" + std::to_string(peers::FreePort()) + "/record_nvr --list", 1, "connection refused"},
        {"http://127.0.0.1:1/x --bogus", 2, "unknown option --bogus"},
        {"http://127.0.0.1:1/x", 2, "give either --list or --out FILE"},
        {"http://127.0.0.1:1/x --list --user", 2, "--user needs a value"},
        {"http://127.0.0.1:1/x --out ''", 2, "--out needs a value, not an empty one"},
        {"'' --list", 2, "the LOCATION is empty"},
        {"http://127.0.0.1:1/x http://127.0.0.1:1/y --list", 2, "only one LOCATION"},
        {"/local/file --list", 1, "not a network location"},
        // Password files are read bounded: a device never ends, a FIFO would wait.
        {"http://127.0.0.1:1/x --list --user admin --password-file /dev/zero", 1, "(not a regular file)"},
        {"http://127.0.0.1:1/x --list --user admin --password-file " + Quote(s->folder.Root()), 1, "(is a folder)"},
        // An output that exists is refused before anything is asked.
        {"http://127.0.0.1:1/x --out " + Quote(s->passwordFile), 1, "exists already"},
        {"http://127.0.0.1:1/x --out " + Quote(s->folder.Root()), 1, "exists already"},
    };
    // Exit code 2 is expected for bad command lines and 1 for failures while doing the work. The
    // real password must never appear in any output, even when it was read.
    for (const auto& c : cases) {
        const Result r = RunTool(std::string(KDFETCH_PATH) + " " + c.args, true);
        EXPECT_EQ(r.code, c.code) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
        EXPECT_EQ(r.out.find(kPassword), std::string::npos);
    }
    // Run without stderr, so the option must be documented on stdout.
    const Result help = RunTool(std::string(KDFETCH_PATH) + " --help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--password-file"), std::string::npos);
}

// A recording that is not there is named as missing (the recorder's 404 was
// reported as a damaged recording), and a failed copy leaves no file; an
// existing output file is refused as kdexport and wmtamper refuse one.
TEST_F(NetworkToolsTest, MissingRecordingsAndExistingOutputs)
{
    // For every location a missing recording must exit 1 and leave no output file; only the HTTP
    // wording is then checked.
    for (const auto& loc : Locations("channel1/2009-05-01/missing.kd3")) {
        const std::string out = s->folder.Root() + "/missing-" + loc.what + ".kd3";
        Result r = RunTool(std::string(KDFETCH_PATH) + " " + Quote(loc.url) + loc.login + " --out " + Quote(out), true);
        EXPECT_EQ(r.code, 1) << loc.what << ": " << r.out;
        EXPECT_NE(::access(out.c_str(), F_OK), 0) << loc.what << ": a failed copy leaves nothing behind";
        if (std::string(loc.what) != "http")
            continue;
        const std::string says = "has no file missing.kd3 in /record_nvr/channel1/2009-05-01";
        EXPECT_NE(r.out.find(says), std::string::npos) << r.out;
        // recdump and playfile reach the same URL with the same login and must report the same
        // missing-file sentence instead of the bare error number.
        for (const std::string& tool : {std::string(RECDUMP_PATH), std::string(PLAYFILE_PATH) + " --offscreen"}) {
            r = RunTool(tool + " " + Quote(loc.url) + loc.login, true);
            EXPECT_EQ(r.code, 1) << tool << ": " << r.out;
            EXPECT_NE(r.out.find(says), std::string::npos) << tool << ": " << r.out;
            EXPECT_EQ(r.out.find("error 6"), std::string::npos) << tool << ": " << r.out;
        }
    }
    // The recording is listed but the recorder refuses its bytes: the copy
    // fails after the output was made, and takes it back.
    simrecorder::Faults refuse;
    // With readCode -1 the recorder still lists the file but refuses its bytes. EXPECT failures do
    // not return, so the reset at the end of this block is always reached and later tests see a
    // healthy recorder.
    refuse.readCode = -1;
    s->recorder->SetFaults(refuse);
    {
        const auto http = Locations("channel1/2009-05-01/2009-05-01%2010-00-00%2010-00-01.kd3")[0];
        const std::string out = s->folder.Root() + "/refused.kd3";
        const Result r =
            RunTool(std::string(KDFETCH_PATH) + " " + Quote(http.url) + http.login + " --out " + Quote(out), true);
        EXPECT_EQ(r.code, 1) << r.out;
        // "0 of" means the size was known but no byte arrived, so the output had already been
        // created when the copy failed.
        EXPECT_NE(r.out.find("the copy stopped after 0 of"), std::string::npos) << r.out;
        EXPECT_NE(::access(out.c_str(), F_OK), 0) << "a failed copy leaves nothing behind";
    }
    s->recorder->SetFaults(simrecorder::Faults());

    const std::string existing = s->folder.Root() + "/existing.kd3";
    // A known content that must survive every location's refused copy unchanged.
    std::ofstream(existing) << "keep";
    for (const auto& loc : Locations("channel1/2009-05-01/2009-05-01%2010-00-00%2010-00-01.kd3")) {
        const Result r =
            RunTool(std::string(KDFETCH_PATH) + " " + Quote(loc.url) + loc.login + " --out " + Quote(existing), true);
        EXPECT_EQ(r.code, 1) << loc.what << ": " << r.out;
        EXPECT_NE(r.out.find("exists already"), std::string::npos) << loc.what << ": " << r.out;
        EXPECT_EQ(peers::ReadFile(existing), "keep") << loc.what;
    }
}

TEST_F(NetworkToolsTest, RecdumpOverTheNetworkEqualsTheLocalDump)
{
    const Result local = RunTool(std::string(RECDUMP_PATH) + " " + Quote(s->local));
    ASSERT_EQ(local.code, 0);
    // The local dump must succeed and be substantial, so equality below cannot pass with two empty
    // outputs.
    ASSERT_GT(local.out.size(), 100u);
    for (const auto& loc : Locations("channel1/2009-05-01/2009-05-01%2010-00-00%2010-00-01.kd3")) {
        for (const char* dir : {"", " --backward"}) {
            // The reference is taken in the same direction as the network run, so forward and
            // --backward dumps are each compared with their own local output.
            const Result ref = RunTool(std::string(RECDUMP_PATH) + " " + Quote(s->local) + dir);
            const Result r = RunTool(std::string(RECDUMP_PATH) + " " + Quote(loc.url) + loc.login + dir);
            EXPECT_EQ(r.code, 0) << loc.what;
            // Only stdout is captured, so the comparison is exact over the dump text.
            EXPECT_EQ(r.out, ref.out) << loc.what << dir;
        }
    }
}

TEST_F(NetworkToolsTest, PlayfileShowsTheLocalPictureFromEveryLocation)
{
    const std::string localPng = s->folder.Root() + "/local.png";
    // The picture grabbed from the local file is the reference every location must reproduce byte
    // for byte.
    const Result local = RunTool(std::string(PLAYFILE_PATH) + " " + Quote(s->local) + " --fast --offscreen --grab " +
                             Quote(localPng));
    ASSERT_EQ(local.code, 0) << local.out;
    const std::string want = peers::ReadFile(localPng);
    // A non-empty reference shows the grab really wrote a picture before network pictures are
    // compared with it.
    ASSERT_FALSE(want.empty());
    for (const auto& loc : Locations("channel1/2009-05-01/2009-05-01%2010-00-00%2010-00-01.kd3")) {
        const std::string png = s->folder.Root() + "/" + loc.what + ".png";
        const Result r = RunTool(std::string(PLAYFILE_PATH) + " " + Quote(loc.url) + loc.login +
                                 " --fast --offscreen --grab " + Quote(png),
                             true);
        EXPECT_EQ(r.code, 0) << loc.what << ": " << r.out;
        // "presented 30 " ties the network playback to all 30 frames of the generated recording.
        EXPECT_NE(r.out.find("presented 30 "), std::string::npos) << loc.what << ": " << r.out;
        EXPECT_TRUE(peers::ReadFile(png) == want) << loc.what;
    }
}

}  // namespace
