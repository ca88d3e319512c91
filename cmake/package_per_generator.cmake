# Read by cpack once per generator (CPACK_PROJECT_CONFIG_FILE).
#
# Every date the packages hold is SOURCE_DATE_EPOCH's: the environment's,
# else the last commit's (cmake/packaging.cmake).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_RES_MGR_SOURCE_DATE_EPOCH)
    set(ENV{SOURCE_DATE_EPOCH} ${CPACK_RES_MGR_SOURCE_DATE_EPOCH})
endif()

# The .tar.gz is one archive of the runtime and development files, whatever
# else the runtime files need on this machine.
if(CPACK_GENERATOR STREQUAL "TGZ")
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
    set(CPACK_COMPONENTS_ALL runtime development)
    set(CPACK_COMPONENT_RUNTIME_DEPENDS "")
    set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS "")
endif()

# Each Debian package has a synopsis of its own (CPACK_DEBIAN_<C>_DESCRIPTION):
# CPack would put the project's summary before it unless it is CPack's default.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
endif()
