# Sourced by the shell tests: check WHAT GOT WANT prints both where they
# differ (lines joined by " | ") and marks the test failed (fail=1; the
# test sets fail=0 first).
check() { # $1: what; $2: got; $3: want
  if [ "$2" != "$3" ]; then
    printf '%s:\n  got:  %s\n  want: %s\n' "$1" "${2//$'\n'/ | }" "${3//$'\n'/ | }"
    fail=1
  fi
}
