# Runs the decoder on one input and compares what it prints, and its exit
# status, with a committed expected file. Source line numbers of trace
# lines (but not the decoder's own 0) and addresses are masked.
#
#   DECODER   the decoder binary          EMULATOR  what runs it, '|'-separated
#   INPUT     the input file, or "zeros:N" for N zero bytes on standard input
#   STDIN     ON: feed INPUT on standard input instead of naming it
#   ARGS      options, '|'-separated      EXPECTED  the expected file
#
# With the environment variable RES_MGR_UPDATE_GOLDEN set, the expected
# file is written instead.
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" args "${ARGS}")

if(INPUT MATCHES "^zeros:([0-9]+)$")
    execute_process(
        COMMAND head -c ${CMAKE_MATCH_1} /dev/zero
        COMMAND ${emulator} ${DECODER} ${args}
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULTS_VARIABLE results)
    list(GET results 1 status)
elseif(STDIN)
    execute_process(COMMAND ${emulator} ${DECODER} ${args}
        INPUT_FILE ${INPUT}
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
else()
    execute_process(COMMAND ${emulator} ${DECODER} ${args} ${INPUT}
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
endif()

set(out "\n${out}")
string(REGEX REPLACE "\nL ([^:\n]+):[1-9][0-9]*" "\nL \\1:#" out "${out}")
string(REGEX REPLACE "(qob_payload_cursor|header|payload)( +)= 0x[0-9a-f]+" "\\1\\2= 0x#"
    out "${out}")
string(SUBSTRING "${out}" 1 -1 out)
# The input's path is the tester's own.
string(REPLACE "${INPUT}" "INPUT" err "${err}")
set(actual "${out}== standard error ==\n${err}== exit status ${status} ==\n")

if(DEFINED ENV{RES_MGR_UPDATE_GOLDEN})
    file(WRITE ${EXPECTED} "${actual}")
    return()
endif()
file(READ ${EXPECTED} expected)
if(NOT actual STREQUAL expected)
    get_filename_component(name ${EXPECTED} NAME)
    file(WRITE ${name}.actual "${actual}")
    execute_process(COMMAND diff -u ${EXPECTED} ${name}.actual)
    message(FATAL_ERROR "the output differs from ${EXPECTED}; it is in ${name}.actual")
endif()
