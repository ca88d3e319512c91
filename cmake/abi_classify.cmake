# What kind of change an abidiff report describes, for the version rule:
#   none          no ABI change
#   addition      only functions or variables added: a compatible change
#   incompatible  anything else: removed or changed functions or variables
#                 (a field moved or widened, a parameter's type), a new
#                 SONAME or architecture
# abidiff sets its bit 8 only for changes it is sure of, such as a removed
# symbol; a record whose size changed behind a pointer sets only bit 4, and
# is no less a break for a client that reads the record. So every change
# that is not a pure addition counts as incompatible.
function(res_mgr_abi_classify report abidiff_rc out_var)
    math(EXPR incompatible_bit "${abidiff_rc} & 8")
    math(EXPR change_bit "${abidiff_rc} & 4")
    set(kind none)
    if(change_bit OR incompatible_bit)
        set(kind addition)
    endif()
    string(REGEX MATCHALL "[0-9]+ (Removed|Changed)" counts "${report}")
    foreach(count IN LISTS counts)
        if(NOT count MATCHES "^0 ")
            set(kind incompatible)
        endif()
    endforeach()
    if(incompatible_bit OR report MATCHES "SONAME changed|architecture changed")
        set(kind incompatible)
    endif()
    set(${out_var} ${kind} PARENT_SCOPE)
endfunction()
