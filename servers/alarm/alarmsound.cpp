/*
 * Plays queued WAV files through a GStreamer pipeline, one at a time in slot order, and keeps one
 * process-wide player behind free functions. Each CAlarmSound holds its slot table, cursor and
 * current pipeline under m_lock. AddSound and RemoveSound change the table and then call PlayNext,
 * which picks the next usable slot after the cursor and hands it to Start. A watch thread started
 * in the constructor polls the pipeline's bus and, at end of stream or error, stops the pipeline
 * and calls PlayNext again, so the files loop while slots stay filled. PlayAlarmSound creates the
 * shared player on first use under g_playerLock, and StopAlarmSound destroys it when its last slot
 * is emptied.
 */
#include "servers/alarm/alarmsound.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

#include <gst/gst.h>

#include "platform/core/trace.h"
#include "platform/gst/gstsetup.h"
#include "platform/settings/inifile.h"

namespace {

uint32_t Le32(const uint8_t* p)
{
    // Reads four bytes as a little-endian unsigned value: bytes 0x10 0x27 0x00 0x00 give 10000.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

bool CAlarmSound::CheckWaveFile(const char* path)
{
    if (path == nullptr)
        return false;
    FILE* f = std::fopen(path, "rbe");
    if (f == nullptr)
        return false;
    uint8_t h[44];
    // Reads the fixed 44-byte header, then seeks to the end so ftell gives the whole file size for
    // the data-length test below.
    size_t n = std::fread(h, 1, sizeof h, f);
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fclose(f);
    // A read of fewer than 44 bytes fails first; otherwise only the four chunk tags at their fixed
    // offsets are compared.
    if (n != sizeof h || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0 ||
        std::memcmp(h + 12, "fmt ", 4) != 0 || std::memcmp(h + 36, "data", 4) != 0)
        return false;
    uint32_t dataLen = Le32(h + 40);
    // The size >= 44 test comes first so that size - 44 cannot wrap, and a failed ftell (-1) fails
    // it too; a 1044-byte file passes with a data length of up to 1000.
    return size >= 44 && uint64_t(dataLen) <= uint64_t(size) - 44;
}

CAlarmSound::CAlarmSound(std::string sink) : m_sink(std::move(sink))
{
    // The watch thread runs for the object's whole life and is joined in the destructor.
    m_watch = std::thread([this] { Watch(); });
}

CAlarmSound::~CAlarmSound()
{
    // The flag ends the watch loop within one 50 ms poll; the thread is joined before the pipeline
    // is stopped, so no watch step runs against it afterwards.
    m_stopWatch = true;
    if (m_watch.joinable())
        m_watch.join();
    std::lock_guard<std::mutex> g(m_lock);
    StopPipeline();
}

int CAlarmSound::AddSound(const char* path)
{
    // Null, empty and over-256-character paths are refused before the lock is taken; 0 means no
    // slot.
    if (path == nullptr || *path == '\0' || std::strlen(path) > 256)
        return 0;
    int slot = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Takes the lowest empty slot; with all 20 filled the loop ends with slot still 0.
        for (int i = 0; i < ALARM_SOUND_SLOTS; ++i) {
            if (m_paths[i].empty()) {
                m_paths[i] = path;
                ++m_nCount;
                slot = i + 1;
                break;
            }
        }
    }
    // PlayNext is called after the lock is released because it locks m_lock itself and the mutex
    // is not recursive; playback starts only when nothing plays yet.
    if (slot != 0 && IsIdle())
        PlayNext();
    return slot;
}

void CAlarmSound::RemoveSound(int slot)
{
    if (slot < 1 || slot > ALARM_SOUND_SLOTS)
        return;
    bool next = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        int i = slot - 1;
        if (m_paths[i].empty())
            return;
        // Removing the slot that plays stops its pipeline, which also marks the player idle, so
        // the next sound is started below.
        if (m_nPlaying == i) {
            StopPipeline();
            next = true;
        }
        m_paths[i].clear();
        --m_nCount;
    }
    // PlayNext returns at once when a sound plays or no slot is filled.
    if (next || IsIdle())
        PlayNext();
}

int CAlarmSound::GetSoundCount() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_nCount;
}

int CAlarmSound::GetPlayingSlot() const
{
    std::lock_guard<std::mutex> g(m_lock);
    // Internal indexes are 0-based with -1 for idle; callers see 1-based slots and 0.
    return m_nPlaying >= 0 ? m_nPlaying + 1 : 0;
}

bool CAlarmSound::PlayNext()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_nPlaying >= 0 || m_nCount == 0)
        return false;
    // Steps through every slot once, starting right after the cursor and ending at the cursor
    // itself: with the cursor at 5 the order is 6..19, then 0..5; with the initial cursor -1 it
    // starts at 0.
    for (int step = 1; step <= ALARM_SOUND_SLOTS; ++step) {
        int i = (m_nCursor + step + ALARM_SOUND_SLOTS) % ALARM_SOUND_SLOTS;
        // A slot whose file fails in Start is passed over and the next one is tried in the same
        // call.
        if (!m_paths[i].empty() && Start(i))
            return true;
    }
    return false;
}

// Called with the lock held.
bool CAlarmSound::Start(int index)
{
    // The cursor moves even when the start fails, so the next round begins after this slot instead
    // of retrying it first.
    m_nCursor = index;
    if (!EnsureGstreamer() || !CheckWaveFile(m_paths[index].c_str()))
        return false;
    // Without a device (found out once per process) the sound is skipped
    // before an automatic sink searches again, as each new round would.
    if (m_sink == "autoaudiosink" && !HaveAudioDevice())
        return false;
    GstElement* pipe = gst_pipeline_new("alarm-sound");
    GstElement* src = gst_element_factory_make("filesrc", nullptr);
    GstElement* parse = gst_element_factory_make("wavparse", nullptr);
    GstElement* conv = gst_element_factory_make("audioconvert", nullptr);
    GstElement* res = gst_element_factory_make("audioresample", nullptr);
    // A sink given with properties ("fakesink sync=true") is parsed as a bin.
    GstElement* sink = m_sink.find(' ') != std::string::npos
                           ? gst_parse_bin_from_description(m_sink.c_str(), TRUE, nullptr)
                           : gst_element_factory_make(m_sink.c_str(), nullptr);
    // When any element failed to build, the built ones are unreferenced one by one, since none has
    // been added to the bin yet.
    if (pipe == nullptr || src == nullptr || parse == nullptr || conv == nullptr || res == nullptr ||
        sink == nullptr) {
        for (GstElement* e : {pipe, src, parse, conv, res, sink})
            if (e != nullptr)
                gst_object_unref(e);
        return false;
    }
    g_object_set(src, "location", m_paths[index].c_str(), nullptr);
    // Once added, the elements belong to the pipeline, so unreferencing the pipeline on failure
    // below releases them all.
    gst_bin_add_many(GST_BIN(pipe), src, parse, conv, res, sink, nullptr);
    if (!gst_element_link_many(src, parse, conv, res, sink, nullptr) ||
        gst_element_set_state(pipe, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // No audio output: the sound is skipped, as a missing device was.
        gst_element_set_state(pipe, GST_STATE_NULL);
        gst_object_unref(pipe);
        return false;
    }
    // Only a pipeline that reached the playing request is recorded: the playing index, the reset
    // idle event and the started count that PlayAlarmSound checks.
    m_pipeline = pipe;
    m_nPlaying = index;
    m_done.Reset();
    ++m_started;
    return true;
}

// Called with the lock held.
void CAlarmSound::StopPipeline()
{
    // Also used when nothing plays, where it only marks the player idle.
    if (m_pipeline != nullptr) {
        GstElement* pipe = static_cast<GstElement*>(m_pipeline);
        gst_element_set_state(pipe, GST_STATE_NULL);
        gst_object_unref(pipe);
        m_pipeline = nullptr;
    }
    m_nPlaying = -1;
    // Setting the event makes IsIdle true, which AddSound and RemoveSound test before calling
    // PlayNext.
    m_done.Set();
}

// Watches the playing pipeline: at its end (or an error in the middle of a
// file) the player becomes idle and goes on with the next sound.
void CAlarmSound::Watch()
{
    while (!m_stopWatch) {
        // The bus is fetched with a reference under the lock and waited on outside it, so AddSound
        // and RemoveSound are not blocked during the 50 ms wait.
        GstBus* bus = nullptr;
        void* watched = nullptr;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_pipeline != nullptr)
                bus = gst_element_get_bus(static_cast<GstElement*>(m_pipeline));
            watched = m_pipeline;
        }
        // With no pipeline the thread sleeps 50 ms and looks again.
        if (bus == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        GstMessage* msg = gst_bus_timed_pop_filtered(bus, 50 * GST_MSECOND,
                                                     GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        gst_object_unref(bus);
        if (msg == nullptr)
            continue;
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR)
            TraceF("alarm sound: playback error\n");
        gst_message_unref(msg);
        {
            std::lock_guard<std::mutex> g(m_lock);
            // The sound may have been removed and another started meanwhile.
            if (m_pipeline != watched)
                continue;
            StopPipeline();
        }
        // Called outside the lock, as PlayNext takes it.
        PlayNext();
    }
}

namespace {

std::mutex g_playerLock;
std::unique_ptr<CAlarmSound> g_player;
std::string g_config;
std::string g_sink = "autoaudiosink";

std::string ProgramFolder()
{
    char buf[4096];
    // readlink does not end the text with a NUL, so the string is built from the returned length;
    // the folder is everything before the last slash.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string p(buf, size_t(n));
    return p.substr(0, p.rfind('/'));
}

}  // namespace

void SetAlarmSoundConfig(const std::string& path, const std::string& sink)
{
    std::lock_guard<std::mutex> g(g_playerLock);
    g_config = path;
    g_sink = sink;
}

std::string AlarmSoundKey(int input, const char* serverName)
{
    // Input 2 of a server named "cam" reads key "cam.3"; without a name the key is "3".
    if (serverName != nullptr && *serverName != '\0')
        return std::string(serverName) + "." + std::to_string(input + 1);
    return std::to_string(input + 1);
}

int PlayAlarmSound(int input, const char* serverName)
{
    if (input < 0 || input > 15)
        return 0;
    // The lookup and the player's creation run under g_playerLock, so two concurrent calls cannot
    // each make a player.
    std::lock_guard<std::mutex> g(g_playerLock);
    std::string config = g_config.empty() ? ProgramFolder() + "/TNMaster.CFG" : g_config;
    // The old default named the platform's notification sound; there is no
    // such file here, so an input without an entry stays silent.
    std::string path = GetPrivateProfileString("GPIN Sound", AlarmSoundKey(input, serverName), "", config);
    // An empty path or one over 256 characters gives 0; AddSound would refuse the latter as well.
    if (path.empty() || path.size() > 256)
        return 0;
    if (g_player)
        return g_player->AddSound(path.c_str());
    // A new player is kept only when its first sound actually started; otherwise it is destroyed
    // at the end of the call, joining its watch thread.
    auto player = std::make_unique<CAlarmSound>(g_sink);
    int slot = player->AddSound(path.c_str());
    if (slot == 0 || player->StartedCount() == 0)
        return 0;
    g_player = std::move(player);
    return slot;
}

void StopAlarmSound(int slot)
{
    // The player is moved out here so that its destruction, which joins the watch thread, happens
    // after g_playerLock is released at the end of the function.
    std::unique_ptr<CAlarmSound> gone;
    {
        std::lock_guard<std::mutex> g(g_playerLock);
        if (!g_player)
            return;
        g_player->RemoveSound(slot);
        // The shared player is dropped with its last slot; the next PlayAlarmSound makes a new
        // one.
        if (g_player->GetSoundCount() == 0)
            gone = std::move(g_player);
    }
}
