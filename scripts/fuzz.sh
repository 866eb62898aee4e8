#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address and undefined-behaviour
# sanitizers) in build/fuzz and runs each for a bounded time, starting from a
# scratch copy of its seed corpus so the repository stays clean.
#
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_TARGETS   targets to run (default: every fuzz/<name>_fuzz.cpp)
#   FUZZ_BUILD_DIR build directory (default build/fuzz)
#
# Exits non-zero when a build fails or any target reports a crash, a leak, a
# timeout or a sanitizer finding; the failing input is kept under
# <build directory>/artifacts/.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${FUZZ_SECONDS:-60}
build_dir=${FUZZ_BUILD_DIR:-$root/build/fuzz}
artifacts="$build_dir/artifacts"

if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for src in fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi

# Longest input per target: bodies long enough for deep nesting and long
# strings; header values are short.
max_len_of() {
  case $1 in
    media_type_fuzz) echo 512 ;;
    *) echo 16384 ;;
  esac
}

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi

cmake --preset fuzz -B "$build_dir" >/dev/null || exit 1
cmake --build "$build_dir" -j 2 --target "${targets[@]}" || exit 1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$artifacts"

failed=()
for target in "${targets[@]}"; do
  corpus="$scratch/$target"
  mkdir -p "$corpus"
  if [ -d "fuzz/corpus/$target" ]; then
    cp -r "fuzz/corpus/$target/." "$corpus/"
  fi
  dict=()
  if [ -f "fuzz/$target.dict" ]; then
    dict=(-dict="fuzz/$target.dict")
  fi
  log="$scratch/$target.log"
  echo "--- $target: ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build_dir/fuzz/$target" "$corpus" \
    -max_total_time="$seconds" -max_len="$(max_len_of "$target")" -timeout=10 \
    "${dict[@]}" -detect_leaks=1 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" >"$log" 2>&1
  status=$?
  # A sanitizer that only reports and carries on still counts as a failure.
  if [ $status -ne 0 ] || grep -qE 'ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:|==ERROR' "$log"; then
    failed+=("$target")
    echo "--- $target FAILED (exit $status); last lines of its log:"
    tail -n 60 "$log"
  else
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+.*DONE' "$log" | tr '\n' ' '
    echo
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all targets clean"
