# What every Linux cross build shares: the Debian cross toolchain named by
# TWR_CROSS_TRIPLE, its sysroot for headers and libraries, and qemu-user to
# run the tests. The including file sets the processor and the two names.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TWR_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TWR_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${TWR_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TWR_QEMU} -L /usr/${TWR_CROSS_TRIPLE})
