#!/usr/bin/env bash
# Installs the Debian 12 packages a build needs, only those still missing.
# Usage: scripts/deps.sh native|test
set -euo pipefail

native=(build-essential cmake ninja-build pkg-config libssl-dev libgtest-dev
        libbenchmark-dev libjson-c-dev libsimde-dev)
test_extra=(clang libclang-rt-14-dev g++-arm-linux-gnueabihf qemu-user-static
            libssl-dev:armhf libgtest-dev:armhf libjson-c-dev:armhf
            libc6:armhf libstdc++6:armhf)

want=("${native[@]}")
if [ "${1:-native}" = test ]; then
  want+=("${test_extra[@]}")
fi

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
