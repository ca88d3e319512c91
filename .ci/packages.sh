#!/usr/bin/env bash
# Checks the packages cpack made in BUILD_DIR (cmake --workflow --preset
# package, or package-ppc):
#
#   .ci/packages.sh host BUILD_DIR   the host set: unpacked with dpkg-deb -x,
#                                    the consumer built and run against it
#   .ci/packages.sh ppc BUILD_DIR    the powerpc set: no stand-in, no simulator;
#                                    the consumer cross-built against the
#                                    unpacked set (with the PowerPC stand-ins
#                                    as the device's platform) and run under qemu
#
# Every package is shown with dpkg-deb --info and --contents, must carry
# the header's version, the set's architecture, a synopsis of its own, its
# Multi-Arch field and the dependencies between the components, and must
# pass lintian --pedantic with no warning (the overrides are in
# packaging/debian/ with their reasons). The runtime package's symbols file
# is packaging/debian/'s, and a symbol missing from the library fails
# dpkg-gensymbols' check.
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
declare -A depends multi_arch synopses
for deb in "${debs[@]}"; do
    echo "== $(basename "$deb")"
    dpkg-deb --info "$deb"
    dpkg-deb --contents "$deb"
    package=$(dpkg-deb --field "$deb" Package)
    [[ " ${expected[*]} " == *" $package "* ]] || fail "unexpected package $package"
    [ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "$package is not version $version"
    [ "$(dpkg-deb --field "$deb" Architecture)" = "$arch" ] || fail "$package is not for $arch"
    depends[$package]=$(dpkg-deb --field "$deb" Depends)
    multi_arch[$package]=$(dpkg-deb --field "$deb" Multi-Arch)
    synopsis=$(dpkg-deb --field "$deb" Description | sed -n 1p)
    [ -z "${synopses[$synopsis]:-}" ] || fail "$package has the synopsis of ${synopses[$synopsis]}"
    synopses[$synopsis]=$package
    contents=$(dpkg-deb --contents "$deb")
    if [ "$set_name" = ppc ] &&
        grep -E 'libsystem_zel|libflag_table|res_mgr_host|res.mgr.sim' <<<"$contents"; then
        fail "$package holds a stand-in or the simulator"
    fi
    # The unversioned libraries only in the library's own folder.
    if grep -E "usr/lib/[^/]*/lib(system_zel|flag_table|res_mgr_sim)\.so\$" <<<"$contents"; then
        fail "$package puts an unversioned library in the library path"
    fi
    # No path a later major version's runtime package would ship too.
    if [ "$package" = "$runtime" ] && grep -E '/usr/share/doc/res_mgr_intf/' <<<"$contents"; then
        fail "$package ships documents in an unversioned folder"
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

[ "${multi_arch[$runtime]}" = same ] && [ "${multi_arch[res-mgr-intf-tools]}" = foreign ] ||
    fail "Multi-Arch: $runtime '${multi_arch[$runtime]}', res-mgr-intf-tools '${multi_arch[res-mgr-intf-tools]}'"
if [ "$set_name" = ppc ]; then
    # The device's platform libraries, by the virtual package a BSP provides.
    needs "$runtime" "res-mgr-platform"
    # libstdc++6 as new as the GLIBCXX_ and CXXABI_ versions need, not the compiler's.
    gcc_major=$(powerpc-linux-gnu-g++ -dumpversion | cut -d. -f1)
    if [[ ", ${depends[res-mgr-intf-tools]}, " == *"libstdc++6 (>= $gcc_major)"* ]]; then
        fail "res-mgr-intf-tools asks for the compiler's libstdc++6: ${depends[res-mgr-intf-tools]}"
    fi
else
    [ "${multi_arch[res-mgr-intf-host-platform]}" = same ] ||
        fail "res-mgr-intf-host-platform is not Multi-Arch: same"
fi

# The symbols file shipped is the reviewed one; a symbol the library no
# longer has fails the check the packaging runs.
symbols_root=$(mktemp -d)
dpkg-deb -x "$dir/${runtime}_${version}_$arch.deb" "$symbols_root/root"
dpkg-deb --control "$dir/${runtime}_${version}_$arch.deb" "$symbols_root/control"
diff packaging/debian/$runtime.symbols "$symbols_root/control/symbols" ||
    fail "$runtime's symbols file is not packaging/debian/$runtime.symbols"
library=$(echo "$symbols_root"/root/usr/lib/*/libres_mgr_intf.so.*.*.*)
# A version past this one: this version's symbols count as released.
gensymbols=(dpkg-gensymbols -p"$runtime" -P"$symbols_root/root" -v"$version+1" -a"$arch" -e"$library"
    -O"$symbols_root/out" -c4)
"${gensymbols[@]}" -Ipackaging/debian/$runtime.symbols >/dev/null ||
    fail "$runtime's library differs from packaging/debian/$runtime.symbols"
sed 's/^ glue@/ res_mgr_dropped@RES_MGR_INTF_1.0 1.1.0\n&/' packaging/debian/$runtime.symbols \
    >"$symbols_root/dropped.symbols"
if "${gensymbols[@]}" -I"$symbols_root/dropped.symbols" >/dev/null 2>&1; then
    fail "dpkg-gensymbols -c4 does not fail on a symbol the library dropped"
fi
rm -rf "$symbols_root"

# Pedantic, and any warning fails; every override says why on its line.
lintian --pedantic --fail-on error,warning,pedantic --tag-display-limit 0 "${debs[@]}"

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

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
if [ "$set_name" = host ]; then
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
else
    # A PowerPC client built against the unpacked set, found through
    # CMAKE_FIND_ROOT_PATH, with the PowerPC stand-ins as the device's
    # platform libraries; run under qemu.
    for deb in "${debs[@]}"; do
        dpkg-deb -x "$deb" "$root/all"
    done
    libdir=$root/all/usr/lib/powerpc-linux-gnu
    cp "$dir"/platform/host/lib{system_zel,flag_table}.so "$libdir/"
    cmake -S tests/consumer -B "$root/consumer" \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/powerpc-linux-gnu.cmake" \
        -DCMAKE_FIND_ROOT_PATH="$root/all" -DCMAKE_EXE_LINKER_FLAGS="-Wl,-rpath-link,$libdir" \
        >"$root/consumer.log" 2>&1 && cmake --build "$root/consumer" >>"$root/consumer.log" 2>&1 ||
        { cat "$root/consumer.log"; fail "the PowerPC consumer does not build against the packages"; }
    grep -q "res_mgr_intf_DIR:PATH=$root/all/usr/lib/powerpc-linux-gnu/cmake/res_mgr_intf" \
        "$root/consumer/CMakeCache.txt" || fail "the PowerPC consumer found another res_mgr_intf"
    for program in res_mgr_consumer res_mgr_consumer_cpp; do
        LD_LIBRARY_PATH=$libdir qemu-ppc -L /usr/powerpc-linux-gnu "$root/consumer/$program" ||
            fail "the PowerPC $program does not run under qemu"
    done
    echo "ppc packages: the PowerPC consumer built against them and ran under qemu"
fi
echo "$set_name packages: ${#debs[@]} Debian packages and $(basename "${archives[0]}") checked"
