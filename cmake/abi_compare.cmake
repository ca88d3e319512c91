# Records the ABI of the built library with abidw, restricted to the types of
# the public header, and compares it with the committed baseline.
#
#   MODE=check   write the ABI to DUMP and fail on any difference from BASELINE
#                as abidiff reports it, or when abi/VERSION is not the
#                library's MAJOR.MINOR
#   MODE=update  write the ABI to BASELINE and the library's version to
#                VERSION_FILE: the deliberate way to accept an ABI change
#
# Inputs: ABIDW, ABIDIFF, LIBRARY, HEADERS_DIR, SOURCE_DIR, BASELINE,
# VERSION_FILE, LIBRARY_VERSION, and DUMP for MODE=check.
cmake_minimum_required(VERSION 3.25)

# abidw emits the elements of a translation unit (abi-instr) in an order
# that varies with where the tree was built: a declaration-only type may
# come before or after the declarations that use it. Each translation
# unit's elements are put in one order, sorted by their text, so that the
# same ABI is recorded as the same file. Type references are by id, so the
# order means nothing to abidiff.
function(res_mgr_abi_normalise abi out)
    # Semicolons (and brackets, which shield them) would upset the list of
    # lines: none is left in the text meanwhile.
    string(REPLACE ";" "<res_mgr_semicolon>" abi "${abi}")
    string(REPLACE "[" "<res_mgr_open>" abi "${abi}")
    string(REPLACE "]" "<res_mgr_close>" abi "${abi}")
    string(REPLACE "\n" ";" lines "${abi}")
    set(result "")
    set(elements "")
    set(element "")
    set(inside FALSE)
    foreach(line IN LISTS lines)
        if(line MATCHES "^  <abi-instr ")
            set(inside TRUE)
            string(APPEND result "${line}\n")
        elseif(line MATCHES "^  </abi-instr>")
            if(NOT element STREQUAL "")
                list(APPEND elements "${element}")
            endif()
            list(SORT elements)
            foreach(sorted IN LISTS elements)
                string(APPEND result "${sorted}")
            endforeach()
            set(elements "")
            set(element "")
            set(inside FALSE)
            string(APPEND result "${line}\n")
        elseif(inside AND line MATCHES "^    <[^/]")
            # A new element of the unit; deeper lines and its closing tag
            # belong to it.
            if(NOT element STREQUAL "")
                list(APPEND elements "${element}")
            endif()
            set(element "${line}\n")
        elseif(inside)
            string(APPEND element "${line}\n")
        elseif(NOT line STREQUAL "")
            string(APPEND result "${line}\n")
        endif()
    endforeach()
    string(REPLACE "<res_mgr_semicolon>" ";" result "${result}")
    string(REPLACE "<res_mgr_open>" "[" result "${result}")
    string(REPLACE "<res_mgr_close>" "]" result "${result}")
    set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Only what a client can see: types reachable from exported functions and
# variables and defined in the public header (libc's FILE and iovec come
# along as the types of exported declarations), no locations, hashed type
# ids, and source paths relative to the tree, so that the same library gives
# the same file wherever it was built.
function(res_mgr_abi_dump output)
    execute_process(
        COMMAND ${ABIDW} --headers-dir ${HEADERS_DIR} --drop-private-types
            --drop-undefined-syms --exported-interfaces-only --no-corpus-path
            --no-comp-dir-path --no-show-locs --type-id-style hash ${LIBRARY}
        OUTPUT_VARIABLE abi RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "abidw failed on ${LIBRARY} (${rc}):\n${err}")
    endif()
    if(NOT abi MATCHES "<function-decl name='res_mgr_")
        message(FATAL_ERROR "abidw found no exported function with its types in ${LIBRARY}: "
            "is the library built with debug information (-g)?")
    endif()
    string(REPLACE "path='${SOURCE_DIR}/" "path='" abi "${abi}")
    res_mgr_abi_normalise("${abi}" abi)
    file(WRITE ${output} "${abi}")
endfunction()

string(REGEX MATCH "^[0-9]+\\.[0-9]+" library_major_minor "${LIBRARY_VERSION}")

if(MODE STREQUAL "update")
    res_mgr_abi_dump(${BASELINE})
    file(WRITE ${VERSION_FILE} "${LIBRARY_VERSION}\n")
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${BASELINE})
    message(STATUS "wrote ${shown} and abi/VERSION (${LIBRARY_VERSION})")
    return()
endif()

if(NOT MODE STREQUAL "check")
    message(FATAL_ERROR "MODE must be check or update")
endif()

file(RELATIVE_PATH shown ${SOURCE_DIR} ${BASELINE})
if(NOT EXISTS ${BASELINE})
    message(FATAL_ERROR "no ABI baseline ${shown}: record one with "
        "'cmake --build <build dir> --target abi-baseline'")
endif()
res_mgr_abi_dump(${DUMP})

file(STRINGS ${VERSION_FILE} baseline_version LIMIT_COUNT 1)
string(REGEX MATCH "^[0-9]+\\.[0-9]+" baseline_major_minor "${baseline_version}")
set(version_problem "")
if(NOT baseline_major_minor STREQUAL library_major_minor)
    set(version_problem "the baselines were recorded at version ${baseline_version}, "
        "the library is ${LIBRARY_VERSION}: record them again at this version\n")
endif()

execute_process(COMMAND ${ABIDIFF} --no-show-locs ${BASELINE} ${DUMP}
    OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE rc)
if(rc EQUAL 0 AND NOT version_problem)
    message(STATUS "ABI identical to ${shown} (version ${baseline_version})")
    return()
endif()

# abidiff's result is a bit field: 1 error, 2 usage error, 4 ABI change,
# 8 incompatible ABI change.
math(EXPR tool_error "${rc} & 3")
if(tool_error)
    message(FATAL_ERROR "abidiff failed (${rc}):\n${report}")
endif()
if(rc EQUAL 0)
    message(FATAL_ERROR "${version_problem}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/abi_classify.cmake)
res_mgr_abi_classify("${report}" ${rc} kind)
if(kind STREQUAL "incompatible")
    set(rule "an INCOMPATIBLE change: raise RES_MGR_INTF_VERSION_MAJOR (a new SOVERSION)")
else()
    set(rule "a compatible addition: raise RES_MGR_INTF_VERSION_MINOR")
endif()
message(FATAL_ERROR "the ABI differs from ${shown}:\n\n${report}\n"
    "${version_problem}"
    "This is ${rule} in include/res_mgr_intf.h, say what changed in CHANGELOG.md, and record "
    "the baselines in the same commit (docs/abi.md, 'Updating a baseline on purpose').")
