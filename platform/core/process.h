// What a program passes on to the programs it starts.
//
// A program may be given descriptors beyond stdin, stdout and stderr by the
// process that started it: scripts/run-demo hands the demo's lock to the
// program this way, so that the demo counts as running while the program
// runs. Such a descriptor means something to the starter alone; a program
// started from here (the desktop's opener, and the browser or viewer it
// starts, which may stay open for hours) must not hold it. Only the
// program's own restart, which takes the program's place, is given it again.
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

// Starts `program` (a path) with `args` and this process's environment,
// detached: in a session of its own and not a child of this process (it
// outlives it and is never waited for). It gets the standard streams and
// the descriptors in `keep` (close-on-exec or not here), nothing else: not
// what a library of this process left open without close-on-exec. Returns
// false when the program could not be started (not found, not executable):
// then nothing runs.
bool StartDetached(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<int>& keep = {});
