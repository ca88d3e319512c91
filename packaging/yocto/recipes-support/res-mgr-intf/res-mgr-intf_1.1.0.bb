SUMMARY = "Client interface library of the resource manager service"
DESCRIPTION = "Builds requests in the resource manager's packed big-endian wire \
               layout and reads its replies, behind a plain C ABI, with a \
               per-process trace log. The decoder res-mgr-decode explains \
               captured messages."
AUTHOR = "res_mgr_intf developers <res-mgr-intf@example.com>"
HOMEPAGE = "https://example.com/res_mgr_intf"
BUGTRACKER = "https://example.com/res_mgr_intf/issues"
SECTION = "libs"
CVE_PRODUCT = "res_mgr_intf"
LICENSE = "Apache-2.0"
LIC_FILES_CHKSUM = "file://LICENSE;md5=3b83ef96387f14655fc854ddc3c6bd57"

# The test suite links the target's GoogleTest, when ptest is on.
DEPENDS:append:class-target = " ${@bb.utils.contains('PTEST_ENABLED', '1', 'googletest', '', d)}"

# 1.1.0 has no release tag yet: SRCREV pins the commit of the main branch
# this recipe was written against (.ci/recipe_check.sh checks that it is a
# commit of this repository with the header's version). The git fetcher
# unpacks into ${BP}, which S names by default.
SRC_URI = "git://example.com/res_mgr_intf.git;protocol=https;branch=main"
SRCREV = "b30ffe97b950872dc96a6ca73814cac5f2fe3e73"

inherit cmake pkgconfig ptest

# A device provides libsystem_zel and libflag_table (RES_MGR_PLATFORM_PROVIDER
# names its recipe): a target build links them, and builds neither the host
# stand-ins nor the simulated service, which drives them. The build host and
# SDKs have no platform: the decoder there loads the stand-ins. An image for
# a machine without the platform sets PACKAGECONFIG:pn-res-mgr-intf = "".
RES_MGR_PLATFORM_PROVIDER ??= "res-mgr-platform"
PACKAGECONFIG ??= "system-platform"
PACKAGECONFIG:class-native ??= ""
PACKAGECONFIG:class-nativesdk ??= ""
PACKAGECONFIG[system-platform] = "-DRES_MGR_USE_SYSTEM_PLATFORM=ON,-DRES_MGR_USE_SYSTEM_PLATFORM=OFF -DRES_MGR_INSTALL_HOST_PLATFORM=ON,${RES_MGR_PLATFORM_PROVIDER}"

# The class passes the install folders (CMAKE_INSTALL_LIBDIR among them),
# its toolchain file and the prefix maps; the project downloads nothing.
EXTRA_OECMAKE = " \
    -DCMAKE_BUILD_TYPE=Release \
    -DRES_MGR_BUILD_EXAMPLES=OFF \
    -DRES_MGR_BUILD_DOCS=OFF \
    -DRES_MGR_BUILD_BENCH=OFF \
    -DRES_MGR_BUILD_FUZZ=OFF \
    -DRES_MGR_ABI_CHECK=OFF \
"
# The test suite is built and installed under ${PTEST_PATH} for ${PN}-ptest
# only when ptest is on. With the system's platform it holds the checks that
# need no stand-in; without it, every suite, with the stand-ins it drives.
EXTRA_OECMAKE:append = " ${@bb.utils.contains('PTEST_ENABLED', '1', '-DRES_MGR_BUILD_TESTS=ON -DRES_MGR_INSTALL_TESTS=ON', '-DRES_MGR_BUILD_TESTS=OFF', d)}"
PTEST_PATH = "${libdir}/res_mgr_intf/ptest"

# Split as the project's own packages are, each before ${PN}-dev takes the
# .so files: the library (${PN}), the decoder, the simulated service and the
# host stand-ins. The stand-ins and the simulator's library carry the
# platform's unversioned names, so they are real files in a folder of the
# library's own, which the library and the programs find through RUNPATH.
PACKAGES =+ "${PN}-tools ${PN}-sim ${PN}-host-platform"
FILES:${PN}-tools = " \
    ${bindir}/res-mgr-decode \
    ${mandir}/man1/res-mgr-decode.1 \
    ${bindir}/res-mgr-trace \
    ${mandir}/man1/res-mgr-trace.1 \
"
FILES:${PN}-sim = " \
    ${bindir}/res-mgr-sim \
    ${bindir}/res-mgr-simctl \
    ${libdir}/res_mgr_intf/libres_mgr_sim.so \
    ${includedir}/res_mgr_intf/res_mgr_sim.h \
    ${includedir}/res_mgr_intf/res_mgr_sim.hpp \
    ${libdir}/pkgconfig/res_mgr_sim.pc \
    ${libdir}/cmake/res_mgr_intf/res_mgr_intfSimulatorTargets*.cmake \
    ${datadir}/res_mgr_intf/wireshark \
    ${mandir}/man1/res-mgr-sim.1 \
    ${mandir}/man1/res-mgr-simctl.1 \
"
FILES:${PN}-host-platform = " \
    ${libdir}/res_mgr_intf/libsystem_zel.so \
    ${libdir}/res_mgr_intf/libflag_table.so \
    ${includedir}/res_mgr_intf/res_mgr_host.h \
    ${libdir}/cmake/res_mgr_intf/res_mgr_intfHostPlatformTargets*.cmake \
"
# The tests load their own copies of the stand-ins and the simulator.
PRIVATE_LIBS:${PN}-ptest = "libsystem_zel.so libflag_table.so libres_mgr_sim.so"

# The decoder for the build host and SDKs, beside the stand-ins it loads.
BBCLASSEXTEND = "native nativesdk"
