#!/usr/bin/env bash
# penwright-cli used as a person or a script would, against a real host process with a fresh
# data directory: output lines, exit statuses, messages, files written.
# Usage: cli_test.sh PATH/TO/penwright-host PATH/TO/penwright-cli SECTION
# SECTION: requests, login, trust, transfer or terminal (each starts a host of its own).
set -u
host=$1
cli_bin=$2
section=$3
work=$(mktemp -d)
serve_pid=
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
dir="$work/data"
tab=$'\t'
# shellcheck source=SCRIPTDIR/../../scripts/testing.sh
source "$(dirname "$0")/../../scripts/testing.sh"



# A fresh configuration for every case: no profile, no token, no known host from before.
fresh_config() {
  rm -rf "$work/config" "$work/share"
  mkdir -p "$work/config" "$work/share"
  export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share"
}

# A data directory with an administrator, two users, a group of alice's and two documents,
# served on a free port.
start_host() {
  "$host" init "$dir" >/dev/null || exit 2
  printf 'sysop-pw\n' | "$host" user add "$dir" sysop --admin --key SYSOP --password-stdin || exit 2
  printf 'alice-pw\n' | "$host" user add "$dir" alice --password-stdin || exit 2
  printf 'bob-pw\n' | "$host" user add "$dir" bob --password-stdin || exit 2
  "$host" put "$dir" --as sysop --console /dev/null "sa:addgroup" "G1|Group one|alice${tab}" >/dev/null
  "$host" put "$dir" --as sysop --console /dev/null "sa:adddoc" \
    "G1${tab}D1${tab}First${tab}Desc${tab}kw${tab}C:\\DOCS\\D1.TXT" >/dev/null
  "$host" put "$dir" --as sysop --console /dev/null "sa:adddoc" \
    "G1${tab}D2${tab}Second${tab}${tab}${tab}C:\\DOCS\\D2.TXT" >/dev/null
  mkdir -p "$dir/drives/C/docs"
  printf 'version 1\n' >"$dir/drives/C/docs/D1.TXT"
  serve_host "$host" "$dir" "$work"
  fresh_config
}

# Document D3 of G1 with the given title.
add_document_titled() {
  "$host" put "$dir" --as sysop --console /dev/null "sa:adddoc" \
    "G1${tab}D3${tab}$1${tab}${tab}${tab}C:\\DOCS\\D3.TXT" >/dev/null
}

# The CLI aimed at the test host, trusting its certificate.
cli() { "$cli_bin" --port "$port" --ca "$dir/tls/host.crt" "$@" </dev/null; }
as_alice() { PENWRIGHT_PASSWORD=alice-pw cli --user alice "$@"; }
as_sysop() { PENWRIGHT_PASSWORD=sysop-pw cli --user sysop "$@"; }

# Whether process $1 comes to have more than 1 MiB of a file in folder $2 open: its download
# is on its way (into a file that may have no name yet).
download_under_way() {
  local fd
  for _ in $(seq 200); do
    for fd in /proc/"$1"/fd/*; do
      if [[ "$(readlink "$fd" 2>/dev/null)" == "$2/"* ]] &&
        [ "$(stat -L -c %s "$fd" 2>/dev/null || echo 0)" -gt $((1024 * 1024)) ]; then
        return 0
      fi
    done
    sleep 0.05
  done
  return 1
}

# A port on which nothing listens: bound by nobody once this returns.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

section_requests() {
  check "query prints the reply" \
    "G1${tab}D1${tab}First${tab}Desc${tab}kw${tab}C:\\DOCS\\D1.TXT${tab}${tab}${tab}${tab}" \
    "$(as_alice query "sa:docinfo G1 D1")"
  check "a rejected query exits 1" 1 "$(status as_alice query "sa:docinfo G1 NONE")"
  check "a rejected query prints nothing" "" "$(as_alice query "sa:docinfo G1 NONE" 2>/dev/null)"
  check "a query of a group the user is no member of is rejected" 1 \
    "$(PENWRIGHT_PASSWORD=bob-pw status cli --user bob query "sa:docinfo G1 D1")"

  # TAG<TAB>TEXT, with backslash, TAB, CR and LF inside them escaped as printf %b reads them.
  check "list prints tag TAB text per entry" \
    'doclist G1 D1	First\tG1\tD1\tC:\\DOCS\\D1.TXT
doclist G1 D2	Second\tG1\tD2\tC:\\DOCS\\D2.TXT' \
    "$(as_alice list "sa:doclist G1" doclist)"
  check "printf %b reads an entry's text back" "First${tab}G1${tab}D1${tab}C:\\DOCS\\D1.TXT" \
    "$(printf '%b' "$(as_alice list "sa:doclist G1" doclist | head -1 | cut -f2)")"
  add_document_titled "Two"$'\r\n'"lines"
  check "list keeps to one line per entry whatever a title holds" 3 \
    "$(as_alice list "sa:doclist G1" doclist | wc -l)"
  check "... escaping the line break" 'doclist G1 D3	Two\r\nlines\tG1\tD3\tC:\\DOCS\\D3.TXT' \
    "$(as_alice list "sa:doclist G1" doclist | tail -1)"
  check "list of the groups" "grplst G1${tab}Group one|G1" "$(as_alice list "sa:grplst" grplst)"
  check "a listing whose first request is rejected exits 1" 1 \
    "$(status as_alice list "sa:doclist NOGROUP" doclist)"

  check "put prints OK" "OK" "$(as_sysop put "sa:addgroup" "G2|Group two|alice${tab}")"
  check "a rejected put exits 1" 1 "$(status as_alice put "sa:addgroup" "G3|x|")"
  check "a put answered otherwise than OK exits 1" 1 \
    "$(status as_sysop put "sa:addgroup" "G2|again|")"
  check "put DATA - reads standard input byte for byte" "OK" \
    "$(printf 'G4|Four|alice\tbob\t' | PENWRIGHT_PASSWORD=sysop-pw "$cli_bin" --port "$port" \
      --ca "$dir/tls/host.crt" --user sysop put "sa:addgroup" -)"
  check "the data arrived as sent" "getgrp${tab}G4|Four|alice${tab}bob${tab}" \
    "$("$host" request "$dir" --as sysop --console /dev/null "sa:getgrp G4")"
  check "a text starting with -- after --" "OK" \
    "$(as_sysop put -- "saul:config" "--not-an-option")"
  check "saul:config reads back what was put" "--not-an-option" \
    "$(as_sysop query "saul:config" | tr -d '\0')"

  check "whoami of an administrator" "sysop${tab}administrator" "$(as_sysop whoami)"
  check "whoami of a user" "alice${tab}user" "$(as_alice whoami)"

  local usage
  for usage in "" "frobnicate" "query" "query a b" "list sa:grplst" "put sa:x" "get G1 D1" \
    "whoami extra" "--port 0 whoami" "--port 70000 whoami" "--port x whoami" "--bogus whoami" \
    "whoami --user" "query x --remember"; do
    # shellcheck disable=SC2086
    check "usage error: '$usage'" 2 "$(status "$cli_bin" $usage)"
  done
  contains "a usage error shows the usage" "usage: penwright-cli" "$("$cli_bin" query 2>&1)"
  check "--password-stdin with DATA - is a usage error" 2 \
    "$(echo x | status "$cli_bin" --port "$port" --user sysop --password-stdin put sa:x -)"
}

section_login() {
  local out
  out=$(PENWRIGHT_PASSWORD=wrong cli --user alice whoami 2>&1)
  check "a wrong password exits 2" 2 "$(PENWRIGHT_PASSWORD=wrong status cli --user alice whoami)"
  contains "a wrong password says so" "Login failed: unknown user or wrong password" "$out"
  check "an unknown user exits 2" 2 "$(PENWRIGHT_PASSWORD=x status cli --user nobody whoami)"
  check "--password-stdin" "alice${tab}user" \
    "$(printf 'alice-pw\n' | "$cli_bin" --port "$port" --ca "$dir/tls/host.crt" --user alice \
      --password-stdin whoami)"
  check "--password-stdin wins over PENWRIGHT_PASSWORD" "alice${tab}user" \
    "$(printf 'alice-pw' | PENWRIGHT_PASSWORD=wrong "$cli_bin" --port "$port" \
      --ca "$dir/tls/host.crt" --user alice --password-stdin whoami)"
  fresh_config
  out=$(cli --user alice whoami 2>&1)
  check "no password and no terminal exits 2" 2 "$(status cli --user alice whoami)"
  contains "no password names the ways to give one" "--password-stdin" "$out"
  check "no user exits 2" 2 "$(PENWRIGHT_PASSWORD=alice-pw status cli whoami)"

  local dead
  dead=$(free_port)
  out=$(PENWRIGHT_PASSWORD=alice-pw "$cli_bin" --port "$dead" --ca "$dir/tls/host.crt" \
    --user alice whoami 2>&1 </dev/null)
  check "an unreachable port exits 2" 2 "$(PENWRIGHT_PASSWORD=alice-pw status "$cli_bin" \
    --port "$dead" --ca "$dir/tls/host.crt" --user alice whoami)"
  contains "an unreachable port is named" "$dead" "$out"
  check "an unknown profile exits 2" 2 \
    "$(PENWRIGHT_PASSWORD=alice-pw status cli --user alice --profile nosuch whoami)"

  # A remembered login: later runs need neither a password nor the connection options.
  fresh_config
  out=$(PENWRIGHT_PASSWORD=alice-pw cli --user alice login --remember)
  contains "login --remember says who" "as alice, remembered for profile DEFAULT" "$out"
  local token="$XDG_CONFIG_HOME/penwright/tokens/DEFAULT"
  check "the token file is the owner's only" 600 "$(stat -c %a "$token" 2>&1)"
  check "no password is in the configuration" "" "$(grep -r -l alice-pw "$XDG_CONFIG_HOME")"
  check "a command after login --remember needs no password" "alice${tab}user" \
    "$("$cli_bin" whoami </dev/null)"
  check "a command-line option overrides the profile" 2 \
    "$(status "$cli_bin" --port "$dead" whoami </dev/null)"

  # A host that can store no token (its disk is full) logs in without one: the login is not
  # remembered, and the command says so.
  python3 -c 'import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TRIGGER no_tokens BEFORE INSERT ON account_tokens BEGIN SELECT RAISE(FAIL, \"disk full\"); END")
db.commit()' "$dir/host.db"
  out=$(PENWRIGHT_PASSWORD=alice-pw cli --user alice --profile full login --remember 2>&1)
  check "login --remember without a token exits 2" 2 "$(PENWRIGHT_PASSWORD=alice-pw status cli \
    --user alice --profile full login --remember)"
  contains "... saying so" "The login is not remembered: the host gave no token for profile full" \
    "$out"
  check "... and claims nothing" no "$([[ "$out" == *"remembered for"* ]] && echo yes || echo no)"
  check "... and stores no token" no \
    "$([ -e "$XDG_CONFIG_HOME/penwright/tokens/full" ] && echo yes || echo no)"
  python3 -c 'import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("DROP TRIGGER no_tokens")
db.commit()' "$dir/host.db"

  # Another profile beside DEFAULT.
  out=$(PENWRIGHT_PASSWORD=sysop-pw cli --user sysop --profile admin login --remember)
  check "--profile NAME after its login" "sysop${tab}administrator" \
    "$("$cli_bin" --profile admin whoami </dev/null)"
  check "DEFAULT stays alice's" "alice${tab}user" "$("$cli_bin" whoami </dev/null)"

  # A relative XDG_CONFIG_HOME does not count, for the profiles and the tokens alike.
  out=$(cd "$work" && export HOME="$work/home" XDG_CONFIG_HOME=relative &&
    PENWRIGHT_PASSWORD=alice-pw cli --user alice --profile rel login --remember >/dev/null &&
    "$cli_bin" --profile rel whoami </dev/null 2>&1)
  check "a relative XDG_CONFIG_HOME: \$HOME/.config" "alice${tab}user" "$out"
  check "... where the token is" yes \
    "$([ -s "$work/home/.config/penwright/tokens/rel" ] && echo yes || echo no)"

  # Logging out revokes the token at the host, not only here.
  cp "$token" "$work/saved-token"
  out=$("$cli_bin" logout </dev/null 2>&1)
  check "logout exits 0" 0 "$?"
  check "logout deletes the token" no "$([ -e "$token" ] && echo yes || echo no)"
  check "after logout a command needs a password again" 2 "$(status "$cli_bin" whoami)"
  cp "$work/saved-token" "$token"
  check "a revoked token is refused" 2 "$(status "$cli_bin" whoami)"
  check "logout without a token exits 2" 2 "$(status "$cli_bin" logout)"
  check "the other profile's token still works" "sysop${tab}administrator" \
    "$("$cli_bin" --profile admin whoami </dev/null)"

  # A stored token logs in as its own user only: another user named by --user or by the
  # profile logs in as that user, with that user's password.
  fresh_config
  PENWRIGHT_PASSWORD=alice-pw cli --user alice login --remember >/dev/null
  out=$(PENWRIGHT_PASSWORD=bob-pw cli --user bob login 2>&1)
  contains "--user and a password log in as that user, not as the token's" "as bob" "$out"
  check "... for a command too" "bob${tab}user" "$(PENWRIGHT_PASSWORD=bob-pw cli --user bob whoami)"
  check "... and with no password there is no login at all" 2 "$(status cli --user bob whoami)"
  check "alice's token still logs in alice" "alice${tab}user" "$(cli --user alice whoami)"
  local profiles="$XDG_CONFIG_HOME/penwright/profiles.ini"
  sed -i 's/^user *=.*/user=sysop/' "$profiles"
  out=$(PENWRIGHT_PASSWORD=sysop-pw "$cli_bin" login </dev/null 2>&1)
  contains "a profile whose user was changed logs in as that user" "as sysop" "$out"
  check "... and never as the token's user without a password" 2 "$(status "$cli_bin" whoami)"
}

section_trust() {
  local other="$work/other" out
  "$host" init "$other" >/dev/null
  out=$(PENWRIGHT_PASSWORD=alice-pw "$cli_bin" --port "$port" --ca "$other/tls/host.crt" \
    --user alice whoami 2>&1 </dev/null)
  check "another host's certificate exits 2" 2 "$(PENWRIGHT_PASSWORD=alice-pw status \
    "$cli_bin" --port "$port" --ca "$other/tls/host.crt" --user alice whoami)"
  contains "another host's certificate is named as such" "certificate does not match" "$out"
  check "a missing --ca file exits 2" 2 "$(PENWRIGHT_PASSWORD=alice-pw status "$cli_bin" \
    --port "$port" --ca "$work/none.crt" --user alice whoami)"

  out=$(PENWRIGHT_PASSWORD=alice-pw "$cli_bin" --port "$port" --user alice whoami 2>&1 </dev/null)
  check "an unknown host without a terminal exits 2" 2 "$(PENWRIGHT_PASSWORD=alice-pw status \
    "$cli_bin" --port "$port" --user alice whoami </dev/null)"
  contains "an unknown host without a terminal asks for --ca" "pass --ca" "$out"
  check "nothing was remembered" no \
    "$([ -s "$XDG_CONFIG_HOME/penwright/known_hosts" ] && echo yes || echo no)"

  mkdir -p "$XDG_CONFIG_HOME/penwright"
  echo "127.0.0.1:$port AA:BB:CC" >"$XDG_CONFIG_HOME/penwright/known_hosts"
  out=$(PENWRIGHT_PASSWORD=alice-pw "$cli_bin" --port "$port" --user alice whoami 2>&1 </dev/null)
  check "a changed certificate exits 2" 2 "$(PENWRIGHT_PASSWORD=alice-pw status "$cli_bin" \
    --port "$port" --user alice whoami </dev/null)"
  contains "a changed certificate says so" "certificate has changed: expected AA:BB:CC" "$out"
}

section_transfer() {
  head -c $((5 * 1024 * 1024)) /dev/urandom >"$work/big.bin"
  check "store of a 5 MiB file" 0 "$(status as_alice store G1 D1 "$work/big.bin")"
  check "the host holds the stored file" same \
    "$(cmp -s "$work/big.bin" "$dir/drives/C/docs/D1.TXT" && echo same || echo differs)"
  check "get of the 5 MiB file" 0 "$(status as_alice get G1 D1 "$work/back.bin")"
  check "the fetched file is the stored one" same \
    "$(cmp -s "$work/big.bin" "$work/back.bin" && echo same || echo differs)"
  check "docinfo names the storing user" alice "$(as_alice query "sa:docinfo G1 D1" | cut -f7)"

  mkdir -p "$work/keep"
  printf 'my own copy\n' >"$work/keep/D2.TXT"
  check "a rejected get exits 1" 1 "$(status as_alice get G1 D2 "$work/keep/D2.TXT")"
  check "a rejected get leaves LOCAL untouched" "my own copy" "$(cat "$work/keep/D2.TXT")"
  check "a rejected get leaves no other file" "D2.TXT" "$(ls -A "$work/keep")"
  check "get by a user without access exits 1" 1 \
    "$(PENWRIGHT_PASSWORD=bob-pw status cli --user bob get G1 D1 "$work/keep/D2.TXT")"
  check "... and leaves LOCAL untouched" "my own copy" "$(cat "$work/keep/D2.TXT")"
  check "get into a missing folder exits 2" 2 "$(status as_alice get G1 D1 "$work/none/x")"
  check "get into an empty LOCAL exits 2" 2 "$(status as_alice get G1 D1 "")"
  check "store of an empty LOCAL exits 2" 2 "$(status as_alice store G1 D1 "")"

  printf 'from bob\n' >"$work/bob.txt"
  check "store by a user without access exits 1" 1 \
    "$(PENWRIGHT_PASSWORD=bob-pw status cli --user bob store G1 D1 "$work/bob.txt")"
  check "a rejected store leaves the host's file" same \
    "$(cmp -s "$work/big.bin" "$dir/drives/C/docs/D1.TXT" && echo same || echo differs)"
  check "store of a missing LOCAL exits 2" 2 "$(status as_alice store G1 D1 "$work/none.txt")"
  check "store of an unknown document exits 1" 1 \
    "$(status as_alice store G1 NODOC "$work/bob.txt")"
  : >"$work/empty.txt"
  check "store of an empty file" 0 "$(status as_alice store G1 D1 "$work/empty.txt")"
  check "get of an empty file" 0 "$(status as_alice get G1 D1 "$work/keep/D2.TXT")"
  check "the fetched empty file" 0 "$(stat -c %s "$work/keep/D2.TXT")"

  # Ctrl-C (or SIGTERM, as timeout(1) sends) while a file arrives: once the first part of it
  # is on disk, the fetch is called off; the old LOCAL stays and no part file is left. Job
  # control (set -m) keeps SIGINT from being ignored by a background job, as it would be in a
  # script.
  head -c $((200 * 1024 * 1024)) /dev/zero >"$dir/drives/C/docs/D1.TXT"
  local signal exit_status getter
  for signal in INT:130 TERM:143 KILL:137; do
    exit_status=${signal#*:}
    signal=${signal%:*}
    printf 'my own copy\n' >"$work/keep/D2.TXT"
    set -m
    PENWRIGHT_PASSWORD=alice-pw "$cli_bin" --port "$port" --ca "$dir/tls/host.crt" --user alice \
      get G1 D1 "$work/keep/D2.TXT" </dev/null 2>"$work/cancel.err" &
    getter=$!
    set +m
    check "the get of SIG$signal got under way" yes \
      "$(download_under_way "$getter" "$work/keep" && echo yes || echo no)"
    kill -"$signal" "$getter"
    wait "$getter"
    check "SIG$signal during a get exits $exit_status" "$exit_status" "$?"
    [ "$signal" != KILL ] &&
      contains "... saying so" "The fetch was cancelled" "$(cat "$work/cancel.err")"
    check "a cancelled get leaves LOCAL untouched" "my own copy" "$(cat "$work/keep/D2.TXT")"
    check "a cancelled get leaves no part file" "D2.TXT" "$(ls -A "$work/keep")"
  done
  sleep 0.5
  check "the host serves on after the cancel" "alice${tab}user" "$(as_alice whoami 2>&1)"
  rm -f "$dir/drives/C/docs/D1.TXT"
}

# A person at a terminal: the questions asked, what is echoed, the progress bar.
section_terminal() {
  local tty out
  tty="$(dirname "$0")/tty_session.py"
  out=$(PENWRIGHT_PASSWORD=alice-pw "$tty" "Trust host 127.0.0.1:$port with certificate " y -- \
    "$cli_bin" --port "$port" --user alice whoami)
  check "trusting an unknown host on the terminal" 0 "$?"
  local fingerprint='[0-9A-F]{2}(:[0-9A-F]{2}){31}\? \[y/N\]'
  check "the question names the SHA-256 fingerprint" yes \
    "$([[ "$out" =~ $fingerprint ]] && echo yes || echo no)"
  contains "and the command ran" "alice${tab}user" "$out"
  check "the trusted host is remembered" "alice${tab}user" \
    "$(PENWRIGHT_PASSWORD=alice-pw "$cli_bin" --port "$port" --user alice whoami </dev/null)"

  fresh_config
  out=$(PENWRIGHT_PASSWORD=alice-pw "$tty" "[y/N]" n -- "$cli_bin" --port "$port" --user alice \
    whoami)
  check "declining the host exits 2" 2 "$?"
  check "a declined host is not remembered" no \
    "$([ -s "$XDG_CONFIG_HOME/penwright/known_hosts" ] && echo yes || echo no)"

  out=$("$tty" "Password for alice at 127.0.0.1:$port: " alice-pw -- \
    "$cli_bin" --port "$port" --ca "$dir/tls/host.crt" --user alice whoami)
  check "a password typed at the prompt" 0 "$?"
  check "the password is not echoed" no "$([[ "$out" == *alice-pw* ]] && echo yes || echo no)"
  contains "the password prompt logs in" "alice${tab}user" "$out"

  out=$("$tty" "Password for" wrong "Password for" alice-pw -- \
    "$cli_bin" --port "$port" --ca "$dir/tls/host.crt" --user alice whoami)
  check "a mistyped password is asked again" 0 "$?"
  contains "telling why" "Login failed: unknown user or wrong password" "$out"

  # What the host sends is shown escaped on a terminal: it cannot clear the screen or draw a
  # prompt of its own.
  add_document_titled $'\e[2J\rPassword for alice: '
  out=$(PENWRIGHT_PASSWORD=alice-pw "$tty" -- "$cli_bin" --port "$port" --ca "$dir/tls/host.crt" \
    --user alice query "sa:docinfo G1 D3")
  contains "a reply's control characters are escaped on a terminal" \
    'G1	D3	\e[2J\rPassword for alice: ' "$out"
  check "... none of them reaches it" no "$([[ "$out" == *$'\e'* ]] && echo yes || echo no)"

  head -c $((3 * 1024 * 1024)) /dev/urandom >"$work/three.bin"
  out=$(PENWRIGHT_PASSWORD=alice-pw "$tty" -- "$cli_bin" --port "$port" \
    --ca "$dir/tls/host.crt" --user alice store G1 D1 "$work/three.bin")
  check "a store on a terminal" 0 "$?"
  contains "shows a progress bar to the end" "100%  3.0 MiB of 3.0 MiB" "$out"
  out=$(PENWRIGHT_PASSWORD=alice-pw "$tty" -- "$cli_bin" --port "$port" \
    --ca "$dir/tls/host.crt" --user alice get G1 D1 "$work/three-back.bin")
  contains "a get on a terminal shows one too" "100%  3.0 MiB of 3.0 MiB" "$out"
  check "the file came back" same \
    "$(cmp -s "$work/three.bin" "$work/three-back.bin" && echo same || echo differs)"
}

start_host
"section_$section"
report "$section"
