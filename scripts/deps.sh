#!/usr/bin/env bash
# Installs the Debian 12 packages a command needs, only those still missing.
# Usage: scripts/deps.sh native|test|bench
#   native  the Release build and the demonstration (scripts/demo.sh)
#   test    the test command (scripts/test.sh): native, plus GoogleTest,
#           the benchmarks' and cross-checks' libraries, clang with its
#           fuzzer and sanitizer runtimes, and the 32-bit ARM cross build
#   bench   the benchmarks' libraries alone, for a build by hand
#           (-DPROJECT_BUILD_BENCH=ON)
set -euo pipefail

native=(build-essential cmake ninja-build pkg-config libssl-dev openssl
        libjson-c-dev libsimde-dev)
bench=(libbenchmark-dev libopencv-dev libyuv-dev)
test_extra=(libgtest-dev "${bench[@]}"
            clang libclang-rt-14-dev
            g++-arm-linux-gnueabihf qemu-user-static
            libssl-dev:armhf libgtest-dev:armhf libjson-c-dev:armhf
            libc6:armhf libstdc++6:armhf)

case "${1:-native}" in
  native) want=("${native[@]}") ;;
  test) want=("${native[@]}" "${test_extra[@]}") ;;
  bench) want=("${bench[@]}") ;;
  *) echo "usage: $0 native|test|bench" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
if printf '%s\n' "${missing[@]}" | grep -q ':armhf$' &&
   ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $sudo dpkg --add-architecture armhf
fi
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
