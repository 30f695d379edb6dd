// The user's browser and picture viewer, as the desktop's opener (xdg-open)
// finds them for a program: a stand-in of the test's named the default
// application for web pages, web addresses and JPEG pictures in the config
// folder's mimeapps.list, with its desktop file in the data folder. Each
// one started writes what it was given (its argument and its environment)
// into <pid>.txt once whole, then stays open as a browser does, holding
// what it was given and nothing else; xdg-open waits for it.
#pragma once

#include "tests/shell/shell_fixture.h"
#include "tests/support/procfs.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace shelltest {

class StandInBrowser {
public:
    // Named in configHome/mimeapps.list and dataHome/applications; the
    // program and what it writes in `dir`.
    void Install(const std::string& dir, const std::string& configHome, const std::string& dataHome)
    {
        namespace fs = std::filesystem;
        m_written = dir + "/browsers";
        fs::create_directories(configHome);
        fs::create_directories(dataHome + "/applications");
        fs::create_directories(m_written);
        std::ofstream(configHome + "/mimeapps.list")
            << "[Default Applications]\ntext/html=norvale-test-browser.desktop\n"
               "x-scheme-handler/https=norvale-test-browser.desktop\n"
               "x-scheme-handler/http=norvale-test-browser.desktop\nimage/jpeg=norvale-test-browser.desktop\n";
        std::ofstream(dataHome + "/applications/norvale-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << dir << "/browser %u\n"
            << "MimeType=text/html;x-scheme-handler/https;x-scheme-handler/http;image/jpeg;\n";
        std::ofstream(dir + "/browser") << "#!/bin/sh\nd='" << m_written
                                        << "'\n{ echo \"URL=$1\"; env; } > \"$d/$$.tmp\" && mv \"$d/$$.tmp\" \"$d/$$.txt\"\n"
                                        << "exec sleep 600\n";
        fs::permissions(dir + "/browser", fs::perms::owner_all);
    }

    // The stand-ins still open.
    std::vector<pid_t> Open() const
    {
        namespace fs = std::filesystem;
        std::vector<pid_t> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(m_written, ec))
            if (e.path().extension() == ".txt") {
                const pid_t pid = pid_t(std::atoi(e.path().stem().c_str()));
                if (pid > 0 && procfs::ReadText("/proc/" + std::to_string(pid) + "/cmdline").rfind("sleep", 0) == 0)
                    found.push_back(pid);
            }
        return found;
    }
    // A stand-in opened since `before` was taken (Open()), waited for up to
    // ms; 0 when none opened.
    pid_t OpenedSince(const std::vector<pid_t>& before, int ms) const
    {
        pid_t opened = 0;
        Poll(
            [&] {
                for (pid_t pid : Open())
                    if (std::find(before.begin(), before.end(), pid) == before.end())
                        opened = pid;
                return opened != 0;
            },
            ms);
        return opened;
    }
    // What one was given: "URL" and its variables' names as keys.
    std::map<std::string, std::string> Given(pid_t pid) const
    {
        std::map<std::string, std::string> given;
        std::istringstream lines(procfs::ReadText(m_written + "/" + std::to_string(pid) + ".txt"));
        for (std::string line; std::getline(lines, line);)
            if (const size_t eq = line.find('='); eq != std::string::npos)
                given[line.substr(0, eq)] = line.substr(eq + 1);
        return given;
    }
    // The stand-ins and the openers waiting for them, killed.
    void KillAll() const
    {
        for (pid_t pid : Open()) {
            const pid_t opener = procfs::ParentOf(pid);
            if (opener > 1
                && procfs::ReadText("/proc/" + std::to_string(opener) + "/cmdline").find("xdg-open") != std::string::npos)
                ::kill(opener, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        Poll([&] { return Open().empty(); }, 10000);
    }

    // A process's descriptors: number and what each one is.
    static std::map<int, std::string> DescriptorsOf(pid_t pid)
    {
        namespace fs = std::filesystem;
        std::map<int, std::string> fds;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
            fds[std::atoi(e.path().filename().c_str())] = fs::read_symlink(e.path(), ec).string();
        return fds;
    }
    static std::string Listed(const std::map<int, std::string>& fds)
    {
        std::string text;
        for (const auto& [fd, what] : fds)
            text += "\n  " + std::to_string(fd) + " -> " + what;
        return text;
    }
    // What a stand-in holds once sleep has started: the dynamic loader and
    // sleep's locale open files of their own for a moment (libc.so.6 as the
    // loader maps it, the locale's), right after the exec that gave the
    // process its name. So the descriptors are read once libc is mapped and
    // they have stayed at the standard streams for several reads in a row; a
    // descriptor it was given stays, and is seen.
    static std::map<int, std::string> SettledDescriptorsOf(pid_t pid)
    {
        std::map<int, std::string> fds;
        int steady = 0;
        Poll(
            [&] {
                fds = DescriptorsOf(pid);
                const bool loaded =
                    procfs::ReadText("/proc/" + std::to_string(pid) + "/maps").find("libc.so.6") != std::string::npos;
                steady = loaded && fds.size() <= 3 ? steady + 1 : 0;
                return steady >= 5;
            },
            10000);
        return fds;
    }

private:
    std::string m_written;
};

}  // namespace shelltest
