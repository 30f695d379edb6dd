// The alarm sound player on GStreamer, with WAV files written by GStreamer's
// own wavenc and a fakesink for the output.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gst/gst.h>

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
