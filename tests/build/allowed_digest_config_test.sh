#!/usr/bin/env bash
# The allowed digest given when the service is built: good values configure and
# land in the digest translation unit; anything else stops the configure step
# with a message that says what is wrong.
# Usage: allowed_digest_config_test.sh <source dir> <scratch dir>
set -uo pipefail
src=$1
scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch"
failures=0

digest=$(printf 'allowed\n' | tee "$scratch/allowed.bin" | sha256sum | cut -d' ' -f1)

configure() {
  local dir="$scratch/build-$1"
  shift
  cmake -S "$src" -B "$dir" -G Ninja "$@" >"$dir.log" 2>&1
}

expect_refused() {
  local name=$1 message=$2
  shift 2
  if configure "$name" "$@"; then
    echo "FAIL $name: configure succeeded"
    failures=$((failures + 1))
  elif ! grep -q -- "$message" "$scratch/build-$name.log"; then
    echo "FAIL $name: no message '$message' in:"
    cat "$scratch/build-$name.log"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect_digest() {
  local name=$1 expected=$2
  shift 2
  if ! configure "$name" "$@"; then
    echo "FAIL $name: configure failed"
    cat "$scratch/build-$name.log"
    failures=$((failures + 1))
  elif ! grep -q "\"$expected\"" "$scratch/build-$name/generated/allowed_sha256.cpp"; then
    echo "FAIL $name: the digest translation unit does not hold $expected"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

upper=$(echo "$digest" | tr a-f A-F)
expect_refused upper-case "lowercase hexadecimal" -DALLOWED_SHA256="$upper"
expect_refused too-short "exactly 64 characters" -DALLOWED_SHA256="${digest:0:63}"
expect_refused too-long "exactly 64 characters" -DALLOWED_SHA256="${digest}0"
expect_refused not-hex "lowercase hexadecimal" -DALLOWED_SHA256="${digest:0:63}g"
expect_refused missing-file "does not name an existing file" -DALLOWED_EXECUTABLE="$scratch/nothing-here"
expect_refused directory "does not name an existing file" -DALLOWED_EXECUTABLE="$scratch"
expect_refused both-given "not both" -DALLOWED_SHA256="$digest" -DALLOWED_EXECUTABLE="$scratch/allowed.bin"
expect_digest given-digest "$digest" -DALLOWED_SHA256="$digest"
expect_digest given-file "$digest" -DALLOWED_EXECUTABLE="$scratch/allowed.bin"

rm -rf "$scratch"
[ "$failures" -eq 0 ]
