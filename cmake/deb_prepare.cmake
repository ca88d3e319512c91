# Run by cpack after staging each component and before packing it
# (CPACK_PRE_BUILD_SCRIPTS). For the Debian packages it adds what Debian
# expects of every package, and which the plain install leaves out:
#   usr/share/doc/<package>/copyright and changelog.gz,
#   usr/share/lintian/overrides/<package> (packaging/debian/<package>.lintian-overrides),
#   manual pages compressed;
# and, on a cross build, where dpkg-shlibdeps cannot judge the target's
# binaries, the Depends field from the ELF files' needs:
#   libc.so.6 and its kin   libc6 (>= newest GLIBC_ version needed)
#   libgcc_s.so.1           libgcc-s1 (>= newest GCC_ version needed)
#   libstdc++.so.6          libstdc++6 (>= the compiler's major version)
# The project's own library comes from the component dependencies; the
# platform libraries are the device's own.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()

find_program(RES_MGR_GZIP gzip REQUIRED)
string(TIMESTAMP res_mgr_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(res_mgr_debian ${CPACK_RES_MGR_SOURCE_DIR}/packaging/debian)

# Versions compare as numbers, field by field: "2.34" is newer than "2.4".
function(res_mgr_newer_version current candidate out)
    if(NOT current OR candidate VERSION_GREATER current)
        set(${out} ${candidate} PARENT_SCOPE)
    else()
        set(${out} ${current} PARENT_SCOPE)
    endif()
endfunction()

# The newest of `current` and the PREFIX_ symbol versions that `elf`, readelf
# -V's text, needs.
function(res_mgr_newest_need elf prefix current out)
    string(REGEX MATCHALL "Name: ${prefix}_[0-9.]+" needs "${elf}")
    foreach(need IN LISTS needs)
        string(REGEX REPLACE "Name: ${prefix}_" "" version "${need}")
        res_mgr_newer_version("${current}" ${version} current)
    endforeach()
    set(${out} "${current}" PARENT_SCOPE)
endfunction()

function(res_mgr_cross_depends root out)
    file(GLOB_RECURSE files LIST_DIRECTORIES false "${root}/*")
    set(glibc "")
    set(gcc "")
    set(needs_libc FALSE)
    set(needs_libgcc FALSE)
    set(needs_libstdcxx FALSE)
    foreach(file IN LISTS files)
        if(IS_SYMLINK "${file}")
            continue()
        endif()
        file(READ "${file}" magic LIMIT 4 HEX)
        if(NOT magic STREQUAL "7f454c46")
            continue()
        endif()
        execute_process(COMMAND ${CPACK_RES_MGR_READELF} --dynamic --version-info "${file}"
            OUTPUT_VARIABLE elf RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "readelf failed on ${file}")
        endif()
        string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]+\\]" needed "${elf}")
        foreach(entry IN LISTS needed)
            string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" library "${entry}")
            if(library MATCHES "^lib(c|m|dl|rt|pthread|resolv)\\.so\\.[0-9]+$"
                    OR library MATCHES "^ld.*\\.so\\.[0-9]+$")
                set(needs_libc TRUE)
            elseif(library STREQUAL "libgcc_s.so.1")
                set(needs_libgcc TRUE)
            elseif(library STREQUAL "libstdc++.so.6")
                set(needs_libstdcxx TRUE)
            elseif(NOT library MATCHES "^lib(res_mgr_intf\\.so\\.[0-9]+|system_zel\\.so|flag_table\\.so)$")
                message(FATAL_ERROR "${file} needs ${library}: no Debian package is known for it")
            endif()
        endforeach()
        res_mgr_newest_need("${elf}" GLIBC "${glibc}" glibc)
        res_mgr_newest_need("${elf}" GCC "${gcc}" gcc)
    endforeach()
    set(depends "")
    if(needs_libc)
        list(APPEND depends "libc6 (>= ${glibc})")
    endif()
    if(needs_libgcc)
        list(APPEND depends "libgcc-s1 (>= ${gcc})")
    endif()
    if(needs_libstdcxx)
        string(REGEX MATCH "^[0-9]+" major "${CPACK_RES_MGR_CXX_COMPILER_VERSION}")
        list(APPEND depends "libstdc++6 (>= ${major})")
    endif()
    list(JOIN depends ", " depends)
    set(${out} "${depends}" PARENT_SCOPE)
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    set(root ${CPACK_TEMPORARY_DIRECTORY}/${component})
    set(doc ${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${package})

    file(MAKE_DIRECTORY ${doc})
    configure_file(${res_mgr_debian}/copyright ${doc}/copyright COPYONLY)
    # A native package's changelog, in Debian's format; the project's own
    # is CHANGELOG.md, installed with the runtime files.
    file(WRITE ${doc}/changelog
        "${package} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
        "  * Version ${CPACK_PACKAGE_VERSION}; the changes are listed in\n"
        "    ${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/res_mgr_intf/CHANGELOG.md.\n\n"
        " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${res_mgr_date}\n")
    execute_process(COMMAND ${RES_MGR_GZIP} -9nf ${doc}/changelog RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "gzip failed on ${doc}/changelog")
    endif()

    file(GLOB_RECURSE pages LIST_DIRECTORIES false
        ${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/man/*.[0-9])
    if(pages)
        execute_process(COMMAND ${RES_MGR_GZIP} -9nf ${pages} RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "gzip failed on the manual pages of ${package}")
        endif()
    endif()

    if(EXISTS ${res_mgr_debian}/${package}.lintian-overrides)
        configure_file(${res_mgr_debian}/${package}.lintian-overrides
            ${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides/${package} COPYONLY)
    endif()

    if(CPACK_RES_MGR_CROSSCOMPILING)
        res_mgr_cross_depends(${root} depends)
        set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${depends}")
        message(STATUS "${package}: Depends ${depends}")
    endif()
endforeach()
