#!/usr/bin/env python3
"""Runs the benchmarks of the speed goals and prints one table, a row per goal:

    measure | ours | peer | ratio | goal

and writes it (Markdown) to build/bench/summary.md, or where --out says.

Each goal is a row of GOALS below: which benchmark program and which of its
benchmarks measure it, which counters hold our figure, the peer's and the
ratio, and how the peer was run. A row whose program or benchmark does not
exist yet says so instead of a figure. Every program is run once, with a
filter for the benchmarks its rows need, its JSON report read back.

Ratios are written so that the goal's direction is part of the row: ">= x"
(ours at least x times the peer's speed) or "<= x" (ours costs at most x
times the peer's CPU). A row whose goal is "-" is measured only: its ratio
is shown and no goal is counted for it.
"""

import argparse
import datetime
import json
import os
import re
import subprocess
import sys

PLAYER = "bench/engine/engine_player_bench"
SHOWN = "bench/engine/engine_shown_bench"
EXPORT = "bench/engine/engine_export_bench"
FILTERS = "bench/filters/filters_bench"
IVS = "bench/ivs/ivs_bench"
CHECKER = "bench/checker/checker_bench"
MPEGDEC = "bench/mpegdec/mpegdec_bench"
NETWORK = "bench/network/network_bench"


def row(measure, goal, peer_how, program=None, bench=None, counters=("ours", "peer", "ratio")):
    """One goal: its measure, the goal ("<= x" or ">= x"), how the peer was
    run, and the benchmark that measures it with the counters holding our
    figure, the peer's and the ratio (a counter None: not reported). Without
    a program, no benchmark measures the goal yet."""
    if program is None:
        return (measure, None, None, None, goal, peer_how)
    figs = tuple(None if c is None else (program, bench, c) for c in counters)
    return (measure,) + figs + (goal, peer_how)


FFMPEG_BGRA = "ffmpeg -threads 1 -i F -pix_fmt bgra -f null -"
FFMPEG_BGRA_1X = "ffmpeg -re -threads 1 -i F -pix_fmt bgra -f null -"
GOAL_COUNTERS = ("ours_per_s", "peer_per_s", "ratio")

GOALS = [
    # A shown view at 1x: CPU of ours (the X server's share counted, under an
    # Xvfb of the benchmark's own) over FFmpeg's decode and conversion alone.
    row("shown view 1x, %d view%s, %s (CPU %% per view, X server counted)" % (views, "s" if views > 1 else "", name),
        "<= 1.0", FFMPEG_BGRA_1X + (", four at once" if views > 1 else ""), SHOWN,
        "BM_ShownViewsAt1x/codec:%d/views:%d" % (codec, views), ("ours_pct", "ffmpeg_pct", "ratio"))
    for codec, name in ((1, "MPEG-4"), (0, "MJPEG")) for views in (1, 4)
] + [
    # The same four views in-process against FFmpeg's decode and scaling on
    # four threads of the benchmark (offscreen, no X server): measured only.
    row("shown view 1x, 4 views, MPEG-4, in-process peer (CPU % per view)", "-",
        "4 FFmpeg decodes on threads of the benchmark, scaled to the view, paced at 1x",
        PLAYER, "BM_FourViewsAt1x/shown:1", ("cpu_per_view_pct", "ffmpeg_pct", "vs_ffmpeg")),
] + [
    # Fast play, hidden view (the offscreen platform), pictures per second.
    row("fast play, %s, hidden (pictures/s)" % name, ">= 1.0", FFMPEG_BGRA, PLAYER,
        "BM_PlayFast/codec:%d/shown:0" % codec, ("pictures_per_s", "ffmpeg_per_s", "vs_ffmpeg"))
    for codec, name in enumerate(("MJPEG", "MPEG-4", "H.264"))
] + [
    # The GStreamer elements against avdec_* behind its parser on the same
    # 1,500 pictures, caption on, in wall time and in CPU time.
    row("GStreamer %s element, 1,500 pictures, caption on (pictures/s, %s)" % (name, what), ">= 1.0",
        "avidemux ! %s ! videoconvert n-threads=1, fakesink sync=false" % avdec, FILTERS,
        "BM_Element/%d" % index, ("ours_%s_fps" % side, "peer_%s_fps" % side, "%s_ratio" % side))
    for index, name, avdec in ((0, "Z264", "h264parse ! avdec_h264 max-threads=1"),
                               (1, "ZIKD", "jpegparse ! avdec_mjpeg"),
                               (2, "ZKD3", "mpeg4videoparse ! avdec_mpeg4 max-threads=1"),
                               (3, "Dravix", "jpegparse ! avdec_mjpeg"))
    for side, what in (("wall", "wall"), ("cpu", "CPU"))
] + [
    # IVS: the whole analysis, every mode, frames per thread CPU second.
    row("IVS analysis, every mode, 320x240 (frames/CPU s)", ">= 1.0",
        "OpenCV: MOG2 (3 mixtures, one thread), 3x3 opening, findContours, boundingRect",
        IVS, "BM_Analysis", ("ours_fps", "peer_fps", "ratio")),
    # The IVS search against plain fast playback of the same clip (wall time).
    # No goal: measured so that a change in the filter's cost shows.
    row("IVS search, fast mode, D1 MJPEG (recording s/wall s)", "-",
        "the same player in fast mode on the same clip without the IVS filter", IVS, "BM_SearchSpeed",
        ("ours", "peer", "ratio")),
] + [
    # The checker against a plain libjpeg-turbo decode of the same pictures.
    row("checker, %s" % what, ">= 0.8", "libjpeg-turbo jpeg_read_scanlines of the same pictures, ISLOW, "
        "fancy upsampling" + (", files read" if arg == "jpeg" else ""), CHECKER, "BM_CheckerVsDecode/" + arg,
        GOAL_COUNTERS)
    for arg, what in (("avi", "AVI pictures (pictures/s)"), ("jpeg", "JPEG files (files/s)"),
                      ("dialog", "AVI through the dialog (pictures/s)"))
] + [
    # Export of a D1 minute with the watermark, wall time.
    row("watermarked export through the player (kdexport), D1 MJPEG minute (pictures/s, wall)", ">= 1.0",
        "ffmpeg -i REC.avi -c:v mjpeg -q:v 3 out.avi (default threads)", EXPORT, "BM_ExportVsFfmpeg/player",
        GOAL_COUNTERS),
    # The writer alone: measured only, to tell the writer's share from the player's.
    row("watermarked export writer alone, D1 minute from raw pictures (pictures/s, wall)", "-",
        "ffmpeg -f rawvideo -pix_fmt bgr24 -i RAW -c:v mjpeg -q:v 3 out.avi (default threads)",
        EXPORT, "BM_ExportVsFfmpeg/writer", GOAL_COUNTERS),
] + [
    # Our MPEG-4 library, CPU ms per picture in-process.
    row("MPEG-4 library in-process, %s (ms/picture, CPU)" % size, ">= 1.3",
        "libavcodec mpeg4 + libswscale to BGR0, one thread, in-process", MPEGDEC, "BM_Ratio/%d" % index,
        ("ours_ms", "ffmpeg_ms", "speedup"))
    for index, size in enumerate(("CIF", "D1", "720p", "D1 Xvid 4MV"))
] + [
    # tools/mpeg4dec against the ffmpeg program, whole processes, best of alternating runs.
    row("MPEG-4 whole process: tools/mpeg4dec, %s (s, %s)" % (size, what), ">= 1.2",
        "ffmpeg -threads 1 -filter_threads 1 -i F -pix_fmt bgra -f rawvideo", MPEGDEC,
        "BM_WholeProcess/%d" % index, ("ours_%s_s" % side, "ffmpeg_%s_s" % side, "%s_speedup" % side))
    for index, size in enumerate(("CIF", "D1", "720p", "D1 Xvid 4MV"))
    for side, what in (("wall", "wall"), ("cpu", "CPU"))
] + [
    # Network reads against curl on the same file (MiB/s; ratio ours over curl's).
    row("%s file read (MiB/s)" % proto, ">= 0.9", how, NETWORK, bench, ("MiB_per_s", "peer_MiB_per_s", "vs_peer"))
    for proto, bench, how in (("HTTP", "BM_HttpFileRead", "curl -o /dev/null on the same rec_file.cgi request, "
                               "simulated recorder on loopback"),
                              ("FTP", "BM_FtpFileRead", "curl -o /dev/null on the same file from vsftpd on loopback"))
]


def matches(name, wanted):
    """Google Benchmark appends "/iterations:N", "/real_time", ... to a name."""
    return name == wanted or name.startswith(wanted + "/")


def run_program(build, program, names, log):
    """Runs one benchmark program for the named benchmarks; returns its
    benchmarks by name, or an error text."""
    build = os.path.abspath(build)
    path = os.path.join(build, program)
    if not os.access(path, os.X_OK):
        return None, "no program " + program
    out = os.path.join(build, "results", os.path.basename(program) + ".json")
    pattern = "^(" + "|".join(re.escape(n) for n in sorted(names)) + ")(/|$)"
    cmd = [path, "--benchmark_filter=" + pattern, "--benchmark_out=" + out,
           "--benchmark_out_format=json"]
    print("running " + " ".join(cmd), flush=True)
    log.write("$ " + " ".join(cmd) + "\n")
    log.flush()
    rc = subprocess.call(cmd, stdout=log, stderr=subprocess.STDOUT, cwd=build)
    try:
        with open(out, encoding="utf-8") as f:
            report = json.load(f)
    except (OSError, ValueError) as e:
        return None, "%s gave no report (exit %d): %s" % (program, rc, e)
    runs = {}
    for b in report.get("benchmarks", []):
        if b.get("run_type", "iteration") == "iteration":
            runs[b["name"]] = b
    return runs, None


def lookup(results, figure):
    """The counter's value, or an explanation why there is none."""
    if figure is None:
        return None, None
    program, bench, counter = figure
    runs, error = results[program]
    if error:
        return None, error
    for name, b in runs.items():
        if matches(name, bench):
            if counter in b:
                return float(b[counter]), None
            return None, "%s has no counter %s" % (bench, counter)
    return None, "no benchmark %s in %s" % (bench, program)


def number(v):
    if v is None:
        return "-"
    if v >= 1e9:
        return "%.3g G" % (v / 1e9)
    if v >= 1e6:
        return "%.3g M" % (v / 1e6)
    if v >= 100:
        return "%.0f" % v
    return "%.3g" % v


def met(ratio, goal):
    op, value = goal.split()
    return ratio >= float(value) if op == ">=" else ratio <= float(value)


def main():
    ap = argparse.ArgumentParser(
        description="Runs the benchmarks of the speed goals and prints one table (measure | ours | peer | ratio | "
        "goal | how the peer was run), also written as Markdown. Exits 1 when a benchmark program that exists "
        "gave no report (a goal not met is no failure), else 0.")
    ap.add_argument("--build", default="build/bench", help="the benchmark build tree")
    ap.add_argument("--out", help="Markdown table (default BUILD/summary.md)")
    ap.add_argument("--only", help="run only the programs whose path contains this text")
    args = ap.parse_args()
    out = args.out or os.path.join(args.build, "summary.md")

    wanted = {}
    for _, ours, peer, ratio, _, _ in GOALS:
        for f in (ours, peer, ratio):
            if f is not None:
                wanted.setdefault(f[0], set()).add(f[1])

    load_before = os.getloadavg()
    results = {}
    os.makedirs(os.path.join(args.build, "results"), exist_ok=True)
    with open(os.path.join(args.build, "results", "summary.log"), "w", encoding="utf-8") as log:
        for program, names in sorted(wanted.items()):
            if args.only and args.only not in program:
                results[program] = (None, "not run (--only)")
                continue
            results[program] = run_program(args.build, program, names, log)
    load_after = os.getloadavg()

    rows = []
    missed = 0
    measured_only = 0
    for measure, ours_f, peer_f, ratio_f, goal, peer_how in GOALS:
        if ratio_f is None:
            rows.append((measure, "-", "-", "no benchmark yet", goal, peer_how))
            missed += 1
            continue
        ours, e1 = lookup(results, ours_f)
        peer, _ = lookup(results, peer_f)
        ratio, e2 = lookup(results, ratio_f)
        if ratio is None or ratio <= 0:
            rows.append((measure, number(ours), number(peer), "not measured: " + (e2 or e1 or "no figure"),
                         goal, peer_how))
            missed += 1
            continue
        if goal == "-":
            measured_only += 1
            rows.append((measure, number(ours), number(peer), "%.2f" % ratio, goal, peer_how))
            continue
        ok = met(ratio, goal)
        missed += 0 if ok else 1
        rows.append((measure, number(ours), number(peer), "%.2f%s" % (ratio, "" if ok else " (not met)"),
                     goal, peer_how))

    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    lines = [
        "# Speed against the peers",
        "",
        "Written by `make bench` (bench/summary.py) on %s, %d cores, load average %.1f before "
        "and %.1f after the run (figures are the best of alternating runs of ours and the peer; "
        "on a loaded machine wall-time ratios are noisy)." % (now, os.cpu_count() or 0, load_before[0],
                                                              load_after[0]),
        "",
        "| measure | ours | peer | ratio | goal | peer run as |",
        "|---|---|---|---|---|---|",
    ]
    for r in rows:
        lines.append("| " + " | ".join(r) + " |")
    lines.append("")
    goals = len(rows) - measured_only
    lines.append("%d of %d goals met%s." % (goals - missed, goals,
                                           " (a partial run: --only %s)" % args.only if args.only else ""))
    text = "\n".join(lines) + "\n"
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)
    print()
    print(text, end="")
    print("written to " + out)
    broken = [p for p, (_, e) in results.items() if e and "gave no report" in e]
    for p in broken:
        print("summary: %s failed; see %s" % (p, os.path.join(args.build, "results", "summary.log")), file=sys.stderr)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
