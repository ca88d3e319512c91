# Installation, in components:
#   runtime        the shared library, the license and the changelog;
#   development    its headers (C and C++), the CMake package, the pkg-config file and
#                  the reference manual (docs/: man pages and HTML); the
#                  archive of a static build (BUILD_SHARED_LIBS=OFF);
#   host_platform  the host stand-ins of the platform libraries, in
#                  ${CMAKE_INSTALL_LIBDIR}/res_mgr_intf/, and their control
#                  header (RES_MGR_INSTALL_HOST_PLATFORM: on by default on a
#                  host build, off on a cross build);
#   tools          the decoder (tools/decode/);
#   simulator      the simulated service (sim/);
#   tests          the test binaries and run-ptest (RES_MGR_INSTALL_TESTS).
include(CMakePackageConfigHelpers)

set(RES_MGR_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/res_mgr_intf)

# RUNPATH of an installed program that loads the platform libraries: the
# stand-ins' folder seen from the program folder, whatever
# CMAKE_INSTALL_BINDIR and _LIBDIR are; none on a device, whose platform
# libraries are in the library path.
set(RES_MGR_PROGRAM_INSTALL_RPATH "")
if(RES_MGR_INSTALL_HOST_PLATFORM)
    cmake_path(RELATIVE_PATH CMAKE_INSTALL_FULL_LIBDIR BASE_DIRECTORY "${CMAKE_INSTALL_FULL_BINDIR}"
        OUTPUT_VARIABLE res_mgr_bin_to_lib)
    cmake_path(APPEND res_mgr_bin_to_lib res_mgr_intf OUTPUT_VARIABLE res_mgr_bin_to_private)
    set(RES_MGR_PROGRAM_INSTALL_RPATH "$ORIGIN/${res_mgr_bin_to_private}")
endif()

install(TARGETS res_mgr_intf EXPORT res_mgr_intf_targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT runtime
        NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT development)
install(FILES LICENSE CHANGELOG.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES include/res_mgr_intf.h include/res_mgr_intf.hpp
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
# The platform declarations carry generic names: they go in a folder of
# the library's own.
install(FILES platform/res_mgr_platform.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/res_mgr_intf COMPONENT development)
install(EXPORT res_mgr_intf_targets
    NAMESPACE res_mgr_intf::
    FILE res_mgr_intfTargets.cmake
    DESTINATION ${RES_MGR_CMAKE_PACKAGE_DIR}
    COMPONENT development)

if(NOT RES_MGR_USE_SYSTEM_PLATFORM)
    if(RES_MGR_INSTALL_HOST_PLATFORM)
        set(res_mgr_host_platform_exclude "")
    else()
        set(res_mgr_host_platform_exclude EXCLUDE_FROM_ALL)
    endif()
    install(TARGETS system_zel flag_table EXPORT res_mgr_intf_host_platform_targets
        LIBRARY DESTINATION ${RES_MGR_PRIVATE_LIBDIR}
        COMPONENT host_platform ${res_mgr_host_platform_exclude})
    install(FILES platform/host/res_mgr_host.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/res_mgr_intf
        COMPONENT host_platform ${res_mgr_host_platform_exclude})
    install(EXPORT res_mgr_intf_host_platform_targets
        NAMESPACE res_mgr_intf::
        FILE res_mgr_intfHostPlatformTargets.cmake
        DESTINATION ${RES_MGR_CMAKE_PACKAGE_DIR}
        COMPONENT host_platform ${res_mgr_host_platform_exclude})
endif()

# ---- CMake package ------------------------------------------------------
configure_package_config_file(cmake/res_mgr_intfConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/res_mgr_intfConfig.cmake
    INSTALL_DESTINATION ${RES_MGR_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/res_mgr_intfConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/res_mgr_intfConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/res_mgr_intfConfigVersion.cmake
    DESTINATION ${RES_MGR_CMAKE_PACKAGE_DIR}
    COMPONENT development)

# ---- pkg-config ---------------------------------------------------------
# The prefix is taken from where the .pc file lies, so an install with
# `cmake --install --prefix DIR` is found where it went.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(RES_MGR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH res_mgr_pc_up
        "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
    string(REGEX REPLACE "/$" "" res_mgr_pc_up "${res_mgr_pc_up}")
    set(RES_MGR_PC_PREFIX "\${pcfiledir}/${res_mgr_pc_up}")
endif()
cmake_path(APPEND RES_MGR_PC_LIBDIR "\${prefix}" "${CMAKE_INSTALL_LIBDIR}")
cmake_path(APPEND RES_MGR_PC_INCLUDEDIR "\${prefix}" "${CMAKE_INSTALL_INCLUDEDIR}")
# The platform libraries are the client's to link: the archive of a static
# build leaves them to it, and the C++ header's inline code calls them. The
# stand-ins from their folder, or the platform's own from the library path.
cmake_path(APPEND RES_MGR_PC_PRIVATE_LIBDIR "\${libdir}" res_mgr_intf)
set(RES_MGR_PC_PLATFORM_LIBS "")
if(RES_MGR_INSTALL_HOST_PLATFORM)
    set(RES_MGR_PC_PLATFORM_LIBS " -L\${platformlibdir} -Wl,-rpath,\${platformlibdir}")
endif()
string(APPEND RES_MGR_PC_PLATFORM_LIBS " -lsystem_zel -lflag_table")
configure_file(cmake/res_mgr_intf.pc.in ${CMAKE_CURRENT_BINARY_DIR}/res_mgr_intf.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/res_mgr_intf.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)
