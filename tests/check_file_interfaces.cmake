# On a 32-bit target, checks that the library calls none of glibc's file
# interfaces limited to 32-bit offsets and inode numbers (stat, open, fopen,
# ftruncate, ...) or to 32-bit times (stat64, ...): their 64-bit variants
# (__stat64_time64, open64, fopen64, ftruncate64, ...) are what a build with
# _FILE_OFFSET_BITS=64 and _TIME_BITS=64 imports.
cmake_minimum_required(VERSION 3.25)

set(narrow_interfaces
    # offsets and inode numbers
    open openat creat fopen freopen tmpfile fcntl lockf
    lseek ftruncate truncate fseeko ftello fgetpos fsetpos
    pread pwrite preadv pwritev preadv2 pwritev2 sendfile mmap
    fallocate posix_fallocate posix_fadvise
    mkstemp mkstemps mkostemp mkostemps
    readdir readdir_r scandir scandirat alphasort versionsort getdirentries
    glob globfree ftw nftw statfs fstatfs statvfs fstatvfs
    getrlimit setrlimit prlimit
    stat fstat lstat fstatat __xstat __fxstat __lxstat __fxstatat
    # 64-bit offsets, 32-bit times
    stat64 fstat64 lstat64 fstatat64 __xstat64 __fxstat64 __lxstat64 __fxstatat64 fcntl64)

execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY}
    OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_rc)
if(NOT nm_rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${nm_out}")
set(imports "")
foreach(line IN LISTS lines)
    # "         U name@VERSION"
    if(line MATCHES "^ *[A-Za-z] ([^ @]+)")
        list(APPEND imports ${CMAKE_MATCH_1})
    endif()
endforeach()
if(NOT "malloc" IN_LIST imports)
    message(FATAL_ERROR "no imports read from ${LIBRARY}:\n${nm_out}")
endif()

set(found "")
foreach(name IN LISTS narrow_interfaces)
    if(name IN_LIST imports)
        list(APPEND found ${name})
    endif()
endforeach()
if(found)
    message(FATAL_ERROR "the library imports 32-bit file interfaces: ${found}\n"
        "(is it built with _FILE_OFFSET_BITS=64 and _TIME_BITS=64?)")
endif()
set(wide "")
foreach(name IN LISTS imports)
    if(name MATCHES "64")
        list(APPEND wide ${name})
    endif()
endforeach()
message(STATUS "64-bit file interfaces imported: ${wide}")
