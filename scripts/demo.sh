#!/usr/bin/env bash
# Builds every deliverable natively (Release, under build/release) and
# demonstrates each one on this machine through the platform stand-ins:
# the software security device, the software media chip, the bus stand-in
# and the software watchdog. Exits non-zero if any step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

bash scripts/deps.sh native

out=${BUILD_ROOT:-$top/build}/release
cmake -S "$top" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DPROJECT_BUILD_BENCH=OFF >/dev/null
cmake --build "$out" -j "$(nproc)"

echo "=== deliverables"
for f in camsec/libcamsec.so analysis/libheadcount.so \
         analysis/libcrowddensity.so tools/restprobe/restprobe \
         tools/wdtprobe/wdtprobe; do
  if [ -e "$out/$f" ]; then echo "  $out/$f"; else echo "  $out/$f MISSING"; exit 1; fi
done

# Waits up to 10 s for the process pid to write a line matching pattern
# into file; shows the file when it does not.
wait_for_line() {  # pid file pattern
  local i
  for i in $(seq 100); do
    grep -q "$3" "$2" 2>/dev/null && return 0
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  echo "no \"$3\" from process $1; its output:"
  sed 's/^/  /' "$2"
  return 1
}

demo_camsec() {
  # camsec loads the security device's SKF library as "libskf.so"; here that
  # is the software device.
  local log=$out/demo/camsec_demo.log
  echo "(the library's INFO log lines go to $log)"
  LD_LIBRARY_PATH="$out/platform/skf${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$out/demo/camsec_demo" "$log"
}

# An analyser's demonstration program; the analyser's messages go to its log.
analyser_demo() {  # name
  local log=$out/demo/$1_demo.log
  echo "(the analyser's messages go to $log)"
  "$out/demo/$1_demo" "$log"
}
demo_crowddensity() { analyser_demo crowddensity; }
demo_headcount() { analyser_demo headcount; }

demo_restprobe() {
  # A private bus: ubusd makes the socket's directory owner-only. The names
  # are not local: the EXIT trap of the step's subshell reads them.
  bus=$out/platform/ubus ubusd_pid="" probe_pid=""
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/restprobe-demo.XXXXXX")
  stop() {
    [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null && wait "$probe_pid" 2>/dev/null
    [ -n "$ubusd_pid" ] && kill "$ubusd_pid" 2>/dev/null && wait "$ubusd_pid" 2>/dev/null
    rm -rf "$tmp"
  }
  trap stop EXIT
  export UBUS_STANDIN_SOCKET=$tmp/bus/ubus.sock
  "$bus/ubusd" >"$tmp/ubusd.log" 2>&1 &
  ubusd_pid=$!
  wait_for_line "$ubusd_pid" "$tmp/ubusd.log" "listening on"
  "$out/tools/restprobe/restprobe" >"$tmp/restprobe.log" 2>&1 &
  probe_pid=$!
  wait_for_line "$probe_pid" "$tmp/restprobe.log" "^connected as"
  echo "restprobe: $(grep '^connected as' "$tmp/restprobe.log")"
  # The object is added just after that line; the first call waits for it.
  local i
  for i in $(seq 100); do
    "$bus/ubus" call TestAPI.Student list >/dev/null 2>&1 && break
    kill -0 "$probe_pid" 2>/dev/null || break
    sleep 0.1
  done

  call() {  # method json
    local reply rc=0
    reply=$("$bus/ubus" call TestAPI.Student "$1" "$2") || rc=$?
    printf '%-7s %s\n  -> %s (status %d)\n' "$1" "$2" "${reply:-(no reply data)}" "$rc"
    return "$rc"
  }
  call create '{"config":{"name":"Tom","id":"1","age":12,"gender":0,"grade":3}}'
  call list '{"index":{"name":"Tom"}}'
  call delete '{"index":{"id":"1"}}'
  call list '{}'
}

demo_wdtprobe() {
  # Opening a real watchdog starts it and the machine reboots when nobody
  # feeds it: this step only runs on the software device.
  if [ -e /dev/watchdog ] || [ -L /dev/watchdog ]; then
    echo "/dev/watchdog exists: refusing to run wdtprobe on this machine"
    return 1
  fi
  local device=$out/platform/watchdog/libwatchdog_device.so
  [ -f "$device" ] || { echo "no software watchdog at $device"; return 1; }
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/wdtprobe-demo.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  # Each command, then what the software device saw during it.
  wdt() {
    local seen=0
    [ -f "$tmp/events" ] && seen=$(wc -l <"$tmp/events")
    echo "\$ wdtprobe $*"
    LD_PRELOAD="$device" \
      WATCHDOG_STANDIN_STATE="$tmp/timeout" WATCHDOG_STANDIN_LOG="$tmp/events" \
      "$out/tools/wdtprobe/wdtprobe" "$@"
    echo "  (device: $(tail -n +"$((seen + 1))" "$tmp/events" | grep -v '^load$' | paste -sd ';' | sed 's/;/; /g'))"
  }
  wdt -s timeout 30
  wdt -g timeout
  wdt -f
}

failed=()
step() {  # name: runs demo_<name> in a subshell that stops at its first failure
  echo
  echo "=== $1"
  set +e
  (set -e; "demo_$1")
  local rc=$?
  set -e
  if [ "$rc" -ne 0 ]; then
    echo "--- $1 FAILED (status $rc)"
    failed+=("$1")
  fi
}

step camsec
step crowddensity
step headcount
step restprobe
step wdtprobe

echo
if [ ${#failed[@]} -ne 0 ]; then
  echo "=== demonstration FAILED: ${failed[*]}"
  exit 1
fi
echo "=== demonstration passed"
