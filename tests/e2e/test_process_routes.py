"""start, stop and logs over the wire, against the real service and real
children (the bundled sample program, which the default build allows)."""
import hashlib
import json
import os
import re
import subprocess
import tempfile
import threading
import time
import unittest

import service_under_test as sut

MISMATCH = ("The SHA256 hash of the program requesting execution is: {}. The helper program only allows "
            "execution of applications with the SHA256 hash: {}.")
TEXT = "text/plain; charset=utf-8"


def curl(method, path, body=None, http2=False, content_type="application/json"):
    """One request with curl: (status, content type, body bytes)."""
    with tempfile.NamedTemporaryFile() as out, tempfile.NamedTemporaryFile() as hdr:
        cmd = ["curl", "-s", "-X", method, "-o", out.name, "-D", hdr.name, "-w", "%{http_code}",
               "--max-time", "120", sut.BASE_URL + path]
        if http2:
            cmd.insert(1, "--http2-prior-knowledge")
        if body is not None:
            cmd += ["--data-binary", "@-"]
            if content_type:
                cmd += ["-H", "Content-Type: " + content_type]
        done = subprocess.run(cmd, input=body.encode() if isinstance(body, str) else body,
                              capture_output=True, check=True)
        headers = hdr.read().decode(errors="replace")
        match = re.search(r"(?im)^content-type:\s*(.*?)\s*$", headers)
        return int(done.stdout), match.group(1) if match else None, out.read()


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def start(path, arg="", http2=False):
    status, ctype, body = curl("POST", "/start", json.dumps({"path": path, "arg": arg}), http2=http2)
    assert status == 200 and ctype == TEXT, (status, ctype, body)
    return body.decode()


def entries(body):
    """The ring's entries from a logs body (entries end in LF, joined by one LF)."""
    if not body:
        return []
    assert body.endswith("\n"), body
    return [e + "\n" for e in body[:-1].split("\n\n")]


def logs(http2=False):
    status, ctype, body = curl("GET", "/logs", http2=http2)
    assert status == 200 and ctype == "text/plain", (status, ctype)
    return body.decode()


def ticks(tag):
    return sum(1 for e in entries(logs()) if e.startswith(tag + ": tick "))


def wait_until(condition, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return False


def still_ticking(tag, seconds=2.5):
    before = ticks(tag)
    time.sleep(seconds)
    return ticks(tag) > before


class ProcessRoutes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = sut.make_service()
        cls.service.start()
        cls.scratch = sut.ScratchDir()
        cls.allowed = sha256_of(sut.SAMPLE_EXE)
        cls.sample = sut.native_path(sut.SAMPLE_EXE)

    @classmethod
    def tearDownClass(cls):
        try:
            curl("POST", "/stop")
        finally:
            cls.service.stop()
            cls.scratch.remove()

    def run(self, result=None):
        outcome = super().run(result)
        if result is not None and not result.wasSuccessful():
            print("--- service output ---\n" + self.service.log())
        return outcome

    def start_and_wait(self, tag, path=None, http2=False):
        self.assertEqual(start(path or self.sample, tag, http2=http2), "")
        self.assertTrue(wait_until(lambda: ticks(tag) >= 1), f"no tick from {tag}: {logs()!r}")

    def test_refused_starts_name_the_computed_digest(self):
        empty = self.scratch.file("empty.exe")
        changed = self.scratch.copy_of_sample("changed.exe", flip_byte_at=os.path.getsize(sut.SAMPLE_EXE) // 2)
        cases = [
            (os.path.join(self.scratch.path, "missing.exe"), ""),
            (self.scratch.path, ""),
            (empty, hashlib.sha256(b"").hexdigest()),
            (changed, sha256_of(changed)),
        ]
        before = logs()
        for path, digest in cases:
            for http2 in (False, True):
                with self.subTest(path=path, http2=http2):
                    self.assertEqual(start(sut.native_path(path), "x", http2=http2),
                                     MISMATCH.format(digest, self.allowed))
        self.assertEqual(logs(), before, "a refused start writes nothing to the log")

    def test_start_logs_and_stop_of_a_renamed_copy(self):
        renamed = sut.native_path(self.scratch.copy_of_sample("another name.exe"))
        self.start_and_wait("first", renamed)
        body = logs()
        greeting = [e for e in entries(body) if e.startswith("Hello, first!")]
        self.assertEqual(len(greeting), 1, body)
        self.assertRegex(greeting[0], r"^Hello, first! The sample program is running as process \d+\.\n$")
        self.assertNotIn("standard output", body)

        # A refused start leaves the running program alone.
        self.assertTrue(start(sut.native_path(os.path.join(self.scratch.path, "nope")), "x").startswith(
            "The SHA256 hash"))
        self.assertTrue(still_ticking("first"))

        # An accepted start ends the one before it; its lines stay in the log.
        self.start_and_wait("second")
        self.assertFalse(still_ticking("first"))
        kept = entries(logs())
        self.assertLess(kept.index(greeting[0]),
                        next(i for i, e in enumerate(kept) if e.startswith("Hello, second!")))

        for stop_body in (None, "ignored body"):
            status, ctype, reply = curl("POST", "/stop", stop_body, content_type="text/plain")
            self.assertEqual((status, ctype, reply), (200, TEXT, b""))
        self.assertFalse(still_ticking("second"))
        self.assertEqual(logs(), logs(), "logs does not drain the ring")

    def test_failed_creation_after_the_digest_ends_the_old_program(self):
        self.start_and_wait("doomed")
        self.assertEqual(start(self.sample, "a\u0000b"), "nul byte found in provided data")
        self.assertTrue(logs().endswith("\n\nnul byte found in provided data\n"))
        self.assertFalse(still_ticking("doomed"))

    def test_overlapping_starts_leave_exactly_one_program_running(self):
        tags = [f"overlap{i}" for i in range(8)]
        replies = {}
        threads = [threading.Thread(target=lambda t=t: replies.__setitem__(t, start(self.sample, t))) for t in tags]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(set(replies.values()), {""})
        time.sleep(2)
        before = {t: ticks(t) for t in tags}
        time.sleep(3)
        running = [t for t in tags if ticks(t) > before[t]]
        self.assertEqual(len(running), 1, f"programs still writing: {running}")
        curl("POST", "/stop")
        self.assertFalse(still_ticking(running[0]))

    def test_the_same_over_http2(self):
        self.start_and_wait("viah2", http2=True)
        self.assertIn("Hello, viah2!", logs(http2=True))
        status, ctype, reply = curl("POST", "/stop", http2=True)
        self.assertEqual((status, ctype, reply), (200, TEXT, b""))
        self.assertFalse(still_ticking("viah2"))


if __name__ == "__main__":
    unittest.main()
