"""The native foreground server on 127.0.0.1:47890, driven by real HTTP clients.

HTTP/1.1 (curl, Python) and HTTP/2 with prior knowledge (curl, nghttp) on one
port; refusals; the request guard; bodies that are chunked, too large or
malformed; connections that misbehave end only themselves.
"""

import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import http.client

PLATFORM = os.environ.get("HELPER_PLATFORM")
SERVICE_EXE = os.environ.get("HELPER_SERVICE_EXE", "")
HOST, PORT = "127.0.0.1", 47890
BASE = f"http://{HOST}:{PORT}"
START_DEADLINE = 20
CLIENT_TIMEOUT = 20

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
METHOD_NOT_ALLOWED = "HTTP method not allowed"
UNSUPPORTED_CONTENT_TYPE = "The request's content-type is not supported"
FOREIGN_HOST = "Forbidden: the Host header must name this machine's loopback address"
FOREIGN_ORIGIN = "Forbidden: cross-origin requests are not accepted"
BODY_TOO_LARGE = "Request body read error: request body exceeds the limit of 1048576 bytes"
MALFORMED_CHUNKS = "Request body read error: malformed chunked encoding of the request body"
MISSING_ARG = "Request body deserialize error: missing field `arg` at line 1 column 12"
MAX_BODY = 1024 * 1024


def port_open():
    try:
        with socket.create_connection((HOST, PORT), timeout=1):
            return True
    except OSError:
        return False


class Server:
    """The executable in the foreground, its output kept for a failure report."""

    def __init__(self):
        self.output = tempfile.TemporaryFile()
        self.process = subprocess.Popen([SERVICE_EXE], stdout=self.output, stderr=subprocess.STDOUT)

    def wait_listening(self):
        deadline = time.monotonic() + START_DEADLINE
        while not port_open():
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the server did not start listening\n" + self.text())
            time.sleep(0.05)

    def stop(self, signum=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(signum)
        try:
            return self.process.wait(timeout=CLIENT_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None

    def text(self):
        self.output.seek(0)
        return self.output.read().decode(errors="replace")

    def close(self):
        self.output.close()


def requires_native(cls):
    if PLATFORM != "posix":
        return unittest.skip("the foreground server is the native build's")(cls)
    missing = [tool for tool in ("curl", "nghttp") if shutil.which(tool) is None]
    if missing:
        return unittest.skip("missing client programs: " + ", ".join(missing))(cls)
    return cls


def curl(path, *args, http2=False, data=None):
    """(status, body) of one request made by curl."""
    command = ["curl", "-sS", "--max-time", str(CLIENT_TIMEOUT), "-o", "-", "-w", "\n%{http_code}"]
    if http2:
        command.append("--http2-prior-knowledge")
    if data is not None:
        command += ["--data-binary", "@-"]
    command += list(args) + [BASE + path]
    done = subprocess.run(command, input=data, capture_output=True, check=True)
    body, _, status = done.stdout.decode().rpartition("\n")
    return int(status), body


def raw_exchange(payload):
    """Sends `payload` on a fresh connection and returns all bytes until the server closes it."""
    with socket.create_connection((HOST, PORT), timeout=CLIENT_TIMEOUT) as s:
        s.sendall(payload)
        received = b""
        while chunk := s.recv(65536):
            received += chunk
        return received


@requires_native
class NativeServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if port_open():
            raise unittest.SkipTest("port 47890 is taken by another program")
        cls.server = Server()
        cls.server.wait_listening()

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        if code != 0:
            print(cls.server.text())
        cls.server.close()
        assert code == 0, f"SIGTERM ended the server with {code}"

    def setUp(self):
        self.digest = curl("/ping")[1]

    def tearDown(self):
        # Whatever a test did to its own connections, the server still answers.
        self.assertEqual(curl("/ping"), (200, self.digest))

    def test_ping_answers_the_digest_over_every_client(self):
        self.assertRegex(self.digest, r"^[0-9a-f]{64}$")
        self.assertEqual(curl("/ping", http2=True), (200, self.digest))
        nghttp = subprocess.run(["nghttp", "-t", str(CLIENT_TIMEOUT), BASE + "/ping"], capture_output=True, check=True)
        self.assertEqual(nghttp.stdout.decode(), self.digest)

    def test_one_connection_carries_many_requests_answered_in_order(self):
        connection = http.client.HTTPConnection(HOST, PORT, timeout=CLIENT_TIMEOUT)
        connection.connect()
        first_socket = connection.sock
        for method, path, status in [("GET", "/ping", 200), ("PUT", "/ping", 405), ("HEAD", "/ping", 405), ("GET", "/logs", 200),
                                     ("GET", "/ping", 200)]:
            connection.request(method, path)
            reply = connection.getresponse()
            reply.read()
            self.assertEqual(reply.status, status, path)
        self.assertIs(connection.sock, first_socket)
        connection.close()

        # Pipelined: three requests in one write, three replies in their order.
        requests = b"".join(f"GET {p} HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode() for p in ("/ping", "/x", "/ping"))
        replies = raw_exchange(requests + b"GET /ping HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
        statuses = re.findall(rb"HTTP/1\.1 (\d{3}) ", replies)
        self.assertEqual(statuses, [b"200", b"405", b"200", b"200"])

    def test_http10_clients_without_host_are_served(self):
        cases = [
            (b"GET /ping HTTP/1.0\r\n\r\n", b"HTTP/1.0 200 OK\r\n", 1),
            (b"GET /ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" * 2 + b"GET /ping HTTP/1.0\r\n\r\n",
             b"HTTP/1.0 200 OK\r\n", 3),
        ]
        for requests, reply_start, count in cases:
            with self.subTest(requests=requests):
                replies = raw_exchange(requests)  # ends when the server closes after the last
                self.assertTrue(replies.startswith(reply_start), replies[:80])
                self.assertEqual(replies.count(self.digest.encode()), count)

    def test_refusals_over_both_protocols(self):
        cases = [
            ("/nothing-here", [], None, 405, METHOD_NOT_ALLOWED),
            ("/ping", ["-X", "DELETE"], None, 405, METHOD_NOT_ALLOWED),
            ("/ping", ["-I"], None, 405, ""),  # HEAD: no body in the reply
            ("/start", ["-H", "Content-Type: text/plain"], b"{}", 415, UNSUPPORTED_CONTENT_TYPE),
            ("/start", ["-H", "Content-Type: application/json"], b'{"path":"a"}', 400, MISSING_ARG),
            ("/ping", ["-H", "Host: evil.example"], None, 403, FOREIGN_HOST),
            ("/ping", ["-H", "Host: localhost.evil.example:47890"], None, 403, FOREIGN_HOST),
            ("/ping", ["-H", "Origin: http://evil.example"], None, 403, FOREIGN_ORIGIN),
            ("/stop", ["-X", "POST", "-H", "Origin: null"], None, 403, FOREIGN_ORIGIN),
            ("/ping", ["-H", "Origin: http://localhost:3000"], None, 200, None),
        ]
        for http2 in (False, True):
            for path, args, data, status, text in cases:
                with self.subTest(http2=http2, path=path, args=args):
                    got_status, body = curl(path, *args, http2=http2, data=data)
                    self.assertEqual(got_status, status)
                    if text is not None and "-I" not in args:
                        self.assertEqual(body, text)

    def test_whole_body_is_read_before_routing(self):
        json = ["-H", "Content-Type: application/json"]
        chunked = json + ["-H", "Transfer-Encoding: chunked"]
        oversized = b" " * (MAX_BODY + 1)
        cases = [
            (chunked, b'{"path":"a"}', False, 400, MISSING_ARG),
            (json, oversized, False, 400, BODY_TOO_LARGE),
            (chunked, oversized, False, 400, BODY_TOO_LARGE),
            (json, oversized, True, 400, BODY_TOO_LARGE),
        ]
        at_cap = f"Request body deserialize error: EOF while parsing a value at line 1 column {MAX_BODY}"
        cases += [(json, b" " * MAX_BODY, http2, 400, at_cap) for http2 in (False, True)]
        for args, data, http2, status, text in cases:
            with self.subTest(args=args, size=len(data), http2=http2):
                self.assertEqual(curl("/start", *args, http2=http2, data=data), (status, text))

    def test_malformed_requests_end_only_their_connection(self):
        chunked_start = (b"POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n")
        cases = [
            (b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03garbage\r\n\r\n", b"HTTP/1.1 400 "),
            (b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + b"a" * 20000 + b"\r\n\r\n", b"HTTP/1.1 431 "),
            (chunked_start + b"zz\r\nnot a chunk\r\n", b"HTTP/1.1 400 "),
            (PREFACE[:16], b""),                         # truncated preface, then the client leaves
            (PREFACE + b"\x00\x00\x01\xff\x00\x00\x00\x00\x00garbage", None),  # a bad frame after the preface
        ]
        for payload, reply_start in cases:
            with self.subTest(payload=payload[:40]):
                with socket.create_connection((HOST, PORT), timeout=CLIENT_TIMEOUT) as s:
                    s.sendall(payload)
                    s.shutdown(socket.SHUT_WR)
                    received = b""
                    while chunk := s.recv(65536):
                        received += chunk
                if reply_start is not None:
                    self.assertTrue(received.startswith(reply_start), received[:80])
        received = raw_exchange(chunked_start + b"zz\r\n")
        self.assertTrue(received.endswith(MALFORMED_CHUNKS.encode()), received)

    def test_clients_that_reset_at_once_do_not_disturb_the_listener(self):
        for _ in range(50):
            s = socket.create_connection((HOST, PORT), timeout=CLIENT_TIMEOUT)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
        with socket.create_connection((HOST, PORT), timeout=CLIENT_TIMEOUT) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.sendall(b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n")  # reset in the middle of a request

    def test_ipv6_loopback_is_refused(self):
        try:
            probe = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        except OSError as e:
            self.skipTest(f"no IPv6 here: {e}")
        with probe:
            probe.settimeout(CLIENT_TIMEOUT)
            try:
                probe.connect(("::1", PORT))
            except ConnectionRefusedError:
                return
            except OSError as e:
                self.skipTest(f"no IPv6 loopback here: {e}")
            self.fail("something listens on [::1]:47890")


@requires_native
class NativeServerLifecycleTest(unittest.TestCase):
    def setUp(self):
        if port_open():
            self.skipTest("port 47890 is taken by another program")

    def test_stop_signals_end_the_server_at_once_with_success(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signum.name):
                server = Server()
                self.addCleanup(server.close)
                server.wait_listening()
                # An open request at that moment does not hold the stop up.
                with socket.create_connection((HOST, PORT), timeout=CLIENT_TIMEOUT) as s:
                    s.sendall(b"POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n{")
                    code = server.stop(signum)
                self.assertEqual(code, 0, server.text())

    def test_port_taken_is_one_line_and_failure(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as holder:
            holder.bind((HOST, PORT))
            holder.listen()
            server = Server()
            self.addCleanup(server.close)
            code = server.process.wait(timeout=START_DEADLINE)
        lines = server.text().splitlines()
        self.assertEqual(code, 1, server.text())
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^error binding to 127\.0\.0\.1:47890: error creating server listener: "
                                   r".+ \(os error \d+\)$")


if __name__ == "__main__":
    unittest.main()
