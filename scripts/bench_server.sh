#!/usr/bin/env bash
# Throughput and latency of the Control API server's ping, side by side with
# reference servers answering a 64-byte body on other loopback ports in the
# same run: nginx for HTTP/1.1 (wrk) and nghttpd for HTTP/2 with prior
# knowledge (h2load). Prints the figures and the ratios ours/reference.
# A benchmark, not a test: it never fails on the figures.
#
# Settings (environment): BENCH_DURATION (wrk, default 10s), BENCH_REQUESTS
# (h2load, default 200000), BENCH_CONNECTIONS (32), BENCH_STREAMS (h2load -m, 10),
# BENCH_ROUNDS (3), HELPER_BENCH_BUILD (build directory, default build/bench-server,
# Release). Each round measures ours and then the reference; on a machine that
# others share, the best round of each stands for it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${HELPER_BENCH_BUILD:-$root/build/bench-server}"
duration="${BENCH_DURATION:-10s}"
requests="${BENCH_REQUESTS:-200000}"
connections="${BENCH_CONNECTIONS:-32}"
streams="${BENCH_STREAMS:-10}"
rounds="${BENCH_ROUNDS:-3}"
threads=$(nproc)
ours_port=47890
nginx_port=47891
nghttpd_port=47892

# Port 47890 is fixed. On a machine where something else holds it, run in a
# private network namespace (root only) with a loopback of its own.
port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
if port_busy "$ours_port" && [ -z "${HELPER_BENCH_IN_NETNS:-}" ]; then
  if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
    echo "bench: port $ours_port is taken here; running in a private network namespace"
    exec unshare -n env HELPER_BENCH_IN_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
  fi
  echo "bench: port $ours_port is taken by another program" >&2
  exit 1
fi

# Load generators and reference servers, from Debian.
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
missing=()
for pair in wrk:wrk h2load:nghttp2-client nginx:nginx nghttpd:nghttp2-server; do
  command -v "${pair%%:*}" >/dev/null || [ -x "/usr/sbin/${pair%%:*}" ] || missing+=("${pair#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

echo "bench: building the native release in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target QuorvelHelperService >/dev/null
service="$build/src/QuorvelHelperService"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_port() {
  for _ in $(seq 200); do port_busy "$1" && return 0; sleep 0.05; done
  echo "bench: nothing listens on port $1" >&2
  exit 1
}

body=$(printf '%064d' 0)  # 64 bytes, as long as ours: the digest
mkdir -p "$work/www" "$work/nginx"
printf '%s' "$body" >"$work/www/ping"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes $threads;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 120s;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /ping { default_type "text/plain; charset=utf-8"; return 200 "$body"; }
  }
}
EOF

"$service" >"$work/ours.log" 2>&1 &
pids+=($!)
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" >"$work/nginx.log" 2>&1 &
pids+=($!)
nghttpd --no-tls --address=127.0.0.1 -n "$threads" -d "$work/www" "$nghttpd_port" >"$work/nghttpd.log" 2>&1 &
pids+=($!)
wait_port "$ours_port"
wait_port "$nginx_port"
wait_port "$nghttpd_port"

# wrk: requests per second and the 99th percentile latency in microseconds.
run_wrk() {
  local out
  wrk -t"$threads" -c"$connections" -d1s "$1" >/dev/null  # warm-up
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" --latency "$1")
  if grep -q "Non-2xx" <<<"$out"; then echo "bench: $1 answered errors" >&2; echo "$out" >&2; fi
  local rps p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); print v} else if (v ~ /ms$/) {sub(/ms$/,"",v); print v*1000} else if (v ~ /s$/) {sub(/s$/,"",v); print v*1000000}}' <<<"$out")
  echo "$rps $p99"
}

# h2load: requests per second and the 99th percentile of its per-request log.
run_h2load() {
  local out log="$work/h2load.log"
  h2load -n 20000 -c "$connections" -m "$streams" -t "$threads" "$1" >/dev/null  # warm-up
  out=$(h2load -n "$requests" -c "$connections" -m "$streams" -t "$threads" --log-file="$log" "$1")
  if ! grep -q " 0 failed, 0 errored" <<<"$out" || ! grep -q "status codes: $requests 2xx" <<<"$out"; then
    echo "bench: $1 did not answer every request with 2xx" >&2
    grep -E "requests:|status codes:" <<<"$out" >&2
  fi
  local rps p99
  rps=$(awk '/^finished in/ {print $4}' <<<"$out")
  p99=$(awk '{print $3}' "$log" | sort -n | awk '{v[NR]=$1} END {i=int(NR*0.99); if (i<1) i=1; print v[i]}')
  echo "$rps $p99"
}

# The result ("req/s p99") with the highest throughput among the arguments.
best() { printf '%s\n' "$@" | sort -k1,1 -g -r | head -1; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

report() {
  local name=$1 ours=$2 reference=$3 reference_name=$4
  read -r ours_rps ours_p99 <<<"$ours"
  read -r ref_rps ref_p99 <<<"$reference"
  printf '%-20s ours: %10.0f req/s  p99 %7.0f us | %-7s %10.0f req/s  p99 %7.0f us | ratio throughput %s, p99 %s\n' \
    "$name" "$ours_rps" "$ours_p99" "$reference_name:" "$ref_rps" "$ref_p99" \
    "$(ratio "$ours_rps" "$ref_rps")" "$(ratio "$ours_p99" "$ref_p99")"
}

echo "bench: $threads threads, $connections connections; HTTP/1.1 wrk $duration, HTTP/2 h2load $requests requests x $streams streams"
ours_h1=() nginx_h1=() ours_h2=() nghttpd_h2=()
for round in $(seq "$rounds"); do
  ours_h1+=("$(run_wrk "http://127.0.0.1:$ours_port/ping")")
  nginx_h1+=("$(run_wrk "http://127.0.0.1:$nginx_port/ping")")
  ours_h2+=("$(run_h2load "http://127.0.0.1:$ours_port/ping")")
  nghttpd_h2+=("$(run_h2load "http://127.0.0.1:$nghttpd_port/ping")")
  report "round $round HTTP/1.1" "${ours_h1[-1]}" "${nginx_h1[-1]}" nginx
  report "round $round HTTP/2" "${ours_h2[-1]}" "${nghttpd_h2[-1]}" nghttpd
done
echo "best of $rounds rounds:"
report "HTTP/1.1" "$(best "${ours_h1[@]}")" "$(best "${nginx_h1[@]}")" nginx
report "HTTP/2" "$(best "${ours_h2[@]}")" "$(best "${nghttpd_h2[@]}")" nghttpd
echo "(throughput ratio >= 1.00 is ours faster; p99 ratio <= 1.00 is ours no slower)"
