#!/usr/bin/env bash
# penwright-host backup, check and audit, and serve's log, used as a sysop would: real host
# processes, a real client storing files meanwhile, exit statuses, output lines, files.
# Usage: sysop_test.sh PATH/TO/penwright-host PATH/TO/penwright-cli SECTION
# SECTION: backup, check, audit or journal.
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
# shellcheck source=SCRIPTDIR/../../../../scripts/testing.sh
source "$(dirname "$0")/../../../../scripts/testing.sh"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share"



quiet_put() { "$host" put "$1" --as sysop --console /dev/null "$2" "$3" >/dev/null; }

# A data directory with an administrator, alice (a member of G1) and bob (no member).
make_data() { # DIR
  "$host" init "$1" >/dev/null || exit 2
  printf 'sysop-pw\n' | "$host" user add "$1" sysop --admin --key SYSOP --password-stdin || exit 2
  printf 'alice-pw\n' | "$host" user add "$1" alice --password-stdin || exit 2
  printf 'bob-pw\n' | "$host" user add "$1" bob --password-stdin || exit 2
  quiet_put "$1" "sa:addgroup" "G1|Group one|alice${tab}"
  mkdir -p "$1/drives/C/docs"
}

start_host() { serve_host "$host" "$1" "$work"; } # DIR

cli() { "$cli_bin" --port "$port" --ca "$1/tls/host.crt" "${@:2}" </dev/null; }

# Version K of a document's file: its first line and its last name K, and 256 KiB between,
# so that a file copied half is told from a whole one.
version_file() { # PATH K
  { printf 'version %d\n' "$2"; head -c 262144 /dev/zero | tr '\0' x; printf '\nend %d\n' "$2"; } >"$1"
}
whole_version() { # PATH: K when the file is one whole version, else "broken"
  local first last size
  first=$(head -1 "$1" | sed -n 's/^version \([0-9]*\)$/\1/p')
  last=$(tail -1 "$1" | sed -n 's/^end \([0-9]*\)$/\1/p')
  size=$(stat -c %s "$1")
  if [ -n "$first" ] && [ "$first" == "$last" ] &&
    [ "$size" -eq $((262144 + ${#first} * 2 + 15)) ]; then
    echo "$first"
  else
    echo broken
  fi
}

section_backup() {
  make_data "$dir"
  local docs=4 d
  for d in $(seq $docs); do
    quiet_put "$dir" "sa:adddoc" "G1${tab}D$d${tab}Doc $d${tab}${tab}${tab}C:\\DOCS\\D$d.TXT"
  done
  # A large file, so that the backup takes long enough for stores to be answered meanwhile.
  dd if=/dev/zero of="$dir/drives/C/ARCHIVE.BIN" bs=1M count=96 status=none
  start_host "$dir"
  PENWRIGHT_PASSWORD=alice-pw cli "$dir" --user alice login --remember >/dev/null || exit 2
  PENWRIGHT_PASSWORD=sysop-pw cli "$dir" --user sysop --profile admin login --remember >/dev/null ||
    exit 2

  # Stores of D1..D4 in turn, and additions of new documents, each written down once it was
  # answered "OK"; until the stop file appears.
  (
    k=0
    while [ ! -e "$work/stop" ] && [ $k -lt 400 ]; do
      k=$((k + 1))
      d=$((k % docs + 1))
      version_file "$work/v$k" "$k"
      cli "$dir" store G1 "D$d" "$work/v$k" >/dev/null 2>/dev/null && echo "D$d $k" >>"$work/stored"
      rm -f "$work/v$k"
    done
  ) &
  local storer=$!
  (
    n=0
    while [ ! -e "$work/stop" ] && [ $n -lt 400 ]; do
      n=$((n + 1))
      cli "$dir" --profile admin put "sa:adddoc" "G1${tab}N$n${tab}New $n${tab}${tab}${tab}C:\\DOCS\\N$n.TXT" \
        >/dev/null 2>&1 && echo "N$n" >>"$work/added"
    done
  ) &
  local adder=$!
  for _ in $(seq 200); do
    [ -e "$work/stored" ] && [ "$(wc -l <"$work/stored")" -ge 8 ] && break
    sleep 0.05
  done
  # What was answered before the backup began.
  cp "$work/stored" "$work/stored-before"
  cp "$work/added" "$work/added-before"
  local out
  out=$("$host" backup "$dir" "$work/backup" 2>&1)
  check "backup while the host serves exits 0" 0 "$?"
  check "stores were answered while the backup ran" yes \
    "$([ "$(wc -l <"$work/stored")" -gt "$(wc -l <"$work/stored-before")" ] && echo yes || echo no)"
  contains "backup says what it copied" "backed up" "$out"
  touch "$work/stop"
  wait "$storer" "$adder"
  stop_host
  check "nothing but the backup is left beside it" "$work/backup" \
    "$(find "$work" -maxdepth 1 -name '*backup*')"
  check "no part file is in the backup" "" "$(find "$work/backup" -name '*.part-*' -o -name '*-wal' -o -name '*-journal')"
  check "the key stays the owner's only" 600 "$(stat -c %a "$work/backup/tls/host.key")"

  # Restored: copied back as a folder of its own, and served.
  cp -a "$work/backup" "$work/restored"
  out=$("$host" check "$work/restored")
  check "check of the restored copy exits 0" 0 "$?"
  check "... and finds no problem" "" "$(grep '^problem' <<<"$out")"
  local line want got lost=0 broken=0
  for d in $(seq $docs); do
    want=$(grep "^D$d " "$work/stored-before" | tail -1 | cut -d' ' -f2)
    got=$(whole_version "$work/restored/drives/C/docs/D$d.TXT")
    [ "$got" == broken ] && broken=$((broken + 1))
    [ -n "$want" ] && [ "$got" != broken ] && [ "$got" -lt "$want" ] && lost=$((lost + 1))
  done
  check "every file in the backup is one whole version" 0 "$broken"
  check "no store answered before the backup is lost" 0 "$lost"
  start_host "$work/restored"
  lost=0
  while read -r line; do
    cli "$work/restored" --profile admin query "sa:docinfo G1 $line" >/dev/null 2>&1 ||
      lost=$((lost + 1))
  done <"$work/added-before"
  check "every addition answered before the backup is in the restored catalogue" 0 "$lost"
  check "the restored host sends a stored file" 0 \
    "$(status cli "$work/restored" --user alice get G1 D1 "$work/got")"
  check "... whole" yes "$([ "$(whole_version "$work/got")" != broken ] && echo yes || echo no)"
  stop_host

  # A backup that fails leaves nothing behind, and says why.
  head -c 4096 /dev/urandom >"$dir/broken.db"
  out=$("$host" backup "$dir" "$work/second" 2>&1)
  check "a backup of a damaged database exits 2" 2 "$?"
  contains "... saying which" "broken.db" "$out"
  check "... and leaves nothing" "" "$(find "$work" -maxdepth 1 -name '*second*')"
  rm "$dir/broken.db"
  check "a backup into an existing folder exits 2" 2 "$(status "$host" backup "$dir" "$work/backup")"
  check "a backup inside the data directory exits 2" 2 "$(status "$host" backup "$dir" "$dir/b")"
  check "a backup of no data directory exits 2" 2 "$(status "$host" backup "$work" "$work/b")"
  check "backup without OUT is a usage error" 2 "$(status "$host" backup "$dir")"

  # A drive whose folder lies outside the data directory is copied too, and named.
  mkdir -p "$work/outside"
  echo far >"$work/outside/FAR.TXT"
  echo "drive E = $work/outside" >>"$dir/host.conf"
  out=$("$host" backup "$dir" "$work/third" 2>&1)
  check "a backup with a drive outside exits 0" 0 "$?"
  check "... copying it" far "$(cat "$work/third/drives-outside/E/FAR.TXT" 2>&1)"
  contains "... and saying where it came from" "drive E: ($work/outside) is outside" "$out"
}

section_check() {
  make_data "$dir"
  quiet_put "$dir" "sa:adddoc" "G1${tab}D1${tab}One${tab}${tab}${tab}C:\\DOCS\\D1.TXT"
  quiet_put "$dir" "sa:adddoc" "G1${tab}D2${tab}Two${tab}${tab}${tab}C:\\DOCS\\D2.TXT"
  quiet_put "$dir" "sa:adddoc" "G1${tab}D3${tab}Three${tab}${tab}${tab}C:\\DOCS\\D3.TXT"
  printf 'one\n' >"$work/one"
  for d in D1 D2; do
    "$host" put "$dir" --as alice --console /dev/null "saf:putdoc G1 $d" --file "$work/one" >/dev/null
  done
  local out
  out=$("$host" check "$dir")
  check "a sound directory exits 0" 0 "$?"
  check "... naming each database" "ok: KORVEX.DAT
ok: KORVEXG.DAT
ok: audit.db
ok: host.db" "$(grep '^ok' <<<"$out")"
  check "... with a note for the document never stored" \
    "note: document G1 D3: no file at C:\\DOCS\\D3.TXT (drives/C/docs/D3.TXT) yet; it was never stored" \
    "$(grep '^note' <<<"$out")"

  # A damaged copy: a stored document's file gone, a file no record names, a bad path.
  "$host" backup "$dir" "$work/copy" >/dev/null
  rm "$work/copy/drives/C/docs/D2.TXT"
  echo stray >"$work/copy/drives/C/docs/STRAY.TXT"
  "$host" put "$work/copy" --as sysop --console /dev/null "sa:adddoc" \
    "G1${tab}D4${tab}Four${tab}${tab}${tab}Q:\\NOWHERE.TXT" >/dev/null
  out=$("$host" check "$work/copy")
  check "a damaged copy exits 1" 1 "$?"
  check "... reporting the missing file and the bad path" \
    "problem: document G1 D2: its file C:\\DOCS\\D2.TXT (drives/C/docs/D2.TXT) is missing
problem: document G1 D4: its path Q:\\NOWHERE.TXT is not on the host's drives: no such drive: Q:" \
    "$(grep '^problem' <<<"$out")"
  contains "... and the file no record names" \
    "note: drives/C/docs/STRAY.TXT: no document record names this file" "$out"
  contains "... and counting" "check: 2 problems, 2 notes (4 document records, 2 files on the drives)" \
    "$out"

  # A damaged database: a page of the group file overwritten.
  "$host" backup "$dir" "$work/torn" >/dev/null
  printf 'garbage%.0s' $(seq 200) | dd of="$work/torn/KORVEXG.DAT" bs=1 seek=4096 conv=notrunc \
    status=none
  out=$("$host" check "$work/torn")
  check "a damaged database exits 1" 1 "$?"
  contains "... naming it" "problem: KORVEXG.DAT is damaged" "$out"
  rm "$work/torn/host.db" "$work/torn/tls/host.key"
  out=$("$host" check "$work/torn")
  contains "a missing user database is a problem" "problem: host.db is missing" "$out"
  contains "a missing key is a problem" "problem: tls/host.key is missing" "$out"

  check "check of no data directory exits 2" 2 "$(status "$host" check "$work")"
  check "check without DIR is a usage error" 2 "$(status "$host" check)"
  check "check with an unknown option is a usage error" 2 "$(status "$host" check "$dir" --deep)"
}

section_audit() {
  make_data "$dir"
  quiet_put "$dir" "sa:adddoc" "G1${tab}D1${tab}Secret title${tab}${tab}${tab}C:\\DOCS\\D1.TXT"
  start_host "$dir"
  printf 'file-content-marker\n' >"$work/local"
  PENWRIGHT_PASSWORD=alice-pw cli "$dir" --user alice login --remember >/dev/null
  cli "$dir" store G1 D1 "$work/local" >/dev/null
  cli "$dir" get G1 D1 "$work/fetched" >/dev/null
  cli "$dir" query "sa:docinfo G1 D1" >/dev/null
  PENWRIGHT_PASSWORD=bob-pw cli "$dir" --user bob put "sa:adddoc" \
    "G1${tab}D2${tab}x${tab}${tab}${tab}C:\\X" >/dev/null 2>&1
  PENWRIGHT_PASSWORD=bob-pw cli "$dir" --user bob get G1 D1 "$work/no" >/dev/null 2>&1

  local out
  out=$("$host" audit "$dir" | cut -f2-)
  check "audit while the host serves lists the changes and transfers" \
    "sysop${tab}sa:addgroup${tab}G1${tab}${tab}ok${tab}0
sysop${tab}sa:adddoc${tab}G1${tab}D1${tab}ok${tab}0
alice${tab}saf:putdoc${tab}G1${tab}D1${tab}ok${tab}20
alice${tab}saf:getdoc${tab}G1${tab}D1${tab}ok${tab}20
bob${tab}sa:adddoc${tab}G1${tab}D2${tab}rejected${tab}0
bob${tab}saf:getdoc${tab}G1${tab}D1${tab}rejected${tab}0" "$out"
  check "times are UTC" "" "$("$host" audit "$dir" | cut -f1 | grep -v '^[0-9-]*T[0-9:]*Z$')"
  check "--user" "saf:putdoc saf:getdoc" "$("$host" audit "$dir" --user ALICE | cut -f3 | xargs)"
  check "--document" "sa:adddoc saf:putdoc saf:getdoc saf:getdoc" \
    "$("$host" audit "$dir" --document g1 D1 | cut -f3 | xargs)"
  check "--user and --document together" "saf:getdoc" \
    "$("$host" audit "$dir" --user bob --document G1 D1 | cut -f3)"
  check "--since a past day" 6 "$("$host" audit "$dir" --since 2000-01-01 | wc -l)"
  check "--since a time to come" "" "$("$host" audit "$dir" --since 2999-12-31T23:59:59Z)"
  check "--since now to the second" 6 \
    "$("$host" audit "$dir" --since "$("$host" audit "$dir" | head -1 | cut -f1)" | wc -l)"
  check "a bad --since is a usage error" 2 "$(status "$host" audit "$dir" --since yesterday)"
  check "--document needs two values" 2 "$(status "$host" audit "$dir" --document G1)"
  check "audit of no data directory exits 2" 2 "$(status "$host" audit "$work")"
  stop_host

  local trail
  trail=$(cat "$dir"/audit.db*)
  check "no data block text is in the trail" no "$([[ "$trail" == *"Secret title"* ]] && echo yes || echo no)"
  check "no file contents" no "$([[ "$trail" == *file-content-marker* ]] && echo yes || echo no)"
  check "no password" no "$([[ "$trail" == *alice-pw* || "$trail" == *bob-pw* ]] && echo yes || echo no)"
  check "no token" no \
    "$([[ "$trail" == *"$(tail -1 "$XDG_CONFIG_HOME/penwright/tokens/DEFAULT")"* ]] && echo yes || echo no)"
  rm "$dir/audit.db"
  out=$("$host" audit "$dir" 2>&1)
  check "a directory without a trail exits 2" 2 "$?"
  contains "... saying so" "there is no audit trail at" "$out"
}

section_journal() {
  make_data "$dir"
  # As systemd starts it: standard error is the journal's stream, named by JOURNAL_STREAM.
  : >"$work/journal"
  local stream
  stream=$(stat -c '%d:%i' "$work/journal")
  JOURNAL_STREAM=$stream "$host" serve "$dir" --listen 127.0.0.1:0 --port-file "$work/port" \
    >"$work/serve.out" 2>>"$work/journal" &
  serve_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/port" ] && break
    sleep 0.1
  done
  port=$(cat "$work/port")
  PENWRIGHT_PASSWORD=wrong "$cli_bin" --port "$port" --ca "$dir/tls/host.crt" --user alice whoami \
    >/dev/null 2>&1 </dev/null
  stop_host
  check "SIGTERM stops the host cleanly" 0 "$?"
  contains "the journal has its level in front of each line" "<6>listening on 127.0.0.1:$port" \
    "$(cat "$work/journal")"
  check "every line has one" "" "$(grep -v '^<[0-7]>' "$work/journal")"
  check "no line is written the other way" "" "$(grep 'penwright-host: ' "$work/journal")"

  # Elsewhere, or when the stream named is not standard error: the plain lines.
  JOURNAL_STREAM=1:1 "$host" serve "$dir" --listen 127.0.0.1:0 --port-file "$work/port2" \
    >/dev/null 2>"$work/plain" &
  serve_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/port2" ] && break
    sleep 0.1
  done
  stop_host
  contains "without the journal, plain lines" "penwright-host: info: listening on" "$(cat "$work/plain")"

  # The threads of the network: 1 to 64, said in the log's first line.
  local bad
  for bad in 0 65 x ""; do
    check "--io-threads \"$bad\" is a usage error" 2 \
      "$(status "$host" serve "$dir" --listen 127.0.0.1:0 --io-threads "$bad" 2>/dev/null)"
  done
  contains "... saying which numbers" "--io-threads takes a number from 1 to 64" \
    "$("$host" serve "$dir" --io-threads 0 2>&1)"
  for bad in -1 1001 x ""; do
    check "--poll-us \"$bad\" is a usage error" 2 \
      "$(status "$host" serve "$dir" --listen 127.0.0.1:0 --poll-us "$bad" 2>/dev/null)"
  done
  contains "... saying which numbers" "--poll-us takes a number of microseconds from 0 to 1000" \
    "$("$host" serve "$dir" --poll-us 1001 2>&1)"
  "$host" serve "$dir" --listen 127.0.0.1:0 --port-file "$work/port3" --io-threads 3 --poll-us 0 \
    >/dev/null 2>"$work/threads" &
  serve_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/port3" ] && break
    sleep 0.1
  done
  stop_host
  check "SIGTERM stops a host with 3 I/O threads cleanly" 0 "$?"
  contains "the log names its I/O threads" "3 I/O threads" "$(cat "$work/threads")"
  contains "... and how long they poll" "polling 0 us after its work" "$(cat "$work/threads")"
}

"section_$section"
report
