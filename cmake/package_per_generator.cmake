# Read by cpack once per generator (CPACK_PROJECT_CONFIG_FILE): the .tar.gz
# is one archive of the runtime and development files, whatever else the
# runtime files need on this machine.
if(CPACK_GENERATOR STREQUAL "TGZ")
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
    set(CPACK_COMPONENTS_ALL runtime development)
    set(CPACK_COMPONENT_RUNTIME_DEPENDS "")
    set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS "")
endif()
