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

# qemu-user names some processors its own way; for MIPS R6 it takes the
# processor from the program's ELF flags. -L finds the target's libraries
# and loader, for a build that is not static.
set(qemu_i686 i386)
set(qemu_powerpc ppc)
set(qemu_powerpc64 ppc64)
set(qemu_powerpc64le ppc64le)
set(qemu_mipsisa32r6 mips)
set(qemu_mipsisa32r6el mipsel)
set(qemu_mipsisa64r6 mips64)
set(qemu_mipsisa64r6el mips64el)
if(NOT DEFINED qemu_${processor})
  set(qemu_${processor} ${processor})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${qemu_${processor}} -L /usr/${CROSS_TRIPLET})

# qemu-alpha 7.2 crashes in every static program's start-up, a C one's too;
# linked dynamically the program runs. A real Alpha could run it static:
# -DCOMPOUND_ASSIGN_STATIC=ON says so.
if(processor STREQUAL "alpha")
  set(COMPOUND_ASSIGN_STATIC OFF CACHE BOOL "Link the Release build statically, where the toolchain can")
endif()
