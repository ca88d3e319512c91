# shellcheck shell=bash
# Sourced by .ci/run and .ci/packages.sh.
#
#   consumer_check SOURCE PREFIX PKG_CONFIG_DIR BUILD PROGRAM...
#
# Builds the consumer project SOURCE against the install at PREFIX twice,
# found as a CMake package (in BUILD-package) and through pkg-config with
# PKG_CONFIG_DIR (in BUILD-pkg-config), and runs each PROGRAM of both.
consumer_check() {
    local source=$1 prefix=$2 pkg_config_dir=$3 build=$4 program
    shift 4
    cmake -S "$source" -B "$build-package" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null &&
        cmake --build "$build-package" >/dev/null || return 1
    PKG_CONFIG_PATH="$pkg_config_dir" cmake -S "$source" -B "$build-pkg-config" \
        -DRES_MGR_CONSUMER_FIND=pkg-config >/dev/null &&
        cmake --build "$build-pkg-config" >/dev/null || return 1
    for program in "$@"; do
        "$build-package/$program" && "$build-pkg-config/$program" || return 1
    done
}
