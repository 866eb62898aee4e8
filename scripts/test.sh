#!/usr/bin/env bash
# The whole test suite: sets the machine up, then builds and tests the native
# build, the Windows build (its tests under Wine), and runs the fuzzers for a
# bounded time. Every stage runs; the exit status says whether all passed.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/setup.sh" || exit 1

failed=()
stage() {
  local name=$1
  shift
  echo "=== $name"
  if ! "$@"; then
    failed+=("$name")
    echo "=== $name FAILED"
  fi
}

jobs=$(nproc)

native() {
  cmake --preset native >/dev/null &&
    cmake --build --preset native -j "$jobs" &&
    ctest --preset native -j "$jobs"
}

windows() {
  export WINEDEBUG=-all WINEPREFIX="$root/build/wine-tests"
  cmake --preset windows >/dev/null &&
    cmake --build --preset windows -j "$jobs" || return 1
  # One persistent Wine server for the many Windows test programs; it goes
  # with this prefix when the tests are done.
  wineserver -p
  # Boot the prefix now: Wine's own background processes inherit the standard
  # streams of the first Wine program, and a test's output pipe held by them
  # would keep ctest waiting until the test's timeout.
  wine cmd /c exit >/dev/null 2>&1 </dev/null
  ctest --preset windows -j "$jobs"
  local status=$?
  wineserver -k 2>/dev/null
  return $status
}

stage "native build and tests" native
stage "Windows build and tests (Wine)" windows
if [ -x "$root/scripts/fuzz.sh" ]; then
  stage "fuzzing" "$root/scripts/fuzz.sh"
fi

if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "All tests passed."
