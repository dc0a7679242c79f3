# Shared part of the mingw-w64 toolchain files; they set TWR_MINGW_PREFIX first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${TWR_MINGW_PREFIX}-gcc-posix)
# The posix thread model, for std::thread in the CLI.
set(CMAKE_CXX_COMPILER ${TWR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TWR_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TWR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
