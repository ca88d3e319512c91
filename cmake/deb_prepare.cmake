# Run by cpack after staging each component and before packing it
# (CPACK_PRE_BUILD_SCRIPTS). For the Debian packages it adds what Debian
# expects of every package, and which the plain install leaves out:
#   usr/share/doc/<package>/copyright and changelog.gz, and the install's
#   own documents (share/doc/res_mgr_intf/) moved there, so that no two
#   versions of the runtime package share a path;
#   usr/share/lintian/overrides/<package> (packaging/debian/<package>.lintian-overrides),
#   manual pages compressed;
#   the control files: shlibs, symbols (dpkg-gensymbols, checked against
#   packaging/debian/<package>.symbols: a symbol dropped or added without
#   that file fails the packaging) and the ldconfig trigger, for a package
#   with a library in the library path;
#   the Multi-Arch field;
#   the Depends field from what the ELF files need: dpkg-shlibdeps on the
#   host; on a cross build, where it cannot judge the target's binaries,
#   the versions the ELF files need, looked up in the host's symbols files
#   of the same packages (Debian names the same version for a version node
#   on every architecture):
#     libc.so.6 and its kin   libc6 (>= what the newest GLIBC_ node needs)
#     libgcc_s.so.1           libgcc-s1 (>= ... GCC_ ...)
#     libstdc++.so.6          libstdc++6 (>= ... GLIBCXX_ and CXXABI_ ...)
#     the platform libraries  res-mgr-platform, the virtual package of the
#                             device's libsystem_zel.so and libflag_table.so
# The project's own library comes from the component dependencies; a
# library shipped in the package itself (the tests' copies) needs nothing.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()
# cpack reads this script under no policy version of the project's.
cmake_policy(VERSION 3.25)

find_program(RES_MGR_GZIP gzip REQUIRED)
find_program(RES_MGR_DPKG_GENSYMBOLS dpkg-gensymbols REQUIRED)
# Honours SOURCE_DATE_EPOCH, as every date of the packages does.
string(TIMESTAMP res_mgr_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(res_mgr_debian ${CPACK_RES_MGR_SOURCE_DIR}/packaging/debian)
set(res_mgr_control ${CPACK_TOPLEVEL_DIRECTORY}/res_mgr_control)
if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    set(res_mgr_arch ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
else()
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE res_mgr_arch
        OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()

# Versions compare as numbers, field by field: "2.34" is newer than "2.4".
function(res_mgr_newer_version current candidate out)
    if(NOT current OR candidate VERSION_GREATER current)
        set(${out} ${candidate} PARENT_SCOPE)
    else()
        set(${out} ${current} PARENT_SCOPE)
    endif()
endfunction()

# The version of `package` that provides each of the version nodes `nodes`
# names (GLIBCXX_3.4.20, ...), from the host's symbols file of the package;
# for a node it does not list, `fallback`, or with fallback NUMBER the
# node's own number (glibc's nodes are its versions).
function(res_mgr_package_version package nodes fallback out)
    file(GLOB symbols_files /var/lib/dpkg/info/${package}:*.symbols /var/lib/dpkg/info/${package}.symbols)
    set(table "")
    if(symbols_files)
        list(GET symbols_files 0 symbols_file)
        file(STRINGS ${symbols_file} table REGEX "^ [A-Z_]+[0-9.]+@[A-Z_]+[0-9.]+ ")
    endif()
    set(version "")
    foreach(node IN LISTS nodes)
        set(found "")
        foreach(line IN LISTS table)
            if(line MATCHES "^ ${node}@${node} ([0-9.:~+-]+)$")
                string(REGEX REPLACE "^[0-9]+:" "" found "${CMAKE_MATCH_1}")
                break()
            endif()
        endforeach()
        if(NOT found AND fallback STREQUAL "NUMBER")
            string(REGEX REPLACE "^[A-Z_]+_" "" found "${node}")
        elseif(NOT found)
            message(STATUS "${package}: ${node} not in the host's symbols file; taking ${fallback}")
            set(found ${fallback})
        endif()
        res_mgr_newer_version("${version}" ${found} version)
    endforeach()
    set(${out} "${version}" PARENT_SCOPE)
endfunction()

# The ELF files under `root`, symbolic links left out.
function(res_mgr_elf_files root out)
    file(GLOB_RECURSE files LIST_DIRECTORIES false "${root}/*")
    set(elves "")
    foreach(file IN LISTS files)
        if(IS_SYMLINK "${file}")
            continue()
        endif()
        file(READ "${file}" magic LIMIT 4 HEX)
        if(magic STREQUAL "7f454c46")
            list(APPEND elves "${file}")
        endif()
    endforeach()
    set(${out} "${elves}" PARENT_SCOPE)
endfunction()

function(res_mgr_cross_depends root out)
    res_mgr_elf_files("${root}" files)
    set(shipped "")
    set(texts "")
    foreach(file IN LISTS files)
        execute_process(COMMAND ${CPACK_RES_MGR_READELF} --dynamic --version-info "${file}"
            OUTPUT_VARIABLE elf RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "readelf failed on ${file}")
        endif()
        if(elf MATCHES "\\(SONAME\\)[^[]*\\[([^]]+)\\]")
            list(APPEND shipped "${CMAKE_MATCH_1}")
        endif()
        list(APPEND texts "${file}")
        set(elf_${file} "${elf}")
    endforeach()
    set(nodes_libc "")
    set(nodes_libgcc "")
    set(nodes_libstdcxx "")
    set(needs "")
    foreach(file IN LISTS texts)
        set(elf "${elf_${file}}")
        string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]+\\]" needed "${elf}")
        foreach(entry IN LISTS needed)
            string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" library "${entry}")
            if(library IN_LIST shipped)
                continue()
            elseif(library MATCHES "^lib(c|m|dl|rt|pthread|resolv)\\.so\\.[0-9]+$"
                    OR library MATCHES "^ld.*\\.so\\.[0-9]+$")
                list(APPEND needs libc6)
            elseif(library STREQUAL "libgcc_s.so.1")
                list(APPEND needs libgcc-s1)
            elseif(library STREQUAL "libstdc++.so.6")
                list(APPEND needs libstdc++6)
            elseif(library MATCHES "^lib(system_zel|flag_table)\\.so$")
                list(APPEND needs res-mgr-platform)
            elseif(NOT library MATCHES "^libres_mgr_intf\\.so\\.[0-9]+$")
                message(FATAL_ERROR "${file} needs ${library}: no Debian package is known for it")
            endif()
        endforeach()
        string(REGEX MATCHALL "Name: (GLIBC|GCC|GLIBCXX|CXXABI)(_LDBL)?_[0-9.]+" names "${elf}")
        foreach(name IN LISTS names)
            string(REGEX REPLACE "^Name: " "" node "${name}")
            # The long-double variants came with the plain node of the same number.
            string(REPLACE "_LDBL" "" node "${node}")
            if(node MATCHES "^GLIBC_")
                list(APPEND nodes_libc ${node})
            elseif(node MATCHES "^GCC_")
                list(APPEND nodes_libgcc ${node})
            else()
                list(APPEND nodes_libstdcxx ${node})
            endif()
        endforeach()
    endforeach()
    set(depends "")
    if(libc6 IN_LIST needs)
        list(REMOVE_DUPLICATES nodes_libc)
        res_mgr_package_version(libc6 "${nodes_libc}" NUMBER version)
        list(APPEND depends "libc6 (>= ${version})")
    endif()
    if(libgcc-s1 IN_LIST needs)
        list(REMOVE_DUPLICATES nodes_libgcc)
        string(REGEX MATCH "^[0-9]+" major "${CPACK_RES_MGR_CXX_COMPILER_VERSION}")
        res_mgr_package_version(libgcc-s1 "${nodes_libgcc}" "${major}" version)
        list(APPEND depends "libgcc-s1 (>= ${version})")
    endif()
    if(libstdc++6 IN_LIST needs)
        list(REMOVE_DUPLICATES nodes_libstdcxx)
        string(REGEX MATCH "^[0-9]+" major "${CPACK_RES_MGR_CXX_COMPILER_VERSION}")
        res_mgr_package_version(libstdc++6 "${nodes_libstdcxx}" "${major}" version)
        list(APPEND depends "libstdc++6 (>= ${version})")
    endif()
    if(res-mgr-platform IN_LIST needs)
        list(APPEND depends res-mgr-platform)
    endif()
    list(JOIN depends ", " depends)
    set(${out} "${depends}" PARENT_SCOPE)
endfunction()

# dpkg-shlibdeps over the ELF files of `root`: the Depends of the C and C++
# runtime; the project's own libraries (in the build tree) need none.
function(res_mgr_host_depends root out)
    res_mgr_elf_files("${root}" files)
    if(NOT files)
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    set(work ${res_mgr_control}/shlibdeps)
    file(MAKE_DIRECTORY ${work}/debian)
    file(WRITE ${work}/debian/control
        "Source: res-mgr-intf\n\nPackage: res-mgr-intf\nArchitecture: any\n")
    set(private "")
    foreach(dir IN LISTS CPACK_RES_MGR_PRIVATE_DIRS)
        list(APPEND private "-l${dir}")
    endforeach()
    execute_process(COMMAND dpkg-shlibdeps -O ${private} ${files}
        WORKING_DIRECTORY ${work}
        OUTPUT_VARIABLE substvars ERROR_VARIABLE errors RESULT_VARIABLE rc)
    # Its warnings concern the project's own libraries, which have no
    # package of their own on the build machine.
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "dpkg-shlibdeps failed on ${root}:\n${errors}")
    endif()
    string(REGEX MATCH "shlibs:Depends=([^\n]*)" _ "${substvars}")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# Files written with fixed modes, whatever the umask: the packages are
# the same on every machine.
function(res_mgr_write_file path)
    file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    set(root ${CPACK_TEMPORARY_DIRECTORY}/${component})
    set(usr ${root}${CPACK_PACKAGING_INSTALL_PREFIX})
    set(doc ${usr}/share/doc/${package})
    set(control ${res_mgr_control}/${component})
    file(MAKE_DIRECTORY ${doc} ${control})

    # The install's documents go to the package's own folder. The license
    # is the copyright file's; the project's changelog is kept, compressed.
    set(own_docs ${usr}/share/doc/res_mgr_intf)
    if(EXISTS ${own_docs})
        file(REMOVE ${own_docs}/LICENSE)
        file(GLOB entries ${own_docs}/*)
        foreach(entry IN LISTS entries)
            get_filename_component(name ${entry} NAME)
            file(RENAME ${entry} ${doc}/${name})
        endforeach()
        file(REMOVE_RECURSE ${own_docs})
        if(EXISTS ${doc}/CHANGELOG.md)
            execute_process(COMMAND ${RES_MGR_GZIP} -9nf ${doc}/CHANGELOG.md
                COMMAND_ERROR_IS_FATAL ANY)
        endif()
    endif()

    configure_file(${res_mgr_debian}/copyright ${doc}/copyright COPYONLY)
    res_mgr_write_file(${doc}/copyright)
    # A native package's changelog, in Debian's format; the project's own
    # is CHANGELOG.md, in the runtime package.
    file(WRITE ${doc}/changelog
        "${package} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
        "  * Version ${CPACK_PACKAGE_VERSION}; the changes are listed in\n"
        "    ${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}/CHANGELOG.md.gz.\n\n"
        " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${res_mgr_date}\n")
    res_mgr_write_file(${doc}/changelog)
    execute_process(COMMAND ${RES_MGR_GZIP} -9nf ${doc}/changelog COMMAND_ERROR_IS_FATAL ANY)

    file(GLOB_RECURSE pages LIST_DIRECTORIES false ${usr}/share/man/*.[0-9])
    if(pages)
        execute_process(COMMAND ${RES_MGR_GZIP} -9nf ${pages} COMMAND_ERROR_IS_FATAL ANY)
    endif()

    if(EXISTS ${res_mgr_debian}/${package}.lintian-overrides)
        configure_file(${res_mgr_debian}/${package}.lintian-overrides
            ${usr}/share/lintian/overrides/${package} COPYONLY)
        res_mgr_write_file(${usr}/share/lintian/overrides/${package})
    endif()

    # Control files: the shared libraries of the library path, with their
    # symbols and the ldconfig trigger.
    set(extra "")
    file(GLOB public_libraries ${usr}/${CPACK_RES_MGR_LIBDIR}/lib*.so.*)
    list(FILTER public_libraries EXCLUDE REGEX "\\.so\\.[0-9]+\\.[0-9]+")
    foreach(library IN LISTS public_libraries)
        get_filename_component(soname ${library} NAME)
        string(REGEX MATCH "^(.*)\\.so\\.([0-9]+)$" _ "${soname}")
        file(APPEND ${control}/shlibs
            "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${package} (>= ${CPACK_PACKAGE_VERSION})\n")
        set(reference ${res_mgr_debian}/${package}.symbols)
        if(NOT EXISTS ${reference})
            message(FATAL_ERROR "${package} holds ${soname} but there is no ${reference}")
        endif()
        # -c4: the packaging fails on a symbol lost, added or changed. A
        # version past this one counts this version's symbols as released,
        # so that losing one of them fails too.
        execute_process(COMMAND ${RES_MGR_DPKG_GENSYMBOLS} -p${package} -P${root}
            -v${CPACK_PACKAGE_VERSION}+1 -a${res_mgr_arch} -e${library} -I${reference}
            -O${control}/symbols -c4
            RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE report)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "${soname}'s symbols differ from ${reference}:\n${report}")
        endif()
    endforeach()
    if(public_libraries)
        configure_file(${res_mgr_debian}/triggers ${control}/triggers COPYONLY)
        list(APPEND extra ${control}/shlibs ${control}/symbols ${control}/triggers)
        foreach(file IN LISTS extra)
            res_mgr_write_file(${file})
        endforeach()
    endif()
    set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA "${extra}")

    if(CPACK_RES_MGR_CROSSCOMPILING)
        res_mgr_cross_depends(${root} depends)
    else()
        res_mgr_host_depends(${root} depends)
    endif()
    if(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS AND depends)
        string(PREPEND depends "${CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS}, ")
    elseif(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS)
        set(depends "${CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS}")
    endif()
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${depends}")
    message(STATUS "${package}: Depends ${depends}")

    # CPack has no Multi-Arch field: it follows the Source field's line.
    set(multiarch "${CPACK_RES_MGR_MULTIARCH_${upper}}")
    set(source "${CPACK_DEBIAN_PACKAGE_SOURCE}")
    if(multiarch)
        string(APPEND source "\nMulti-Arch: ${multiarch}")
    endif()
    set(CPACK_DEBIAN_${upper}_PACKAGE_SOURCE "${source}")
endforeach()
