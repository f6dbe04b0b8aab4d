#!/usr/bin/env bash
# Demonstrates every deliverable on this machine through the platform
# stand-ins: the software security device, the software media chip, the bus
# stand-in and the software watchdog.
#
#   scripts/demo.sh             installs the native packages, builds Release
#                               under build/release (tests off), then runs
#                               the steps
#   scripts/demo.sh --tree DIR  runs the steps against the already built
#                               tree DIR (nothing installed or built)
#
# Each step runs under a time limit (DEMO_STEP_SECONDS, default 120) and
# keeps its files under DIR/demo/. The run ends with one line per step,
# PASS or FAIL and the check behind it, and exits non-zero if any failed.
# OPENSSL names the openssl program (default: openssl); JOBS sets the build
# parallelism (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

usage() { echo "usage: $0 [--tree DIR]" >&2; exit 2; }
tree="" only=""
while [ $# -gt 0 ]; do
  case $1 in
    --tree) [ $# -ge 2 ] || usage; tree=$2; shift 2 ;;
    --step) [ $# -ge 2 ] || usage; only=$2; shift 2 ;;  # one step (how each is run)
    *) usage ;;
  esac
done

steps=(camsec camsec_service crowddensity headcount restprobe wdtprobe)
declare -A title check
title[camsec]="libcamsec.so on the software security device (platform/skf, loaded as libskf.so)"
check[camsec]="SM3 and SM4 known answers; the zul_p1Sign signature verified by openssl dgst -sm3 -verify; the zul_genPKCS10 request verified by openssl req -verify, its key the device's"
title[camsec_service]="libcamsec.so's PKCS#7 service and PFX functions in software, with an RSA test key and certificate that openssl req -x509 makes in the demo folder"
check[camsec_service]="the P7Sign SignedData verified by openssl cms -verify, its content the message; the envelope stream's EnvelopedData opened by openssl cms -decrypt, giving the message; the EVP_GenPFXFromCertAndKey PFX opened by openssl pkcs12 -legacy, with the certificate and key that went in"
title[crowddensity]="libcrowddensity.so on the software media chip: its reference density network on generated disks (the pipeline end to end, not accuracy)"
check[crowddensity]="estimates equal the disks drawn (by construction); density map written as PGM; no misuse of the chip"
title[headcount]="libheadcount.so on the software media chip: its reference head network on generated walking disks (the pipeline end to end, not accuracy)"
check[headcount]="in and out totals equal the true crossings; no misuse of the chip"
title[restprobe]="restprobe on the bus stand-in (platform/ubus: ubusd and the ubus client)"
check[restprobe]="create, list, delete and list answered with status 0 and the records expected"
title[wdtprobe]="wdtprobe on the software watchdog (preloaded; /dev/watchdog is never opened)"
check[wdtprobe]="the timeout set reads back; set, get and feed reached the software watchdog"

if [ -n "$tree" ]; then
  out=$(cd "$tree" && pwd)
else
  bash scripts/deps.sh native
  out=${BUILD_ROOT:-$top/build}/release
  cmake -S "$top" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DPROJECT_BUILD_BENCH=OFF >/dev/null
  cmake --build "$out" -j "${JOBS:-$(nproc)}"
fi
demo=$out/demo
openssl=${OPENSSL:-openssl}

# Prints a command as run from the demo folder (on standard error, so that
# a caller may capture the command's output alone), then runs it there.
show() {
  printf '  $' >&2; printf ' %q' "$@" >&2; echo >&2
  (cd "$demo" && "$@")
}

# show, with the command's standard error kept in the demo folder's
# quiet.log and shown only when it fails (key generation's progress dots).
show_quiet() {
  printf '  $' >&2; printf ' %q' "$@" >&2; echo >&2
  (cd "$demo" && "$@") 2>"$demo/quiet.log" || { cat "$demo/quiet.log" >&2; return 1; }
}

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
  echo "(the library's INFO log lines go to $demo/camsec_demo.log)"
  LD_LIBRARY_PATH="$out/platform/skf${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$demo/camsec_demo" "$demo"
  # OpenSSL's verdict on the device signature: SM2 over SM3 with Z of the
  # default identity.
  echo "OpenSSL checks the signature (files in $demo):"
  local verdict
  verdict=$(show "$openssl" dgst -sm3 -verify p1sign_public.pem -sigopt distid:1234567812345678 \
      -signature p1sign_signature.der p1sign_message.txt 2>&1) || { echo "$verdict"; return 1; }
  echo "$verdict"
  grep -q "^Verified OK$" <<<"$verdict" || return 1

  # The certification request: OpenSSL checks its signature (the command
  # exits 0 whatever its verdict, so the verdict is read) and its key must
  # be the one that signed above.
  echo "OpenSSL checks the certification request:"
  verdict=$(show "$openssl" req -in pkcs10_request.pem -verify -vfyopt distid:1234567812345678 \
      -noout -subject 2>&1) || { echo "$verdict"; return 1; }
  echo "$verdict"
  grep -q "verify OK" <<<"$verdict" || return 1
  local reqKey devKey
  reqKey=$(show "$openssl" req -in pkcs10_request.pem -noout -pubkey) || return 1
  devKey=$(show "$openssl" pkey -pubin -in p1sign_public.pem) || return 1
  if [ "$reqKey" != "$devKey" ]; then
    echo "the request's key is not the device's signing key"
    return 1
  fi
  echo "the request's key is the device's signing key (p1sign_public.pem)"
}

demo_camsec_service() {
  # A test key and certificate for this run only, kept in the demo folder.
  echo "A test RSA key and self-signed certificate (files in $demo):"
  show_quiet "$openssl" req -x509 -newkey rsa:2048 -nodes -keyout service_key.pem -out service_cert.pem \
      -subj "/CN=camsec demo signer" -days 1 || return 1
  # The key as PKCS#8 DER: P7Sign reads it, and a PFX carries it as it is.
  show "$openssl" pkcs8 -topk8 -nocrypt -in service_key.pem -outform DER -out service_key.der || return 1
  show "$openssl" x509 -in service_cert.pem -outform DER -out service_cert.der || return 1
  # The PFX password: random, kept in an owner-only file, never shown.
  (umask 077 && head -c 18 /dev/urandom | base64 >"$demo/pfx_password.txt") || return 1
  "$demo/camsec_service_demo" "$demo" || return 1

  echo "OpenSSL checks the SignedData and takes its content out:"
  local verdict
  verdict=$(show "$openssl" cms -verify -inform DER -binary -noverify -in p7sign_rsa.der \
      -out p7sign_verified.txt 2>&1) || { echo "$verdict"; return 1; }
  echo "$verdict"
  grep -q "Verification successful" <<<"$verdict" || return 1
  cmp "$demo/p7sign_verified.txt" "$demo/p7sign_message.txt" || return 1
  echo "the content OpenSSL verified is the message"

  echo "OpenSSL opens the EnvelopedData with the key:"
  show "$openssl" cms -decrypt -inform DER -binary -in envelope_rsa.der -inkey service_key.pem \
      -recip service_cert.pem -out envelope_opened.txt || return 1
  cmp "$demo/envelope_opened.txt" "$demo/envelope_message.txt" || return 1
  echo "what OpenSSL took out of the envelope is the message"

  # The PFX: RC2-40 for the certificate's safe, hence -legacy. What comes
  # out must be the certificate and key that went in.
  echo "OpenSSL opens the PFX (password from pfx_password.txt):"
  show_quiet "$openssl" pkcs12 -legacy -in service.pfx -passin file:pfx_password.txt -nodes \
      -out pfx_opened.pem || return 1
  show "$openssl" x509 -in pfx_opened.pem -outform DER -out pfx_cert.der || return 1
  show "$openssl" pkcs8 -topk8 -nocrypt -in pfx_opened.pem -outform DER -out pfx_key.der || return 1
  cmp "$demo/pfx_cert.der" "$demo/service_cert.der" || return 1
  cmp "$demo/pfx_key.der" "$demo/service_key.der" || return 1
  echo "the PFX holds the certificate and key that went in"
}

demo_crowddensity() {
  echo "(the analyser's messages go to $demo/crowddensity_demo.log)"
  rm -f "$demo/crowddensity_map.pgm"
  "$demo/crowddensity_demo" "$demo"
  [ "$(head -c 2 "$demo/crowddensity_map.pgm")" = P5 ]
}

demo_headcount() {
  echo "(the analyser's messages go to $demo/headcount_demo.log)"
  "$demo/headcount_demo" "$demo"
}

demo_restprobe() {
  # A private bus: ubusd makes the socket's directory owner-only.
  local bus=$out/platform/ubus
  ubusd_pid="" probe_pid="" tmp=""
  stop() {
    [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null && wait "$probe_pid" 2>/dev/null
    [ -n "$ubusd_pid" ] && kill "$ubusd_pid" 2>/dev/null && wait "$ubusd_pid" 2>/dev/null
    [ -z "$tmp" ] || rm -rf "$tmp"
  }
  trap stop EXIT
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/restprobe-demo.XXXXXX")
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

  # Calls a method, shows the reply; fails unless the status is 0 and the
  # reply matches the pattern.
  call() {  # method json pattern
    local reply rc=0
    reply=$("$bus/ubus" call TestAPI.Student "$1" "$2") || rc=$?
    printf '%-7s %s\n  -> %s (status %d)\n' "$1" "$2" "${reply:-(no reply data)}" "$rc"
    [ "$rc" -eq 0 ] && grep -qE "$3" <<<"${reply:-}"
  }
  call create '{"config":{"name":"Tom","id":"1","age":12,"gender":0,"grade":3}}' '"CreateStudentInfo":"Success"'
  call list '{"index":{"name":"Tom"}}' '"Tom":\{"id":"1","age":12,"gender":0,"grade":3\}'
  call delete '{"index":{"id":"1"}}' '^$'
  call list '{}' '^(\{ *\})?$'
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
  tmp=""
  trap '[ -z "$tmp" ] || rm -rf "$tmp"' EXIT
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/wdtprobe-demo.XXXXXX")
  # Each command, then what the software device saw during it.
  wdt() {
    local seen=0
    [ -f "$tmp/events" ] && seen=$(wc -l <"$tmp/events")
    echo "\$ wdtprobe $*"
    LD_PRELOAD="$device" \
      WATCHDOG_STANDIN_STATE="$tmp/timeout" WATCHDOG_STANDIN_LOG="$tmp/events" \
      "$out/tools/wdtprobe/wdtprobe" "$@" | tee "$tmp/output"
    echo "  (device: $(tail -n +"$((seen + 1))" "$tmp/events" | grep -v '^load$' | paste -sd ';' | sed 's/;/; /g'))"
  }
  wdt -s timeout 30
  wdt -g timeout
  grep -q "timeout=30" "$tmp/output"
  wdt -f
  grep -q "WDIOC_SETTIMEOUT 30 ok" "$tmp/events" && grep -q "WDIOC_GETTIMEOUT 30 ok" "$tmp/events" &&
    grep -q "WDIOC_KEEPALIVE ok" "$tmp/events"
}

# One step on its own: stops at its first failure.
if [ -n "$only" ]; then
  [ -n "${title[$only]:-}" ] || usage
  # Ended by the time limit: the step's EXIT trap still cleans up.
  trap 'exit 143' TERM
  "demo_$only"
  exit 0
fi

echo "=== deliverables"
for f in camsec/libcamsec.so analysis/libheadcount.so \
         analysis/libcrowddensity.so tools/restprobe/restprobe \
         tools/wdtprobe/wdtprobe; do
  if [ -e "$out/$f" ]; then echo "  $out/$f"; else echo "  $out/$f MISSING"; exit 1; fi
done

limit=${DEMO_STEP_SECONDS:-120}
declare -A result
failed=0
for s in "${steps[@]}"; do
  echo
  echo "=== $s: ${title[$s]}"
  rc=0
  timeout --kill-after=5 "$limit" bash "$0" --tree "$out" --step "$s" || rc=$?
  if [ "$rc" -eq 0 ]; then
    result[$s]="PASS $s: ${check[$s]}"
  else
    failed=1
    why="status $rc"
    [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ] && why="timed out after $limit s"
    result[$s]="FAIL $s: ${check[$s]} ($why)"
  fi
done

echo
echo "=== results"
for s in "${steps[@]}"; do echo "${result[$s]}"; done
if [ "$failed" -ne 0 ]; then
  echo "=== demonstration FAILED"
  exit 1
fi
echo "=== demonstration passed"
