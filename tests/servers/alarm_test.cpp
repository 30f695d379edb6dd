// The alarm sound player on GStreamer, with WAV files written by GStreamer's
// own wavenc and a fakesink for the output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <gst/gst.h>

#include "platform/gst/gstsetup.h"
#include "servers/alarm/alarmsound.h"

namespace {

std::string TempDir()
{
    const char* base = getenv("NORVALE_TEST_TMP");
    std::string d = std::string(base != nullptr && *base ? base : "/tmp") + "/alarm-XXXXXX";
    return mkdtemp(d.data()) != nullptr ? d : std::string();
}

// 0.1 s of a tone through wavenc.
bool MakeWave(const std::string& path)
{
    gst_init(nullptr, nullptr);
    std::string desc = "audiotestsrc num-buffers=5 samplesperbuffer=800 ! audio/x-raw,rate=8000,channels=1 ! "
                       "wavenc ! filesink location=\"" + path + "\"";
    GstElement* p = gst_parse_launch(desc.c_str(), nullptr);
    if (p == nullptr)
        return false;
    gst_element_set_state(p, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(p);
    GstMessage* m = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND,
                                               GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    bool ok = m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
    if (m != nullptr)
        gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    return ok;
}

// What a child with the automatic sink may print on stderr: nothing with a
// device, else the one line. Asked in the parent, when the child has ended.
::testing::Matcher<const std::string&> OnlyNoDeviceLine(const std::string& line)
{
    return ::testing::Truly([line](const std::string& err) { return err == (HaveAudioDevice() ? "" : line); });
}

}  // namespace

TEST(AlarmSound, KeysAndSlots)
{
    EXPECT_EQ(AlarmSoundKey(2, "Gate"), "Gate.3");
    EXPECT_EQ(AlarmSoundKey(2, ""), "3");
    EXPECT_EQ(AlarmSoundKey(0, nullptr), "1");

    CAlarmSound player("fakesink");
    for (int i = 1; i <= ALARM_SOUND_SLOTS; ++i)
        EXPECT_EQ(player.AddSound("/nonexistent.wav"), i);
    EXPECT_EQ(player.AddSound("/nonexistent.wav"), 0) << "a 21st sound is refused";
    EXPECT_TRUE(player.IsIdle()) << "files that do not open are skipped";
    player.RemoveSound(3);
    player.RemoveSound(0);
    player.RemoveSound(21);
    EXPECT_EQ(player.GetSoundCount(), ALARM_SOUND_SLOTS - 1);
}

TEST(AlarmSound, PlaysFromTheConfigurationRoundAndRound)
{
    std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    std::string wav = dir + "/gate3.wav";
    ASSERT_TRUE(MakeWave(wav));
    EXPECT_TRUE(CAlarmSound::CheckWaveFile(wav.c_str()));
    std::string broken = dir + "/broken.wav";
    std::ofstream(broken) << "RIFF";
    EXPECT_FALSE(CAlarmSound::CheckWaveFile(broken.c_str()));

    std::string cfg = dir + "/TNMaster.CFG";
    std::ofstream(cfg) << "[GPIN Sound]\nGate.3=" << wav << "\nGate.1=" << broken << "\n";
    SetAlarmSoundConfig(cfg, "fakesink sync=true");
    EXPECT_EQ(PlayAlarmSound(0, "Gate"), 0) << "a broken file is skipped";
    EXPECT_EQ(PlayAlarmSound(1, "Gate"), 0) << "no entry, no sound";
    int slot = PlayAlarmSound(2, "Gate");
    ASSERT_EQ(slot, 1);
    // The 0.1 s sound ends and starts again while its input stays raised.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // The sound would go on round and round: the stop ends it and the player
    // at once (within the watch's 50 ms rounds), with ample room for a
    // loaded machine.
    auto t0 = std::chrono::steady_clock::now();
    StopAlarmSound(slot);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));

    CAlarmSound player("fakesink sync=true");
    EXPECT_EQ(player.AddSound(wav.c_str()), 1);
    EXPECT_EQ(player.GetPlayingSlot(), 1);
    for (int i = 0; i < 1500 && player.StartedCount() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(player.StartedCount(), 3);
    player.RemoveSound(1);
    EXPECT_TRUE(player.IsIdle());
    EXPECT_EQ(player.GetPlayingSlot(), 0);
}

// The automatic sink, in a fresh process (the device is looked for once per
// process): three sounds, each started again and again while it stays, leave
// on stderr at most the one line that says there is no device (nothing with
// one). Each start searched for a device anew, and the audio libraries
// printed their own failures every time.
TEST(AlarmSound, WithoutDeviceSaysSoInOneLineAtMost)
{
    std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    std::string wav = dir + "/bell.wav";
    ASSERT_TRUE(MakeWave(wav));
    const std::string line = std::string(program_invocation_short_name) + ": no audio device; playing without sound\n";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CAlarmSound player;
            for (int i = 0; i < 3; ++i)
                EXPECT_GT(player.AddSound(wav.c_str()), 0);
            // With a device the sounds play in turn; without one none starts.
            for (int i = 0; i < 1500 && !player.IsIdle() && player.StartedCount() < 4; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (int slot = 1; slot <= 3; ++slot)
                player.RemoveSound(slot);
            EXPECT_TRUE(player.IsIdle());
            std::fflush(stderr);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), OnlyNoDeviceLine(line));
    std::remove(wav.c_str());
    ::rmdir(dir.c_str());
}
