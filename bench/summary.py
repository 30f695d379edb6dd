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
times the peer's CPU).
"""

import argparse
import datetime
import json
import os
import re
import subprocess
import sys

# One benchmark figure: program (relative to the build tree), benchmark name
# (without Google Benchmark's "/iterations:..." suffixes) and counter.
def fig(program, benchmark, counter):
    return (program, benchmark, counter)


PLAYER = "bench/engine/engine_player_bench"
EXPORT = "bench/engine/engine_export_bench"
FILTERS = "bench/filters/filters_bench"
IVS = "bench/ivs/ivs_bench"
CHECKER = "bench/checker/checker_bench"
MPEGDEC = "bench/mpegdec/mpegdec_bench"
NETWORK = "bench/network/network_bench"

# measure, unit of ours/peer, ours, peer, ratio, goal, how the peer was run.
# ratio None: no benchmark measures this goal yet (ours/peer None as well).
GOALS = [
    # A shown view at 1x: CPU of ours over FFmpeg's decode and conversion.
    ("shown view 1x, 4 views, MPEG-4 (CPU %/view)", "%",
     fig(PLAYER, "BM_FourViewsAt1x/shown:1", "cpu_per_view_pct"),
     fig(PLAYER, "BM_FourViewsAt1x/shown:1", "ffmpeg_pct"),
     fig(PLAYER, "BM_FourViewsAt1x/shown:1", "vs_ffmpeg"), "<= 1.0",
     "4 FFmpeg decodes, one thread each, scaled to the view, paced at 1x"),
    ("shown view 1x, 1 view, MPEG-4 (CPU, X server counted)", None, None, None, None, "<= 1.0",
     "ffmpeg -re -threads 1 -i F -pix_fmt bgra -f null -"),
    ("shown view 1x, 1 view, MJPEG (CPU, X server counted)", None, None, None, None, "<= 1.0",
     "ffmpeg -re -threads 1 -i F -pix_fmt bgra -f null -"),
    ("shown view 1x, 4 views, MJPEG (CPU, X server counted)", None, None, None, None, "<= 1.0",
     "ffmpeg -re -threads 1 -i F -pix_fmt bgra -f null -, four at once"),
    # Fast play, hidden view (the offscreen platform), pictures per second.
    ("fast play, MJPEG, hidden (pictures/s)", "pic/s",
     fig(PLAYER, "BM_PlayFast/codec:0/shown:0", "pictures_per_s"),
     fig(PLAYER, "BM_PlayFast/codec:0/shown:0", "ffmpeg_per_s"),
     fig(PLAYER, "BM_PlayFast/codec:0/shown:0", "vs_ffmpeg"), ">= 1.0",
     "ffmpeg -threads 1 -i F -pix_fmt bgra -f null -"),
    ("fast play, MPEG-4, hidden (pictures/s)", "pic/s",
     fig(PLAYER, "BM_PlayFast/codec:1/shown:0", "pictures_per_s"),
     fig(PLAYER, "BM_PlayFast/codec:1/shown:0", "ffmpeg_per_s"),
     fig(PLAYER, "BM_PlayFast/codec:1/shown:0", "vs_ffmpeg"), ">= 1.0",
     "ffmpeg -threads 1 -i F -pix_fmt bgra -f null -"),
    ("fast play, H.264, hidden (pictures/s)", "pic/s",
     fig(PLAYER, "BM_PlayFast/codec:2/shown:0", "pictures_per_s"),
     fig(PLAYER, "BM_PlayFast/codec:2/shown:0", "ffmpeg_per_s"),
     fig(PLAYER, "BM_PlayFast/codec:2/shown:0", "vs_ffmpeg"), ">= 1.0",
     "ffmpeg -threads 1 -i F -pix_fmt bgra -f null -"),
    # The GStreamer elements against avdec_* on the same pictures (wall time).
    ("GStreamer Z264 element (pictures/s, wall)", "pic/s",
     fig(FILTERS, "BM_Element/0", "fps"), fig(FILTERS, "BM_Element/0", "fps_avdec"),
     fig(FILTERS, "BM_Element/0", "vs_avdec"), ">= 1.0",
     "avidemux ! avdec_h264 max-threads=1 ! videoconvert, fakesink sync=false"),
    ("GStreamer ZIKD element (pictures/s, wall)", "pic/s",
     fig(FILTERS, "BM_Element/1", "fps"), fig(FILTERS, "BM_Element/1", "fps_avdec"),
     fig(FILTERS, "BM_Element/1", "vs_avdec"), ">= 1.0",
     "avidemux ! avdec_mjpeg ! videoconvert, fakesink sync=false"),
    ("GStreamer ZKD3 element (pictures/s, wall)", "pic/s",
     fig(FILTERS, "BM_Element/2", "fps"), fig(FILTERS, "BM_Element/2", "fps_avdec"),
     fig(FILTERS, "BM_Element/2", "vs_avdec"), ">= 1.0",
     "avidemux ! avdec_mpeg4 max-threads=1 ! videoconvert, fakesink sync=false"),
    ("GStreamer elements in CPU time, 1,500 pictures, caption on", None, None, None, None, ">= 1.0",
     "avdec_* one thread behind its parser ! videoconvert"),
    # IVS: the whole analysis, every mode, CPU per frame.
    ("IVS analysis, every mode, 320x240 (frames/CPU s)", "fps",
     fig(IVS, "BM_Analysis", "ours_fps"), fig(IVS, "BM_Analysis", "peer_fps"),
     fig(IVS, "BM_Analysis", "ratio"), ">= 1.0",
     "OpenCV: MOG2 (3 mixtures, one thread), 3x3 opening, findContours, boundingRect"),
    # The checker against a plain libjpeg-turbo decode of the same pictures.
    ("checker, AVI pictures (pictures/s)", "pic/s",
     fig(CHECKER, "BM_CheckerVsDecode/avi", "ours_per_s"),
     fig(CHECKER, "BM_CheckerVsDecode/avi", "peer_per_s"),
     fig(CHECKER, "BM_CheckerVsDecode/avi", "ratio"), ">= 0.8",
     "libjpeg-turbo jpeg_read_scanlines of the same frames, ISLOW, fancy upsampling"),
    ("checker, JPEG files (files/s)", "files/s",
     fig(CHECKER, "BM_CheckerVsDecode/jpeg", "ours_per_s"),
     fig(CHECKER, "BM_CheckerVsDecode/jpeg", "peer_per_s"),
     fig(CHECKER, "BM_CheckerVsDecode/jpeg", "ratio"), ">= 0.8",
     "read each file and decode it with libjpeg-turbo, ISLOW, fancy upsampling"),
    ("checker, AVI through the dialog (pictures/s)", "pic/s",
     fig(CHECKER, "BM_CheckerVsDecode/dialog", "ours_per_s"),
     fig(CHECKER, "BM_CheckerVsDecode/dialog", "peer_per_s"),
     fig(CHECKER, "BM_CheckerVsDecode/dialog", "ratio"), ">= 0.8",
     "libjpeg-turbo decode of the same frames, ISLOW, fancy upsampling"),
    # Export of a D1 minute with the watermark, wall time.
    ("watermarked export, D1 (pictures/s, wall)", "pic/s",
     fig(EXPORT, "BM_ExportVsFfmpeg", "ours_per_s"),
     fig(EXPORT, "BM_ExportVsFfmpeg", "peer_per_s"),
     fig(EXPORT, "BM_ExportVsFfmpeg", "ratio"), ">= 1.0",
     "ffmpeg -f rawvideo -pix_fmt bgr24 -i - -c:v mjpeg -q:v 3 out.avi (default threads)"),
    # Our MPEG-4 library.
    ("MPEG-4 library in-process, CIF (ms/picture, CPU)", "ms",
     fig(MPEGDEC, "BM_Ratio/0", "ours_ms"), fig(MPEGDEC, "BM_Ratio/0", "ffmpeg_ms"),
     fig(MPEGDEC, "BM_Ratio/0", "speedup"), ">= 1.3",
     "libavcodec mpeg4 + libswscale to BGR0, one thread, in-process"),
    ("MPEG-4 library in-process, D1 (ms/picture, CPU)", "ms",
     fig(MPEGDEC, "BM_Ratio/1", "ours_ms"), fig(MPEGDEC, "BM_Ratio/1", "ffmpeg_ms"),
     fig(MPEGDEC, "BM_Ratio/1", "speedup"), ">= 1.3",
     "libavcodec mpeg4 + libswscale to BGR0, one thread, in-process"),
    ("MPEG-4 library in-process, 720p (ms/picture, CPU)", "ms",
     fig(MPEGDEC, "BM_Ratio/2", "ours_ms"), fig(MPEGDEC, "BM_Ratio/2", "ffmpeg_ms"),
     fig(MPEGDEC, "BM_Ratio/2", "speedup"), ">= 1.3",
     "libavcodec mpeg4 + libswscale to BGR0, one thread, in-process"),
    ("MPEG-4 library in-process, D1 Xvid 4MV (ms/picture, CPU)", "ms",
     fig(MPEGDEC, "BM_Ratio/3", "ours_ms"), fig(MPEGDEC, "BM_Ratio/3", "ffmpeg_ms"),
     fig(MPEGDEC, "BM_Ratio/3", "speedup"), ">= 1.3",
     "libavcodec mpeg4 + libswscale to BGR0, one thread, in-process"),
    ("MPEG-4 whole process: tools/mpeg4dec", None, None, None, None, ">= 1.2",
     "ffmpeg -threads 1 -filter_threads 1 -i F -pix_fmt bgra -f rawvideo"),
    # Network reads against curl on the same file.
    ("HTTP file read (bytes/s)", "B/s",
     fig(NETWORK, "BM_HttpFileRead", "bytes_per_second"), None,
     fig(NETWORK, "BM_HttpFileRead", "vs_peer"), ">= 0.9",
     "curl on the same rec_file.cgi request, simulated recorder on loopback"),
    ("FTP file read (bytes/s)", "B/s",
     fig(NETWORK, "BM_FtpFileRead", "bytes_per_second"), None,
     fig(NETWORK, "BM_FtpFileRead", "vs_peer"), ">= 0.9",
     "curl on the same file from vsftpd on loopback"),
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
    if v >= 1e6:
        return "%.3g M" % (v / 1e6)
    if v >= 100:
        return "%.0f" % v
    return "%.3g" % v


def met(ratio, goal):
    op, value = goal.split()
    return ratio >= float(value) if op == ">=" else ratio <= float(value)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build/bench", help="the benchmark build tree")
    ap.add_argument("--out", help="Markdown table (default BUILD/summary.md)")
    ap.add_argument("--only", help="run only the programs whose path contains this text")
    args = ap.parse_args()
    out = args.out or os.path.join(args.build, "summary.md")

    wanted = {}
    for _, _, ours, peer, ratio, _, _ in GOALS:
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
    for measure, unit, ours_f, peer_f, ratio_f, goal, peer_how in GOALS:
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
    lines.append("%d of %d goals met." % (len(rows) - missed, len(rows)))
    text = "\n".join(lines) + "\n"
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)
    print()
    print(text, end="")
    print("written to " + out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
