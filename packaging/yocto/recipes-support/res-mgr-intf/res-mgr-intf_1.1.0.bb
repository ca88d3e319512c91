SUMMARY = "Client interface library of the resource manager service"
DESCRIPTION = "Builds requests in the resource manager's packed big-endian wire \
layout and reads its replies, behind a plain C ABI, with a per-process trace log. \
The decoder res-mgr-decode explains captured messages; res-mgr-trace reads trace files back."
LICENSE = "Apache-2.0"
LIC_FILES_CHKSUM = "file://LICENSE;md5=3b83ef96387f14655fc854ddc3c6bd57"

# Where the layer finds the sources: set RES_MGR_INTF_SRC_URI and SRCREV
# (in the layer's bbappend or local.conf) to the repository this recipe
# comes from, or build a checkout with externalsrc.
RES_MGR_INTF_SRC_URI ??= "git://example.com/res_mgr_intf.git;protocol=https;branch=main"
SRC_URI = "${RES_MGR_INTF_SRC_URI}"
SRCREV ??= "${AUTOREV}"
S = "${WORKDIR}/git"

inherit cmake pkgconfig ptest

# The device provides libsystem_zel and libflag_table. Without the
# system-platform configuration the host stand-ins are built and packaged
# (${PN}-host-platform), for images of machines without the platform; a BSP
# that provides it sets PACKAGECONFIG:pn-res-mgr-intf = "system-platform"
# and RES_MGR_PLATFORM_PROVIDER to its recipe.
RES_MGR_PLATFORM_PROVIDER ??= "res-mgr-platform"
PACKAGECONFIG ??= ""
PACKAGECONFIG[system-platform] = "-DRES_MGR_USE_SYSTEM_PLATFORM=ON,-DRES_MGR_USE_SYSTEM_PLATFORM=OFF -DRES_MGR_INSTALL_HOST_PLATFORM=ON,${RES_MGR_PLATFORM_PROVIDER}"

# The class passes the install folders (CMAKE_INSTALL_LIBDIR among them)
# and its toolchain file; the project downloads nothing.
EXTRA_OECMAKE = " \
    -DCMAKE_BUILD_TYPE=Release \
    -DRES_MGR_BUILD_EXAMPLES=OFF \
    -DRES_MGR_BUILD_DOCS=OFF \
    -DRES_MGR_BUILD_BENCH=OFF \
    -DRES_MGR_BUILD_FUZZ=OFF \
    -DRES_MGR_ABI_CHECK=OFF \
"
# The test suite is built and installed under ${PTEST_PATH} for ${PN}-ptest
# only when ptest is on; it links the target's GoogleTest.
EXTRA_OECMAKE:append = " ${@bb.utils.contains('PTEST_ENABLED', '1', '-DRES_MGR_BUILD_TESTS=ON -DRES_MGR_INSTALL_TESTS=ON', '-DRES_MGR_BUILD_TESTS=OFF', d)}"
DEPENDS:append:class-target = " ${@bb.utils.contains('PTEST_ENABLED', '1', 'googletest', '', d)}"
PTEST_PATH = "${libdir}/res_mgr_intf/ptest"

# Split as the project's own packages are: the library (${PN}), -dev, the
# decoder, the simulated service and the host stand-ins.
PACKAGE_BEFORE_PN = "${PN}-tools ${PN}-sim ${PN}-host-platform"
FILES:${PN}-tools = "${bindir}/res-mgr-decode ${bindir}/res-mgr-trace"
FILES:${PN}-sim = " \
    ${bindir}/res-mgr-sim \
    ${bindir}/res-mgr-simctl \
    ${libdir}/libres_mgr_sim.so \
    ${includedir}/res_mgr_intf/res_mgr_sim.h \
    ${includedir}/res_mgr_intf/res_mgr_sim.hpp \
    ${datadir}/res_mgr_intf/wireshark \
"
FILES:${PN}-host-platform = " \
    ${libdir}/libsystem_zel.so \
    ${libdir}/libflag_table.so \
    ${includedir}/res_mgr_intf/res_mgr_host.h \
    ${libdir}/cmake/res_mgr_intf/res_mgr_intfHostPlatformTargets*.cmake \
"
# The platform's libraries, and so their stand-ins, carry no version in
# their names: a plain .so is the library itself, not a link for -dev.
INSANE_SKIP:${PN}-sim += "dev-so"
INSANE_SKIP:${PN}-host-platform += "dev-so"
# The tests load their own copies of the stand-ins and the simulator.
PRIVATE_LIBS:${PN}-ptest = "libsystem_zel.so libflag_table.so libres_mgr_sim.so"

# The decoder for the build host and SDKs, beside the stand-ins it loads.
BBCLASSEXTEND = "native nativesdk"
