#!/usr/bin/env python3
"""start -> stop cycle latency of the allowed program against a running service.

Usage: start_cycle.py <program path as the service sees it> [cycles]
Each cycle is POST /start (the allowed program) then POST /stop, on one
kept-alive HTTP/1.1 connection; prints the cycle times' mean, median and p99.
"""
import http.client
import json
import statistics
import sys
import time


def main():
    program = sys.argv[1]
    cycles = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    conn = http.client.HTTPConnection("127.0.0.1", 47890, timeout=60)
    body = json.dumps({"path": program, "arg": "bench"})
    times = []
    for _ in range(cycles):
        began = time.perf_counter()
        conn.request("POST", "/start", body, {"Content-Type": "application/json"})
        reply = conn.getresponse().read()
        if reply:
            sys.exit(f"start was refused: {reply.decode(errors='replace')}")
        conn.request("POST", "/stop", "")
        conn.getresponse().read()
        times.append(time.perf_counter() - began)
    times.sort()
    p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
    print(f"cycles={cycles} mean_ms={statistics.mean(times) * 1e3:.2f} "
          f"median_ms={statistics.median(times) * 1e3:.2f} p99_ms={p99 * 1e3:.2f}")


if __name__ == "__main__":
    main()
