# The platform's own libsystem_zel and libflag_table, in place of the host
# stand-ins: found on the usual library paths (CMAKE_PREFIX_PATH, the
# toolchain's sysroot), or named directly through the two cache variables.
find_library(RES_MGR_SYSTEM_ZEL_LIBRARY NAMES system_zel
    DOC "The platform's libsystem_zel (partition context, message transport, TLV lists)")
find_library(RES_MGR_FLAG_TABLE_LIBRARY NAMES flag_table
    DOC "The platform's libflag_table (flag tables, bit sets)")

set(res_mgr_missing_platform "")
foreach(library IN ITEMS SYSTEM_ZEL FLAG_TABLE)
    if(NOT RES_MGR_${library}_LIBRARY)
        string(TOLOWER "lib${library}.so" file_name)
        list(APPEND res_mgr_missing_platform "${file_name} (RES_MGR_${library}_LIBRARY)")
    endif()
endforeach()
if(res_mgr_missing_platform)
    list(JOIN res_mgr_missing_platform ", " res_mgr_missing_platform)
    message(FATAL_ERROR
        "RES_MGR_USE_SYSTEM_PLATFORM is ON, but the platform libraries were not found: "
        "${res_mgr_missing_platform}.\n"
        "Add their prefix to CMAKE_PREFIX_PATH (in a cross build: put them in the "
        "toolchain's sysroot), set the variables above to their paths, or configure with "
        "-DRES_MGR_USE_SYSTEM_PLATFORM=OFF to build the host stand-ins.")
endif()

# Under the stand-ins' target names, so the library links them the same way.
add_library(system_zel SHARED IMPORTED)
set_target_properties(system_zel PROPERTIES IMPORTED_LOCATION ${RES_MGR_SYSTEM_ZEL_LIBRARY})
add_library(flag_table SHARED IMPORTED)
set_target_properties(flag_table PROPERTIES IMPORTED_LOCATION ${RES_MGR_FLAG_TABLE_LIBRARY})
message(STATUS "Platform libraries: ${RES_MGR_SYSTEM_ZEL_LIBRARY}, ${RES_MGR_FLAG_TABLE_LIBRARY}")
