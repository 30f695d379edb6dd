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
#  - samba and vsftpd installed here: their services may not start while
#    apt runs (a policy-rc.d of its own, removed after, also when apt
#    fails), are disabled after, and one line says so; one the machine had
#    is left alone, and so is a policy-rc.d the machine had;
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
for t in bash env awk sed grep tr sort head basename cat tee rm chmod mkdir ln sleep dirname make sh; do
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

# The machine: $state/installed (a package a line), $state/plan (what
# apt-get -s prints), $state/fields/PKG.FIELD (the installed package's
# field), $state/candidate/PKG.FIELD (apt's candidate's), $state/files/PKG
# (what the package ships, for dpkg -L), $state/apt-fails (the install's
# stderr and status 100).
cat > "$bin/dpkg-query" <<'EOF'
#!/bin/bash
declare -A have=()
while read -r p; do [ -n "$p" ] && have[$p]=1; done < "$STATE/installed"
if [ "$1" = -L ]; then
  [ -n "${have[$2]:-}" ] && cat "$STATE/files/$2" 2>/dev/null
  exit 0
fi
# -W -f=FORMAT PKG...
format=${2#-f=}
shift 2
for p in "$@"; do
  [ -n "${have[$p]:-}" ] || continue
  case "$format" in
    '${Package} ${Status}\n') echo "$p install ok installed" ;;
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
for p in "$@"; do
  case "$p" in -*|install|*=*) ;; *) echo "$p" >> "$STATE/installed" ;; esac
done
EOF
for t in systemctl update-rc.d invoke-rc.d sudo; do
  printf '#!/bin/bash\necho "%s $*" >> "$STUB_LOG"\n' "$t" > "$bin/$t"
done
printf '#!/bin/bash\necho "${STUB_UID:-0}"\n' > "$bin/id"
chmod +x "$bin"/*

# deps WORDS...: scripts/install-deps WORDS with the stubs; its output in
# $tmp/out, its status returned.
deps() {
  env -i PATH="$bin" STATE="$state" STUB_LOG="$log" ${STUB_UID:+STUB_UID=$STUB_UID} \
    NORVALE_POLICY_RC_D="$tmp/policy-rc.d" "$src/scripts/install-deps" "$@" > "$tmp/out" 2>&1
}
# machine PKG...: a machine with those packages installed and an empty plan.
machine() {
  rm -rf "$state" "$tmp/policy-rc.d"
  mkdir -p "$state/fields" "$state/candidate" "$state/files"
  printf '%s\n' "$@" > "$state/installed"
  : > "$state/plan"
  : > "$log"
}
installs() { sed -n 's/^apt-get install -y -q -o Dpkg::Use-Pty=0 --no-install-recommends //p' "$log"; }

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
printf '%s\n' /lib/systemd/system/smbd.service /lib/systemd/system/nmbd.service /lib/systemd/system/samba-ad-dc.service \
  /etc/init.d/smbd /etc/init.d/nmbd /etc/init.d/samba-ad-dc /usr/sbin/smbd > "$state/files/samba"
printf '%s\n' /lib/systemd/system/vsftpd.service /etc/init.d/vsftpd /usr/sbin/vsftpd > "$state/files/vsftpd"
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

# Not root: through sudo; without it, one line and nothing asked.
machine
STUB_UID=1000 deps --programs
check "not root: apt through sudo" "$(grep -c '^sudo env \(DEBIAN_FRONTEND=noninteractive\|LC_ALL=C\) apt-get' "$log")" 3
rm "$bin/sudo"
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
