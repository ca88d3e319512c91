#!/bin/sh
# The daemon's man page renders without a warning, names every option that
# its --help lists, and has each command that it lists under "Commands:"
# as a label of its own, whole on its line:  check_man_page.sh MAN_PAGE COMMAND...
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
# The commands' synopses: the help's first 32 columns, "a | b" being two;
# each a label in the rendered page, alone on its line or, when short,
# with its text after two spaces.
"$@" --help | awk '/^Commands:/ { on = 1; next } on && /^$/ { exit }
    on && substr($0, 3, 1) != " " { print substr($0, 3, 32) }' | sed 's/ *$//; s/ | /\n/g' \
    >"${TMPDIR:-/tmp}/synopses.$$"
[ ! -s "${TMPDIR:-/tmp}/synopses.$$" ] || groff -man -Tascii -P-cbou "$page" 2>/dev/null |
    awk -v page="$page" 'FILENAME != "-" { want[$0] = 1; next }
        { for (s in want) if ($0 == "       " s || index($0, "       " s "  ") == 1) delete want[s] }
        END { bad = 0; for (s in want) { print page ": no label \"" s "\" whole on its line"; bad = 1 }
              exit bad }' "${TMPDIR:-/tmp}/synopses.$$" - || status=1
rm -f "${TMPDIR:-/tmp}/synopses.$$"
exit $status
