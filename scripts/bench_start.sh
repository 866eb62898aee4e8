#!/usr/bin/env bash
# Benchmarks of the start route (not tests), on the native build:
#  1. digest throughput of a refused start of a 1 GiB file, side by side with
#     sha256sum and `openssl dgst -sha256` of the same file, and the service's
#     peak memory after a 64 MiB and after a 1 GiB digest (it must not grow);
#  2. start -> stop cycle latency of the allowed (sample) program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" >/dev/null
build=$(realpath -m "${HELPER_NATIVE_BUILD:-$root/build/native}")
[ -f "$build/CMakeCache.txt" ] || cmake --preset native >/dev/null
cmake --build "$build" -j "$(nproc)" --target QuorvelHelperService sample_program >/dev/null
service="$build/src/QuorvelHelperService"
sample="$build/src/sample/sample_program"

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

head -c $((64 << 20)) /dev/urandom >"$work/small"
head -c $((1 << 30)) /dev/urandom >"$work/big"
cat "$work/big" >/dev/null  # warm the page cache for every contender alike

"$service" >/dev/null &
pid=$!
for _ in $(seq 50); do curl -s -o /dev/null http://127.0.0.1:47890/ping && break; sleep 0.1; done

start_refused() {
  curl -s -o /dev/null -H 'Content-Type: application/json' \
    --data "{\"path\":\"$1\",\"arg\":\"\"}" http://127.0.0.1:47890/start
}
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
hwm() { awk '/VmHWM/ {print $2}' "/proc/$pid/status"; }

start_refused "$work/small"
hwm_small=$(hwm)
ours=$(seconds start_refused "$work/big")
hwm_big=$(hwm)
sha=$(seconds sha256sum "$work/big")
ossl=$(seconds openssl dgst -sha256 "$work/big")

mib=1024
printf 'digest of 1 GiB: service %.2f s (%.0f MiB/s), sha256sum %.2f s, openssl %.2f s\n' \
  "$ours" "$(echo "$mib / $ours" | bc -l)" "$sha" "$ossl"
printf 'throughput ratio service/sha256sum = %.2f, service/openssl = %.2f\n' \
  "$(echo "$sha / $ours" | bc -l)" "$(echo "$ossl / $ours" | bc -l)"
echo "service peak RSS (VmHWM): ${hwm_small} KiB after 64 MiB, ${hwm_big} KiB after 1 GiB"

python3 "$root/bench/start_cycle.py" "$sample" 50 | sed 's/^/start->stop native: /'
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=

# The same cycle under Wine, with the Windows build.
win_build=$(realpath "${HELPER_WINDOWS_BUILD:-$root/build/windows}")
[ -f "$win_build/CMakeCache.txt" ] || cmake --preset windows >/dev/null
cmake --build "$win_build" -j "$(nproc)" --target QuorvelHelperService sample_program fixture_sleep_forever >/dev/null
HELPER_BUILD_DIR="$win_build" HELPER_SERVICE_EXE="$win_build/src/QuorvelHelperService.exe" \
  HELPER_SAMPLE_EXE="$win_build/src/sample/sample_program.exe" HELPER_FIXTURE_DIR="$win_build/fixtures" \
  python3 "$root/bench/start_cycle_wine.py" 30 | sed 's/^/start->stop Wine: /'
