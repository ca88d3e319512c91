# Tests that run on the device (RES_MGR_INSTALL_TESTS): component `tests`
# installs the test programs, with the host stand-ins and the simulator
# they drive, and run-ptest under ${CMAKE_INSTALL_LIBDIR}/res_mgr_intf/ptest:
#
#   run-ptest         prints PASS: / FAIL: / SKIP: per test (ptest's format)
#   tests/            the GoogleTest programs and the C client checks
#   lib/, bin/        the stand-ins, libres_mgr_sim.so, res-mgr-sim and
#                     res-mgr-simctl, which the tests use in place of the
#                     device's platform
#   skipped           the tests that need the build machine, with the reason
#   data/decode/      the decoder's cases and golden outputs, which the
#                     decoder's tests read (RES_MGR_DECODE_TEST_DATA)
#   data/trace/       traces the library wrote and its fuzz seeds, which the
#                     trace reader's and replay tests read (RES_MGR_TRACE_TEST_DATA)
#
# Neither the build tree nor CMake is needed there.
set(RES_MGR_PTEST_DIR ${CMAKE_INSTALL_LIBDIR}/res_mgr_intf/ptest)

# Every folder configured so far, depth first.
function(res_mgr_configured_dirs dir out)
    set(found ${dir})
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        res_mgr_configured_dirs(${subdir} below)
        list(APPEND found ${below})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()
res_mgr_configured_dirs(${PROJECT_SOURCE_DIR} res_mgr_dirs)

# Why a test added one by one does not run on the device: each needs
# something only the build machine has.
function(res_mgr_ptest_skip_reason test out)
    if(test MATCHES "^decode_golden\\.")
        set(reason "compares the decoder's output with its golden file through cmake -P")
    elseif(test STREQUAL "decode_version")
        set(reason "matches the decoder's output with ctest's PASS_REGULAR_EXPRESSION")
    elseif(test MATCHES "_man_page$")
        set(reason "renders a manual page of the build tree with groff")
    elseif(test MATCHES "^abi_")
        set(reason "compares the library's ABI with the source tree's baselines through abidw")
    elseif(test MATCHES "^(layout_checks_|cpp_header_compiles_|cpp_sim_header_compiles_)")
        set(reason "runs the compiler")
    elseif(test MATCHES "clang_tidy$")
        set(reason "runs clang-tidy over the source tree")
    elseif(test MATCHES "(^|_)exported_symbols$" OR test STREQUAL "file_interfaces")
        set(reason "reads the build tree's library with binutils through cmake -P")
    elseif(test STREQUAL "sim_dissector_matches_decoder")
        set(reason "runs tshark and Python 3 over captures of the build tree")
    else()
        set(reason "is defined for ctest on the build machine")
    endif()
    set(${out} "${reason}" PARENT_SCOPE)
endfunction()

# The GoogleTest programs are the executables of the test folders that link
# the test support; every test of them runs. Tests added one by one
# (add_test) run when their program is one of the C client checks, and are
# listed as skipped otherwise.
set(res_mgr_ptest_programs "")
set(res_mgr_ptest_plain "")
set(res_mgr_ptest_skipped "")
set(res_mgr_plain_programs c_client=res_mgr_c_client_test c11_client=res_mgr_c11_client_test)
foreach(dir IN LISTS res_mgr_dirs)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${dir})
    if(NOT relative STREQUAL "" AND NOT relative MATCHES "(^|/)tests(/|$)")
        continue()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(links ${target} LINK_LIBRARIES)
        if(NOT type STREQUAL "EXECUTABLE" OR NOT "res_mgr_test_support" IN_LIST links)
            continue()
        endif()
        if(target MATCHES "_load_tests$")
            # Timed: it needs the machine to itself.
            string(APPEND res_mgr_ptest_skipped "${target} is timed and runs alone\n")
        else()
            list(APPEND res_mgr_ptest_programs ${target})
        endif()
    endforeach()
    get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
    foreach(test IN LISTS tests)
        set(program "")
        foreach(entry IN LISTS res_mgr_plain_programs)
            string(REPLACE "=" ";" entry "${entry}")
            list(GET entry 0 name)
            if(name STREQUAL test)
                list(GET entry 1 program)
            endif()
        endforeach()
        if(program)
            list(APPEND res_mgr_ptest_plain ${test}=${program})
        else()
            res_mgr_ptest_skip_reason(${test} reason)
            string(APPEND res_mgr_ptest_skipped "${test} ${reason}\n")
        endif()
    endforeach()
endforeach()

set(res_mgr_ptest_targets ${res_mgr_ptest_programs})
foreach(entry IN LISTS res_mgr_ptest_plain)
    string(REGEX REPLACE "^[^=]*=" "" program ${entry})
    list(APPEND res_mgr_ptest_targets ${program})
endforeach()
# Installed two folders below the library folder: the library is found
# three up, the stand-ins and the simulator's library beside them.
set(res_mgr_ptest_rpath "$ORIGIN/../lib:$ORIGIN/../../..")
set_target_properties(${res_mgr_ptest_targets} PROPERTIES INSTALL_RPATH "${res_mgr_ptest_rpath}")
install(TARGETS ${res_mgr_ptest_targets}
    RUNTIME DESTINATION ${RES_MGR_PTEST_DIR}/tests COMPONENT tests)

if(TARGET system_zel AND NOT RES_MGR_USE_SYSTEM_PLATFORM)
    install(TARGETS system_zel flag_table
        LIBRARY DESTINATION ${RES_MGR_PTEST_DIR}/lib COMPONENT tests)
endif()
if(TARGET res_mgr_sim)
    install(TARGETS res_mgr_sim
        LIBRARY DESTINATION ${RES_MGR_PTEST_DIR}/lib COMPONENT tests)
    install(TARGETS res-mgr-sim res-mgr-simctl
        RUNTIME DESTINATION ${RES_MGR_PTEST_DIR}/bin COMPONENT tests)
    if(TARGET res_mgr_sim_probe)
        set_target_properties(res_mgr_sim_probe PROPERTIES INSTALL_RPATH "${res_mgr_ptest_rpath}")
        install(TARGETS res_mgr_sim_probe
            RUNTIME DESTINATION ${RES_MGR_PTEST_DIR}/bin COMPONENT tests)
    endif()
endif()

# Whatever the tests read at run time, beside them.
if(TARGET res_mgr_decode_tests)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/decode/tests/cases
        ${PROJECT_SOURCE_DIR}/tools/decode/tests/expected
        DESTINATION ${RES_MGR_PTEST_DIR}/data/decode COMPONENT tests)
endif()
if(TARGET res_mgr_trace_reader_tests)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/trace/tests/cases
        DESTINATION ${RES_MGR_PTEST_DIR}/data/trace COMPONENT tests)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/fuzz/lib/corpus/
        DESTINATION ${RES_MGR_PTEST_DIR}/data/trace/corpora COMPONENT tests)
endif()

list(JOIN res_mgr_ptest_programs " " RES_MGR_PTEST_PROGRAMS)
list(JOIN res_mgr_ptest_plain " " RES_MGR_PTEST_PLAIN)
configure_file(${PROJECT_SOURCE_DIR}/packaging/ptest/run-ptest.in
    ${PROJECT_BINARY_DIR}/ptest/run-ptest @ONLY)
file(WRITE ${PROJECT_BINARY_DIR}/ptest/skipped "${res_mgr_ptest_skipped}")
install(PROGRAMS ${PROJECT_BINARY_DIR}/ptest/run-ptest
    DESTINATION ${RES_MGR_PTEST_DIR} COMPONENT tests)
install(FILES ${PROJECT_BINARY_DIR}/ptest/skipped
    DESTINATION ${RES_MGR_PTEST_DIR} COMPONENT tests)
