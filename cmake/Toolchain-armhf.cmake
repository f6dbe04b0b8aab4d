# Cross build for the camera's 32-bit ARM (Cortex-A53, NEON, hard float) with
# Debian's armhf toolchain; tests run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(_arch_flags "-mcpu=cortex-a53 -mfpu=neon-fp-armv8 -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${_arch_flags}")
# Everything is built by one compiler, so GCC 7.1's note on a changed
# parameter-passing ABI for some aggregates says nothing here.
set(CMAKE_CXX_FLAGS_INIT "${_arch_flags} -Wno-psabi")

# Programs run on Debian's armhf multiarch libraries (libc6:armhf,
# libstdc++6:armhf). With the cross toolchain's own libc under
# /usr/arm-linux-gnueabihf, qemu-arm crashes every program that starts a
# thread or a child process.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static -L /)

# Without this pkg-config hands FindOpenSSL the host's libcrypto.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
