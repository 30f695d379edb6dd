#!/usr/bin/env bash
# .ci/run under a time limit, in a throw-away repository that holds a copy of
# it and a stub `make test` (NORVALE_CITEST_CASE says what the stub does;
# each process it starts carries a mark of this test's own in its command
# line, by which the test finds them and ends them, and no other):
#  - a TERM or an INT to .ci/run while make test sleeps for 600 s ends the
#    run within 30 s (a bound for correctness, not a timing: without the
#    signal's handling the run lasts the whole sleep) with 128 + the
#    signal's number, and nothing the stub started is left: not the
#    process make waits for, one in the background, one that left the
#    session (setsid), one stopped (SIGSTOP), nor (TERM's case) one that
#    ignores TERM;
#  - make test's exit code is the run's; a make test that passes but leaves
#    processes running (one in its session, one that left it) fails the
#    run (exit 3), which names and ends them;
#  - started by root, also through the CI user (NORVALE_CI_USER: an account
#    of the test's own, which the run makes and the test removes after, not
#    the real CI's norvale-ci), the run's folder under TMPDIR gone after
#    each case; an account with a login shell, or one that runs processes
#    already, is refused before anything runs, and its processes are left
#    alone.
# Run as an ordinary user (as CI runs the suite) it tests the ordinary
# user's path; run as root (a developer's `make test` as root) it tests
# both, the ordinary user's path as the test's account.
set -u
src=${1:?usage: ci_run_test.sh SOURCE_DIR}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ci run.XXXXXX")
# The processes of the stub: their command lines hold the mark ($find is
# the mark as a pattern that does not match itself, as the grep that
# searches with it would).
mark="citest-mark-$$-$RANDOM"
find="[c]${mark#c}"
user=
cleanup() {
  local pids
  pids=$(stub_pids)
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null
  [ -z "${ci_pid:-}" ] || kill -KILL "$ci_pid" 2>/dev/null
  if [ -n "$user" ] && id -u "$user" >/dev/null 2>&1; then
    # Its processes are the stub's, ended above, or end with them.
    local i
    for ((i = 0; i < 100; i++)); do
      userdel "$user" 2>/dev/null && break
      sleep 0.1
    done
    id -u "$user" >/dev/null 2>&1 && echo "could not remove the test's account $user"
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail=0
. "$(dirname "${BASH_SOURCE[0]}")/check.sh"

# pids of the stub's processes that still run, one a line.
stub_pids() {
  grep -laE -e "$find" /proc/[0-9]*/cmdline 2>/dev/null | cut -d/ -f3
}
# The stub's processes named by what follows the mark (e.g. "deaf"), sorted.
stub_names() {
  local pid
  for pid in $(stub_pids); do
    tr '\0' '\n' < "/proc/$pid/cmdline" 2>/dev/null | sed -n "s/^$mark-//p"
  done | sort | tr '\n' ' ' | sed 's/ $//'
}

repo=$tmp/repo
runtmp=$tmp/tmpdir
mkdir -p "$repo/.ci" "$runtmp"
cp "$src/.ci/run" "$repo/.ci/run"
printf 'deps:\n\t@true\ntest:\n\t@bash stub.sh\n' > "$repo/Makefile"
cat > "$repo/stub.sh" <<'EOF'
# make test's stand-in; each process it starts has NORVALE_CITEST_MARK in
# its command line.
m=$NORVALE_CITEST_MARK
case $NORVALE_CITEST_CASE in
  long)
    (exec -a "$m-background" sleep 600) &
    setsid bash -c 'exec -a "$0" sleep 600' "$m-setsid" &
    if [ -n "${NORVALE_CITEST_DEAF:-}" ]; then
      (trap '' TERM INT HUP; exec -a "$m-deaf" sleep 600) &
    fi
    bash -c 'kill -STOP $$; exec -a "$0" sleep 600' "$m-stopped" &
    exec -a "$m-waited" sleep 600 ;;
  left)
    (exec -a "$m-left" sleep 600) &
    setsid bash -c 'exec -a "$0" sleep 600' "$m-away" &
    exit 0 ;;
  pass) exit 0 ;;
  fail) exit 1 ;;
esac
EOF
git -C "$repo" init -q
git -C "$repo" add -A
git -C "$repo" -c user.name=test -c user.email=test@norvale.invalid commit -qm stub

# start_ci CASE [VAR=VALUE...]: .ci/run of the repository in the background
# ($ci_pid), its output in $tmp/out, as ${as[@]} (nothing: this test's user)
# with ${ci_env[@]} and the VARs.
start_ci() {
  local case=$1
  shift
  # INT would be ignored by a command started in the background: its default
  # is given back.
  env --default-signal=INT "${ci_env[@]}" TMPDIR="$runtmp" NORVALE_CITEST_MARK="$mark" \
    NORVALE_CITEST_CASE="$case" "$@" "${as[@]}" "$repo/.ci/run" > "$tmp/out" 2>&1 &
  ci_pid=$!
}
# Whether $ci_pid still runs (a zombie has ended, its status not yet taken).
ci_runs() {
  local line
  { read -r line < "/proc/$ci_pid/stat"; } 2>/dev/null || return 1
  line=${line##*) }
  [ "${line%% *}" != Z ]
}
# wait_ci TENTHS: waits up to TENTHS tenths of a second for .ci/run to end;
# sets rc to its exit code, or to "still running" (then ends it and all of
# the stub's).
wait_ci() {
  local i
  for ((i = 0; i < $1; i++)); do
    ci_runs || break
    sleep 0.1
  done
  if ci_runs; then
    rc="still running after $(($1 / 10)) s"
    kill -KILL "$ci_pid" 2>/dev/null
    wait "$ci_pid" 2>/dev/null
    local pids
    pids=$(stub_pids)
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null
  else
    wait "$ci_pid"
    rc=$?
  fi
  ci_pid=
}
# After a case: nothing of the stub's runs, nothing is left under TMPDIR.
check_clean() { # $1: the case
  check "$1: the stub's processes after the run" "$(stub_names)" ""
  check "$1: what is left under TMPDIR" "$(ls -A "$runtmp")" ""
  [ -z "$(stub_pids)" ] || { local pids; pids=$(stub_pids); kill -KILL $pids 2>/dev/null; }
  rm -rf "${runtmp:?}"/*
}
# What .ci/run said, where a check failed since $1 (fail's value before).
show_out() {
  [ "$fail" = "$1" ] || { echo "--- .ci/run said:"; cat "$tmp/out"; echo "---"; }
}

# The cases of one path; $1 names it in the messages.
cases() {
  local path=$1 sig want i names started before
  # Only the TERM's case has a process that ignores it (then the run kills
  # it, 5 s later).
  for sig in TERM INT; do
    before=$fail
    if [ "$sig" = TERM ]; then
      start_ci long NORVALE_CITEST_DEAF=1
      started="background deaf setsid stopped waited"
    else
      start_ci long
      started="background setsid stopped waited"
    fi
    # Until all run (a loaded machine may take a while).
    names=
    for ((i = 0; i < 600; i++)); do
      names=$(stub_names)
      [ "$names" = "$started" ] && break
      ci_runs || break
      sleep 0.1
    done
    check "$path, SIG$sig: the stub's processes before the signal" "$names" "$started"
    kill -"$sig" "$ci_pid"
    wait_ci 300
    [ "$sig" = TERM ] && want=143 || want=130
    check "$path, SIG$sig: exit code" "$rc" "$want"
    check "$path, SIG$sig: what the run said" "$(grep -c "^ci: stopped by SIG$sig" "$tmp/out")" 1
    check_clean "$path, SIG$sig"
    show_out "$before"
  done

  before=$fail
  start_ci left
  wait_ci 600
  check "$path, processes left: exit code" "$rc" 3
  check "$path, processes left: the processes named" \
    "$(grep -o "$find-[a-z]*" "$tmp/out" | sed "s/^$mark-//" | sort | tr '\n' ' ')" "away left "
  check "$path, processes left: the run's verdict" \
    "$(grep -c 'ended with exit code 0, and the run fails: it left processes running' "$tmp/out")" 1
  check_clean "$path, processes left"
  show_out "$before"

  for c in pass:0 fail:2; do
    before=$fail
    start_ci "${c%:*}"
    wait_ci 600
    check "$path, make test that ends with ${c#*:}: exit code" "$rc" "${c#*:}"
    check "$path, make test that ends with ${c#*:}: what the run said" \
      "$(grep -c "ended with exit code ${c#*:}\$" "$tmp/out")" 1
    check_clean "$path, ${c%:*}"
    show_out "$before"
  done
}

as=()
ci_env=()
if [ "$(id -u)" -ne 0 ]; then
  cases "ordinary user"
  exit $fail
fi

# As root: an account of the test's own, free now.
user=nvcitest$$
while id -u "$user" >/dev/null 2>&1; do user=nvcitest$RANDOM; done
# The account reaches the run's folder (below TMPDIR, in the test's).
chmod 0711 "$tmp" "$runtmp"
if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$runtmp"; then
  echo "$runtmp: another user cannot reach it (TMPDIR of the test is private); set TMPDIR elsewhere"
  user=
  exit 1
fi

# Started by root with a CI user of a login shell: refused before anything
# is installed or run.
useradd --user-group --no-create-home --home-dir /nonexistent --shell /bin/sh "$user"
ci_env=(NORVALE_CI_USER="$user")
before=$fail
start_ci pass
wait_ci 600
check "root, an account with a login shell: exit code" "$rc" 1
check "root, an account with a login shell: what the run said" \
  "$(grep -c "^ci: $user has a login shell (/bin/sh)" "$tmp/out")" 1
check_clean "root, an account with a login shell"
show_out "$before"
userdel "$user"

# The run makes the account itself.
before=$fail
start_ci pass
wait_ci 600
check "root, a new account: made" "$(grep -c "^ci: made the ordinary user $user for the run" "$tmp/out")" 1
check "root, a new account: exit code" "$rc" 0
check_clean "root, a new account"
show_out "$before"

# An account that runs processes already (another run's): refused, and they
# are left alone.
setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups -- \
  bash -c 'exec -a "$0" sleep 600' "$mark-other" </dev/null >/dev/null 2>&1 &
other=$!
for ((i = 0; i < 600; i++)); do [ "$(stub_names)" = other ] && break; sleep 0.1; done
before=$fail
start_ci long
wait_ci 600
check "root, an account that runs processes: exit code" "$rc" 1
check "root, an account that runs processes: what the run said" \
  "$(grep -c "^ci: $user runs processes already" "$tmp/out"),$(grep -c "^  $other $user $mark-other 600\$" "$tmp/out")" 1,1
check "root, an account that runs processes: its processes after the run" "$(stub_names)" other
kill "$other"
wait "$other" 2>/dev/null
check_clean "root, an account that runs processes"
show_out "$before"

cases "root, as $user"

# The ordinary user's path, as the account (no other process in between,
# which would take the signals itself).
ci_env=()
as=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups --)
cases "the ordinary user $user"
exit $fail
