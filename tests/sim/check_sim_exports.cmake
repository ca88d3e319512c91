# The dynamic symbols libres_mgr_sim.so defines are exactly the functions
# res_mgr_sim.h declares with RES_MGR_SIM_API: none of the model's own.
include(${CMAKE_CURRENT_LIST_DIR}/../dynamic_symbols.cmake)
file(READ ${HEADER} header)
string(REGEX MATCHALL "RES_MGR_SIM_API[^(]*[ *](res_mgr_sim_[a-z_]+)\\(" declarations "${header}")
set(expected "")
foreach(declaration IN LISTS declarations)
    string(REGEX MATCH "(res_mgr_sim_[a-z_]+)\\($" _ "${declaration}")
    list(APPEND expected ${CMAKE_MATCH_1})
endforeach()
list(SORT expected)

res_mgr_defined_dynamic_symbols(${NM} ${LIBRARY} actual)
if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "exported symbols differ\n expected: ${expected}\n actual:   ${actual}")
endif()
list(LENGTH actual count)
message(STATUS "${count} exported symbols, those of res_mgr_sim.h")
