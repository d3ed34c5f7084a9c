# SPDX-License-Identifier: MIT
# Cross-builds for another Linux processor with Debian's cross compiler
# (g++-TRIPLET) and runs the tests under qemu-user (Debian: qemu-user):
#   cmake -B build/aarch64 --toolchain cmake/linux-cross.cmake -DCROSS_TRIPLET=aarch64-linux-gnu
# The cross preset does the same: CROSS_TRIPLET=aarch64-linux-gnu cmake --workflow --preset cross
if(NOT CROSS_TRIPLET)
  message(FATAL_ERROR "set CROSS_TRIPLET to a GNU triplet, e.g. aarch64-linux-gnu")
endif()
# try_compile reads this file again in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CROSS_TRIPLET)

string(REGEX MATCH "^[^-]+" processor "${CROSS_TRIPLET}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# qemu-user names two processors its own way. -L finds the target's
# libraries and loader, for a build that is not static.
set(qemu_i686 i386)
set(qemu_powerpc64le ppc64le)
if(NOT DEFINED qemu_${processor})
  set(qemu_${processor} ${processor})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${qemu_${processor}} -L /usr/${CROSS_TRIPLET})
