#!/bin/sh
# regfilter round trip on a private store: register, match, list, unregister,
# and the exit codes scripts rely on.
set -u
R="$1"; MOD="$2"
export NORVALE_SETTINGS_DIR="$(mktemp -d)"
trap 'rm -rf "$NORVALE_SETTINGS_DIR"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
"$R" --match vids Z264 >/dev/null; [ $? -eq 1 ] || fail "match on an empty store must exit 1"
"$R" "$MOD" >/dev/null || fail "register"
out=$("$R" --match vids Z264) || fail "match after register"
echo "$out" | grep -q "Norvale H264 Based Transform Filter merit 0x600000" || fail "match output: $out"
echo "$out" | grep -q "out Output: vids/RGB32" || fail "pins: $out"
"$R" --list | grep -q "$(readlink -f "$MOD")" || fail "list lacks the absolute path"
"$R" -u "$MOD" >/dev/null || fail "unregister"
"$R" --match vids Z264 >/dev/null; [ $? -eq 1 ] || fail "still registered"
"$R" --nonsense 2>/dev/null; [ $? -eq 2 ] || fail "unknown option must exit 2"
"$R" /nonexistent.so 2>/dev/null; [ $? -eq 1 ] || fail "missing module must exit 1"
"$R" --help | grep -q "Usage: regfilter" || fail "help"
echo ok
