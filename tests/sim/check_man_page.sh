#!/bin/sh
# The daemon's man page renders without a warning and names every option
# that its --help lists:  check_man_page.sh MAN_PAGE COMMAND...
set -eu
page=$1
shift
warnings=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warnings" ] || { echo "$page: $warnings"; exit 1; }
status=0
for option in $("$@" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    escaped=$(printf '%s' "$option" | sed 's/-/\\\\-/g')
    grep -q -- "$escaped" "$page" || { echo "$page lacks $option"; status=1; }
done
exit $status
