// The audio output on GStreamer (volume mapping, format, back-pressure, no
// device) and the render's audio thread (format gate, decoding, rebuild on a
// format change, buffer cutting, silence at stop), played into an appsink.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QCoreApplication>
#include <QWidget>

#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "../render/render_test_support.h"
#include "engine/player/kdplayer.h"
#include "engine/render/kdaudiostreamrender.h"
#include "engine/render/kdvideorender.h"
#include "platform/gst/gstsetup.h"
#include "recording/kdframe.h"
#include "recording/streamtypes.h"
#include "tests/support/recordings/recordings.h"
#include "ffmpeg_audio.h"

namespace {

// What reached the sink: one entry per buffer.
struct Played
{
    std::vector<uint8_t> bytes;
    int rate = 0;
    int channels = 0;
    uint64_t pts = 0;
};

std::mutex g_playedLock;
std::vector<Played> g_played;
int g_sinksMade = 0;
bool g_blockSink = false;  // the sink takes nothing (back-pressure test)

GstFlowReturn OnSample(GstAppSink* sink, gpointer)
{
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_ERROR;
    Played p;
    GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    gst_structure_get_int(s, "rate", &p.rate);
    gst_structure_get_int(s, "channels", &p.channels);
    GstBuffer* buf = gst_sample_get_buffer(sample);
    p.pts = GST_BUFFER_PTS(buf);
    GstMapInfo map;
    if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
        p.bytes.assign(map.data, map.data + map.size);
        gst_buffer_unmap(buf, &map);
    }
    gst_sample_unref(sample);
    std::lock_guard<std::mutex> lock(g_playedLock);
    g_played.push_back(std::move(p));
    return GST_FLOW_OK;
}

_GstElement* MakeAppSink()
{
    GstElement* sink = gst_element_factory_make("appsink", "Audio Render");
    g_object_set(sink, "sync", FALSE, nullptr);
    if (g_blockSink) {
        g_object_set(sink, "max-buffers", 1u, "drop", FALSE, nullptr);
    } else {
        GstAppSinkCallbacks cb{};
        cb.new_sample = &OnSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cb, nullptr, nullptr);
    }
    std::lock_guard<std::mutex> lock(g_playedLock);
    ++g_sinksMade;
    return sink;
}

std::vector<Played> TakePlayed()
{
    std::lock_guard<std::mutex> lock(g_playedLock);
    return std::exchange(g_played, {});
}

size_t PlayedBytes()
{
    std::lock_guard<std::mutex> lock(g_playedLock);
    size_t n = 0;
    for (const auto& p : g_played)
        n += p.bytes.size();
    return n;
}

class AudioOutput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        g_blockSink = false;
        TakePlayed();
        CKDAudioStreamRender::SetSinkMaker(&MakeAppSink);
    }
    void TearDown() override { CKDAudioStreamRender::SetSinkMaker(nullptr); }
};

TEST(AudioVolume, MappingTable)
{
    const struct
    {
        int volume, mb, back;
    } table[] = {{0, -10000, 0}, {1, -2475, 1}, {50, -1250, 50}, {99, -25, 99}, {100, 0, 100}};
    for (const auto& t : table) {
        EXPECT_EQ(CKDAudioStreamRender::VolumeToMillibel(t.volume), t.mb) << t.volume;
        EXPECT_EQ(CKDAudioStreamRender::MillibelToVolume(t.mb), t.back) << t.mb;
    }
    EXPECT_EQ(CKDAudioStreamRender::MillibelToVolume(1), 0) << "above 0 dB";
    EXPECT_EQ(CKDAudioStreamRender::MillibelToVolume(-2501), 0) << "below the scale";
}

TEST_F(AudioOutput, VolumeReachesTheVolumeElement)
{
    CKDAudioStreamRender out;
    EXPECT_EQ(out.GetVolume(), 0) << "no pipeline yet";
    EXPECT_FALSE(out.SetVolume(50));
    ASSERT_EQ(out.Initialize(), S_OK);
    EXPECT_TRUE(out.SetVolume(50));
    EXPECT_EQ(out.GetVolume(), 50);
    EXPECT_TRUE(out.SetVolume(0));
    EXPECT_EQ(out.GetVolume(), 0);
    EXPECT_FALSE(out.SetVolume(-1));
    EXPECT_FALSE(out.SetVolume(101));
    EXPECT_EQ(out.GetVolume(), 0);

    // Full scale, then -12.5 dB (a factor of 0.237), on the samples themselves.
    ASSERT_TRUE(out.SetVolume(50));
    ASSERT_EQ(out.Run(), S_OK);
    void* p = nullptr;
    ASSERT_EQ(out.GetBuffer(0, &p), S_OK);
    auto* s = static_cast<int16_t*>(p);
    for (int i = 0; i < 267; ++i)
        s[i] = 10000;
    out.Deliver(534, 0, 333667);
    ASSERT_TRUE(WaitFor([] { return PlayedBytes() >= 534; }));
    const auto played = TakePlayed();
    int16_t v;
    std::memcpy(&v, played[0].bytes.data(), 2);
    EXPECT_NEAR(v, 10000 * std::pow(10.0, -1250 / 2000.0), 6);  // the element works in fixed point
}

TEST_F(AudioOutput, FormatSettersKeepValidValuesOnly)
{
    CKDAudioStreamRender out;
    out.SetChannels(2);
    out.SetChannels(3);
    EXPECT_EQ(out.GetChannels(), 2);
    out.SetSampleRate(0);
    out.SetPacketSize(0);
    out.SetBitsPerSample(0);
    EXPECT_EQ(out.GetSampleRate(), 8000);
    EXPECT_EQ(out.GetPacketSize(), 534);
    EXPECT_EQ(out.GetBitsPerSample(), 16);
    out.SetBitsPerSample(12);
    EXPECT_EQ(out.Initialize(), E_FAIL) << "no such sample format";
}

// Buffers play one after another with the configured format, stamped by
// their sample count.
TEST_F(AudioOutput, BuffersReachTheSinkInOrder)
{
    CKDAudioStreamRender out;
    out.SetSampleRate(44100);
    out.SetChannels(2);
    out.SetPacketSize(4000);
    ASSERT_EQ(out.Initialize(), S_OK);
    void* p = nullptr;
    EXPECT_EQ(out.GetBuffer(0, &p), VFW_E_NOT_COMMITTED) << "not running";
    out.Deliver(4000, 0, 0);  // nothing pending: nothing happens
    ASSERT_EQ(out.Run(), S_OK);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(out.GetBuffer(0, &p), S_OK);
        std::memset(p, i + 1, 4000);
        out.Deliver(1, 0, 333667);
    }
    ASSERT_TRUE(WaitFor([] { return PlayedBytes() >= 20000; }));
    const auto played = TakePlayed();
    ASSERT_EQ(played.size(), 5u);
    for (size_t i = 0; i < played.size(); ++i) {
        EXPECT_EQ(played[i].rate, 44100);
        EXPECT_EQ(played[i].channels, 2);
        EXPECT_EQ(played[i].bytes.size(), 4000u);
        EXPECT_EQ(played[i].bytes[0], i + 1);
        EXPECT_EQ(played[i].pts, gst_util_uint64_scale(i * 1000, GST_SECOND, 44100));
    }
    EXPECT_EQ(out.Stop(), S_OK);
    EXPECT_EQ(out.GetBuffer(0, &p), VFW_E_NOT_COMMITTED);
}

// A sink that takes nothing: GetBuffer gives up after its bound instead of
// waiting for good.
TEST_F(AudioOutput, BackPressureWaitIsBounded)
{
    g_blockSink = true;
    CKDAudioStreamRender out;
    ASSERT_EQ(out.Initialize(), S_OK);
    ASSERT_EQ(out.Run(), S_OK);
    HRESULT hr = S_OK;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200 && hr == S_OK; ++i) {
        void* p = nullptr;
        hr = out.GetBuffer(0, &p);
        if (hr == S_OK)
            out.Deliver(534, 0, 0);
    }
    EXPECT_EQ(hr, VFW_E_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(out.Stop(), S_OK);
}

// Outputs built at once on several threads (four views starting, or their
// audio threads rebuilding for a new format): each plays what it was given.
// The first output of a process also brings up GStreamer's run-time code
// compiler (orc), whose own one-time set-up the first audio resampler or
// volume of any pipeline would otherwise run on a streaming thread while the
// others' streaming threads already read it; the output sets it up once,
// before its first pipeline, so ThreadSanitizer sees every later use ordered
// after it. Each round is a fresh process (that set-up happens once per
// process), so that the race, which shows in about half the processes
// without the one-time set-up, cannot slip through.
void PlayOnOutputsAtOnce(int nThreads, int nBuffers)
{
    std::barrier<> start(nThreads);
    std::vector<std::thread> threads;
    std::vector<HRESULT> results(static_cast<size_t>(nThreads), E_FAIL);
    for (int t = 0; t < nThreads; ++t) {
        threads.emplace_back([&, t] {
            CKDAudioStreamRender out;
            out.SetSampleRate(t % 2 ? 16000 : 8000);
            out.SetPacketSize(1000);
            HRESULT hr = out.Initialize();
            start.arrive_and_wait();
            if (SUCCEEDED(hr) && !out.SetVolume(50))
                hr = E_FAIL;
            if (SUCCEEDED(hr))
                hr = out.Run();
            for (int i = 0; i < nBuffers && SUCCEEDED(hr); ++i) {
                void* p = nullptr;
                hr = out.GetBuffer(0, &p);
                if (SUCCEEDED(hr)) {
                    auto* s = static_cast<int16_t*>(p);
                    for (int k = 0; k < 500; ++k)
                        s[k] = static_cast<int16_t>(1000 * (t + 1));
                    out.Deliver(1000, 0, 333667);
                }
            }
            // The outputs stay until every thread's sound reached the sink
            // (a bounded wait of this thread's own: no event loop here).
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (SUCCEEDED(hr) && PlayedBytes() < 1000u * nThreads * nBuffers) {
                if (std::chrono::steady_clock::now() >= end)
                    hr = VFW_E_TIMEOUT;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            results[static_cast<size_t>(t)] = hr;
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < nThreads; ++t)
        EXPECT_EQ(results[static_cast<size_t>(t)], S_OK) << "thread " << t;
}

TEST_F(AudioOutput, OutputsBuiltAtOnceOnSeveralThreadsAllPlay)
{
    constexpr int kThreads = 8, kBuffers = 4;
    PlayOnOutputsAtOnce(kThreads, kBuffers);
    // Every thread's sound, at half its level (-12.5 dB), at its own rate.
    std::vector<int> buffersOf(kThreads + 1, 0);
    for (const auto& p : TakePlayed()) {
        ASSERT_EQ(p.bytes.size(), 1000u);
        int16_t v;
        std::memcpy(&v, p.bytes.data(), 2);
        const int t = static_cast<int>(std::lround(v / std::pow(10.0, -1250 / 2000.0) / 1000.0));
        ASSERT_GE(t, 1);
        ASSERT_LE(t, kThreads);
        EXPECT_EQ(p.rate, t % 2 ? 8000 : 16000) << "thread " << t - 1;
        ++buffersOf[static_cast<size_t>(t)];
    }
    for (int t = 1; t <= kThreads; ++t)
        EXPECT_EQ(buffersOf[static_cast<size_t>(t)], kBuffers) << "thread " << t - 1;

    // Fresh processes, each building its first outputs at once.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < 4; ++round)
        EXPECT_EXIT(
            {
                PlayOnOutputsAtOnce(kThreads, 1);
                std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "")
            << "round " << round;
}

// The automatic sink: with a device the output runs; without one (a build
// machine) it does not start, and the render then has no output.
TEST(AudioOutputDevice, WithoutDeviceTheOutputDoesNotStart)
{
    gst_init(nullptr, nullptr);
    CKDAudioStreamRender out;
    const HRESULT hr = out.Initialize();
    if (SUCCEEDED(hr)) {
        EXPECT_EQ(out.Run(), S_OK);
        EXPECT_TRUE(out.IsRunning());
    } else {
        EXPECT_EQ(out.Run(), E_FAIL);
        void* p = nullptr;
        EXPECT_EQ(out.GetBuffer(0, &p), VFW_E_NOT_COMMITTED);
        EXPECT_EQ(out.GetVolume(), 0);
    }
}

// --- the render's audio thread

CKDFrame* AudioFrame(uint32_t streamType, uint32_t codec, int rate, int bits, int channels,
                     const std::vector<uint8_t>& payload, uint32_t mediaOffset = 0)
{
    auto* f = new CKDFrame(static_cast<uint32_t>(payload.size() + mediaOffset));
    FrameInfo* i = f->GetInfo();
    i->nStreamType = streamType;
    i->nSubType = codec;
    i->nDecoderType = codec == AUDIO_CODEC_NONE || codec == AUDIO_CODEC_PCM ? 0 : codec + 1;
    i->nSampleRate = static_cast<uint32_t>(rate);
    i->wBitsPerSample = static_cast<uint16_t>(bits);
    i->wChannels = static_cast<uint16_t>(channels);
    i->nMediaOffset = mediaOffset;
    i->nSize = static_cast<uint32_t>(payload.size() + mediaOffset);
    if (!payload.empty())
        std::memcpy(f->GetData() + mediaOffset, payload.data(), payload.size());
    return f;
}

class AudioThread : public AudioOutput
{
protected:
    void SetUp() override
    {
        AudioOutput::SetUp();
        EnsureApp();
        queue = std::make_unique<CKDFrameQueue>(150);
        g_queue = queue.get();
        view = std::make_unique<QWidget>();
        view->resize(64, 48);
        render = std::make_unique<CKDVideoRender>(nullptr, 0x465, view.get());
        render->SetOutputMode(0);
        ASSERT_EQ(render->Initialize(16, 12, 1, false, 0), S_OK);
        render->SetFrameSource(&TestFrameSource, nullptr);
        ASSERT_EQ(render->InitializeSound(), S_OK);
        sinksAtStart = g_sinksMade;
        render->EnableAudio(true);
        ASSERT_TRUE(render->StartRender());
        ASSERT_TRUE(render->StartAudioRender());
    }
    void TearDown() override
    {
        render->StopAudioRender();
        render->StopRender();
        render.reset();
        view.reset();
        g_queue = nullptr;
        AudioOutput::TearDown();
    }
    void Put(CKDFrame* f) { ASSERT_TRUE(queue->Put(f, 1000)); }
    void WaitQueuesEmpty()
    {
        ASSERT_TRUE(WaitFor([&] { return queue->GetCount() == 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }

    std::unique_ptr<CKDFrameQueue> queue;
    std::unique_ptr<QWidget> view;
    std::unique_ptr<CKDVideoRender> render;
    int sinksAtStart = 0;
};

// G.711 decodes to 8000 Hz 16-bit mono, the format the output starts with:
// no rebuild; the PCM is cut into buffers of 534 bytes and the rest waits.
TEST_F(AudioThread, G711PlaysWithoutRebuild)
{
    std::vector<uint8_t> mu(400, 0x80);  // 32124 each
    for (int i = 0; i < 4; ++i)
        Put(AudioFrame(STREAM_TYPE_AUDIO, AUDIO_CODEC_G711, 8000, 8, 1, mu));
    ASSERT_TRUE(WaitFor([] { return PlayedBytes() >= 5 * 534; }));
    WaitQueuesEmpty();
    const auto played = TakePlayed();
    EXPECT_EQ(played.size(), 3200u / 534) << "whole buffers only; the rest waits for more";
    for (const auto& p : played) {
        EXPECT_EQ(p.bytes.size(), 534u);
        EXPECT_EQ(p.rate, 8000);
        int16_t s;
        std::memcpy(&s, p.bytes.data() + 100, 2);
        EXPECT_EQ(s, 32124);
    }
    EXPECT_EQ(g_sinksMade, sinksAtStart);
}

// The format gate and the rebuild: bad frames are dropped, a new PCM format
// rebuilds the output with buffers of that frame's size.
TEST_F(AudioThread, FormatGateAndRebuildTable)
{
    const int sinksBefore = sinksAtStart;
    const std::vector<uint8_t> pcm(4000, 0x11);
    const struct
    {
        int rate, bits, channels;
        uint32_t offset;
    } dropped[] = {{8000, 16, 3, 0}, {7000, 16, 1, 0}, {8000, 32, 1, 0}, {48001, 16, 2, 0}};
    for (const auto& d : dropped)
        Put(AudioFrame(STREAM_TYPE_PCM, AUDIO_CODEC_NONE, d.rate, d.bits, d.channels, pcm, d.offset));
    {
        // A media offset beyond the data.
        CKDFrame* f = AudioFrame(STREAM_TYPE_PCM, AUDIO_CODEC_NONE, 8000, 16, 1, pcm);
        f->GetInfo()->nMediaOffset = 5000;
        Put(f);
    }
    // G.726 at an unsupported rate: the decoder does not open; nothing plays.
    Put(AudioFrame(STREAM_TYPE_AUDIO, AUDIO_CODEC_G726, 16000, 4, 1, pcm));
    WaitQueuesEmpty();
    EXPECT_EQ(PlayedBytes(), 0u);
    EXPECT_EQ(g_sinksMade, sinksBefore);

    // Stereo 44100 Hz PCM of 4000 bytes (also as live PCM): rebuilt, 4000-byte buffers.
    Put(AudioFrame(STREAM_TYPE_PCM, AUDIO_CODEC_NONE, 44100, 16, 2, pcm));
    Put(AudioFrame(STREAM_TYPE_AUDIO, AUDIO_CODEC_PCM, 44100, 16, 2, pcm));
    ASSERT_TRUE(WaitFor([] { return PlayedBytes() >= 8000; }));
    WaitQueuesEmpty();
    int rate = 0, bits = 0, channels = 0;
    uint32_t packet = 0;
    render->GetAudioFormat(&rate, &bits, &channels, &packet);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(packet, 4000u);
    EXPECT_EQ(g_sinksMade, sinksBefore + 1);
    const auto played = TakePlayed();
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].rate, 44100);
    EXPECT_EQ(played[0].channels, 2);
    EXPECT_EQ(played[1].bytes, pcm);
}

// Stopping with 200 of 534 bytes pending delivers one buffer of silence.
TEST_F(AudioThread, StopDeliversThePendingBufferAsSilence)
{
    Put(AudioFrame(STREAM_TYPE_PCM, AUDIO_CODEC_NONE, 8000, 16, 1, std::vector<uint8_t>(200, 0x55)));
    WaitQueuesEmpty();
    EXPECT_EQ(PlayedBytes(), 0u);
    render->StopAudioRender();
    ASSERT_TRUE(WaitFor([] { return PlayedBytes() >= 534; }));
    const auto played = TakePlayed();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].bytes, std::vector<uint8_t>(534, 0));
}

// Audio off: frames are dropped; the volume goes to the output and survives
// a rebuild.
TEST_F(AudioThread, AudioOffDropsAndVolumeSurvivesRebuild)
{
    render->SetVolume(40);
    EXPECT_EQ(render->GetVolume(), 40);
    render->EnableAudio(false);
    Put(AudioFrame(STREAM_TYPE_PCM, AUDIO_CODEC_NONE, 8000, 16, 1, std::vector<uint8_t>(1068, 1)));
    WaitQueuesEmpty();
    EXPECT_EQ(PlayedBytes(), 0u);
    render->EnableAudio(true);
    Put(AudioFrame(STREAM_TYPE_PCM, AUDIO_CODEC_NONE, 16000, 16, 1, std::vector<uint8_t>(1000, 1)));
    ASSERT_TRUE(WaitFor([] { return PlayedBytes() >= 1000; }));
    EXPECT_EQ(render->GetVolume(), 40);
}

// An MJPEG AVI of the recorder's (ZIKD) with an audio chunk of audioBytes
// (format tag formatTag) after every picture.
testrec::RecordingSpec AviWithAudio(int frames, int audioBytes, int formatTag)
{
    testrec::RecordingSpec spec;
    spec.codec = testrec::Codec::Mjpeg;
    spec.fourcc = "ZIKD";
    spec.frames = frames;
    spec.audioEvery = 1;
    spec.audioBytes = audioBytes;
    spec.audioFormatTag = formatTag;
    return spec;
}

// A window of 320 x 240 with a view in it, where the player shows.
struct PlayerWindow {
    QWidget window;
    QWidget* view = new QWidget(&window);
    PlayerWindow()
    {
        window.resize(320, 240);
        view->setGeometry(0, 0, 320, 240);
    }
};

// What a child with the automatic sink may print on stderr: nothing with a
// device, else the one line. Asked in the parent, when the child has ended.
::testing::Matcher<const std::string&> OnlyNoDeviceLine(const std::string& line)
{
    return ::testing::Truly([line](const std::string& err) { return err == (CKDAudioStreamRender::HaveDevice() ? "" : line); });
}


// Four views, each playing two recordings with sound through the automatic
// sink, in a fresh process (the device is looked for once per process): on
// stderr comes at most the one line that says there is no device (nothing
// with one), however many outputs are built. The audio libraries under the
// automatic sink printed their own failures for every output (nine lines a
// view).
TEST(AudioOutputDevice, ManyViewsSayNoDeviceInOneLineAtMost)
{
    const std::string files[] = {
        testrec::WriteTemp("nodevice_g726_2009_03_05_07_08_09.avi", testrec::MakeAvi(AviWithAudio(12, 320, 0x45)).bytes),
        testrec::WriteTemp("nodevice_pcm_2009_03_05_07_08_10.avi", testrec::MakeAvi(AviWithAudio(12, 640, 1)).bytes)};
    for (const std::string& f : files)
        ASSERT_FALSE(f.empty());
    const std::string line = std::string(program_invocation_short_name) + ": no audio device; playing without sound\n";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Qt's own notes (an unset XDG_RUNTIME_DIR) are not what is counted here.
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
            EnsureApp();
            CKDAudioStreamRender::SetSinkMaker(nullptr);
            std::vector<std::unique_ptr<PlayerWindow>> windows;
            std::vector<std::unique_ptr<CKDPlayer>> players;
            for (int view = 0; view < 4; ++view) {
                windows.push_back(std::make_unique<PlayerWindow>());
                players.push_back(std::make_unique<CKDPlayer>(nullptr, view, false));
                CKDPlayer& player = *players.back();
                EXPECT_TRUE(player.Create(&windows.back()->window, windows.back()->view, 1, true));
                for (const std::string& f : files)
                    EXPECT_TRUE(player.AddFiles(f.c_str())) << f;
                EXPECT_TRUE(player.Play(0, false));
                player.EnableAudio(true);
            }
            for (auto& player : players) {
                EXPECT_TRUE(WaitFor([&] { return player->IsStopped(); }, 30000));
                player->StopAndDestroy();
            }
            std::fflush(stderr);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), OnlyNoDeviceLine(line));
    for (const std::string& f : files)
        std::remove(f.c_str());
}

// ALSOFT_LOGLEVEL as the tests' main began, before any test ran: read by
// gtest's global set-up, which also runs first in the fresh process of a
// threadsafe death test.
struct LevelAtMain : ::testing::Environment {
    void SetUp() override
    {
        const char* level = std::getenv("ALSOFT_LOGLEVEL");
        value = level ? level : "(unset)";
    }
    static inline std::string value;
};
::testing::Environment* const g_levelAtMain = ::testing::AddGlobalTestEnvironment(new LevelAtMain);

// OpenAL's log level is set as the program starts, before main, and the
// GStreamer set-up, which may run on any thread, leaves the environment as
// it finds it (a setenv beside threads that read the environment is a data
// race in the C library). In a fresh process started without the variable,
// and in one started with the user's own level (gtest's threadsafe death
// test runs the binary again with the parent's environment).
TEST(AudioEnvironment, OpenAlsLogLevelIsSetAsTheProgramStartsNeverByTheFirstPipeline)
{
    struct Case {
        const char* given;  // ALSOFT_LOGLEVEL as the process starts; null: unset
        const char* want;
    };
    const char* before = std::getenv("ALSOFT_LOGLEVEL");
    const std::string saved = before ? before : "";
    for (const Case& c : {Case{nullptr, "0"}, Case{"3", "3"}}) {
        SCOPED_TRACE(c.given ? c.given : "unset");
        if (c.given)
            ::setenv("ALSOFT_LOGLEVEL", c.given, 1);
        else
            ::unsetenv("ALSOFT_LOGLEVEL");
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(
            {
                if (LevelAtMain::value != c.want) {
                    std::fprintf(stderr, "as main began: ALSOFT_LOGLEVEL=%s\n", LevelAtMain::value.c_str());
                    std::_Exit(1);
                }
                const auto environment = [] {
                    std::vector<std::string> all;
                    for (char** e = environ; *e != nullptr; ++e)
                        all.emplace_back(*e);
                    return all;
                };
                const std::vector<std::string> start = environment();
                std::thread first([] { EnsureGstreamer(); });
                first.join();
                if (environment() != start) {
                    std::fprintf(stderr, "the GStreamer set-up changed the environment\n");
                    std::_Exit(1);
                }
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
    if (before)
        ::setenv("ALSOFT_LOGLEVEL", saved.c_str(), 1);
    else
        ::unsetenv("ALSOFT_LOGLEVEL");
}

// End to end: an AVI recording with G.726 audio (codes least significant
// bit first, format tag 0x45) plays through the player, the producer, the
// render's decode and audio threads and the output into the sink; what
// arrives is FFmpeg's own decode of the audio chunks, in whole 534-byte
// buffers.
TEST_F(AudioOutput, RecordingAudioPlaysThroughThePlayer)
{
    EnsureApp();
    const testrec::Recording rec = testrec::MakeAvi(AviWithAudio(20, 320, 0x45));
    const std::string path = testrec::WriteTemp("audio_2009_03_05_07_08_09.avi", rec.bytes);
    ASSERT_FALSE(path.empty());
    std::vector<uint8_t> coded;
    for (const auto& f : rec.frames)
        if (f.stream == 1)
            coded.insert(coded.end(), rec.bytes.begin() + f.offset, rec.bytes.begin() + f.offset + f.size);
    ASSERT_EQ(coded.size(), 20u * 320u);
    const std::vector<int16_t> want = FfmpegDecode("g726le", coded, 4);
    ASSERT_EQ(want.size(), coded.size() * 2);

    PlayerWindow shown;
    CKDPlayer player(nullptr, 0, false);
    ASSERT_TRUE(player.Create(&shown.window, shown.view, 1, true));
    ASSERT_TRUE(player.AddFiles(path.c_str()));
    ASSERT_TRUE(player.Play(0, false));
    player.EnableAudio(true);
    const size_t whole = want.size() * 2 / 534 * 534;
    ASSERT_TRUE(WaitFor([&] { return PlayedBytes() >= whole - 534 * 4; }, 20000)) << PlayedBytes();
    WaitFor([&] { return player.IsStopped(); }, 20000);
    player.StopAndDestroy();

    const auto played = TakePlayed();
    std::vector<uint8_t> bytes;
    for (const auto& p : played) {
        EXPECT_EQ(p.bytes.size(), 534u);
        EXPECT_EQ(p.rate, 8000);
        EXPECT_EQ(p.channels, 1);
        bytes.insert(bytes.end(), p.bytes.begin(), p.bytes.end());
    }
    // The first audio frame may lie before the first picture the render
    // starts with; compare from where the played sound begins in the decode.
    ASSERT_GE(bytes.size(), 534u * 8);
    std::vector<int16_t> got(bytes.size() / 2);
    std::memcpy(got.data(), bytes.data(), got.size() * 2);
    size_t start = 0;
    while (start + 64 <= want.size() && !std::equal(got.begin(), got.begin() + 64, want.begin() + static_cast<long>(start)))
        ++start;
    ASSERT_LT(start + 64, want.size()) << "the played sound is not the recording's";
    const size_t n = std::min(got.size(), want.size() - start);
    size_t same = 0;
    while (same < n && got[same] == want[start + same])
        ++same;
    // Up to the stop, after which the pending part went out as silence.
    EXPECT_GE(same + 267, n) << "played sound differs from FFmpeg's decode after " << same << " samples";
}

// In step: a recording with a click in its audio at every second (and its
// pictures every 40 ms) plays through the player into the sink; the clicks
// arrive one second of sound apart (within 40 ms), so no audio was lost,
// doubled or padded on the way. The render runs in fast mode, which leaves
// audio on at 1x, so the test does not take the clip's own time.
TEST_F(AudioOutput, ClicksStayOneSecondApart)
{
    EnsureApp();
    testrec::RecordingSpec spec = AviWithAudio(125, 640, 1);  // 40 ms of 16-bit sound at 8000 Hz per picture
    spec.frameIntervalUs = 40000;
    testrec::Recording rec = testrec::MakeAvi(spec);
    int chunk = 0;
    for (const auto& f : rec.frames) {
        if (f.stream != 1)
            continue;
        uint8_t* p = rec.bytes.data() + f.offset;
        std::memset(p, 0, f.size);
        if (chunk % 25 == 0)
            for (int i = 0; i < 16; ++i) {  // the click: 2 ms at 20000
                p[i * 2] = 20000 & 0xFF;
                p[i * 2 + 1] = 20000 >> 8;
            }
        ++chunk;
    }
    ASSERT_EQ(chunk, 125);
    const std::string path = testrec::WriteTemp("clicks_2009_03_05_07_08_09.avi", rec.bytes);

    PlayerWindow shown;
    CKDPlayer player(nullptr, 0, false);
    ASSERT_TRUE(player.Create(&shown.window, shown.view, 1, true));
    ASSERT_TRUE(player.AddFiles(path.c_str()));
    player.GetVideoRender()->SetFastMode(true);
    ASSERT_TRUE(player.Play(0, false));
    player.EnableAudio(true);
    ASSERT_TRUE(WaitFor([&] { return player.IsStopped(); }, 30000));
    WaitFor([] { return PlayedBytes() >= 125u * 640 - 534 * 4; }, 20000);
    player.StopAndDestroy();

    std::vector<int16_t> sound;
    for (const auto& p : TakePlayed()) {
        const size_t n = p.bytes.size() / 2;
        const size_t at = sound.size();
        sound.resize(at + n);
        std::memcpy(sound.data() + at, p.bytes.data(), n * 2);
    }
    std::vector<double> clicks;  // seconds of sound before each click
    for (size_t i = 0; i < sound.size(); ++i)
        if (sound[i] == 20000 && (i == 0 || sound[i - 1] != 20000))
            clicks.push_back(static_cast<double>(i) / 8000.0);
    ASSERT_GE(clicks.size(), 4u) << "clicks heard";
    for (size_t k = 1; k < clicks.size(); ++k)
        EXPECT_NEAR(clicks[k] - clicks[0], static_cast<double>(k), 0.040) << "click " << k;
}


}  // namespace
