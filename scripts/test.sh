#!/usr/bin/env bash
# Builds and runs the whole test suite three ways: native, native under
# AddressSanitizer + UndefinedBehaviorSanitizer, and cross-built for 32-bit
# ARM with the tests run under qemu-arm; then the tests labelled "threaded"
# once more under ThreadSanitizer. The native build also runs the fuzzers,
# each with a fixed seed and run count (FUZZ_RUNS=n sets every count).
# JOBS sets the build and test parallelism (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

bash scripts/deps.sh test

jobs=${JOBS:-$(nproc)}
out=${BUILD_ROOT:-$top/build}

# BUILD_TARGET and CTEST_ARGS (set for one call) narrow a build to one target
# and its tests to a subset.
run_build() {  # name, extra cmake args...
  local name=$1; shift
  echo "=== $name: configure and build"
  cmake -S "$top" -B "$out/$name" -G Ninja "$@" >"$out/$name.configure.log" 2>&1 ||
    { cat "$out/$name.configure.log"; return 1; }
  cmake --build "$out/$name" -j "$jobs" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
  echo "=== $name: test"
  # A selection that finds no test fails rather than passing empty.
  # shellcheck disable=SC2086
  (cd "$out/$name" && ctest -j "$jobs" --output-on-failure --no-tests=error ${CTEST_ARGS:-})
}

mkdir -p "$out"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

run_build native -DCMAKE_BUILD_TYPE=Release -DPROJECT_FUZZ_RUNS="${FUZZ_RUNS:-}"
# libFuzzer targets (clang, native only), each for a fixed number of runs.
echo "=== native: fuzz"
cmake --build "$out/native" --target fuzz
run_build asan-ubsan -DCMAKE_BUILD_TYPE=Debug -DPROJECT_SANITIZE=address,undefined
run_build arm -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/Toolchain-armhf.cmake"
BUILD_TARGET=threaded_tests CTEST_ARGS="-L threaded" \
  run_build tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPROJECT_SANITIZE=thread

echo "=== all test builds passed"
