# Cross-builds for 64-bit ARM Debian (arm64) on an x86-64 Debian machine:
# Debian's cross compiler (g++-aarch64-linux-gnu) and the arm64 libraries
# installed through multiarch (dpkg --add-architecture arm64), so headers come
# from /usr/include and libraries from /usr/lib/aarch64-linux-gnu.
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
# scripts/test-arm64.sh installs what this needs and runs the tests under qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The arm64 .pc files, never the build machine's.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")

# Tests and test discovery run the arm64 programs under user-mode qemu. The
# arm64 C library is installed through multiarch (/lib/ld-linux-aarch64.so.1),
# so qemu needs no library prefix.
find_program(QV_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(QV_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QV_QEMU_AARCH64})
endif()
