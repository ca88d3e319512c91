#!/usr/bin/env bash
# Builds a package preset a second time, from a copy of the tree in another
# folder (of another length), later, with the same SOURCE_DATE_EPOCH, and
# compares its .deb and .tar.gz files with those of build/PRESET byte for
# byte; diffoscope shows what differs where it is installed, else cmp.
#
#   .ci/reproducible.sh package|package-ppc     (after cmake --workflow --preset PRESET)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:?usage: .ci/reproducible.sh PRESET}
: "${SOURCE_DATE_EPOCH:?the first build must have had SOURCE_DATE_EPOCH too}"
fail() {
    echo "$preset: $*" >&2
    exit 1
}

shopt -s nullglob
first=("build/$preset"/*.deb "build/$preset"/*.tar.gz)
[ ${#first[@]} -gt 0 ] || fail "no packages in build/$preset"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/the-same-tree-in-a-folder-of-another-length
mkdir "$copy"
git ls-files -z | xargs -0 cp --parents -t "$copy"
(cd "$copy" && cmake --workflow --preset "$preset") >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; fail "the second build failed"; }

differ=0
for file in "${first[@]}"; do
    again=$copy/build/$preset/$(basename "$file")
    [ -e "$again" ] || fail "the second build made no $(basename "$file")"
    if ! cmp -s "$file" "$again"; then
        differ=1
        if command -v diffoscope >/dev/null; then
            diffoscope --text - "$file" "$again" | head -200 || true
        else
            cmp "$file" "$again" || true
        fi
    fi
done
[ "$differ" -eq 0 ] || fail "the two builds differ"
echo "$preset: ${#first[@]} files byte-identical between $PWD and $copy"
