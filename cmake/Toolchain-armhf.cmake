# Cross build for the camera's 32-bit ARM (Cortex-A53, NEON, hard float) with
# Debian's armhf toolchain; tests run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(_arch_flags "-mcpu=cortex-a53 -mfpu=neon-fp-armv8 -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${_arch_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_arch_flags}")

# Tests run on the multiarch armhf runtime (libc6:armhf, libstdc++6:armhf;
# scripts/deps.sh). With -L /usr/arm-linux-gnueabihf the cross toolchain's
# loader would load the multiarch libc, a different build of glibc, and every
# program that starts a thread would crash under qemu.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static)

# Without this pkg-config hands FindOpenSSL the host's libcrypto.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
