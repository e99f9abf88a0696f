# SPDX-License-Identifier: MIT
# Builds the program for x86_64 on another machine, with Debian's cross
# compiler:
#   cmake -S . -B build-x86_64 --toolchain cmake/x86_64-linux-gnu.cmake
# (apt-get install g++-x86-64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER x86_64-linux-gnu-g++)
