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
# Refused command lines and modules: exit code, then what it says.
D="$NORVALE_SETTINGS_DIR"
mkfifo "$D/fifo.so"; mkdir "$D/folder.so"; : > "$D/empty.so"; echo text > "$D/text.so"
while IFS='|' read -r code says args; do
    out=$(eval "\"\$R\" $args" 2>&1); rc=$?
    [ $rc -eq "$code" ] || fail "regfilter $args: exit $rc, not $code: $out"
    echo "$out" | grep -qF -- "$says" || fail "regfilter $args says: $out"
done <<CASES
2|unknown option --nonsense|--nonsense
2|-u takes one MODULE.so|-u
2|--match takes MAJOR and SUBTYPE|--match vids
2|--list takes no arguments|--list x
2|one MODULE.so at a time|a.so b.so
1|no such file|/nonexistent.so
1|not a regular file|"$D/fifo.so"
1|is a folder|"$D/folder.so"
1|cannot load|"$D/empty.so"
1|cannot load|"$D/text.so"
1|empty file name|''
CASES
"$R" --help | grep -q "Usage: regfilter" || fail "help"
echo ok
