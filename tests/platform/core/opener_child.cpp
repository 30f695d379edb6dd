// A program that opens a document as scanvel does, for the tests of what
// the programs it starts are handed (process_test.cpp). Before main it sets
// OpenAL's variables for its libraries, as the audio set-up does; in main
// it opens what the libraries open without close-on-exec (a socket pair, as
// GStreamer's poll does; a socket, as libcurl's connections; a file) and
// sets a variable, then opens its argument with the desktop's opener.
//
//   opener_child TARGET
//
// Exit status 0 when the opener was started, 1 when not, 2 without a target.
#include "platform/core/process.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// As the audio set-up sets them: as the program starts, before main.
const bool g_bSet = setenv("ALSOFT_LOGLEVEL", "0", 0) == 0 && setenv("ALSOFT_DRIVERS", "-jack,", 0) == 0;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || !g_bSet) {
        std::fprintf(stderr, "usage: opener_child TARGET\n");
        return 2;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || ::socket(AF_INET, SOCK_STREAM, 0) < 0
        || ::open("/dev/null", O_RDONLY) < 0) {
        std::perror("opener_child");
        return 2;
    }
    setenv("NORVALE_SET_IN_MAIN", "1", 1);
    return OpenWithDesktop(argv[1]) ? 0 : 1;
}
