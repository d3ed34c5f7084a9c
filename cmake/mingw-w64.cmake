# SPDX-License-Identifier: MIT
# Cross-builds a 64-bit Windows executable with MinGW-w64 (Debian:
# g++-mingw-w64-x86-64-posix):
#   cmake -B build/windows --toolchain cmake/mingw-w64.cmake
# The windows preset does the same: cmake --workflow --preset windows
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The tests run the program under Wine (Debian: wine).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
