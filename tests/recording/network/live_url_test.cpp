// The live source against a recorder that streams frames (or none), and the
// URL fetcher against a loopback server that answers in several forms.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "recording/kdlivesrc.h"
#include "recording/urlfetch.h"
#include "tests/support/recordings/recordings.h"
#include "tests/support/simhttp/simhttp.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock milliseconds since t on the steady clock, truncated toward zero, so a bound such as
// "under 2000" also tolerates a fraction of a millisecond over.
long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A recorder that streams `frames` frame headers with payloads per
// connection, or keeps the connection open without frames.
struct LiveRecorder {
    // Each connection adds one to requests. The /cgi-bin/qadmst.cgi path gets only a short OK
    // reply. Any other path gets a header and then the frames. The lambda uses this->requests, and
    // requests is declared before server, so it is built before the server starts and destroyed
    // after it.
    explicit LiveRecorder(int frames)
        : server([this, frames](const simhttp::Request& r, simhttp::Connection& c) {
              ++requests;
              if (r.path == "/cgi-bin/qadmst.cgi") {
                  c.Write("HTTP/1.1 200 OK\r\n\r\nOK\r\n");
                  return;
              }
              c.Write("HTTP/1.1 200 OK\r\n\r\n");
              for (int i = 0; i < frames; ++i) {
                  // Frame i carries 100 + i bytes of one letter. For example, frame 2 is 102 'c'
                  // bytes, which is what the test reads back at offset 56.
                  const std::string payload(100 + i, static_cast<char>('a' + i % 26));
                  const auto head = testrec::MakeFrameHeader("ZKD3", i == 0, 320, 240, 1000 + i, "cam",
                                                             static_cast<uint32_t>(payload.size()));
                  // A failed write ends the stream early; the remaining frames are not sent.
                  if (!c.Write(head.data(), head.size()) || !c.Write(payload))
                      return;
              }
              // After the frames the connection is held open: 200 ms when there were none, 20 s
              // otherwise. The 20 s hold is what Close must cut short below.
              c.Sleep(frames == 0 ? 200 : 20000);
          })
    {
        EXPECT_TRUE(server.Start()) << server.Error();
    }
    std::atomic<int> requests{0};
    simhttp::Server server;
};

TEST(LiveSource, FramesArriveAsRawPackets)
{
    LiveRecorder rec(5);
    CKDMediaSrcTavrinLive live("127.0.0.1", rec.server.Port(), "admin", "1234", 0);
    // No camera name is set here, so the name is built from the last constructor argument (0) and
    // the address.
    EXPECT_STREQ(live.GetName(), "Camera 1 (127.0.0.1).");
    EXPECT_EQ(live.Open(), 0);
    for (int i = 0; i < 5; ++i) {
        // Each call hands back one packet that the caller owns, hence the unique_ptr.
        std::unique_ptr<CKDFrame> f(live.ReadNextFrame(0, false));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->GetInfo()->nStreamType, 2u);
        uint32_t n = 0;
        const uint8_t* d = f->GetData(&n);
        // The packet holds the frame header as the recorder sent it plus the payload: 56 + 100 + i
        // bytes. So d[56] is the first payload byte.
        ASSERT_EQ(n, 56u + 100 + i);
        EXPECT_EQ(memcmp(d, "ZKD3", 4), 0);
        EXPECT_EQ(d[56], 'a' + i);
    }
    EXPECT_EQ(live.GetState(), CKDMediaSrcTavrinLive::STATE_RECEIVING);
    // The stream thread waits in a read the recorder holds for 20 s; Close
    // ends it within a wait round (the bound leaves a loaded machine room).
    const auto start = Clock::now();
    // The stream thread is still inside the recorder's 20 s hold. Close must end that read rather
    // than wait it out.
    EXPECT_EQ(live.Close(), 0);
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_EQ(live.GetState(), CKDMediaSrcTavrinLive::STATE_DISCONNECTED);
}

TEST(LiveSource, NoFramesGivesEmptyPacketsAndAPause)
{
    LiveRecorder rec(0);
    // A channel of 2, but the name set below replaces the built one in GetName.
    CKDMediaSrcTavrinLive live("127.0.0.1", rec.server.Port(), "admin", "1234", 2);
    live.m_strCameraName = "Gate";
    // A 300 ms read wait ends the frameless read quickly. The 60 s idle pause would far outlast
    // the test unless Close cuts it short.
    live.m_nReadWaitMs = 300;
    live.m_nIdlePauseMs = 60000;
    EXPECT_STREQ(live.GetName(), "Gate (127.0.0.1).");
    live.Open();
    std::unique_ptr<CKDFrame> f(live.ReadNextFrame(0, false));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetInfo()->nStreamType, 2u);
    // With no frames the read still returns a packet, of type 2 and size zero, rather than null.
    EXPECT_EQ(f->GetDataSize(), 0u);
    const auto start = Clock::now();
    // Polled for up to 10 s, since the source reaches WAITING on its own thread after the empty
    // read.
    while (live.GetState() != CKDMediaSrcTavrinLive::STATE_WAITING && MsSince(start) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(live.GetState(), CKDMediaSrcTavrinLive::STATE_WAITING);
    // The request count is taken once WAITING is reached. An unchanged count 500 ms later shows
    // the pause opens no new connection.
    const int asked = rec.requests.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(rec.requests.load(), asked);  // pausing, not asking
    // Not the 60 s pause: Close ends it at once.
    const auto closing = Clock::now();
    live.Close();
    EXPECT_LT(MsSince(closing), 2000);
}

struct FixedReply {
    // Each piece is written with a 30 ms gap, so the client may receive a header and body in
    // separate reads.
    explicit FixedReply(std::vector<std::string> pieces)
        : server([pieces](const simhttp::Request&, simhttp::Connection& c) {
              for (const auto& p : pieces) {
                  c.Write(p);
                  c.Sleep(30);
              }
          })
    {
        EXPECT_TRUE(server.Start());
    }
    std::string Url(const std::string& path = "/pic.jpg") const
    {
        return "http://127.0.0.1:" + std::to_string(server.Port()) + path;
    }
    simhttp::Server server;
};

TEST(UrlFetch, RepliesInEveryForm)
{
    // Failing cases: a 404, a length with no body, and a body shorter than its length. A 1.0 reply
    // without a length is read until the peer closes.
    struct Case {
        std::vector<std::string> pieces;
        bool ok;
        std::string body;
    } cases[] = {
        {{"HTTP/1.1 200 OK\r\nContent-length: 5\r\n\r\n", "hello"}, true, "hello"},
        {{"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 5\r\nContent-Type: text/plain\r\n\r\nhello"}, true, "hello"},
        {{"HTTP/1.1 404 Not Found\r\nContent-length: 0\r\n\r\n"}, false, ""},
        {{"HTTP/1.1 200 OK\r\nContent-length: 5\r\n\r\n"}, false, ""},  // a length and no body
        {{"HTTP/1.1 200 OK\r\nContent-length: 5\r\n\r\nhel"}, false, ""},
        {{"HTTP/1.0 200 OK\r\n\r\nuntil close"}, true, "until close"},
    };
    // Every case is run once with each value of the last GetUrlResource argument.
    for (bool raw : {true, false}) {
        for (const auto& c : cases) {
            // A fresh server per case, so one case's leftover bytes cannot reach the next.
            FixedReply srv(c.pieces);
            void* data = nullptr;
            int len = -1;
            EXPECT_EQ(GetUrlResource(&data, &len, srv.Url().c_str(), nullptr, "u", "p", raw), c.ok)
                << raw << " " << c.pieces[0];
            if (c.ok) {
                EXPECT_EQ(std::string(static_cast<char*>(data), static_cast<size_t>(len)), c.body);
            } else {
                EXPECT_EQ(data, nullptr);
            }
            // Failing cases leave data null, and delete[] on null does nothing, so no branch is
            // needed.
            delete[] static_cast<char*>(data);
        }
    }
    void* data = nullptr;
    int len = 0;
    // Only http URLs are fetched here.
    EXPECT_FALSE(GetUrlResource(&data, &len, "ftp://127.0.0.1/x", nullptr, nullptr, nullptr, true));
    // A URL carrying CR LF is refused, so it is never written into the request.
    EXPECT_FALSE(GetUrlResource(&data, &len, "http://127.0.0.1:1/x\r\nEvil: 1", nullptr, nullptr, nullptr, true));
    EXPECT_EQ(GetContentLength("Content-Length: 5\r\n"), 5);
    // -1 when the text has no length header.
    EXPECT_EQ(GetContentLength("X: y\r\n"), -1);
}

TEST(UrlFetch, AJpegBecomesPixels)
{
    const auto jpeg = testrec::MakeJpeg(64, 48, 3);
    simhttp::Server server([&](const simhttp::Request&, simhttp::Connection& c) {
        c.Write("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) +
                "\r\n\r\n");
        c.Write(jpeg.data(), jpeg.size());
    });
    ASSERT_TRUE(server.Start());
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/snap.jpg";
    for (bool raw : {true, false}) {
        int w = 0, h = 0;
        std::vector<uint8_t> px;
        ASSERT_TRUE(LoadImageFromUrl(url.c_str(), &w, &h, &px, raw));
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 48);
        // Three bytes per pixel: 64 × 48 × 3 = 9216.
        EXPECT_EQ(px.size(), 64u * 48 * 3);
    }
}

}  // namespace
