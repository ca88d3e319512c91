# The dynamic symbols a shared library defines, sorted, without the
# absolute symbols of its version nodes; for the export checks.
function(res_mgr_defined_dynamic_symbols nm library out)
    execute_process(COMMAND ${nm} -D --defined-only ${library}
        OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_rc)
    if(NOT nm_rc EQUAL 0)
        message(FATAL_ERROR "nm failed on ${library}")
    endif()
    string(REPLACE "\n" ";" lines "${nm_out}")
    set(defined "")
    foreach(line IN LISTS lines)
        # "address type name"
        if(line MATCHES "^[0-9a-fA-F]* ([A-Za-z]) ([^ @]+)" AND NOT CMAKE_MATCH_1 STREQUAL "A")
            list(APPEND defined ${CMAKE_MATCH_2})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES defined)
    list(SORT defined)
    set(${out} ${defined} PARENT_SCOPE)
endfunction()
