# Warnings for the project's own targets (third-party code keeps its own).
function(res_mgr_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
        -Wcast-align -Wformat=2 -Wundef)
    if(RES_MGR_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
