// A sound server in a runtime folder of the test's, as a desktop session
// has one there: the one the machine has, as scripts/install-deps chose it
// (PipeWire with its session manager and its PulseAudio server where
// pipewire-pulse is installed, as on Debian's desktops; PulseAudio
// otherwise), with a null sink, "demo", the default sink: a program of the
// session finds it as it finds the user's and plays into it.
#pragma once

#include "tests/shell/program_launcher.h"
#include "tests/support/peers/peerutil.h"

#include <filesystem>
#include <string>
#include <unistd.h>

namespace shelltest {

class SessionSound {
public:
    SessionSound() = default;
    SessionSound(const SessionSound&) = delete;
    SessionSound& operator=(const SessionSound&) = delete;
    ~SessionSound() { Stop(); }

    // Whether the machine's sound server is PipeWire (its PulseAudio server
    // and session manager installed), as scripts/install-deps chose it.
    static bool PipeWireInstalled()
    {
        return ::access("/usr/bin/pipewire-pulse", X_OK) == 0 && ::access("/usr/bin/wireplumber", X_OK) == 0
            && ::access("/usr/bin/pipewire", X_OK) == 0;
    }

    // Starts it in `run` (XDG_RUNTIME_DIR) with `home` as HOME and `extra`
    // besides (the session bus's address, say); its logs and the state of
    // PipeWire's session manager (which a desktop keeps in the user's home)
    // in `dir`. True once the sink is there and the default; Log() says why
    // not.
    bool Start(const std::string& run, const std::string& home, const std::string& dir, const EnvVars& extra = {})
    {
        Stop();
        m_dir = dir;
        m_env = {{"XDG_RUNTIME_DIR", run}, {"HOME", home}};
        m_env.insert(m_env.end(), extra.begin(), extra.end());
        m_pipewire = PipeWireInstalled();
        if (m_pipewire) {
            EnvVars pw = m_env;
            pw.emplace_back("XDG_STATE_HOME", dir + "/sound-state");
            m_sound = LaunchProcess({"/usr/bin/pipewire"}, pw, dir + "/pipewire.txt");
            // Its clients, once it listens (each gives up at once where it
            // finds no server).
            if (m_sound <= 0 || !Poll([&] { return std::filesystem::exists(run + "/pipewire-0"); }, 60000))
                return false;
            m_sessionManager = LaunchProcess({"/usr/bin/wireplumber"}, pw, dir + "/wireplumber.txt");
            m_pulseServer = LaunchProcess({"/usr/bin/pipewire-pulse"}, pw, dir + "/pulse.txt");
            if (m_sessionManager <= 0 || m_pulseServer <= 0)
                return false;
        } else {
            m_sound = LaunchProcess({"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--disable-shm=yes", "--log-target=stderr", "--load=module-native-protocol-unix",
                                     "--load=module-null-sink sink_name=demo"},
                                    m_env, dir + "/pulse.txt");
            if (m_sound <= 0)
                return false;
        }
        // PipeWire's null sink is made once its PulseAudio server answers,
        // and made the default, as a desktop's only sink is.
        bool sinkMade = !m_pipewire;
        if (!Poll(
                [&] {
                    if (!sinkMade && Pactl("info").find("Server Name:") != std::string::npos)
                        sinkMade = Pactl("load-module module-null-sink sink_name=demo").find_first_not_of("0123456789\n")
                            == std::string::npos;
                    return sinkMade && Pactl("list short sinks").find("demo") != std::string::npos;
                },
                60000))
            return false;
        if (m_pipewire) {
            Pactl("set-default-sink demo");
            return Poll([&] { return Pactl("get-default-sink") == "demo"; }, 30000);
        }
        return true;
    }
    // Ends every process of it.
    void Stop()
    {
        for (pid_t* p : {&m_pulseServer, &m_sessionManager, &m_sound})
            if (*p > 0) {
                peers::StopProcess(*p);
                *p = -1;
            }
    }
    // What its processes wrote.
    std::string Log() const
    {
        std::string text;
        for (const char* name : {"/pulse.txt", "/pipewire.txt", "/wireplumber.txt"})
            text += peers::ReadFile(m_dir + name);
        return text;
    }
    // A pactl command against it (its output; bounded, a pactl that gets no
    // answer ends within 20 s).
    std::string Pactl(const std::string& args) const
    {
        std::string command = "env -u DISPLAY";
        for (const auto& [name, value] : m_env)
            command += " " + name + "='" + value + "'";
        return RunCommand(command + " timeout 20 pactl " + args + " 2>&1");
    }

private:
    std::string m_dir;
    EnvVars m_env;
    bool m_pipewire = false;
    // m_sound: PulseAudio, or PipeWire with its session manager and its
    // PulseAudio server.
    pid_t m_sound = -1, m_sessionManager = -1, m_pulseServer = -1;
};

}  // namespace shelltest
