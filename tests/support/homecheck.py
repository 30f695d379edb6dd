#!/usr/bin/env python3
"""Checks that a test group leaves the HOME it was started with as it was.

The tests run with a HOME and XDG folders of their own below the build tree
(NORVALE_TEST_ENV); nothing they start may write into the user's. CTest runs
`take` first in each group, with the environment ctest was started with, and
`compare` last: what was made, changed or removed below that HOME in between
is named, and the comparison fails.

On a user's desktop other programs write into HOME while the suite runs, so
the comparison only means something for a HOME that nothing else uses (CI
gives the run a fresh one): it runs when NORVALE_CHECK_HOME=1 and is reported
as skipped otherwise (exit 77). Folders given with --skip (the checkout and
the build tree, which may lie below HOME) are left out.
"""

import argparse
import json
import os
import stat
import sys

SKIPPED = 77


def entry(path):
    """What is compared of one path (never followed when a link)."""
    st = os.lstat(path)
    e = {"mode": stat.S_IMODE(st.st_mode), "type": stat.S_IFMT(st.st_mode)}
    if stat.S_ISLNK(st.st_mode):
        e["target"] = os.readlink(path)
    elif stat.S_ISDIR(st.st_mode):
        e["mtime"] = st.st_mtime_ns
    else:
        e["size"] = st.st_size
        e["mtime"] = st.st_mtime_ns
    return e


def manifest(home, skip):
    """Every path below home (relative; "." for home itself) and its entry."""
    found = {".": entry(home)}
    for top, dirs, files in os.walk(home, onerror=None):
        kept = []
        for d in dirs:
            full = os.path.join(top, d)
            if os.path.realpath(full) in skip:
                continue
            kept.append(d)
        dirs[:] = kept
        for name in dirs + files:
            full = os.path.join(top, name)
            try:
                found[os.path.relpath(full, home)] = entry(full)
            except OSError:
                pass  # gone meanwhile: seen as removed or never made
    return found


def describe(old, new):
    """Words for how an entry changed."""
    if old["type"] != new["type"]:
        return "now of another kind"
    what = []
    if old["mode"] != new["mode"]:
        what.append("mode %o, was %o" % (new["mode"], old["mode"]))
    if old.get("target") != new.get("target"):
        what.append("points to %s, did to %s" % (new.get("target"), old.get("target")))
    if old.get("size") != new.get("size"):
        what.append("%d bytes, were %d" % (new["size"], old["size"]))
    if not what and old.get("mtime") != new.get("mtime"):
        what.append("something was made in it and removed again" if stat.S_ISDIR(new["type"])
                    else "modified")
    return ", ".join(what)


def compare(before, after):
    """Lines naming what was made, changed and removed; [] when nothing."""
    made = sorted(set(after) - set(before))
    removed = sorted(set(before) - set(after))
    # A folder's time changes with every entry made or removed in it: said
    # only when no such entry explains it.
    explained = {os.path.dirname(p) or "." for p in made + removed}
    lines = ["made:    %s" % p for p in made]
    for p in sorted(set(before) & set(after)):
        if before[p] == after[p]:
            continue
        if (stat.S_ISDIR(after[p]["type"]) and before[p]["type"] == after[p]["type"]
                and before[p]["mode"] == after[p]["mode"] and p in explained):
            continue
        lines.append("changed: %s (%s)" % (p, describe(before[p], after[p])))
    lines += ["removed: %s" % p for p in removed]
    return lines


def main():
    ap = argparse.ArgumentParser(
        description="Takes a manifest of $HOME before a test group (take) and names what the "
        "group made, changed or removed there (compare). Runs only when NORVALE_CHECK_HOME=1; "
        "otherwise says so and exits 77 (skipped). Exit 0 when HOME is as it was, 1 when not "
        "or on an error.")
    ap.add_argument("action", choices=["take", "compare"])
    ap.add_argument("manifest", help="the file the manifest is kept in between the two")
    ap.add_argument("--skip", action="append", default=[], metavar="DIR",
                    help="a folder left out (the checkout, the build tree); may be repeated")
    args = ap.parse_args()

    if os.environ.get("NORVALE_CHECK_HOME") != "1":
        if args.action == "take":
            try:
                os.remove(args.manifest)
            except FileNotFoundError:
                pass
        print("HOME not checked: NORVALE_CHECK_HOME=1 checks it (for a HOME nothing else writes into)")
        return SKIPPED
    home = os.environ.get("HOME", "")
    if not home or not os.path.isdir(home):
        print("homecheck: HOME (%r) is not a folder" % home, file=sys.stderr)
        return 1
    skip = {os.path.realpath(s) for s in args.skip}
    now = manifest(home, skip)

    if args.action == "take":
        tmp = args.manifest + ".tmp"
        with open(tmp, "w") as f:
            json.dump({"home": home, "entries": now}, f)
        os.replace(tmp, args.manifest)
        print("HOME %s: %d entries before the tests" % (home, len(now) - 1))
        return 0

    try:
        with open(args.manifest) as f:
            taken = json.load(f)
    except (OSError, ValueError) as e:
        print("homecheck: no manifest of HOME from before the tests (%s): %s" % (args.manifest, e),
              file=sys.stderr)
        return 1
    if taken.get("home") != home:
        print("homecheck: the manifest is of HOME %s, this run's is %s" % (taken.get("home"), home),
              file=sys.stderr)
        return 1
    lines = compare(taken["entries"], now)
    if lines:
        print("The tests wrote into HOME %s:" % home)
        for line in lines:
            print("  " + line)
        return 1
    print("HOME %s is as it was before the tests" % home)
    return 0


if __name__ == "__main__":
    sys.exit(main())
