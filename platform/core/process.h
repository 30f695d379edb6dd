// What a program passes on to the programs it starts.
//
// Every program started from here (the desktop's opener with the help
// guide, a snapshot or a link, and the browser or viewer it starts, which
// may stay open for hours; the language restart) is started through
// StartDetached, and gets the standard streams and the environment this
// program was started with, nothing else:
//
// - No descriptor above stderr, whoever opened it: the libraries this
//   program uses open some without close-on-exec (GStreamer's poll socket
//   pairs, libcurl's connections), and a program started with them keeps
//   them open, and the peer waiting on them, as long as it runs.
// - A program may be given descriptors beyond stdin, stdout and stderr by
//   the process that started it: scripts/run-demo hands the demo's lock to
//   the program this way, so that the demo counts as running while the
//   program runs. Such a descriptor means something to the starter alone.
//   Only the program's own restart, which takes the program's place, is
//   given it again.
// - Not what this program set in its environment for its own libraries
//   (OpenAL's ALSOFT_LOGLEVEL and ALSOFT_DRIVERS, set as it starts).
#pragma once

#include <string>
#include <vector>

// Marks every descriptor above stderr that this process inherited (open and
// not close-on-exec) close-on-exec, and remembers them for the restart.
// Called first thing in main, before any thread runs or anything is opened.
// Returns the descriptors found, in ascending order.
std::vector<int> HoldInheritedDescriptors();

// What HoldInheritedDescriptors found (empty before it ran).
const std::vector<int>& InheritedDescriptors();

// The environment a program started from here gets, as "NAME=value"
// entries: this process's as it was started, taken before anything of the
// program's own is initialised (the audio set-up's variables are set before
// main) and before main runs; later changes of the environment are not in
// it. Left out are the two tokens of the desktop's start notification
// (DESKTOP_STARTUP_ID, XDG_ACTIVATION_TOKEN), which name this program's
// start: Qt takes them for this program's window.
const std::vector<std::string>& StartEnvironment();

// The program `name` on the PATH of StartEnvironment (the system's default
// path where it names none), as execvp would find it there: the first
// regular file this user may execute in one of its folders. Folders that
// are not absolute are passed over (they would depend on this program's
// working folder). Empty when there is none.
std::string FindOnStartPath(const std::string& name);

// Starts `program` (a path) with `args` and StartEnvironment(), detached: in
// a session of its own and not a child of this process (it outlives it and
// is never waited for), with no signal blocked and SIGPIPE at its default.
// It gets the standard streams and the descriptors in `keep` (close-on-exec
// or not here), nothing else: not what a library of this process left open
// without close-on-exec. Returns false when the program could not be
// started (not found, not executable): then nothing runs.
bool StartDetached(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<int>& keep = {});

// Opens `target` (a URL; a file as a file:// URL) as the desktop opens it:
// the desktop's opener, xdg-open from the PATH of StartEnvironment, started
// with StartDetached on it. False when the target is empty or starts with
// '-' (it would be taken for an option), when there is no opener on that
// PATH, or when it could not be started (both said in a line on stderr, as
// the user clicked and nothing opens). Whether the opener then finds a
// program for the target is the opener's to say.
bool OpenWithDesktop(const std::string& target);
