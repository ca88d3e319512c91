#!/usr/bin/env bash
# Checks the packages cpack made in BUILD_DIR (cmake --workflow --preset
# package, or package-ppc):
#
#   .ci/packages.sh host BUILD_DIR   the host set: unpacked with dpkg-deb -x,
#                                    the consumer built and run against it
#   .ci/packages.sh ppc BUILD_DIR    the powerpc set: no stand-in, no simulator
#
# Every package is shown with dpkg-deb --info and --contents, must carry
# the header's version, the set's architecture and the dependencies between
# the components, and must pass lintian (errors fail; overrides are in
# packaging/debian/ with their reasons).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=.ci/consumer.sh
source .ci/consumer.sh
set_name=${1:?usage: .ci/packages.sh host|ppc BUILD_DIR}
dir=$(realpath "${2:?usage: .ci/packages.sh host|ppc BUILD_DIR}")
version=$(sed -n 's/^#define RES_MGR_INTF_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
    include/res_mgr_intf.h | paste -sd.)
major=${version%%.*}
fail() {
    echo "$set_name packages: $*" >&2
    exit 1
}

runtime=libres-mgr-intf$major
case $set_name in
host)
    arch=$(dpkg --print-architecture)
    expected=("$runtime" libres-mgr-intf-dev res-mgr-intf-tools res-mgr-intf-host-platform
        res-mgr-intf-sim)
    ;;
ppc)
    arch=powerpc
    expected=("$runtime" libres-mgr-intf-dev res-mgr-intf-tools)
    ;;
*) fail "unknown set" ;;
esac

shopt -s nullglob
debs=("$dir"/*.deb)
[ ${#debs[@]} -eq ${#expected[@]} ] ||
    fail "${#debs[@]} packages, expected ${#expected[@]} (${expected[*]}): ${debs[*]}"
declare -A depends
for deb in "${debs[@]}"; do
    echo "== $(basename "$deb")"
    dpkg-deb --info "$deb"
    dpkg-deb --contents "$deb"
    package=$(dpkg-deb --field "$deb" Package)
    [[ " ${expected[*]} " == *" $package "* ]] || fail "unexpected package $package"
    [ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "$package is not version $version"
    [ "$(dpkg-deb --field "$deb" Architecture)" = "$arch" ] || fail "$package is not for $arch"
    depends[$package]=$(dpkg-deb --field "$deb" Depends)
    if [ "$set_name" = ppc ] &&
        dpkg-deb --contents "$deb" | grep -E 'libsystem_zel|libflag_table|res_mgr_host|res.mgr.sim'; then
        fail "$package holds a stand-in or the simulator"
    fi
done

# What each package needs: the library for the development files, and on
# the host the stand-ins for whatever loads the platform libraries; the C
# library for everything that runs.
needs() {
    [[ ", ${depends[$1]}, " == *", $2"* ]] || fail "$1 does not depend on $2: ${depends[$1]}"
}
needs libres-mgr-intf-dev "$runtime (= $version)"
needs "$runtime" "libc6 (>= "
needs res-mgr-intf-tools "libc6 (>= "
if [ "$set_name" = host ]; then
    for package in "$runtime" res-mgr-intf-tools res-mgr-intf-sim; do
        needs "$package" "res-mgr-intf-host-platform (= $version)"
    done
fi

lintian --fail-on error --tag-display-limit 0 "${debs[@]}"

archives=("$dir"/res-mgr-intf-"$version"-*.tar.gz)
[ ${#archives[@]} -eq 1 ] || fail "expected one .tar.gz of version $version: ${archives[*]}"
listing=$(tar -tzf "${archives[0]}")
for f in "libres_mgr_intf.so.$version" include/res_mgr_intf.h pkgconfig/res_mgr_intf.pc \
    res_mgr_intfConfig.cmake share/doc/res_mgr_intf/LICENSE; do
    grep -q -- "$f\$" <<<"$listing" || fail "the .tar.gz lacks $f"
done
if grep -E 'libsystem_zel|res-mgr-decode|res-mgr-trace|res-mgr-sim' <<<"$listing"; then
    fail "the .tar.gz holds more than the runtime and development files"
fi

if [ "$set_name" = host ]; then
    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    # The library, the decoder and the stand-ins alone: the decoder runs.
    for package in "$runtime" res-mgr-intf-tools res-mgr-intf-host-platform; do
        dpkg-deb -x "$dir/${package}_${version}_$arch.deb" "$root/tools"
    done
    "$root/tools/usr/bin/res-mgr-decode" tools/decode/tests/cases/alloc_reply.xxd >/dev/null ||
        fail "the decoder of the runtime, tools and stand-in packages does not run"
    "$root/tools/usr/bin/res-mgr-trace" tools/trace/tests/cases/000000_XEQ_00000_04242 >/dev/null ||
        fail "the trace reader of the runtime, tools and stand-in packages does not run"
    # Everything unpacked: the consumer, found as a CMake package and
    # through pkg-config.
    for deb in "${debs[@]}"; do
        dpkg-deb -x "$deb" "$root/all"
    done
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    consumer_check tests/consumer "$root/all/usr" "$root/all/usr/lib/$multiarch/pkgconfig" \
        "$root/consumer" res_mgr_consumer
fi
echo "$set_name packages: ${#debs[@]} Debian packages and $(basename "${archives[0]}") checked"
