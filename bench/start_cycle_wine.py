#!/usr/bin/env python3
"""start -> stop cycle latency under Wine's service control manager.

Run with the environment the end-to-end tests get (HELPER_BUILD_DIR,
HELPER_SERVICE_EXE, HELPER_SAMPLE_EXE, HELPER_FIXTURE_DIR of a Windows build).
"""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
import wine_service  # noqa: E402

service = wine_service.WineService("bench")
service.open()
try:
    service.create()
    service.start_serving()
    sample = wine_service.windows_path(os.environ["HELPER_SAMPLE_EXE"])
    subprocess.run([sys.executable, os.path.join(here, "start_cycle.py"), sample, sys.argv[1] if len(sys.argv) > 1
                    else "30"], check=True)
finally:
    if service.started:
        service.stop()
    service.close()
