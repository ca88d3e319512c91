# Cross build for 32-bit big-endian PowerPC Linux; tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(RES_MGR_PPC_TRIPLE powerpc-linux-gnu)
set(CMAKE_C_COMPILER ${RES_MGR_PPC_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${RES_MGR_PPC_TRIPLE}-g++)
set(RES_MGR_PPC_SYSROOT /usr/${RES_MGR_PPC_TRIPLE})

# Appended, so that a staging root given with -DCMAKE_FIND_ROOT_PATH=<root>
# is searched too (the toolchain file is read again by every try_compile).
if(NOT ${RES_MGR_PPC_SYSROOT} IN_LIST CMAKE_FIND_ROOT_PATH)
    list(APPEND CMAKE_FIND_ROOT_PATH ${RES_MGR_PPC_SYSROOT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc -L ${RES_MGR_PPC_SYSROOT})
