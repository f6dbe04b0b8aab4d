#!/usr/bin/env bash
# Builds every deliverable natively and runs the demonstration.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

bash scripts/deps.sh native

out=${BUILD_ROOT:-$top/build}/release
cmake -S "$top" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DPROJECT_BUILD_BENCH=OFF >/dev/null
cmake --build "$out" -j "$(nproc)"

echo "=== deliverables"
for f in camsec/libcamsec.so analysis/headcount/libheadcount.so \
         analysis/crowddensity/libcrowddensity.so tools/restprobe/restprobe \
         tools/wdtprobe/wdtprobe; do
  [ -e "$out/$f" ] && echo "  $out/$f"
done
echo "=== demonstration"
# camsec loads the security device's SKF library as "libskf.so"; here that is
# the software device.
LD_LIBRARY_PATH="$out/platform/skf${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$out/demo/camsec_demo"
