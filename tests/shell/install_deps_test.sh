#!/usr/bin/env bash
# scripts/install-deps and the Makefile's use of it, with dpkg, apt and the
# service tools stood in for by stubs (a PATH of the test's own) that answer
# from a machine state the case writes and log what they are asked:
#  - the programs' commands (make run, vindrel, tools, release, install,
#    install-gst) ask for the programs' list, the tests' commands for both;
#    apt is asked for the programs' packages alone: no test server, sound
#    server, compositor, benchmark or fuzzing package;
#  - the sound server of the tests' list is the one the machine has;
#  - where apt's plan removes a package, nothing is installed and the
#    message names which package goes because of which;
#  - a package dpkg has installed is there, held or marked for removal, and
#    its services are the machine's;
#  - apt's install itself refuses to remove a package (a plan changed after
#    the simulation);
#  - samba and vsftpd installed here: their services may not start while
#    apt runs (a policy-rc.d of its own, removed after, also when apt
#    fails), are disabled after, and one line says so; one the machine had
#    is left alone, and so is a policy-rc.d the machine had, or anything
#    else at its path;
#  - stopped (TERM, HUP, INT) while apt installs, it finishes that before it
#    exits; killed, its next run does;
#  - apt's errors reach the user and its status is the script's.
# Then, where the machine has PipeWire's desktop packages, the real apt's
# plan for PulseAudio beside them (a simulation) is refused.
set -u
src=${1:?usage: install_deps_test.sh SOURCE_DIR}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/install deps.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
bin=$tmp/bin
state=$tmp/state
log=$tmp/log
mkdir "$bin" "$state"
for t in bash env awk sed grep tr sort head basename cat tee rm rmdir mv chmod mkdir mktemp ln sleep dirname make sh; do
  ln -s "$(command -v "$t")" "$bin/$t"
done
fail=0
. "$(dirname "${BASH_SOURCE[0]}")/check.sh"
has() { # $1: what; $2: text; $3: a line it must hold (fixed string)
  grep -qxF -- "$3" <<< "$2" || { printf '%s: no line\n  %s\nin\n%s\n' "$1" "$3" "$2"; fail=1; }
}
lacks() { # $1: what; $2: words; $3: one they must not hold
  tr ' ' '\n' <<< "$2" | grep -qxF -- "$3" && { printf '%s: holds %s:\n%s\n' "$1" "$3" "$2"; fail=1; }
  return 0
}

# The machine: $state/installed (a package a line, with its dpkg status
# where it is not "install ok installed"; a later line counts), $state/plan
# (what apt-get -s prints), $state/plan-install (the plan apt finds when it
# installs: another apt run changed it after the simulation),
# $state/fields/PKG.FIELD (the installed package's field),
# $state/candidate/PKG.FIELD (apt's candidate's), $state/files/PKG (what the
# package ships, for dpkg -L), $state/apt-fails (the install's stderr and
# status 100), $state/apt-signal (a signal apt's install sends its process
# group once it has installed the packages).
cat > "$bin/dpkg-query" <<'EOF'
#!/bin/bash
declare -A have=()
while read -r p s; do [ -n "$p" ] && have[$p]=${s:-install ok installed}; done < "$STATE/installed"
if [ "$1" = -L ]; then
  case "${have[$2]:-not-installed}" in *not-installed) ;; *) cat "$STATE/files/$2" 2>/dev/null ;; esac
  exit 0
fi
# -W -f=FORMAT PKG...
format=${2#-f=}
shift 2
for p in "$@"; do
  [ -n "${have[$p]:-}" ] || continue
  case "$format" in
    '${Package} ${Status}\n') echo "$p ${have[$p]}" ;;
    *) field=${format#'${'}; cat "$STATE/fields/$p.${field%\}}" 2>/dev/null ;;
  esac
done
EOF
cat > "$bin/apt-cache" <<'EOF'
#!/bin/bash
# show --no-all-versions PKG
for f in "$STATE"/candidate/"$3".*; do
  [ -f "$f" ] && echo "${f##*.}: $(cat "$f")"
done
exit 0
EOF
cat > "$bin/apt-get" <<'EOF'
#!/bin/bash
# Logs what it is asked (without the lock option), with whether a
# policy-rc.d lets smbd, nmbd, vsftpd and cron start, asked as Debian's
# tools ask it, and what it says of a stop.
args=" $* "
args=${args/ -o DPkg::Lock::Timeout=600 / }
args=${args# }
echo "apt-get ${args% }" >> "$STUB_LOG"
case " $* " in
  *" -s "*) cat "$STATE/plan"; exit 0 ;;
  *" update "*) exit 0 ;;
esac
if [ -x "$NORVALE_POLICY_RC_D" ]; then
  for q in "smbd.service start" "--quiet nmbd start 2" "vsftpd.service restart" "cron.service start" "smbd.service stop"; do
    "$NORVALE_POLICY_RC_D" $q
    echo "policy $q: $?" >> "$STUB_LOG"
  done
fi
if [ -f "$STATE/apt-fails" ]; then
  cat "$STATE/apt-fails" >&2
  exit 100
fi
if [ -f "$STATE/plan-install" ]; then
  mv "$STATE/plan-install" "$STATE/plan"
  for r in $(sed -n 's/^Remv \([^ ]*\).*/\1/p' "$STATE/plan"); do
    case " $* " in *" --no-remove "*) echo "E: Packages need to be removed but remove is disabled." >&2; exit 100 ;; esac
    echo "removed $r" >> "$STUB_LOG"
    echo "$r purge ok not-installed" >> "$STATE/installed"
  done
fi
for p in "$@"; do
  case "$p" in -*|install|*=*) ;; *) echo "$p" >> "$STATE/installed" ;; esac
done
if [ -f "$STATE/apt-signal" ]; then
  kill -s "$(cat "$STATE/apt-signal")" 0
fi
EOF
for t in systemctl update-rc.d invoke-rc.d sudo; do
  printf '#!/bin/bash\necho "%s $*" >> "$STUB_LOG"\n' "$t" > "$bin/$t"
done
# $state/again: a signal the first disable sends the process group (stopped
# a second time while it finishes).
cat >> "$bin/systemctl" <<'EOF'
if [ "$1" = disable ] && [ -f "$STATE/again" ]; then
  sig=$(cat "$STATE/again")
  rm "$STATE/again"
  kill -s "$sig" 0
fi
EOF
printf '#!/bin/bash\necho "${STUB_UID:-0}"\n' > "$bin/id"
for f in "$bin"/*; do [ -L "$f" ] || chmod +x "$f"; done

# deps WORDS...: scripts/install-deps WORDS with the stubs; its output in
# $tmp/out, its status returned.
# It runs in a process group of its own (apt's stand-in may signal it).
deps() {
  setsid -w env -i PATH="$bin" STATE="$state" STUB_LOG="$log" ${STUB_UID:+STUB_UID=$STUB_UID} \
    NORVALE_POLICY_RC_D="$tmp/policy-rc.d" NORVALE_DEPS_STATE="$tmp/deps-state" \
    "$src/scripts/install-deps" "$@" > "$tmp/out" 2>&1
}
# machine PKG...: a machine with those packages installed and an empty plan.
machine() {
  rm -rf "$state" "$tmp/policy-rc.d" "$tmp"/.norvale-policy-rc.d.* "$tmp/deps-state"
  mkdir -p "$state/fields" "$state/candidate" "$state/files"
  printf '%s\n' "$@" > "$state/installed"
  : > "$state/plan"
  : > "$log"
}
# servers: samba's and vsftpd's files (units and init scripts).
servers() {
  printf '%s\n' /lib/systemd/system/smbd.service /lib/systemd/system/nmbd.service /lib/systemd/system/samba-ad-dc.service \
    /etc/init.d/smbd /etc/init.d/nmbd /etc/init.d/samba-ad-dc /usr/sbin/smbd > "$state/files/samba"
  printf '%s\n' /lib/systemd/system/vsftpd.service /etc/init.d/vsftpd /usr/sbin/vsftpd > "$state/files/vsftpd"
}
# disabled: the units disabled, in order of their names.
disabled() { sed -n 's/^systemctl disable --quiet \(.*\)\.service$/\1/p' "$log" | sort | tr '\n' ' '; }
installs() { sed -n 's/^apt-get install -y -q -o Dpkg::Use-Pty=0 --no-install-recommends --no-remove //p' "$log"; }

# Which list each command asks for.
for target in run vindrel tools release install install-gst deps-programs deps test test-asan test-tsan test-release bench; do
  calls=$(env -i PATH="$bin" HOME="$tmp" DISPLAY=:99 NORVALE_DEMO_DIR="$tmp/demo" \
    make -n -s -C "$src" -f "$src/Makefile" REL_DIR="$tmp/rel" "$target" 2>/dev/null | grep -o 'install-deps.*' | sort -u)
  case "$target" in
    run|vindrel|tools|release|install|install-gst|deps-programs) want="install-deps --programs" ;;
    *) want="install-deps --tests" ;;
  esac
  check "the packages make $target installs" "$calls" "$want"
done

# The programs' list: what building and running them needs, none of the
# tests' servers and tools.
machine
deps --programs
check "--programs on a bare machine: status" "$?" 0
programs=$(installs)
for p in qt6-base-dev libopencv-dev libsmbclient-dev gstreamer1.0-plugins-good qt6-wayland xdg-utils cmake; do
  check "--programs asks for $p" "$(tr ' ' '\n' <<< "$programs" | grep -cxF -- "$p")" 1
done
for p in samba vsftpd pulseaudio pulseaudio-utils pipewire-pulse weston clang libclang-rt-14-dev libbenchmark-dev xvfb ffmpeg \
         libgtest-dev libgmock-dev libxtst-dev libuid-wrapper; do
  lacks "--programs asks apt" "$programs" "$p"
done
check "--programs: apt's update, its plan, the install" "$(awk '{ print $2 }' "$log" | tr '\n' ' ')" "update -s install "
check "--programs asks for what --list --programs lists" "$(tr ' ' '\n' <<< "$programs")" \
  "$(env -i PATH="$bin" STATE="$state" "$src/scripts/install-deps" --list --programs)"
check "--programs: no policy-rc.d, no service touched" "$(grep -v '^apt-get' "$log")" ""
# A second run on the ready machine asks nothing.
: > "$log"
deps --programs
check "--programs on a ready machine: status, output, calls" "$?:$(cat "$tmp/out")$(cat "$log")" "0:"

# The tests' sound server: the one the machine has.
while IFS='|' read -r have want; do
  machine $have
  deps --tests --list
  check "the sound server of --tests beside '$have'" "$(grep -E '^(pulseaudio|pipewire-pulse|wireplumber)$' "$tmp/out" | tr '\n' ' ')" "$want"
  check "pactl and parec beside '$have'" "$(grep -c '^pulseaudio-utils$' "$tmp/out")" 1
done <<'EOF'
|pulseaudio 
pulseaudio|pulseaudio 
pipewire-pulse wireplumber pipewire-audio|pipewire-pulse wireplumber 
pipewire-pulse|pipewire-pulse wireplumber 
pipewire-pulse pulseaudio|pulseaudio 
pipewire-pulse wireplumber pulseaudio|pipewire-pulse wireplumber 
EOF
machine pipewire-pulse wireplumber pipewire-audio
deps --tests
check "--tests beside PipeWire: status" "$?" 0
lacks "--tests beside PipeWire asks apt" "$(installs)" pulseaudio
check "--tests beside PipeWire asks for pactl" "$(installs | tr ' ' '\n' | grep -cx pulseaudio-utils)" 1

# A plan that removes packages: nothing installed, each named with its reason.
machine libcurl4-gnutls-dev libgdal-dev
cat > "$state/plan" <<'EOF'
The following packages will be REMOVED:
  libcurl4-gnutls-dev libgdal-dev
The following NEW packages will be installed:
  cmake libcurl4-openssl-dev
0 upgraded, 2 newly installed, 2 to remove and 0 not upgraded.
Remv libgdal-dev [3.6.2+dfsg-1+b2]
Remv libcurl4-gnutls-dev [7.88.1-10+deb12u14]
Inst cmake (3.25.1-1 Debian:12.11/stable [amd64])
Inst libcurl4-openssl-dev (7.88.1-10+deb12u14 Debian:12.11/stable [amd64])
EOF
echo "libc6-dev | libc-dev, libcurl4-gnutls-dev | libcurl-ssl-dev, libdeflate-dev" > "$state/fields/libgdal-dev.Depends"
echo "libcurl-dev" > "$state/fields/libcurl4-gnutls-dev.Provides"
echo "libcurl4-gnutls-dev, libcurl4-nss-dev" > "$state/candidate/libcurl4-openssl-dev.Conflicts"
echo "libcurl-dev" > "$state/candidate/libcurl4-openssl-dev.Provides"
deps --programs
check "a plan that removes: status" "$?" 1
check "a plan that removes: no install" "$(installs)" ""
out=$(cat "$tmp/out")
has "a plan that removes" "$out" "install-deps: to install what is missing, apt would remove installed packages; nothing was installed:"
has "a plan that removes" "$out" '  libgdal-dev: it depends on libcurl4-gnutls-dev, which would go (libgdal-dev: "Depends: libcurl4-gnutls-dev | libcurl-ssl-dev")'
has "a plan that removes" "$out" '  libcurl4-gnutls-dev: it conflicts with libcurl4-openssl-dev, which would be installed (libcurl4-openssl-dev: "Conflicts: libcurl4-gnutls-dev")'
has "a plan that removes" "$out" "    libcurl4-gnutls-dev libgdal-dev"
check "a plan that removes: what the user can do" "$(grep -c 'What you can do: keep them' <<< "$out")" 1
# A conflict the installed package declares, through a name it provides.
machine pulseaudio-alike
printf 'Remv pulseaudio-alike [1]\nInst pipewire-pulse (1 Debian [amd64])\n' > "$state/plan"
echo "pipewire-pulse (<< 2)" > "$state/fields/pulseaudio-alike.Breaks"
deps --programs
has "a conflict the removed package declares" "$(cat "$tmp/out")" \
  '  pulseaudio-alike: it conflicts with pipewire-pulse, which would be installed (pulseaudio-alike: "Breaks: pipewire-pulse (<< 2)")'

# samba and vsftpd installed here: no start while apt runs, disabled after.
machine
servers
deps --tests
check "--tests installing the servers: status" "$?" 0
check "what the policy lets start while apt runs" "$(grep '^policy' "$log" | tr '\n' ' ')" \
  "policy smbd.service start: 101 policy --quiet nmbd start 2: 101 policy vsftpd.service restart: 101 policy cron.service start: 0 policy smbd.service stop: 0 "
check "the policy after" "$(ls "$tmp/policy-rc.d" 2>&1 >/dev/null | wc -l)" 1
for s in smbd nmbd samba-ad-dc vsftpd; do
  check "$s disabled" "$(grep -cxF "systemctl disable --quiet $s.service" "$log")" 1
done
if [ -d /run/systemd/system ]; then stops=4; else stops=0; fi
check "stops (only where systemd runs)" "$(grep -c '^systemctl stop' "$log")" "$stops"
has "--tests installing the servers says" "$(cat "$tmp/out")" \
  'install-deps: the system services of the test servers installed here are left stopped and disabled (the tests start servers of their own): vsftpd (vsftpd); nmbd, samba-ad-dc, smbd (samba); `systemctl enable --now NAME` turns one on'

# samba on the machine before: its services stay as they were.
machine samba
cp /dev/null "$state/files/samba"
printf '%s\n' /lib/systemd/system/vsftpd.service /etc/init.d/vsftpd > "$state/files/vsftpd"
deps --tests
check "samba there before: only vsftpd's service touched" "$(grep -vE '^(apt-get|policy|systemctl stop)' "$log" | tr '\n' ' ')" \
  "systemctl disable --quiet vsftpd.service "
check "samba there before: the policy for vsftpd alone" "$(grep '^policy' "$log" | tr '\n' ' ')" \
  "policy smbd.service start: 0 policy --quiet nmbd start 2: 0 policy vsftpd.service restart: 101 policy cron.service start: 0 policy smbd.service stop: 0 "

# Without systemd's tools: the init scripts' links.
machine
printf '%s\n' /etc/init.d/vsftpd /usr/sbin/vsftpd > "$state/files/vsftpd"
mv "$bin/systemctl" "$tmp/systemctl"
deps --tests
mv "$tmp/systemctl" "$bin/systemctl"
check "without systemctl: the init script disabled" "$(grep -E '^(update-rc.d|systemctl)' "$log" | tr '\n' ' ')" \
  "update-rc.d vsftpd disable "

# The machine's own policy-rc.d is left as it is.
machine
printf '#!/bin/sh\nexit 0\n' > "$tmp/policy-rc.d"
chmod +x "$tmp/policy-rc.d"
deps --tests
check "the machine's policy-rc.d is used" "$(grep -c ': 0$' "$log")" 5
check "the machine's policy-rc.d stays" "$(cat "$tmp/policy-rc.d")" $'#!/bin/sh\nexit 0'

# apt fails: its words reach the user, its status is the script's, the
# policy goes all the same.
machine
echo "E: Unable to locate package samba" > "$state/apt-fails"
deps --tests
check "apt fails: status" "$?" 100
has "apt fails: its words" "$(cat "$tmp/out")" "E: Unable to locate package samba"
check "apt fails: the policy was there" "$(grep -c '^policy smbd.service start: 101' "$log")" 1
check "apt fails: the policy after" "$(ls "$tmp/policy-rc.d" 2>&1 >/dev/null | wc -l)" 1


# samba's state in dpkg: installed is installed whatever the selection (held,
# or marked for removal and still there), and then samba is the machine's:
# not asked of apt, its services not touched. Held and not installed, it is
# asked (apt refuses to change a held package) but its services are the
# machine's all the same.
while IFS='|' read -r status asked touched; do
  machine "samba $status"
  servers
  deps --tests
  check "samba '$status': asked of apt" "$(installs | tr ' ' '\n' | grep -cx samba)" "$asked"
  check "samba '$status': services disabled" "$(disabled)" "$touched"
  check "samba '$status': what the policy lets start" "$(grep -E '^policy (smbd|vsftpd)\.service (start|restart)' "$log" | tr '\n' ' ')" \
    "policy smbd.service start: $([ "$touched" = "vsftpd " ] && echo 0 || echo 101) policy vsftpd.service restart: 101 "
done <<'EOF'
hold ok installed|0|vsftpd 
deinstall ok installed|0|vsftpd 
install ok installed|0|vsftpd 
install ok unpacked|1|nmbd samba-ad-dc smbd vsftpd 
install ok half-configured|1|nmbd samba-ad-dc smbd vsftpd 
hold ok half-configured|1|vsftpd 
EOF

# The plan changed between the simulation and the install (another apt run
# had the lock): apt itself refuses to remove, and the message names the
# package and why, as for a plan that removes from the start.
machine libcurl4-gnutls-dev
printf 'Remv libcurl4-gnutls-dev [7.88.1]\nInst libcurl4-openssl-dev (7.88.1 Debian [amd64])\n' > "$state/plan-install"
echo "libcurl4-gnutls-dev, libcurl4-nss-dev" > "$state/candidate/libcurl4-openssl-dev.Conflicts"
deps --programs
check "a plan changed before the install: status" "$?" 100
check "a plan changed before the install: nothing removed" "$(grep -c '^removed' "$log")$(grep -cx libcurl4-gnutls-dev "$state/installed")" 01
has "a plan changed before the install: apt's words" "$(cat "$tmp/out")" "E: Packages need to be removed but remove is disabled."
has "a plan changed before the install: why" "$(cat "$tmp/out")" \
  '  libcurl4-gnutls-dev: it conflicts with libcurl4-openssl-dev, which would be installed (libcurl4-openssl-dev: "Conflicts: libcurl4-gnutls-dev")'

# Stopped while apt installs the servers (the signal to the whole process
# group, apt included), and once more while it disables them: the services
# are disabled before it exits, with 128 and the signal's number, its
# policy-rc.d and its note gone. (A signal this test was started ignoring
# cannot be caught by the script either: skipped.)
ignored=$((16#$(awk '/^SigIgn:/ { print $2 }' /proc/$$/status)))
for sig in TERM:15 HUP:1 INT:2; do
  if (( ignored >> (${sig#*:} - 1) & 1 )); then echo "(SIG${sig%:*} ignored here: not sent)"; continue; fi
  machine
  servers
  echo "${sig%:*}" > "$state/apt-signal"
  echo "${sig%:*}" > "$state/again"
  deps --tests
  check "SIG${sig%:*} while apt installs: status" "$?" $((128 + ${sig#*:}))
  check "SIG${sig%:*} while apt installs: services disabled" "$(disabled)" "nmbd samba-ad-dc smbd vsftpd "
  check "SIG${sig%:*} while apt installs: what is left" "$(cd "$tmp" && ls -A | grep -E 'policy|deps-state')" ""
  check "SIG${sig%:*} while apt installs: the line" "$(grep -c '^install-deps: the system services of the test servers installed here are left stopped and disabled' "$tmp/out")" 1
done

# The marker line of the script's files (with the run's process id).
mark="# written by scripts/install-deps of the Norvale project, run"

# Killed while apt installs the servers: its policy-rc.d (known by its mark
# as the script's own) and its note stay; the next run, on the ready
# machine, removes the one and disables the services the other names. A
# policy-rc.d of the machine's stays as it is.
for own in none machine; do
  machine
  servers
  if [ $own = machine ]; then printf '#!/bin/sh\nexit 0\n' > "$tmp/policy-rc.d"; chmod +x "$tmp/policy-rc.d"; fi
  echo KILL > "$state/apt-signal"
  (deps --tests) 2>/dev/null
  rm "$state/apt-signal"
  check "killed ($own policy-rc.d before): nothing disabled" "$(disabled)" ""
  check "killed ($own policy-rc.d before): the note" "$(grep -vc '^#' "$tmp/deps-state/installing")" 2
  : > "$log"
  deps --tests
  check "the run after a killed one ($own policy-rc.d before): status" "$?" 0
  check "the run after a killed one ($own policy-rc.d before): services disabled" "$(disabled)" "nmbd samba-ad-dc smbd vsftpd "
  check "the run after a killed one ($own policy-rc.d before): what is left" "$(cd "$tmp" && ls -A | grep -E 'policy|deps-state')" \
    "$([ $own = machine ] && echo policy-rc.d)"
  check "the run after a killed one ($own policy-rc.d before): apt not asked" "$(grep -c '^apt-get' "$log")" 0
done
# A note naming a package the administrator has held since: the machine's.
machine "samba hold ok installed" vsftpd
servers
mkdir "$tmp/deps-state"
printf '%s\n' "$mark 999999999" samba vsftpd > "$tmp/deps-state/installing"
deps --programs
check "a stopped run's note, samba held since" "$(disabled)" "vsftpd "
check "a stopped run's note, samba held since: the note gone" "$(ls -A "$tmp" | grep -c deps-state)" 0

# Whatever else is at the policy-rc.d's path stays as it is, and nothing is
# written through it: a symlink (dangling or not), a folder, a file of the
# machine's, the policy-rc.d of a run that runs now (its process alive). A
# stopped run's goes, and so does the file it was being written as.
(exec -a install-deps tail --pid=$$ -f /dev/null) &
live=$!
trap 'kill $live 2>/dev/null; rm -rf "$tmp"' EXIT
# at_policy: what is at the policy-rc.d's path and beside it (links, files
# and their text, a folder's files) and in the folder the symlinks point to.
at_policy() {
  (cd "$tmp" && for f in policy-rc.d policy-rc.d/* policy-rc.d/.[!.]* .norvale-policy-rc.d.* elsewhere/* elsewhere/.[!.]*; do
    [ -e "$f" ] || [ -L "$f" ] && echo "$f: $(readlink "$f")$(cat "$f" 2>/dev/null)"
  done)
}
while IFS='|' read -r what make stays; do
  machine
  servers
  rm -rf "$tmp/elsewhere"
  mkdir "$tmp/elsewhere"
  eval "$make"
  before=$(at_policy)
  deps --tests
  check "$what at the policy-rc.d's path: status" "$?" 0
  after=$(at_policy)
  if [ "$stays" = yes ]; then
    check "$what at the policy-rc.d's path: stays" "$after" "$before"
  else
    check "$what at the policy-rc.d's path: goes" "$after" ""
    check "$what at the policy-rc.d's path: the run's own in its place" "$(grep -c '^policy smbd.service start: 101' "$log")" 1
  fi
done <<'EOF'
a dangling symlink|ln -s elsewhere/policy "$tmp/policy-rc.d"|yes
a symlink to a stopped run's|printf '%s 999999999\nexit 101\n' "$mark" > "$tmp/elsewhere/policy"; ln -s elsewhere/policy "$tmp/policy-rc.d"|yes
a symlink to the machine's|printf '#!/bin/sh\nexit 0\n' > "$tmp/elsewhere/policy"; chmod +x "$tmp/elsewhere/policy"; ln -s elsewhere/policy "$tmp/policy-rc.d"|yes
a folder|mkdir "$tmp/policy-rc.d"|yes
a file of the machine's naming the script|printf '#!/bin/sh\n# not %s 1\nexit 0\n' "$mark" > "$tmp/policy-rc.d"|yes
a running run's|printf '#!/bin/sh\n%s %s\nexit 0\n' "$mark" $live > "$tmp/policy-rc.d"|yes
a stopped run's|printf '#!/bin/sh\n%s 999999999\nexit 101\n' "$mark" > "$tmp/policy-rc.d"|no
a stopped run's half-written|printf '%s 999999999\n' "$mark" > "$tmp/.norvale-policy-rc.d.AbC123"|no
EOF
kill $live
wait $live 2>/dev/null

# Not root: through sudo; without it, one line and nothing asked.
machine
STUB_UID=1000 deps --programs
check "not root: apt through sudo" "$(grep -c '^sudo env \(DEBIAN_FRONTEND=noninteractive\|LC_ALL=C\) apt-get' "$log")" 3
# What a killed run left, finished through sudo (its stand-in only logs).
machine samba vsftpd
servers
mkdir "$tmp/deps-state"
printf '%s\n' "$mark 999999999" samba vsftpd > "$tmp/deps-state/installing"
printf '#!/bin/sh\n%s 999999999\nexit 101\n' "$mark" > "$tmp/policy-rc.d"
STUB_UID=1000 deps --programs
check "not root, a killed run's files: through sudo" "$(grep -E '^sudo (rm|systemctl)' "$log" | sed "s#$tmp/##" | tr '\n' ' ')" \
  "sudo rm -f policy-rc.d sudo systemctl disable --quiet nmbd.service sudo systemctl disable --quiet samba-ad-dc.service sudo systemctl disable --quiet smbd.service sudo systemctl disable --quiet vsftpd.service sudo rm -f deps-state/installing sudo rmdir deps-state "
rm "$bin/sudo"
STUB_UID=1000 deps --programs
check "not root, no sudo, a killed run's files: status" "$?" 1
has "not root, no sudo, a killed run's files: what it says" "$(cat "$tmp/out")" \
  "install-deps: removing the policy-rc.d a stopped run left needs root, and there is no sudo; as root: rm '$tmp/policy-rc.d'"
machine
STUB_UID=1000 deps --programs
check "not root, no sudo: status" "$?" 1
check "not root, no sudo: nothing asked" "$(cat "$log")" ""
check "not root, no sudo: what it says" "$(grep -c '^install-deps: installing them needs root, and there is no sudo; as root: apt-get install --no-install-recommends build-essential' "$tmp/out")" 1

# Usage.
deps
check "no choice: status" "$?" 2
deps --tests --everything
check "an unknown option: status" "$?" 2

# The real apt's plan: PulseAudio beside PipeWire's desktop packages removes
# them. Asked as install-deps would ask it on a machine whose PipeWire server
# it did not see (dpkg's answer about pipewire-pulse hidden), with apt's
# simulation real and every other apt call refused.
# (Skipped where this user cannot read apt's lists: install-deps simulates
# as root or through sudo.)
if [ "$(dpkg-query -W -f='${Status}' pipewire-audio 2>/dev/null)" = "install ok installed" ] &&
   [ "$(dpkg-query -W -f='${Status}' pulseaudio 2>/dev/null)" != "install ok installed" ] &&
   ! apt-get -s -qq install --no-install-recommends pulseaudio 2>&1 | grep -q '^E:'; then
  real=$tmp/real
  mkdir "$real"
  cat > "$real/dpkg-query" <<'EOF'
#!/bin/bash
/usr/bin/dpkg-query "$@" | { if [ "$2" = '-f=${Package} ${Status}\n' ]; then grep -v '^pipewire-pulse '; else cat; fi; }
EOF
  cat > "$real/apt-get" <<'EOF'
#!/bin/bash
case " $* " in
  *" -s "*) exec /usr/bin/apt-get "$@" ;;
  *" update "*) exit 0 ;;
esac
echo "apt-get $*" >> "$STUB_LOG"
exit 1
EOF
  printf '#!/bin/bash\necho 0\n' > "$real/id"
  chmod +x "$real"/*
  : > "$log"
  env -i PATH="$real:/usr/bin:/bin:/usr/sbin:/sbin" STUB_LOG="$log" NORVALE_POLICY_RC_D="$tmp/policy-rc.d" \
    NORVALE_DEPS_STATE="$tmp/deps-state" \
    "$src/scripts/install-deps" --tests > "$tmp/out" 2>&1
  check "PulseAudio beside PipeWire: status" "$?" 1
  check "PulseAudio beside PipeWire: nothing installed" "$(cat "$log")" ""
  check "PulseAudio beside PipeWire: pipewire-audio named with a conflict" \
    "$(grep -cE '^  pipewire-audio: it (conflicts with|depends on) ' "$tmp/out")" 1
  has "PulseAudio beside PipeWire: apt's plan" "$(cat "$tmp/out")" "  The following packages will be REMOVED:"
else
  echo "(no pipewire-audio here, or apt's lists not readable: the real apt's plan beside it is not asked)"
fi

[ $fail -eq 0 ] && echo "install-deps installs what each command needs, removes nothing and leaves the servers' services off"
exit $fail
