#!/usr/bin/env bash
# The host's command line, used as a person or a script would: exit statuses, output lines,
# messages, files written.
# Usage: cli_test.sh PATH/TO/penwright-host
set -u
host=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dir="$work/data"
# shellcheck source=SCRIPTDIR/../../../scripts/testing.sh
source "$(dirname "$0")/../../../scripts/testing.sh"
tab=$'\t'



# init
check "init makes a data directory" 0 "$(status "$host" init "$dir")"
for f in host.conf host.db korvex.MCV korvex.MDF KORVEX.DAT KORVEXG.DAT drives/C; do
  check "init made $f" yes "$([ -e "$dir/$f" ] && echo yes || echo no)"
done
check "init refuses a non-empty directory" 2 "$(status "$host" init "$dir")"
check "init says why" yes "$("$host" init "$dir" 2>&1 | grep -q 'not empty' && echo yes)"
check "no command is a usage error" 2 "$(status "$host")"
check "an unknown command is a usage error" 2 "$(status "$host" frobnicate)"

# users
check "user add with keys" 0 "$(status "$host" user add "$dir" Sysop --admin --key SYSOP)"
check "user add with a password" 0 "$(printf 'secret\n' | "$host" user add "$dir" alice --password-stdin >/dev/null 2>&1; echo $?)"
check "user add of an existing id in other letters" 2 "$(status "$host" user add "$dir" ALICE)"
check "user add of a bad id" 2 "$(status "$host" user add "$dir" "a|b")"
check "user add without a directory" 2 "$(status "$host" user add "$work/none" bob)"
"$host" user add "$dir" bob 2>/dev/null
check "user list" "alice${tab}user${tab}${tab}password
bob${tab}user${tab}${tab}no password
Sysop${tab}admin${tab}SYSOP${tab}no password" "$("$host" user list "$dir")"
check "user passwd needs --password-stdin" 2 "$(status "$host" user passwd "$dir" bob)"
check "user passwd" 0 "$(printf 'pw2' | "$host" user passwd "$dir" bob --password-stdin >/dev/null 2>&1; echo $?)"
check "user del" 0 "$(status "$host" user del "$dir" bob)"
check "user del of a missing user" 2 "$(status "$host" user del "$dir" bob)"
check "no password is in the database" "" "$(grep -c -a 'secret' "$dir/host.db" | grep -v '^0$')"

# put and request
console="$work/console.log"
check "put answers OK" "OK" "$("$host" put "$dir" --as sysop --console "$console" "sa:addgroup" "G1|Group one|alice${tab}")"
check "put of an existing group is rejected" 1 "$(status "$host" put "$dir" --as sysop "sa:addgroup" "G1|again|")"
check "put by a user without the key is rejected" 1 "$(status "$host" put "$dir" --as alice "sa:addgroup" "G2|x|")"
check "put reads DATA from standard input byte for byte" "OK" \
  "$(printf 'G2|Group two|alice\tbob\t' | "$host" put "$dir" --as sysop "sa:addgroup" - 2>/dev/null)"
check "getgrp returns the member list as sent" "getgrp${tab}G2|Group two|alice${tab}bob${tab}" \
  "$("$host" request "$dir" --as sysop --console /dev/null "sa:getgrp G2")"
check "put without --as" 2 "$(status "$host" put "$dir" "sa:addgroup" "G3|x|")"
check "put as an unknown user" 2 "$(status "$host" put "$dir" --as nobody "sa:addgroup" "G3|x|")"
check "put in a folder that is no data directory" 2 "$(status "$host" put "$work" --as sysop "sa:addgroup" "G3|x|")"
"$host" put "$dir" --as sysop "sa:adddoc" "G1${tab}D1${tab}First${tab}Desc${tab}kw${tab}C:\\DOCS\\D1.TXT" >/dev/null
"$host" put "$dir" --as sysop "sa:adddoc" "G1${tab}D2${tab}Second${tab}${tab}${tab}C:\\DOCS\\D2.TXT" >/dev/null

check "request prints tag TAB text" "docinfo${tab}G1${tab}D1${tab}First${tab}Desc${tab}kw${tab}C:\\DOCS\\D1.TXT${tab}${tab}${tab}${tab}" \
  "$("$host" request "$dir" --as alice --console /dev/null "sa:docinfo G1 D1")"
check "request --follow lists to the end" "doclist G1 D1${tab}First${tab}G1${tab}D1${tab}C:\\DOCS\\D1.TXT
doclist G1 D2${tab}Second${tab}G1${tab}D2${tab}C:\\DOCS\\D2.TXT" \
  "$("$host" request "$dir" --as alice --console /dev/null --follow "sa:doclist G1")"
check "a group listing" "grplst G1${tab}Group one|G1
grplst G2${tab}Group two|G2" "$("$host" request "$dir" --as alice --console /dev/null --follow "sa:grplst")"
check "a rejected request exits 1" 1 "$(status "$host" request "$dir" --as alice "sa:docinfo G1 NONE")"
check "request of an unknown user exits 2" 2 "$(status "$host" request "$dir" --as nobody "sa:grplst")"
check "request without TEXT exits 2" 2 "$(status "$host" request "$dir" --as alice)"
cp "$dir/host.conf" "$work/host.conf.good"
echo "record map bytes = 3000000000" >>"$dir/host.conf"
check "a host.conf with a bad record map size does not start" 2 "$(status "$host" request "$dir" --as alice "sa:grplst")"
check "and says which setting and why" yes "$("$host" request "$dir" --as alice "sa:grplst" 2>&1 | grep -q '"record map bytes" is a number of bytes from 0 to 2147418112, not "3000000000"' && echo yes)"
cp "$work/host.conf.good" "$dir/host.conf"

# a store and a fetch
mkdir -p "$dir/drives/C/docs"
printf 'version 1\n' >"$work/v1.txt"
: >"$console"
check "a store answers OK" "OK" "$("$host" put "$dir" --as alice --console "$console" "saf:putdoc G1 D1" --file "$work/v1.txt")"
check "the stored file is on drive C" "version 1" "$(cat "$dir/drives/C/docs/D1.TXT")"
check "the store's console lines" "Penwright Initialized${tab}
4${tab}
5${tab}
6${tab}
7${tab}
1${tab}C:\\DOCS\\D1.TXT
3${tab}
10${tab}" "$(cat "$console")"
check "a store of a missing local file" 2 "$(status "$host" put "$dir" --as alice "saf:putdoc G1 D1" --file "$work/none")"
check "docinfo names the storing user" "alice" \
  "$("$host" request "$dir" --as alice --console /dev/null "sa:docinfo G1 D1" | cut -f8)"
check "a fetch writes LOCAL" 0 "$(status "$host" request "$dir" --as alice --console /dev/null "saf(f=\"$work/got.txt\"):getdoc G1 D1")"
check "the fetched file" "version 1" "$(cat "$work/got.txt")"
check "a fetch of a document without a file is rejected" 1 \
  "$(status "$host" request "$dir" --as alice "saf(f=\"$work/got2.txt\"):getdoc G1 D2")"
check "a rejected fetch writes nothing" no "$([ -e "$work/got2.txt" ] && echo yes || echo no)"
check "console lines go to standard error by default" "Penwright Initialized${tab}
4${tab}" "$("$host" put "$dir" --as alice "saf:putdoc G1 D1" --file "$work/v1.txt" 2>&1 >/dev/null | head -2)"

report
