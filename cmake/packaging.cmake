# Packages (CPack): one Debian package per install component, and a .tar.gz
# of the runtime and development files.
#
#   cmake --workflow --preset package       host packages in build/package
#   cmake --workflow --preset package-ppc   32-bit PowerPC, in build/package-ppc
#
# The versions are the header's; the runtime package is named after the
# SONAME. A cross (device) set holds neither the stand-ins nor the
# simulator: the device provides the platform libraries.

set(RES_MGR_PACKAGE_MAINTAINER "res_mgr_intf developers <res-mgr-intf@example.com>" CACHE STRING
    "Maintainer field of the Debian packages")

set(CPACK_PACKAGE_NAME res-mgr-intf)
set(CPACK_PACKAGE_VENDOR "res_mgr_intf developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client interface library of the resource manager service")
# Every date in the packages (the files' times, the changelogs, the manual
# pages) is SOURCE_DATE_EPOCH's when it is set, else the last commit's.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    find_package(Git QUIET)
    if(GIT_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE res_mgr_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
            ERROR_QUIET RESULT_VARIABLE res_mgr_git_failed)
        if(NOT res_mgr_git_failed AND res_mgr_commit_time MATCHES "^[0-9]+$")
            set(CPACK_RES_MGR_SOURCE_DATE_EPOCH ${res_mgr_commit_time})
        endif()
    endif()
endif()
set(CPACK_PACKAGE_CONTACT "${RES_MGR_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

# Debian's architecture names for a cross build; a host build asks dpkg.
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" res_mgr_processor)
if(res_mgr_processor MATCHES "^(powerpc|ppc)$")
    set(res_mgr_processor powerpc)
endif()
set(CPACK_SYSTEM_NAME Linux-${res_mgr_processor})
if(CMAKE_CROSSCOMPILING)
    if(res_mgr_processor MATCHES "^(x86_64|amd64)$")
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
    elseif(res_mgr_processor MATCHES "^(aarch64|arm64)$")
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    else()
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${res_mgr_processor})
    endif()
endif()

# ---- Components ---------------------------------------------------------
set(res_mgr_packaged development tools)
if(RES_MGR_LIBRARY_TYPE STREQUAL "SHARED")
    list(PREPEND res_mgr_packaged runtime)
endif()
if(RES_MGR_INSTALL_HOST_PLATFORM)
    list(APPEND res_mgr_packaged host_platform)
    if(TARGET res_mgr_sim)
        list(APPEND res_mgr_packaged simulator)
    endif()
endif()
if(NOT RES_MGR_BUILD_TOOLS)
    list(REMOVE_ITEM res_mgr_packaged tools)
endif()
if(RES_MGR_INSTALL_TESTS)
    list(APPEND res_mgr_packaged tests)
endif()
set(CPACK_COMPONENTS_ALL ${res_mgr_packaged})

set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "Shared library")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "The shared library libres_mgr_intf.so.${PROJECT_VERSION_MAJOR}, its license and changelog.")
set(CPACK_COMPONENT_DEVELOPMENT_DISPLAY_NAME "Development files")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Headers, the CMake package, the pkg-config file and the reference manual.")
set(CPACK_COMPONENT_TOOLS_DISPLAY_NAME "Tools")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "res-mgr-decode, the decoder of captured requests and replies, and res-mgr-trace, \
the reader of trace files.")
set(CPACK_COMPONENT_HOST_PLATFORM_DISPLAY_NAME "Host stand-ins of the platform libraries")
set(CPACK_COMPONENT_HOST_PLATFORM_DESCRIPTION
    "libsystem_zel.so and libflag_table.so for machines without the platform.")
set(CPACK_COMPONENT_SIMULATOR_DISPLAY_NAME "Simulated service")
set(CPACK_COMPONENT_SIMULATOR_DESCRIPTION
    "A model of the resource manager: libres_mgr_sim.so, the daemon res-mgr-sim and res-mgr-simctl.")
set(CPACK_COMPONENT_TESTS_DISPLAY_NAME "Tests")
set(CPACK_COMPONENT_TESTS_DESCRIPTION "The test suite and its run-ptest script.")

# The Debian descriptions: a synopsis of each package's own, then lines of
# at most 80 characters (CPack indents them; an empty line parts paragraphs).
set(res_mgr_about
    "libres_mgr_intf builds the requests of the resource manager service in"
    "its packed big-endian wire layout and reads its replies, behind a plain"
    "C ABI, with a per-process trace log.")
list(JOIN res_mgr_about "\n" res_mgr_about)
string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "client library of the resource manager service\n${res_mgr_about}\n"
    "\n"
    "This package holds the shared library. It loads the platform libraries\n"
    "libsystem_zel.so and libflag_table.so.")
string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "development files of the resource manager's client library\n${res_mgr_about}\n"
    "\n"
    "This package holds the C and C++ headers, the CMake package, the\n"
    "pkg-config file, the manual pages of every function and the HTML manual.")
string(CONCAT CPACK_DEBIAN_TOOLS_DESCRIPTION
    "decoder of the resource manager service's messages\n"
    "res-mgr-decode reads a captured request or reply (xxd, hexdump, od,\n"
    "Wireshark or C byte dumps, or raw bytes), names its kind and explains\n"
    "its fields, or says what is malformed and where.")
string(CONCAT CPACK_DEBIAN_HOST_PLATFORM_DESCRIPTION
    "host stand-ins of the resource manager's platform libraries\n"
    "libsystem_zel.so and libflag_table.so for development machines that lack\n"
    "the device's platform, in a folder of the client library's own where\n"
    "only the client library and its tools look for them, with their control\n"
    "header res_mgr_host.h.")
string(CONCAT CPACK_DEBIAN_SIMULATOR_DESCRIPTION
    "simulated resource manager service for client tests\n"
    "A model of the resource manager that answers the client library's\n"
    "requests: in-process (libres_mgr_sim.so, res_mgr_sim.h and .hpp) or as\n"
    "the daemon res-mgr-sim with its administration tool res-mgr-simctl.")
string(CONCAT CPACK_DEBIAN_TESTS_DESCRIPTION
    "on-device tests of the resource manager's client library\n"
    "The test programs of libres_mgr_intf with the stand-ins and the\n"
    "simulated service they drive, and run-ptest, which runs them and prints\n"
    "PASS:, FAIL: or SKIP: for each test.")

# What each component needs of the others. On a host build the stand-ins
# are the platform libraries; on a device the platform provides its own.
if(RES_MGR_LIBRARY_TYPE STREQUAL "SHARED")
    set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
    set(CPACK_COMPONENT_TESTS_DEPENDS runtime)
    if(RES_MGR_BUILD_TOOLS)
        list(APPEND CPACK_COMPONENT_TESTS_DEPENDS tools)
    endif()
endif()
if(RES_MGR_INSTALL_HOST_PLATFORM)
    foreach(component IN ITEMS RUNTIME TOOLS SIMULATOR)
        set(CPACK_COMPONENT_${component}_DEPENDS host_platform)
    endforeach()
    # Its headers include the library's, and res_mgr_sim.pc requires res_mgr_intf.
    list(APPEND CPACK_COMPONENT_SIMULATOR_DEPENDS development)
    if(RES_MGR_LIBRARY_TYPE STREQUAL "STATIC")
        set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS host_platform)
    endif()
endif()

# ---- Debian packages ----------------------------------------------------
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RES_MGR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.com/res_mgr_intf")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Each package names its own source; the control files, the Multi-Arch
# field and the Depends of the C and C++ runtime are written by
# cmake/deb_prepare.cmake (CPack's own would have ldconfig called by
# maintainer scripts besides the trigger).
set(CPACK_DEBIAN_PACKAGE_SOURCE res-mgr-intf)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_RES_MGR_MULTIARCH_RUNTIME same)
set(CPACK_RES_MGR_MULTIARCH_HOST_PLATFORM same)
set(CPACK_RES_MGR_MULTIARCH_TOOLS foreign)
# The stand-ins are the host's platform libraries.
set(CPACK_DEBIAN_HOST_PLATFORM_PACKAGE_PROVIDES res-mgr-platform)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libres-mgr-intf${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libres-mgr-intf-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME res-mgr-intf-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_HOST_PLATFORM_PACKAGE_NAME res-mgr-intf-host-platform)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME res-mgr-intf-sim)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TESTS_PACKAGE_NAME res-mgr-intf-ptest)
set(CPACK_DEBIAN_TESTS_PACKAGE_SECTION devel)

# dpkg-shlibdeps finds the host's own C and C++ runtime packages; the
# project's libraries come from the component dependencies above, and are
# found in the build tree.
set(CPACK_RES_MGR_PRIVATE_DIRS
    ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/platform/host ${PROJECT_BINARY_DIR}/sim)
set(CPACK_RES_MGR_LIBDIR ${CMAKE_INSTALL_LIBDIR})

# Per package: the copyright, a changelog and lintian's overrides; on a
# cross build, the Depends fields.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_prepare.cmake)
set(CPACK_RES_MGR_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_RES_MGR_CROSSCOMPILING ${CMAKE_CROSSCOMPILING})
set(CPACK_RES_MGR_READELF ${CMAKE_READELF})
set(CPACK_RES_MGR_CXX_COMPILER_VERSION ${CMAKE_CXX_COMPILER_VERSION})

# ---- The .tar.gz: runtime and development files in one archive ----------
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_per_generator.cmake)

include(CPack)
