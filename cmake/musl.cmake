# SPDX-License-Identifier: MIT
# Builds the program against musl, with Debian's musl-tools:
#   cmake -S . -B build-musl --toolchain cmake/musl.cmake
#
# musl-gcc is gcc with musl's headers, start files and libc in place of
# glibc's.  It compiles the module as C++ but links it as C, so that no C++
# runtime is linked in: the program needs musl's libc.so alone (or nothing,
# with -DSTATIC=ON), as programs on Alpine do.  The compiler finds no C++
# library headers either, which keeps the module to the C library's.

find_program(MUSL_GCC musl-gcc)
if(NOT MUSL_GCC)
  message(FATAL_ERROR
    "cmake/musl.cmake: musl-gcc not found: install Debian's musl-tools "
    "(apt-get install musl-tools)")
endif()

set(CMAKE_CXX_COMPILER ${MUSL_GCC})
set(TEST_RESOLVE_HOST_MUSL ON)
