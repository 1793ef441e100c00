# Cross build for Windows x64 with Debian's MinGW-w64 (the -posix compilers: Qt needs std::thread).
#
# The libraries built for Windows (Qt, SQLite, libmpg123) live in one prefix, named by the cache
# variable PRAVOLO_WINDOWS_PREFIX or, failing that, the environment variable of the same name;
# scripts/windows.sh sets both. Programs (moc, rcc, uic, qsb) come from the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_pravolo_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_pravolo_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_pravolo_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_pravolo_triplet}-windres)
set(CMAKE_AR ${_pravolo_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_pravolo_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT PRAVOLO_WINDOWS_PREFIX AND DEFINED ENV{PRAVOLO_WINDOWS_PREFIX})
    set(PRAVOLO_WINDOWS_PREFIX "$ENV{PRAVOLO_WINDOWS_PREFIX}")
endif()
# try_compile projects read the toolchain file again: hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PRAVOLO_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_pravolo_triplet})
if(PRAVOLO_WINDOWS_PREFIX)
    list(PREPEND CMAKE_FIND_ROOT_PATH "${PRAVOLO_WINDOWS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
