#!/usr/bin/env bash
# The service's unit as systemd reads it: systemd-analyze verify on a root that holds the unit,
# the host program it starts and the manual page it names; the hardening it asks for; and its
# exposure as systemd rates it.
# Usage: unit_test.sh PACKAGING_DIR PATH/TO/penwright-host MAN_DIR
# Exit 77 (skipped) only where systemd-analyze is not installed.
set -u
packaging=$1
host=$2
man_dir=$3
if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is not installed (Debian package systemd); the unit was not verified"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=SCRIPTDIR/../../scripts/testing.sh
source "$(dirname "$0")/../../scripts/testing.sh"


unit=penwright-host.service
units="$work/root/usr/lib/systemd/system"
mkdir -p "$work/root/usr/bin" "$units"
cp "$host" "$work/root/usr/bin/penwright-host"
cp "$packaging/$unit" "$units/"
# The targets the unit is ordered against and wanted by, from this machine's systemd.
cp -a /usr/lib/systemd/system/*.target "$units/"

verify() { MANPATH=$man_dir systemd-analyze verify --root="$work/root" --man=yes "/usr/lib/systemd/system/$1" 2>&1; }
out=$(verify "$unit")
check "systemd-analyze verify passes" 0 "$?"
check "... with nothing to say" "" "$out"

# The same check finds a fault, so that its passing means something here.
sed 's|^ExecStart=/usr/bin/|ExecStart=/usr/sbin/|' "$units/$unit" >"$units/broken.service"
verify broken.service >/dev/null
check "verify fails on a unit whose program is missing" 1 "$?"
rm "$units/broken.service"

setting() { sed -n "s/^$1=//p" "$packaging/$unit" | tail -1; }
check "runs as penwright" penwright "$(setting User)"
check "the system is read-only to it" strict "$(setting ProtectSystem)"
check "but its data directory" /var/lib/penwright "$(setting ReadWritePaths)"
check "gains no privileges" yes "$(setting NoNewPrivileges)"
check "has a /tmp of its own" yes "$(setting PrivateTmp)"
check "is restarted when it fails" on-failure "$(setting Restart)"
check "is stopped by SIGTERM" SIGTERM "$(setting KillSignal)"
check "serves the packaged data directory" yes \
  "$([[ $(setting ExecStart) == "/usr/bin/penwright-host serve /var/lib/penwright "* ]] && echo yes || echo no)"

exposure=$(systemd-analyze security --offline=yes --root="$work/root" "$unit" 2>/dev/null |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
echo "systemd's exposure rating of the unit: $exposure (0 safest, 10 least safe)"
check "systemd rates its exposure low (at most 2)" yes \
  "$(awk -v e="$exposure" 'BEGIN { print (e != "" && e <= 2.0) ? "yes" : "no" }')"

report
