# Checks that every change of an ABI baseline came with the version step it
# needs. The previous baseline is the committed one when the working tree
# changes it, otherwise the one before the last commit that changed it.
#
#   an addition of functions or variables: new MINOR at least
#   any other change (abi_classify.cmake): new MAJOR, i.e. a new SOVERSION
#   either: CHANGELOG.md has a section "## <version>" for the new version
#
# Inputs: GIT, ABIDIFF, SOURCE_DIR, BASELINES (paths relative to SOURCE_DIR),
# WORK_DIR. Prints "skipped: ..." when there is nothing to compare with.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/abi_classify.cmake)

function(res_mgr_git out_var rc_var)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} ${ARGN}
        OUTPUT_VARIABLE out ERROR_QUIET RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(${out_var} "${out}" PARENT_SCOPE)
    set(${rc_var} ${rc} PARENT_SCOPE)
endfunction()

# MAJOR;MINOR of a version text "MAJOR.MINOR.PATCH".
function(res_mgr_version_parts text out_var)
    if(NOT text MATCHES "^([0-9]+)\\.([0-9]+)\\.[0-9]+")
        message(FATAL_ERROR "not a version: '${text}'")
    endif()
    set(${out_var} ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()

res_mgr_git(inside rc rev-parse --is-inside-work-tree)
if(NOT rc EQUAL 0)
    message(STATUS "skipped: ${SOURCE_DIR} is not a git work tree")
    return()
endif()

file(STRINGS ${SOURCE_DIR}/abi/VERSION current_version LIMIT_COUNT 1)
res_mgr_version_parts("${current_version}" current)
list(GET current 0 current_major)
list(GET current 1 current_minor)
file(READ ${SOURCE_DIR}/CHANGELOG.md changelog)
string(REPLACE "." "\\." version_regex "${current_version}")

set(compared 0)
set(problems "")
foreach(baseline IN LISTS BASELINES)
    res_mgr_git(untracked rc status --porcelain -- ${baseline})
    res_mgr_git(changed rc status --porcelain -- ${baseline} abi/VERSION)
    if(untracked MATCHES "^\\?\\?")
        message(STATUS "${baseline}: not committed yet, nothing to compare with")
        continue()
    elseif(changed)
        set(previous HEAD)
    else()
        res_mgr_git(last rc log -1 --format=%H -- ${baseline})
        if(NOT last)
            message(STATUS "${baseline}: no commit has it yet")
            continue()
        endif()
        set(previous ${last}^)
    endif()
    res_mgr_git(old_abi rc show ${previous}:${baseline})
    if(NOT rc EQUAL 0)
        message(STATUS "${baseline}: first recorded in ${previous}, nothing to compare with")
        continue()
    endif()
    res_mgr_git(old_version rc show ${previous}:abi/VERSION)
    if(NOT rc EQUAL 0)
        message(STATUS "${baseline}: ${previous} records no version beside it")
        continue()
    endif()
    res_mgr_git(previous_id rc rev-parse --short ${previous})

    get_filename_component(name ${baseline} NAME)
    set(old_file ${WORK_DIR}/previous-${name})
    file(WRITE ${old_file} "${old_abi}\n")
    execute_process(COMMAND ${ABIDIFF} --no-show-locs ${old_file} ${SOURCE_DIR}/${baseline}
        OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE diff_rc)
    math(EXPR tool_error "${diff_rc} & 3")
    if(tool_error)
        message(FATAL_ERROR "abidiff failed (${diff_rc}) on ${baseline}:\n${report}")
    endif()
    math(EXPR compared "${compared} + 1")
    if(diff_rc EQUAL 0)
        message(STATUS "${baseline}: same ABI as at ${previous_id} (${old_version})")
        continue()
    endif()

    res_mgr_version_parts("${old_version}" old)
    list(GET old 0 old_major)
    list(GET old 1 old_minor)
    res_mgr_abi_classify("${report}" ${diff_rc} kind)
    set(problem "")
    if(kind STREQUAL "incompatible")
        if(NOT current_major GREATER old_major)
            list(APPEND problem "an incompatible change needs a new SOVERSION: \
RES_MGR_INTF_VERSION_MAJOR above ${old_major}")
        endif()
    elseif(current_major LESS old_major OR (current_major EQUAL old_major
            AND NOT current_minor GREATER old_minor))
        list(APPEND problem "an addition needs a new minor version: \
RES_MGR_INTF_VERSION_MINOR above ${old_minor}")
    endif()
    if(NOT changelog MATCHES "(^|\n)## \\[?${version_regex}\\]?[ \n]")
        list(APPEND problem "CHANGELOG.md has no section '## ${current_version}'")
    endif()
    if(problem)
        string(REPLACE ";" "\n  " problem "${problem}")
        string(APPEND problems "${baseline} changed since ${previous_id} (${old_version}), "
            "now ${current_version}:\n  ${problem}\n\n${report}\n")
    else()
        message(STATUS "${baseline}: ABI changed since ${previous_id} (${old_version}); "
            "version ${current_version} and CHANGELOG.md follow it")
    endif()
endforeach()

if(problems)
    message(FATAL_ERROR "${problems}")
endif()
if(compared EQUAL 0)
    message(STATUS "skipped: no earlier baseline to compare with")
endif()
