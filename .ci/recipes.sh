#!/usr/bin/env bash
# Configures, builds and installs the project as the recipes in packaging/
# do, and checks what lands in the staging folder:
#
#   .ci/recipes.sh yocto BUILD_DIR           cmake.bbclass, 32-bit PowerPC machine
#                                            (the target's PACKAGECONFIG: the
#                                            device's platform libraries, here
#                                            the PowerPC stand-ins in a sysroot)
#   .ci/recipes.sh yocto-native BUILD_DIR    cmake.bbclass, class-native (the
#                                            stand-ins), split as FILES says
#   .ci/recipes.sh buildroot BUILD_DIR       pkg-cmake.mk, cmake-package
#   .ci/recipes.sh buildroot-host BUILD_DIR  pkg-cmake.mk, host-cmake-package
#
# The arguments are the class's own (copied below), with the cache options
# read from the recipe itself; cmake/toolchains/powerpc-linux-gnu.cmake
# stands in for the toolchain file the build system writes. Configuring and
# building run without a network where unshare allows it: nothing may be
# downloaded.
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: .ci/recipes.sh yocto|yocto-native|buildroot|buildroot-host BUILD_DIR"
flavour=${1:?$usage}
build=$(realpath -m "${2:?$usage}")
source_dir=$PWD
toolchain=$source_dir/cmake/toolchains/powerpc-linux-gnu.cmake
recipe=$(echo packaging/yocto/recipes-support/res-mgr-intf/res-mgr-intf_*.bb)
makefile=packaging/buildroot/package/res-mgr-intf/res-mgr-intf.mk

version=$(sed -n 's/^#define RES_MGR_INTF_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
    include/res_mgr_intf.h | paste -sd.)
fail() {
    echo "$flavour: $*" >&2
    exit 1
}

offline=()
network="with the network"
if unshare -n true 2>/dev/null; then
    offline=(unshare -n)
    network="without a network"
fi

rm -rf "$build"
mkdir -p "$build"
staging=$build/staging

case $flavour in
yocto | yocto-native)
    [ "$recipe" = "packaging/yocto/recipes-support/res-mgr-intf/res-mgr-intf_$version.bb" ] ||
        fail "the recipe's version is not the header's $version: $recipe"
    license_md5=$(md5sum LICENSE | cut -d' ' -f1)
    grep -q "file://LICENSE;md5=$license_md5\"" "$recipe" || fail "LIC_FILES_CHKSUM is not LICENSE's md5"
    # EXTRA_OECMAKE, the ptest-off branch of its append, and the side of
    # PACKAGECONFIG[system-platform] the class's default PACKAGECONFIG takes:
    # enabled for the target, disabled for native.
    if [ "$flavour" = yocto ]; then
        grep -q '^PACKAGECONFIG ??= "system-platform"$' "$recipe" || fail "the target's PACKAGECONFIG changed"
        side=1
        # The device's platform libraries: the PowerPC stand-ins, built alone.
        sysroot=$build/sysroot
        "${offline[@]}" cmake -G Ninja -S "$source_dir" -B "$build/platform" \
            -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DRES_MGR_BUILD_TESTS=OFF -DRES_MGR_BUILD_DOCS=OFF \
            -DRES_MGR_BUILD_TOOLS=OFF >/dev/null
        "${offline[@]}" cmake --build "$build/platform" --target system_zel flag_table >/dev/null
        mkdir -p "$sysroot/usr/lib"
        cp "$build"/platform/platform/host/lib{system_zel,flag_table}.so "$sysroot/usr/lib/"
        class=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$sysroot")
    else
        grep -q '^PACKAGECONFIG:class-native ??= ""$' "$recipe" || fail "the native PACKAGECONFIG changed"
        side=2
        class=()
    fi
    mapfile -t options < <(
        sed -n '/^EXTRA_OECMAKE = "/,/^"$/p' "$recipe" | grep -o -- '-D[A-Za-z0-9_]*=[^ \\"]*'
        sed -n "s/^EXTRA_OECMAKE:append = .*contains('PTEST_ENABLED', '1', '[^']*', '\([^']*\)', d).*/\1/p" \
            "$recipe" | tr ' ' '\n'
        sed -n 's/^PACKAGECONFIG\[system-platform\] = "\([^,]*\),\([^,]*\),.*/\'"$side"'/p' "$recipe" |
            tr ' ' '\n'
    )
    "${offline[@]}" cmake -G Ninja -DCMAKE_MAKE_PROGRAM=ninja \
        -S "$source_dir" -B "$build/build" \
        -DCMAKE_INSTALL_PREFIX:PATH=/usr \
        -DCMAKE_INSTALL_BINDIR:PATH=bin \
        -DCMAKE_INSTALL_SBINDIR:PATH=sbin \
        -DCMAKE_INSTALL_LIBEXECDIR:PATH=libexec \
        -DCMAKE_INSTALL_SYSCONFDIR:PATH=/etc \
        -DCMAKE_INSTALL_SHAREDSTATEDIR:PATH=../com \
        -DCMAKE_INSTALL_LOCALSTATEDIR:PATH=/var \
        -DCMAKE_INSTALL_LIBDIR:PATH=lib \
        -DCMAKE_INSTALL_INCLUDEDIR:PATH=include \
        -DCMAKE_INSTALL_DATAROOTDIR:PATH=share \
        -DPYTHON_EXECUTABLE:PATH=/usr/bin/python3 \
        -DPython_EXECUTABLE:PATH=/usr/bin/python3 \
        -DPython3_EXECUTABLE:PATH=/usr/bin/python3 \
        -DLIB_SUFFIX= \
        -DCMAKE_INSTALL_SO_NO_EXE=0 \
        "${class[@]}" \
        -DCMAKE_NO_SYSTEM_FROM_IMPORTED=1 \
        -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON \
        -DFETCHCONTENT_FULLY_DISCONNECTED=ON \
        "${options[@]}" \
        -Wno-dev
    "${offline[@]}" cmake --build "$build/build" --target all
    DESTDIR=$staging cmake --build "$build/build" --target install
    prefix=$staging/usr
    ;;
buildroot | buildroot-host)
    grep -q "^RES_MGR_INTF_VERSION = $version\$" "$makefile" ||
        fail "RES_MGR_INTF_VERSION is not the header's $version"
    if [ "$flavour" = buildroot ]; then
        variable=RES_MGR_INTF_CONF_OPTS
    else
        variable=HOST_RES_MGR_INTF_CONF_OPTS
    fi
    mapfile -t options < <(sed -n "/^$variable = /,/^\$/p" "$makefile" | grep -o -- '-D[^ \\]*')
    [ ${#options[@]} -gt 0 ] || fail "no options read from $variable"
    common=(-DCMAKE_COLOR_MAKEFILE=OFF -DBUILD_DOC=OFF -DBUILD_DOCS=OFF -DBUILD_EXAMPLE=OFF
        -DBUILD_EXAMPLES=OFF -DBUILD_TEST=OFF -DBUILD_TESTS=OFF -DBUILD_TESTING=OFF)
    if [ "$flavour" = buildroot ]; then
        # Buildroot's toolchain file sets the build type (Release unless
        # BR2_ENABLE_RUNTIME_DEBUG); this one does not, so it is passed.
        "${offline[@]}" cmake -S "$source_dir" -B "$build/build" -G"Unix Makefiles" \
            -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX="/usr" \
            -DCMAKE_INSTALL_RUNSTATEDIR="/run" \
            "${common[@]}" \
            -DBUILD_SHARED_LIBS=ON \
            "${options[@]}"
        "${offline[@]}" make -C "$build/build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-8}"
        make -C "$build/build" DESTDIR="$staging" install/fast
        prefix=$staging/usr
    else
        host_dir=$build/host
        "${offline[@]}" cmake -S "$source_dir" -B "$build/build" -G"Unix Makefiles" \
            -DCMAKE_INSTALL_SO_NO_EXE=0 \
            -DCMAKE_FIND_ROOT_PATH="$host_dir" \
            -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM="BOTH" \
            -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY="BOTH" \
            -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE="BOTH" \
            -DCMAKE_INSTALL_PREFIX="$host_dir" \
            -DCMAKE_C_FLAGS="-O2 -I$host_dir/include" \
            -DCMAKE_CXX_FLAGS="-O2 -I$host_dir/include" \
            -DCMAKE_EXE_LINKER_FLAGS="-L$host_dir/lib -Wl,-rpath,$host_dir/lib" \
            -DCMAKE_SHARED_LINKER_FLAGS="-L$host_dir/lib -Wl,-rpath,$host_dir/lib" \
            -DCMAKE_ASM_COMPILER="/usr/bin/as" \
            -DCMAKE_C_COMPILER="/usr/bin/gcc" \
            -DCMAKE_CXX_COMPILER="/usr/bin/g++" \
            "${common[@]}" \
            -DBUILD_SHARED_LIBS=ON \
            "${options[@]}"
        "${offline[@]}" make -C "$build/build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-8}"
        make -C "$build/build" install
        prefix=$host_dir
    fi
    ;;
*)
    fail "unknown recipe"
    ;;
esac

# Nothing of the test suite's or the benchmarks' dependencies was looked for.
if grep -Eq '^(GTest_DIR|GTEST_[A-Z_]*|benchmark_DIR):' "$build/build/CMakeCache.txt"; then
    fail "GoogleTest or Google Benchmark was looked up with the tests off"
fi

expect() {
    for f in "$@"; do
        [ -e "$prefix/$f" ] || fail "not installed: $f"
    done
}
refuse() {
    for f in "$@"; do
        [ ! -e "$prefix/$f" ] || fail "installed, but should not be: $f"
    done
}
expect lib/libres_mgr_intf.so.1 lib/libres_mgr_intf.so include/res_mgr_intf.h \
    include/res_mgr_intf/res_mgr_platform.h lib/pkgconfig/res_mgr_intf.pc \
    lib/cmake/res_mgr_intf/res_mgr_intfConfig.cmake bin/res-mgr-decode \
    share/doc/res_mgr_intf/LICENSE share/doc/res_mgr_intf/CHANGELOG.md
refuse lib/res_mgr_intf/ptest
# Every program installed is in one of the recipe's packages.
if [[ $flavour == yocto* ]]; then
    for program in "$prefix"/bin/*; do
        grep -q "\${bindir}/$(basename "$program")\b" "$recipe" ||
            fail "no package of the recipe holds bin/$(basename "$program")"
    done
fi
case $flavour in
yocto)
    # The target links the device's platform libraries; neither the stand-ins
    # nor the simulator are built.
    refuse lib/res_mgr_intf/libsystem_zel.so lib/res_mgr_intf/libflag_table.so bin/res-mgr-sim \
        bin/res-mgr-simctl
    readelf -h "$prefix/lib/libres_mgr_intf.so.1" | grep 'Machine: *PowerPC$' >/dev/null ||
        fail "the library is not 32-bit PowerPC"
    readelf -d "$prefix/lib/libres_mgr_intf.so.1" | grep 'NEEDED.*\[libsystem_zel.so\]' >/dev/null &&
        ! readelf -d "$prefix/lib/libres_mgr_intf.so.1" | grep RUNPATH >/dev/null ||
        fail "the library does not load the device's platform from the library path"
    ;;
yocto-native)
    # The build host's: the stand-ins (${PN}-host-platform) and the simulator
    # (${PN}-sim), each library in a package before ${PN}-dev.
    expect lib/res_mgr_intf/libsystem_zel.so lib/res_mgr_intf/libflag_table.so \
        lib/res_mgr_intf/libres_mgr_sim.so bin/res-mgr-sim bin/res-mgr-simctl
    python3 .ci/recipe_check.py --installed "$prefix" "$recipe" || fail "the split leaves libraries to -dev"
    "$prefix/bin/res-mgr-decode" tools/decode/tests/cases/alloc_reply.xxd >/dev/null ||
        fail "the native decoder does not run from $prefix"
    ;;
buildroot)
    refuse lib/libsystem_zel.so lib/libflag_table.so lib/res_mgr_intf/libsystem_zel.so \
        bin/res-mgr-sim bin/res-mgr-simctl
    readelf -h "$prefix/lib/libres_mgr_intf.so.1" | grep 'Machine: *PowerPC$' >/dev/null ||
        fail "the library is not 32-bit PowerPC"
    ;;
buildroot-host)
    expect lib/res_mgr_intf/libsystem_zel.so lib/res_mgr_intf/libflag_table.so
    "$prefix/bin/res-mgr-decode" tools/decode/tests/cases/alloc_reply.xxd >/dev/null ||
        fail "the host decoder does not run from $prefix"
    ;;
esac
echo "$flavour: configured and built $network, installed as the recipe does" \
    "($(find "$prefix" -type f | wc -l) files), with ${options[*]}"
