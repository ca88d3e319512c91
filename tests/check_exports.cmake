# Compares the dynamic symbols that the library defines with the names of
# its export map, and checks that it names libsystem_zel.so as needed.
include(${CMAKE_CURRENT_LIST_DIR}/dynamic_symbols.cmake)
file(READ ${EXPORT_MAP} map_text)
string(REGEX MATCH "global:([^}]*)local:" global_part "${map_text}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*;" names "${CMAKE_MATCH_1}")
set(expected "")
foreach(name IN LISTS names)
    string(REPLACE ";" "" name "${name}")
    if(name)
        list(APPEND expected ${name})
    endif()
endforeach()
list(SORT expected)

res_mgr_defined_dynamic_symbols(${NM} ${LIBRARY} actual)

if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "exported symbols differ\n expected: ${expected}\n actual:   ${actual}")
endif()
list(LENGTH actual count)
message(STATUS "${count} exported symbols, as listed")

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dyn)
if(NOT dyn MATCHES "NEEDED[^\n]*\\[libsystem_zel\\.so\\]")
    message(FATAL_ERROR "libsystem_zel.so is not among the needed libraries:\n${dyn}")
endif()

# The library allocates with malloc alone, so that callers release
# everything it hands over with free.
execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY} OUTPUT_VARIABLE undefined)
foreach(allocator calloc realloc reallocarray aligned_alloc posix_memalign memalign valloc
        _Znwm _Znwj _Znam _Znaj strdup)
    if(undefined MATCHES "[ \n]${allocator}(@|\n)")
        message(FATAL_ERROR "the library calls ${allocator}")
    endif()
endforeach()
