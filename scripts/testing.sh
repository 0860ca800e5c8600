# The shell tests' own checks, and a penwright-host serving a data directory on a free port.
# Sourced by each test script; a test ends with "report", whose status is the test's.

passed=0
failed=0

check() { # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL: %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
  fi
}

contains() { # contains NAME NEEDLE HAYSTACK
  if [[ "$3" == *"$2"* ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL: %s\n  expected to contain: %q\n  actual: %q\n' "$1" "$2" "$3"
  fi
}

# The exit status of a command, its output dropped.
status() { "$@" >/dev/null 2>&1; echo $?; }
yes_no() { if "$@"; then echo yes; else echo no; fi; }

# "[NAME: ]N passed, M failed"; succeeds when nothing failed.
report() { # report [NAME]
  printf '%s%d passed, %d failed\n' "${1:+$1: }" "$passed" "$failed"
  [ "$failed" -eq 0 ]
}

# Serves DIR with the host program HOST on a free port of 127.0.0.1 and waits until it
# accepts; sets serve_pid and port. The port file and serve's standard output and error are
# WORK/port, WORK/serve.out and WORK/serve.err. Exits 2 when the host does not start.
serve_host() { # serve_host HOST DIR WORK
  rm -f "$3/port"
  "$1" serve "$2" --listen 127.0.0.1:0 --port-file "$3/port" >"$3/serve.out" 2>"$3/serve.err" &
  serve_pid=$!
  for _ in $(seq 100); do
    [ -s "$3/port" ] && break
    sleep 0.1
  done
  [ -s "$3/port" ] || { echo "the host did not start"; cat "$3/serve.err"; exit 2; }
  port=$(cat "$3/port")
}

# Stops the host serve_host started with SIGTERM; the status it exited with.
stop_host() {
  kill -TERM "$serve_pid" && wait "$serve_pid"
  local code=$?
  serve_pid=
  return $code
}
