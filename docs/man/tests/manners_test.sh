#!/usr/bin/env bash
# What every program says about itself: --help on standard output with status 0, --version,
# a usage error with status 2 and its message on standard error only; and its manual page,
# which renders without warnings and names every command and option the usage names.
# Usage: manners_test.sh VERSION MAN_DIR PROGRAM...
set -u
version=$1
man_dir=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=SCRIPTDIR/../../../scripts/testing.sh
source "$(dirname "$0")/../../../scripts/testing.sh"
# korve001 answers --help and --version without a display; a usage error needs none either
# when the platform is offscreen.
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work"


for program in "$@"; do
  name=$(basename "$program")
  "$program" --help >"$work/out" 2>"$work/err"
  check "$name --help exits 0" 0 "$?"
  check "$name --help writes nothing on standard error" "" "$(cat "$work/err")"
  check "$name --help shows the usage" yes "$(grep -qi 'usage' "$work/out" && echo yes || echo no)"
  help=$(cat "$work/out")

  check "$name --version" "$name $version" "$(QT_QPA_PLATFORM='' "$program" --version 2>&1)"
  check "$name --version exits 0" 0 "$(QT_QPA_PLATFORM='' "$program" --version >/dev/null 2>&1; echo $?)"

  "$program" --no-such-option >"$work/out" 2>"$work/err" </dev/null
  check "$name: a usage error exits 2" 2 "$?"
  check "$name: ... writes nothing on standard output" "" "$(cat "$work/out")"
  check "$name: ... names the problem on standard error" yes \
    "$(grep -q -- 'no-such-option' "$work/err" && echo yes || echo no)"

  page="$man_dir/$name.1"
  check "$name has a manual page" yes "$([ -s "$page" ] && [ -s "$page.gz" ] && echo yes || echo no)"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$work/page")
  check "$name's page renders without warnings" "" "$warnings"
  # Every option of the usage, and every command word at the start of a usage line.
  words=$(grep -o -- '--[a-z][a-z-]*' <<<"$help" | grep -v -- '--help-all' | sort -u)
  words+=" $(sed -n "s/^  $name \([a-z][a-z]*\).*/\1/p; s/^  \([a-z][a-z]*\) .*/\1/p" <<<"$help" | sort -u)"
  missing=""
  for word in $words; do
    grep -q -- "$word" "$work/page" || missing+=" $word"
  done
  check "$name's page names everything its usage does" "" "$missing"
done

report
