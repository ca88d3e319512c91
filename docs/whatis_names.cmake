# Doxygen names a class template's page "res_mgr::Result< T >": whatis (and
# lintian) take the name to end at the first space. This drops the template
# parameters from the NAME line of every page in MAN_DIR.
cmake_minimum_required(VERSION 3.25)

file(GLOB pages ${MAN_DIR}/*.3)
foreach(page IN LISTS pages)
    file(READ ${page} text)
    string(REGEX REPLACE "\n\\.SH NAME\n([^ \n<]+)< [^\n]* > \\\\- " "\n.SH NAME\n\\1 \\\\- " fixed "${text}")
    if(NOT fixed STREQUAL text)
        file(WRITE ${page} "${fixed}")
    endif()
endforeach()
