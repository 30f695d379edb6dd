#!/usr/bin/env python3
"""How much longer `make run` takes than the demo it starts, on a built tree.

Runs, in turns, `make run` and `scripts/run-demo BUILD` (what `make run`
starts once its checks and the build are done) from the checkout, each on
an Xvfb of the script's own and in a demo folder of the script's own
(NORVALE_DEMO_DIR), and measures the seconds from the command's start until
the program's main window (at least 900x500) is viewable on the X server.
Each run is then stopped as Ctrl-C stops it (SIGINT to its process group:
the demo closes the program and ends its recorder) and awaited.

Prints the median of each side and their difference, which is the time
`make run` spends before the demo (the package check, the configure check
and the build's check that nothing needs building). Build first (`make run`
once, or `make release`); the script builds nothing itself, and a `make run`
that finds something to build is measured as it is.

    bench/shell/demo-start.py [--runs N] [--build build/release]
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def start_xvfb():
    """An Xvfb on a display number of its own choice; (process, ':N')."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as pipe:
        while not number.endswith(b"\n"):
            byte = pipe.read(1)
            if not byte:
                raise SystemExit("demo-start: Xvfb did not start")
            number += byte
    return xvfb, ":" + number.decode().strip()


def main_window_shown(display):
    """Whether a top-level window of at least 900x500 is viewable."""
    env = dict(os.environ, DISPLAY=display)
    listing = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True).stdout
    for line in listing.splitlines():
        words = line.split()
        if not words or not words[0].startswith("0x"):
            continue
        size = next((w for w in words if "x" in w and "+" in w and w[0].isdigit()), None)
        if size is None:
            continue
        width, height = size.split("+")[0].split("x")
        if int(width) < 900 or int(height) < 500:
            continue
        info = subprocess.run(["xwininfo", "-id", words[0]], env=env, capture_output=True, text=True).stdout
        if "IsViewable" in info:
            return True
    return False


def one_run(command, display, demo, log):
    """Seconds from the start of command until the main window is shown."""
    env = dict(os.environ, DISPLAY=display, NORVALE_DEMO_DIR=demo)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("QT_QPA_PLATFORM", None)
    started = time.monotonic()
    run = subprocess.Popen(command, cwd=SOURCE, env=env, stdout=log, stderr=log, start_new_session=True)
    try:
        while not main_window_shown(display):
            if run.poll() is not None:
                raise SystemExit("demo-start: %s ended before its window showed (see %s)" % (" ".join(command), log.name))
            if time.monotonic() - started > 300:
                raise SystemExit("demo-start: no window of %s within 300 s" % " ".join(command))
            time.sleep(0.02)
        return time.monotonic() - started
    finally:
        os.killpg(run.pid, signal.SIGINT)
        try:
            run.wait(timeout=120)
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5, help="runs of each command (default 5)")
    parser.add_argument("--build", default="build/release", help="the built tree (default build/release)")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    if not os.access(os.path.join(SOURCE, args.build, "shell", "scanvel"), os.X_OK):
        raise SystemExit("demo-start: %s/shell/scanvel is not built (make run or make release first)" % args.build)
    commands = {"make run": ["make", "run", "REL_DIR=" + args.build],
                "scripts/run-demo": ["scripts/run-demo", args.build]}
    times = {name: [] for name in commands}
    xvfb, display = start_xvfb()
    try:
        with tempfile.TemporaryDirectory(prefix="demo-start-") as folder, \
                open(os.path.join(folder, "runs.log"), "w") as log:
            demo = os.path.join(folder, "demo")
            for turn in range(args.runs):
                # Alternately first, so that neither always finds the caches warm.
                order = list(commands) if turn % 2 == 0 else list(reversed(commands))
                for name in order:
                    seconds = one_run(commands[name], display, demo, log)
                    times[name].append(seconds)
                    print("%-16s %6.2f s" % (name, seconds), flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()
    make = statistics.median(times["make run"])
    demo = statistics.median(times["scripts/run-demo"])
    print("median: make run %.2f s, scripts/run-demo %.2f s, difference %.2f s (goal: at most 1.5 s)"
          % (make, demo, make - demo))


if __name__ == "__main__":
    sys.exit(main())
