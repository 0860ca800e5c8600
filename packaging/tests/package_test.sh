#!/usr/bin/env bash
# The Debian packages as a sysop and a desktop user get them: built with CPack from this build,
# their control data and contents, installed by dpkg into a throw-away root (its maintainer
# scripts adding the system user, making the data directory and enabling the service there),
# and the installed host and clients started from there: the host loads its library and
# module from the root and serves the data directory the package made, the command-line and
# desktop clients log in to it, SIGTERM stops it cleanly. Then a reinstallation keeps the data,
# and a purge removes the package and what systemd knew of it, but not the data.
# Usage: package_test.sh BUILD_DIR VERSION
set -u
build=$1
version=$2
work=$(mktemp -d)
serve_pid=
client_pid=
cleanup() {
  [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null && wait "$client_pid" 2>/dev/null
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
tab=$'\t'
# shellcheck source=SCRIPTDIR/../../scripts/testing.sh
source "$(dirname "$0")/../../scripts/testing.sh"


# ---- building ----------------------------------------------------------------------------
arch=$(dpkg --print-architecture)
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "cpack failed"
  exit 1
fi
host_deb="$work/cpack/penwright-host_${version}_$arch.deb"
client_deb="$work/cpack/penwright-client_${version}_$arch.deb"
check "cpack builds both packages" "yes yes" "$(yes_no test -s "$host_deb") $(yes_no test -s "$client_deb")"

field() { dpkg-deb -f "$1" "$2"; }
check "the host package's name" penwright-host "$(field "$host_deb" Package)"
check "... its version" "$version" "$(field "$host_deb" Version)"
depends=$(field "$host_deb" Depends)
for needed in adduser libsqlite3-0 libssl3 libsodium23; do
  contains "the host package depends on $needed" "$needed" "$depends"
done
check "the client package's name" penwright-client "$(field "$client_deb" Package)"
contains "the client package depends on Qt's widgets" libqt6widgets6 "$(field "$client_deb" Depends)"
contains "the host package's description" "Penwright document catalogue host" \
  "$(field "$host_deb" Description)"

dpkg-deb -e "$host_deb" "$work/control"
for script in postinst prerm postrm; do
  check "the host package's $script is executable" yes "$(yes_no test -x "$work/control/$script")"
  check "... and is sound sh" 0 "$(sh -n "$work/control/$script"; echo $?)"
done

contents() { dpkg-deb -c "$1" | awk '{ print $6 }' | grep -v '/$' | sed 's|^\./||' | sort | xargs; }
check "the host package's files" \
  "usr/bin/penwright-host usr/lib/penwright/libkorvex.so usr/lib/penwright/libpwhost.so usr/lib/systemd/system/penwright-host.service usr/share/bash-completion/completions/penwright-host usr/share/man/man1/penwright-host.1.gz" \
  "$(contents "$host_deb")"
check "the client package's files" \
  "usr/bin/korve001 usr/bin/penwright-cli usr/bin/penwright-notepad usr/share/applications/org.penwright.korve001.desktop usr/share/bash-completion/completions/penwright-cli usr/share/icons/hicolor/scalable/apps/org.penwright.korve001.svg usr/share/man/man1/korve001.1.gz usr/share/man/man1/penwright-cli.1.gz usr/share/man/man1/penwright-notepad.1.gz usr/share/metainfo/org.penwright.korve001.metainfo.xml" \
  "$(contents "$client_deb")"

# ---- installed into a throw-away root ----------------------------------------------------
# As root: with dpkg itself (--root), which runs the maintainer scripts outside the root with
# DPKG_ROOT naming it, as the scripts expect; the root has no other package, so dependencies
# are not asked for. Otherwise the packages are only extracted.
root="$work/root"
as_root=no
[ "$(id -u)" -eq 0 ] && as_root=yes
dpkg_root() { dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null "$@"; }
if [ $as_root == yes ]; then
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc"
  touch "$root/var/lib/dpkg/status"
  for f in passwd group shadow gshadow; do grep '^root:' "/etc/$f" >"$root/etc/$f"; done
  chmod 0640 "$root/etc/shadow" "$root/etc/gshadow"
  out=$(dpkg_root -i "$host_deb" "$client_deb" 2>&1)
  check "dpkg installs both packages" 0 "$?"
  contains "... the host's telling how to add users" "user add /var/lib/penwright" "$out"
  check "the system user is added" yes "$(yes_no grep -q '^penwright:' "$root/etc/passwd")"
  check "... and cannot log in" /usr/sbin/nologin "$(grep '^penwright:' "$root/etc/passwd" | cut -d: -f7)"
  uid=$(grep '^penwright:' "$root/etc/passwd" | cut -d: -f3)
  check "the data directory is made" yes "$(yes_no test -f "$root/var/lib/penwright/host.conf")"
  check "... the user's, for the user's group only" "$uid 750" \
    "$(stat -c '%u %a' "$root/var/lib/penwright")"
  check "... with the key the user's only" "$uid 600" \
    "$(stat -c '%u %a' "$root/var/lib/penwright/tls/host.key")"
  check "the service is enabled" yes \
    "$(yes_no test -L "$root/etc/systemd/system/multi-user.target.wants/penwright-host.service")"
  data="$root/var/lib/penwright"
else
  echo "not root: the packages are extracted, and their maintainer scripts checked as sh only"
  dpkg-deb -x "$host_deb" "$root"
  dpkg-deb -x "$client_deb" "$root"
  data="$work/data"
fi
bin="$root/usr/bin"
for program in penwright-host penwright-cli korve001; do
  check "the installed $program runs" "$program $version" \
    "$(QT_QPA_PLATFORM=offscreen "$bin/$program" --version 2>/dev/null)"
  check "... and refers to nothing in the build" "" \
    "$(readelf -d "$bin/$program" | grep -E 'R(UN)?PATH' | grep -F "$build")"
done
check "the installed host finds its library in the root" "$root/usr/lib/penwright/libpwhost.so" \
  "$(ldd "$bin/penwright-host" | sed -n 's/.*libpwhost.so => \([^ ]*\).*/\1/p' | xargs realpath -m)"
check "its manual page reads" yes \
  "$(yes_no grep -q 'penwright-host - serve' <(MANWIDTH=80 man -l "$root/usr/share/man/man1/penwright-host.1.gz" 2>/dev/null))"
check "the desktop entry is valid" "" \
  "$(desktop-file-validate "$root/usr/share/applications/org.penwright.korve001.desktop" 2>&1)"
check "it starts korve001" korve001 \
  "$(sed -n 's/^Exec=//p' "$root/usr/share/applications/org.penwright.korve001.desktop")"
if command -v appstreamcli >/dev/null; then
  check "the AppStream metadata is valid" 0 \
    "$(appstreamcli validate --no-net "$root/usr/share/metainfo/org.penwright.korve001.metainfo.xml" >"$work/appstream" 2>&1; echo $?)"
  [ "$failed" -gt 0 ] && cat "$work/appstream"
else
  echo "appstreamcli is not installed: the AppStream metadata was not validated"
fi

# The installed host serves the data directory the package made (or one of its own).
[ -e "$data" ] || "$bin/penwright-host" init "$data" >/dev/null
printf 'sysop-pw\n' | "$bin/penwright-host" user add "$data" sysop --admin --key SYSOP --password-stdin
"$bin/penwright-host" serve "$data" --listen 127.0.0.1:0 --port-file "$work/port" \
  >"$work/serve.out" 2>"$work/serve.err" &
serve_pid=$!
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  sleep 0.1
done
port=$(cat "$work/port" 2>/dev/null)
check "the installed host serves" yes "$(yes_no test -n "$port")"
check "... with the module from the root" "$root/usr/lib/penwright/libkorvex.so" \
  "$(grep -o '/[^ ]*libkorvex.so' "/proc/$serve_pid/maps" | sort -u)"

export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share" XDG_RUNTIME_DIR="$work"
mkdir -p "$XDG_CONFIG_HOME/penwright"
cat >"$XDG_CONFIG_HOME/penwright/profiles.ini" <<INI
[DEFAULT]
host=127.0.0.1
port=$port
user=sysop
certificate=$data/tls/host.crt
INI
cli() { "$bin/penwright-cli" "$@" </dev/null; }
check "the installed penwright-cli logs in" 0 \
  "$(printf 'sysop-pw' | "$bin/penwright-cli" --password-stdin login --remember >/dev/null 2>&1; echo $?)"
check "... changes the catalogue" OK "$(cli put "sa:addgroup" "PLANS|Project plans|sysop${tab}")"
cli put "sa:adddoc" "PLANS${tab}ROADMAP${tab}Road map${tab}${tab}${tab}C:\\ROADMAP.TXT" >/dev/null
printf 'the road ahead\n' >"$work/roadmap.txt"
check "... stores a file" 0 "$(cli store PLANS ROADMAP "$work/roadmap.txt" >/dev/null 2>&1; echo $?)"
check "... and fetches it back" "the road ahead" \
  "$(cli get PLANS ROADMAP "$work/back.txt" >/dev/null 2>&1; cat "$work/back.txt")"

# The installed desktop client connects with the stored token, as a person starting it would.
logins_before=$(grep -c 'login of "sysop"' "$work/serve.err")
QT_QPA_PLATFORM=offscreen "$bin/korve001" --group PLANS >"$work/korve.out" 2>&1 &
client_pid=$!
for _ in $(seq 100); do
  [ "$(grep -c 'login of "sysop"' "$work/serve.err")" -gt "$logins_before" ] && break
  sleep 0.1
done
check "the installed korve001 logs in to the installed host" yes \
  "$(yes_no test "$(grep -c 'login of "sysop"' "$work/serve.err")" -gt "$logins_before")"
check "... and keeps running" yes "$(yes_no kill -0 "$client_pid")"
kill "$client_pid" && wait "$client_pid" 2>/dev/null
client_pid=

kill -TERM "$serve_pid"
wait "$serve_pid"
check "SIGTERM stops the installed host cleanly" 0 "$?"
serve_pid=
contains "... saying so" "stopped" "$(cat "$work/serve.err")"
check "the audit trail has the session" "sa:addgroup sa:adddoc saf:putdoc saf:getdoc" \
  "$("$bin/penwright-host" audit "$data" | cut -f3 | xargs)"

# ---- upgraded and purged ----------------------------------------------------------------
if [ $as_root == yes ]; then
  dpkg_root -i "$host_deb" >/dev/null 2>&1
  check "a reinstallation succeeds" 0 "$?"
  check "... keeping the catalogue" "docinfo${tab}PLANS${tab}ROADMAP" \
    "$("$bin/penwright-host" request "$data" --as sysop --console /dev/null \
      "sa:docinfo PLANS ROADMAP" | cut -f1-3)"
  check "... and the one user" 1 "$(grep -c '^penwright:' "$root/etc/passwd")"
  out=$(dpkg_root --purge penwright-host 2>&1)
  check "dpkg purges the host package" 0 "$?"
  check "... its programs go" no "$(yes_no test -e "$bin/penwright-host")"
  check "... and what systemd knew of the service" no \
    "$(yes_no test -L "$root/etc/systemd/system/multi-user.target.wants/penwright-host.service")"
  check "... but the data stays" yes "$(yes_no test -f "$data/host.db")"
  contains "... as it says" "/var/lib/penwright is kept" "$out"
fi

report
