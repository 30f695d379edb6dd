// The language restart as a user asks for it, on an X server of the test's
// own: the window's context menu, its language menu, the first language,
// Yes to the question; and the program started again in its place.
#pragma once

#include "tests/shell/shell_fixture.h"
#include "tests/support/xinput/xinput.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace shelltest {

// A window of the program's other than its main window, once it has stood
// still on the screen for a while (open and taking input): by its title, or
// the newest one when the title is empty.
inline bool SettledWindow(testx::XInput& x, pid_t program, unsigned long mainId, const std::string& title,
                          testx::XInput::Window* found)
{
    int stable = 0;
    unsigned long last = 0;
    return Poll(
        [&] {
            testx::XInput::Window top;
            for (const testx::XInput::Window& w : x.WindowsOf(program))
                if (w.id != mainId && (title.empty() || w.title == title))
                    top = w;
            stable = top.id != 0 && top.id == last ? stable + 1 : 0;
            last = top.id;
            *found = top;
            return stable >= 15;
        },
        60000);
}

// A right click on the skin between Settings and Single view opens the
// context menu; a click on its first item, the language menu, opens that; a
// click on its first language chooses it; the question (the program's title
// as its caption) is answered with Enter, Yes being its default button.
inline void ChooseTheFirstLanguage(testx::XInput& x, pid_t program, const testx::XInput::Window& main)
{
    const auto click = [&](int px, int py, unsigned button) {
        ASSERT_TRUE(x.MoveTo(px, py));
        ASSERT_TRUE(x.Press(button));
        ASSERT_TRUE(x.Release(button));
    };
    testx::XInput::Window menu, languages, question;
    ASSERT_NO_FATAL_FAILURE(click(main.x + 885, main.y + 130, 3));
    ASSERT_TRUE(SettledWindow(x, program, main.id, "", &menu)) << "no context menu";
    ASSERT_NO_FATAL_FAILURE(click(menu.x + 20, menu.y + 10, 1));
    ASSERT_TRUE(Poll([&] { return x.WindowsOf(program).size() >= 3; }, 60000)) << "no language menu";
    ASSERT_TRUE(SettledWindow(x, program, main.id, "", &languages));
    ASSERT_NE(languages.id, menu.id);
    ASSERT_NO_FATAL_FAILURE(click(languages.x + 20, languages.y + 10, 1));
    ASSERT_TRUE(SettledWindow(x, program, main.id, "TNPlayer", &question)) << "no question";
    ASSERT_TRUE(x.Key(XK_Return));
}

// Of the programs, the one started again in the first one's place (its
// command line names --Restart); 0 while there is none.
inline pid_t RestartedProgram(const std::vector<pid_t>& programs, pid_t first)
{
    pid_t again = 0;
    for (pid_t pid : programs) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string cmdline{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (pid != first && cmdline.find("--Restart") != std::string::npos)
            again = pid;
    }
    return again;
}

}  // namespace shelltest
