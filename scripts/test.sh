#!/usr/bin/env bash
# Builds and runs the whole test suite three ways: native, native under
# AddressSanitizer + UndefinedBehaviorSanitizer, and cross-built for 32-bit
# ARM with the tests run under qemu-arm. The native build also runs the
# fuzzers for FUZZ_SECONDS (60) each.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

bash scripts/deps.sh test

jobs=$(nproc)
out=${BUILD_ROOT:-$top/build}

run_build() {  # name, extra cmake args...
  local name=$1; shift
  echo "=== $name: configure and build"
  cmake -S "$top" -B "$out/$name" -G Ninja "$@" >"$out/$name.configure.log" 2>&1 ||
    { cat "$out/$name.configure.log"; return 1; }
  cmake --build "$out/$name" -j "$jobs"
  echo "=== $name: test"
  (cd "$out/$name" && ctest -j "$jobs" --output-on-failure)
}

mkdir -p "$out"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_build native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPROJECT_FUZZ_SECONDS="${FUZZ_SECONDS:-60}"
# libFuzzer targets (clang, native only), each for a fixed time.
echo "=== native: fuzz"
cmake --build "$out/native" --target fuzz
run_build asan-ubsan -DCMAKE_BUILD_TYPE=Debug -DPROJECT_SANITIZE=address,undefined
run_build arm -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/Toolchain-armhf.cmake"

echo "=== all test builds passed"
