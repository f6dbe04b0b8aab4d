# Cross build for the camera's 32-bit ARM (Cortex-A53, NEON, hard float).
#
# Parameters (give them with -D on the first configure):
#   ARMHF_TOOLCHAIN_PREFIX  the cross compiler's prefix; the compilers are
#                           <prefix>gcc and <prefix>g++. Default
#                           arm-linux-gnueabihf- (Debian's cross gcc).
#   CMAKE_SYSROOT           the target's root file system (the camera SDK's
#                           sysroot). Libraries, headers and packages are
#                           then searched there only. Default: none, Debian's
#                           armhf multiarch libraries under /usr/lib/
#                           arm-linux-gnueabihf.
# Tests run under qemu-arm, with the sysroot (or /) as its library root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

if(NOT DEFINED ARMHF_TOOLCHAIN_PREFIX)
  set(ARMHF_TOOLCHAIN_PREFIX arm-linux-gnueabihf-)
endif()
# CMake reads this file again for each check it compiles; these carry the
# parameters there.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARMHF_TOOLCHAIN_PREFIX CMAKE_SYSROOT)

set(CMAKE_C_COMPILER ${ARMHF_TOOLCHAIN_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${ARMHF_TOOLCHAIN_PREFIX}g++)

set(_arch_flags "-mcpu=cortex-a53 -mfpu=neon-fp-armv8 -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${_arch_flags}")
# Everything is built by one compiler, so GCC 7.1's note on a changed
# parameter-passing ABI for some aggregates says nothing here.
set(CMAKE_CXX_FLAGS_INIT "${_arch_flags} -Wno-psabi")

if(CMAKE_SYSROOT)
  set(_root ${CMAKE_SYSROOT})
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
else()
  set(_root /)
endif()
# A multiarch root (Debian's, or a sysroot made from its packages).
if(EXISTS ${_root}/usr/lib/arm-linux-gnueabihf)
  set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
endif()

# Programs run on the root's libraries (Debian's libc6:armhf and
# libstdc++6:armhf without a sysroot). With the cross toolchain's own libc
# under /usr/arm-linux-gnueabihf, qemu-arm crashes every program that starts
# a thread or a child process.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static -L ${_root})

# Without this pkg-config hands FindOpenSSL the host's libcrypto.
if(CMAKE_SYSROOT)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${CMAKE_SYSROOT})
  set(ENV{PKG_CONFIG_LIBDIR} "${CMAKE_SYSROOT}/usr/lib/arm-linux-gnueabihf/pkgconfig:${CMAKE_SYSROOT}/usr/lib/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
