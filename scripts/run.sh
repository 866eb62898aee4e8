#!/usr/bin/env bash
# From a fresh machine to the running service: sets the machine up, builds the
# Windows build (build/windows), registers the service with Wine's service
# control manager in a private Wine prefix, starts it, shows `ping` answering
# and keeps it running until interrupted. Ctrl-C stops the service (the Stop
# control), deletes its registration and ends the prefix's Wine processes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# The Windows preset's build directory; HELPER_WINDOWS_BUILD names another one
# (configured like the preset).
build="${HELPER_WINDOWS_BUILD:-$root/build/windows}"
service_name=QuorvelHelperService
url=http://127.0.0.1:47890

"$root/scripts/setup.sh"

if [ ! -f "$build/build.ninja" ]; then
  if [ "$build" = "$root/build/windows" ]; then
    (cd "$root" && cmake --preset windows >/dev/null)
  else
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
fi
# The service, the sample program it may launch, and the keeper (below).
cmake --build "$build" --target "$service_name" sample_program fixture_sleep_forever

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
log="$build/wineprefix.log"
service_exe="$build/src/$service_name.exe"
sample_exe="$build/src/sample/sample_program.exe"
keeper_exe="$build/fixtures/fixture_sleep_forever.exe"

if curl -s -o /dev/null --max-time 2 "$url/ping"; then
  echo "run: something already answers on $url; stop it first." >&2
  exit 1
fi

keeper_pid=
cleanup() {
  trap - INT TERM EXIT
  echo
  echo "Stopping the service and cleaning up the Wine prefix..."
  # The Stop control ends the service process at once; Wine's net then says "Broken pipe.".
  wine net stop "$service_name" >/dev/null 2>&1 || true
  wine sc delete "$service_name" >/dev/null 2>&1 || true
  [ -n "$keeper_pid" ] && kill "$keeper_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
}
trap cleanup INT TERM EXIT

mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true  # whatever an earlier run left in this prefix
wineserver -p

# Wine shuts its services down when the last ordinary Wine process ends: a
# program that sleeps keeps the prefix alive for as long as the service runs.
# Its own session keeps Ctrl-C away from it, so the cleanup above goes in order.
echo "Starting Wine (the first start of a new prefix takes a few seconds)..."
: >"$log"
setsid wine "$keeper_exe" >>"$log" 2>&1 </dev/null &
keeper_pid=$!
for _ in $(seq 600); do
  grep -q started "$log" && break
  kill -0 "$keeper_pid" 2>/dev/null || { echo "run: Wine did not start; see $log" >&2; exit 1; }
  sleep 0.2
done

# Deploying the service is copying its one file.
mkdir -p "$WINEPREFIX/drive_c/helper"
cp "$service_exe" "$WINEPREFIX/drive_c/helper/"
wine sc delete "$service_name" >/dev/null 2>&1 || true
wine sc create "$service_name" binPath= "C:\\helper\\$service_name.exe" >/dev/null
wine net start "$service_name"

for _ in $(seq 120); do
  curl -s -o /dev/null --max-time 2 "$url/ping" && break
  sleep 0.25
done
echo "\$ curl $url/ping"
curl -sS "$url/ping"
echo

# The sample program as the service sees it (Wine maps / to Z:), escaped for JSON.
sample_windows_path="Z:${sample_exe//\//\\\\}"
cat <<EOF

The service runs. In another terminal:

  curl -X POST $url/start -H 'Content-Type: application/json' \\
       -d '{"path": "$sample_windows_path", "arg": "world"}'
  curl $url/logs
  curl -X POST $url/stop

Press Ctrl-C to stop the service.
EOF

wait "$keeper_pid" || true
