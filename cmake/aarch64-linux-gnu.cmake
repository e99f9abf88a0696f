# SPDX-License-Identifier: MIT
# Builds the program for 64-bit Arm, with Debian's cross compiler:
#   cmake -S . -B build-aarch64 --toolchain cmake/aarch64-linux-gnu.cmake
# (apt-get install g++-aarch64-linux-gnu).  The program needs an arm64
# machine's glibc to run, or qemu-aarch64 with one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
