#!/usr/bin/env bash
# Benchmark of standard-error capture (not a test): a child writes 1,000,000
# lines of 40 bytes to standard error; lines per second through child creation,
# the line reader and the log ring, against the same child's standard error
# piped to `wc -l` in the same run, for the native build and for the Windows
# build under Wine. Prints the ratio ours / wc for each.
#
# Build directories: HELPER_NATIVE_BUILD (default build/native) and
# HELPER_WINDOWS_BUILD (default build/windows); Wine prefix: WINEPREFIX
# (default <windows build>/wine-bench). LINE_COUNT and ROUNDS change the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=${HELPER_NATIVE_BUILD:-$root/build/native}
windows=${HELPER_WINDOWS_BUILD:-$root/build/windows}
lines=${LINE_COUNT:-1000000}
rounds=${ROUNDS:-5}
jobs=${JOBS:-2}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
rate_of() { awk -v n="$lines" -v s="$1" 'BEGIN { printf "%.0f", n / s }'; }

echo "=== native"
[ -f "$native/build.ninja" ] || cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$native" -j "$jobs" --target bench_capture fixture_stderr_script >/dev/null
fixture="$native/fixtures/fixture_stderr_script"
"$native/bench/bench_capture" "$fixture" "$lines" "$rounds" \
  "'$fixture' lines $lines 2>&1 >/dev/null | wc -l >/dev/null"

echo "=== windows (under Wine)"
if [ ! -f "$windows/build.ninja" ]; then
  cmake -S "$root" -B "$windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if ! cmake --build "$windows" -j "$jobs" --target hub fixture_stderr_script >/dev/null; then
  echo "skipped: the Windows build of the process layer does not build"
  exit 0
fi
# Benchmarks are native targets of the project; this one is linked here
# against the Windows build's own libraries.
mkdir -p "$windows/bench"
bench="$windows/bench/bench_capture.exe"
if ! x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -DNDEBUG -D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX \
  -DUNICODE -D_UNICODE -I"$root/src" "$root/bench/capture.cpp" "$windows/src/libhub.a" "$windows/src/libprocess.a" \
  -static -lbcrypt -lntdll -o "$bench"; then
  echo "skipped: the capture benchmark does not link against the Windows build"
  exit 0
fi

export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$windows/wine-bench}
wineserver -p 2>/dev/null || true  # already running for this prefix is fine
trap 'wineserver -k 2>/dev/null || true' EXIT
fixture="$windows/fixtures/fixture_stderr_script.exe"
wine "$fixture" lines 1 >/dev/null 2>&1  # the prefix's first start is not measured

ours=() theirs=()
for _ in $(seq "$rounds"); do
  out=$(wine "$bench" "$(winepath -w "$fixture")" "$lines" 1)
  echo "$out" | grep -q "ring ends with" || { echo "$out"; exit 1; }
  ours+=("$(echo "$out" | sed -n 's/.*median \([0-9.]*\) s.*/\1/p')")
  t0=$(date +%s.%N)
  wine "$fixture" lines "$lines" 2>&1 >/dev/null | wc -l >/dev/null
  t1=$(date +%s.%N)
  theirs+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
done
ours_s=$(printf '%s\n' "${ours[@]}" | median)
theirs_s=$(printf '%s\n' "${theirs[@]}" | median)
echo "capture: $lines lines x $rounds rounds, median $ours_s s, $(rate_of "$ours_s") lines/s, ring ends with the last 100 lines"
echo "reference: median $theirs_s s, $(rate_of "$theirs_s") lines/s"
awk -v a="$theirs_s" -v b="$ours_s" 'BEGIN { printf "ratio ours/reference: %.2f\n", a / b }'
