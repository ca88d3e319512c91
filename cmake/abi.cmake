# ABI baselines (abi/): the library's ABI as libabigail records it, one file
# per target that has one. Clients link the library dynamically, so a moved or
# widened field, a changed signature or a lost symbol must not go unnoticed.
#
#   test abi_baseline      the built library against its target's baseline
#   test abi_versioning    every baseline change against the version and the
#                          CHANGELOG (host build only: it reads git history)
#   target abi-baseline    records this target's baseline and abi/VERSION
#
# Needs debug information (Debug or RelWithDebInfo) and Debian's abigail-tools.
find_program(RES_MGR_ABIDW abidw)
find_program(RES_MGR_ABIDIFF abidiff)
find_package(Git QUIET)

# Targets with a baseline: the device's 32-bit big-endian PowerPC and the
# x86-64 host the tests run on.
set(res_mgr_abi_target "")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(res_mgr_abi_target x86_64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "powerpc" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(res_mgr_abi_target ppc)
endif()

set(res_mgr_abi_default OFF)
if(res_mgr_abi_target AND RES_MGR_ABIDW AND RES_MGR_ABIDIFF AND RES_MGR_LIBRARY_TYPE STREQUAL "SHARED"
        AND CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
    set(res_mgr_abi_default ON)
endif()
option(RES_MGR_ABI_CHECK "Compare the library's ABI with its baseline in abi/"
    ${res_mgr_abi_default})

if(RES_MGR_ABI_CHECK)
    if(NOT res_mgr_abi_target)
        message(FATAL_ERROR "RES_MGR_ABI_CHECK: no ABI baseline for ${CMAKE_SYSTEM_PROCESSOR}")
    endif()
    if(NOT RES_MGR_LIBRARY_TYPE STREQUAL "SHARED")
        message(FATAL_ERROR "RES_MGR_ABI_CHECK compares the shared library: not with BUILD_SHARED_LIBS=OFF")
    endif()
    if(NOT RES_MGR_ABIDW OR NOT RES_MGR_ABIDIFF)
        message(FATAL_ERROR "RES_MGR_ABI_CHECK needs abidw and abidiff (abigail-tools)")
    endif()
    set(res_mgr_abi_args
        -DABIDW=${RES_MGR_ABIDW} -DABIDIFF=${RES_MGR_ABIDIFF}
        -DLIBRARY=$<TARGET_FILE:res_mgr_intf>
        -DHEADERS_DIR=${PROJECT_SOURCE_DIR}/include
        -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
        -DBASELINE=${PROJECT_SOURCE_DIR}/abi/res_mgr_intf-${res_mgr_abi_target}.abi
        -DVERSION_FILE=${PROJECT_SOURCE_DIR}/abi/VERSION
        -DLIBRARY_VERSION=${PROJECT_VERSION})

    add_custom_target(abi-baseline
        COMMAND ${CMAKE_COMMAND} -DMODE=update ${res_mgr_abi_args}
            -P ${PROJECT_SOURCE_DIR}/cmake/abi_compare.cmake
        DEPENDS res_mgr_intf
        COMMENT "Recording the ABI baseline of ${res_mgr_abi_target}"
        VERBATIM)

    if(RES_MGR_BUILD_TESTS)
        add_test(NAME abi_baseline
            COMMAND ${CMAKE_COMMAND} -DMODE=check ${res_mgr_abi_args}
                -DDUMP=${CMAKE_BINARY_DIR}/abi/res_mgr_intf-${res_mgr_abi_target}.abi
                -P ${PROJECT_SOURCE_DIR}/cmake/abi_compare.cmake)
        if(res_mgr_abi_target STREQUAL "x86_64" AND GIT_EXECUTABLE)
            add_test(NAME abi_versioning
                COMMAND ${CMAKE_COMMAND} -DGIT=${GIT_EXECUTABLE}
                    -DABIDIFF=${RES_MGR_ABIDIFF} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                    "-DBASELINES=abi/res_mgr_intf-x86_64.abi;abi/res_mgr_intf-ppc.abi"
                    -DWORK_DIR=${CMAKE_BINARY_DIR}/abi
                    -P ${PROJECT_SOURCE_DIR}/cmake/abi_versioning.cmake)
            set_tests_properties(abi_versioning PROPERTIES SKIP_REGULAR_EXPRESSION "skipped: ")
        endif()
    endif()
endif()
