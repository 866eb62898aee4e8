"""The Stop control while a managed program runs: the service process ends
with exit code 0 at once, the program keeps running, and none of the
service's sockets lives on in it."""
import json
import os
import re
import time
import unittest

import wine_service as ws


@ws.skip_unless_windows_build
class StopControlWithChild(ws.WineServiceTestCase):
    def test_service_ends_with_zero_and_the_program_survives_without_its_sockets(self):
        svc = self.service
        svc.create()
        svc.start_serving()
        watch = svc.watch_exit()
        try:
            sample = ws.windows_path(os.environ["HELPER_SAMPLE_EXE"])
            reply = ws.curl("/start", method="POST", body=json.dumps({"path": sample, "arg": "survivor"}).encode(),
                            headers=("Content-Type: application/json",))
            self.assertEqual((reply.status, reply.text), (200, ""))
            deadline = time.monotonic() + 30
            greeting = None
            while greeting is None and time.monotonic() < deadline:
                greeting = re.search(r"Hello, survivor! The sample program is running as process (\d+)\.",
                                     ws.curl("/logs").text)
                time.sleep(0.2)
            self.assertIsNotNone(greeting, "the program never greeted")
            pid = greeting.group(1)

            svc.stop()
            self.assertEqual(watch.exit_code(), 0)
        finally:
            watch.close()

        # The listener went with the service: nothing inherited it.
        ws.wait_port_free()
        self.assertFalse(ws.port_accepts())
        alive = svc.wine(str(svc.fixture("process_alive")), pid)
        self.assertEqual(alive.stdout.decode().strip(), "running")


if __name__ == "__main__":
    unittest.main()
