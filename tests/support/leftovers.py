#!/usr/bin/env python3
"""Names the processes the tests of one build tree left running, and fails
when there is one.

CTest runs it last in each group (the fixture every test requires cleans up
with it). A process is the suite's when its environment carries that tree's
NORVALE_TEST_TMP (every test and whatever it starts inherit it), or its
command line, working folder or configuration file lies under that tree's
test-home (servers started with a configuration of their own). Processes of
another build tree, and a user's `make run` (build/demo, no test
environment), are not. It only reports: a test that starts a process must
end it.
"""

import argparse
import os
import sys
import time


def read(path, mode="rb"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return None


def under(path, homes):
    return any(path == h or path.startswith(h + "/") for h in homes)


def stat_of(pid):
    """(name, state, parent) from /proc/<pid>/stat, or None once it is gone."""
    text = read("/proc/%d/stat" % pid, "r")
    if not text or ")" not in text:
        return None
    name = text[text.find("(") + 1:text.rfind(")")]
    fields = text[text.rfind(")") + 1:].split()
    if len(fields) < 2:
        return None
    return name, fields[0], int(fields[1])


def ancestors():
    """This process and those above it (the ctest that runs it, a shell)."""
    own = set()
    pid = os.getpid()
    while pid > 1 and pid not in own:
        own.add(pid)
        st = stat_of(pid)
        pid = st[2] if st else 0
    return own


def why_left(pid, homes, markers):
    """Why the process is the suite's, or None."""
    env = read("/proc/%d/environ" % pid)
    if env and any(m in env.split(b"\0") for m in markers):
        return "its environment is the tests'"
    cmdline = read("/proc/%d/cmdline" % pid)
    if cmdline:
        for arg in cmdline.split(b"\0"):
            text = arg.decode("utf-8", "replace")
            for part in [text] + text.split("=")[1:]:
                if under(part, homes):
                    return "its command line names " + part
    try:
        cwd = os.readlink("/proc/%d/cwd" % pid)
    except OSError:
        cwd = None
    if cwd and under(cwd.removesuffix(" (deleted)"), homes):
        return "it works in " + cwd
    return None


def scan(homes, markers, own):
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        if pid in own:
            continue
        st = stat_of(pid)
        # A zombie has ended; it only waits for its parent to collect it.
        if st is None or st[1] in ("Z", "X"):
            continue
        reason = why_left(pid, homes, markers)
        if reason:
            found[pid] = (st, reason)
    return found


def main():
    ap = argparse.ArgumentParser(
        description="Lists the processes that the tests of one build tree left running "
        "(by that tree's test-home folder); exit 1 when there is one, 0 when none.")
    ap.add_argument("home", help="the build tree's test-home folder, e.g. build/asan/test-home")
    ap.add_argument("--settle", type=float, default=10.0, metavar="SECONDS",
                    help="how long a process found may take to end (one that was just killed "
                    "with its test's process); default 10")
    args = ap.parse_args()
    if not os.path.isdir(args.home):
        print("leftovers: %s is not a folder" % args.home, file=sys.stderr)
        return 2
    raw = os.path.abspath(args.home).rstrip("/")
    homes = sorted({raw, os.path.realpath(raw)})
    markers = {("NORVALE_TEST_TMP=" + h + "/tmp").encode() for h in homes}
    own = ancestors()

    found = scan(homes, markers, own)
    deadline = time.monotonic() + args.settle
    while found and time.monotonic() < deadline:
        time.sleep(0.1)
        found = scan(homes, markers, own)
    if not found:
        print("no process of the tests is left in %s" % homes[0])
        return 0
    for pid, ((name, state, parent), reason) in sorted(found.items()):
        cmdline = (read("/proc/%d/cmdline" % pid) or b"").replace(b"\0", b" ").decode("utf-8", "replace")
        print("left running: pid %d (%s, state %s%s, parent %d): %s\n    %s" %
              (pid, name, state, " = stopped" if state in ("T", "t") else "", parent, reason,
               cmdline.strip()[:400]))
    print("%d process(es) of the tests still run in %s: the test that started each must end it"
          % (len(found), homes[0]))
    return 1


if __name__ == "__main__":
    sys.exit(main())
