# The README's first clients are examples/first.c and first.cpp, as they
# stand there: the first ```c and ```cpp blocks must be those files whole.
file(READ ${README} readme)
foreach(lang c cpp)
    file(READ ${EXAMPLES}/first.${lang} wanted)
    string(FIND "${readme}" "```${lang}\n${wanted}```\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "README.md does not show examples/first.${lang} as it is")
    endif()
endforeach()
