#!/usr/bin/env bash
# The bash completions of penwright-host and penwright-cli, asked as bash asks: the words typed
# so far, the one being completed last.
# Usage: completion_test.sh COMPLETIONS_DIR PATH/TO/penwright-host
set -u
completions=$1
host=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=SCRIPTDIR/../../scripts/testing.sh
source "$(dirname "$0")/../../scripts/testing.sh"


# shellcheck source=/dev/null
source "$completions/penwright-host"
# shellcheck source=/dev/null
source "$completions/penwright-cli"
check "penwright-host is completed by its function" "complete -o filenames -F _penwright_host penwright-host" \
  "$(complete -p penwright-host)"
check "penwright-cli is completed by its function" "complete -o filenames -F _penwright_cli penwright-cli" \
  "$(complete -p penwright-cli)"

offered() { # FUNCTION WORD... (the last is being completed): what is offered, sorted
  local function=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$function"
  printf '%s\n' "${COMPREPLY[@]}" | sort | xargs
}
h() { offered _penwright_host "$host" "$@"; }
c() { offered _penwright_cli penwright-cli "$@"; }

cd "$work" || exit 2
"$host" init data >/dev/null
"$host" user add data alice 2>/dev/null
"$host" user add data albert 2>/dev/null
mkdir -p other drives
touch notes.txt

check "host: the commands" "audit backup check init put request serve user" "$(h "")"
check "host: a command begun" "backup" "$(h ba)"
check "host: the options of the program" "--help --version" "$(h --)"
check "host: user's verbs" "add del list passwd" "$(h user "")"
check "host: a data directory is a folder" "data" "$(h check da)"
check "host: serve's options" "--io-threads --listen --poll-us --port-file" "$(h serve data --)"
check "host: audit's options" "--document --since --user" "$(h audit data --)"
check "host: user add's options" "--admin --key --password-stdin" "$(h user add data alice --)"
check "host: the users of the directory after --as" "albert alice" "$(h request data --as al)"
check "host: ... after --user" "alice" "$(h audit data --since 2026-01-01 --user ali)"
check "host: ... for user del" "albert alice" "$(h user del data "")"
check "host: no users without a data directory" "" "$(h request other --as "")"
check "host: backup's new folder" "other" "$(h backup data ot)"
check "host: a file after --console" "notes.txt" "$(h request data --console no)"
check "host: nothing after a command's last word" "" "$(h check data "")"
check "host: nothing for the values of --document" "" "$(h audit data --document G1 "")"

check "cli: the commands" "get list login logout put query store whoami" "$(c "")"
check "cli: options before the command" "--ca --help --host --password-stdin --port --profile --user --version" \
  "$(c --)"
check "cli: login also has --remember" "--remember" "$(c login --rem)"
check "cli: the command after options" "login logout" "$(c --host h --user alice lo)"
mkdir -p "$work/config/penwright"
printf '[DEFAULT]\nhost=a\n[admin]\nhost=b\n[archive]\n' >"$work/config/penwright/profiles.ini"
check "cli: the profiles of profiles.ini" "admin archive" \
  "$(XDG_CONFIG_HOME="$work/config" c --profile a)"
check "cli: a certificate file after --ca" "notes.txt" "$(c --ca no)"
check "cli: get's LOCAL is a file" "notes.txt" "$(c get G1 D1 no)"
check "cli: nothing for GROUP" "" "$(c get "")"
check "cli: after -- every word is an argument" "" "$(c query -- --h)"

report
