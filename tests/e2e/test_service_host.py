"""The service host as Wine's service control manager runs it: registration,
start, the Control API over HTTP/1.1 and HTTP/2, the Stop control, a start from
a console and a port that another program holds."""

import os
import pathlib
import re
import unittest

from wine_service import (
    BASE_URL,
    LISTEN_HOST,
    LISTEN_PORT,
    SERVICE_NAME,
    WINE_COMMAND_TIMEOUT,
    PortHolder,
    Request,
    WineServiceTestCase,
    curl,
    curl_sequence,
    nghttp,
    nghttp_sequence,
    port_accepts,
    skip_unless_windows_build,
    source_text,
    wait_port_free,
)

TEXT_CONTENT_TYPE = source_text("src/service/hub/http_types.h", "TEXT_CONTENT_TYPE")
METHOD_NOT_ALLOWED_TEXT = source_text("src/service/hub/refusal.h", "METHOD_NOT_ALLOWED_TEXT")
UNSUPPORTED_CONTENT_TYPE_TEXT = source_text("src/service/hub/refusal.h", "UNSUPPORTED_CONTENT_TYPE_TEXT")
BODY_DECODE_ERROR_PREFIX = source_text("src/service/hub/refusal.h", "BODY_DECODE_ERROR_PREFIX")
FOREIGN_HOST_TEXT = source_text("src/service/hub/request_guard.h", "FOREIGN_HOST_TEXT")
FOREIGN_ORIGIN_TEXT = source_text("src/service/hub/request_guard.h", "FOREIGN_ORIGIN_TEXT")
ERROR_LINE_PREFIX = source_text("src/service/windows/service_error.h", "ERROR_LINE_PREFIX")
# The listener's fatal diagnostic begins with this and the address.
BIND_ERROR_PREFIX = f"error binding to {LISTEN_HOST}:{LISTEN_PORT}: "

ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063
ERROR_INVALID_SERVICE_CONTROL = 1052  # the manager's answer for a control the service does not accept


def allowed_sha256() -> str:
    """The digest this build's service allows, as the build wrote it."""
    generated = pathlib.Path(os.environ["HELPER_BUILD_DIR"]) / "generated" / "allowed_sha256.cpp"
    return re.search(r"\b[0-9a-f]{64}\b", generated.read_text()).group(0)


# The three clients: curl over HTTP/1.1, curl and nghttp with HTTP/2 prior knowledge.
def curl_http1(path, **kwargs):
    return curl(path, **kwargs)


def curl_http2(path, **kwargs):
    return curl(path, http2=True, **kwargs)


CLIENTS = {"curl HTTP/1.1": curl_http1, "curl HTTP/2": curl_http2, "nghttp": nghttp}
EXPECTED_VERSION = {"curl HTTP/1.1": "1.1", "curl HTTP/2": "2", "nghttp": "2"}


@skip_unless_windows_build
class ServiceHostTest(WineServiceTestCase):
    """One prefix for the module; tests that stop the service leave it stopped,
    and the next test that needs it running starts it again."""

    def serving(self) -> None:
        """Makes sure the directly registered service runs and answers."""
        if not (self.service.started and not self.service.capture_output and port_accepts()):
            self.service.create()
            self.service.start_serving()

    def stopped(self) -> None:
        """Makes sure the service's process has ended and the port is free."""
        if self.service.started:
            self.service.stop()
        wait_port_free()

    def test_ping_answers_over_http1_and_http2(self):
        self.serving()
        for name, client in CLIENTS.items():
            with self.subTest(client=name):
                reply = client("/ping")
                self.assertEqual(reply.status, 200)
                self.assertEqual(reply.http_version, EXPECTED_VERSION[name])
                self.assertEqual(reply.text, allowed_sha256())
                self.assertEqual(reply.header("content-type"), TEXT_CONTENT_TYPE)

    def test_one_connection_carries_several_requests(self):
        self.serving()
        with self.subTest(protocol="HTTP/1.1 keep-alive"):
            replies = curl_sequence([
                Request("/ping"),
                Request("/nothing-here"),
                Request("/start", "POST", b"{}", ("Content-Type: text/plain",)),
                Request("/ping"),
            ])
            self.assertEqual([r.status for r in replies], [200, 405, 415, 200])
            self.assertEqual([r.new_connections for r in replies], [1, 0, 0, 0])
            self.assertEqual(replies[3].text, allowed_sha256())
        with self.subTest(protocol="HTTP/2 streams"):
            replies = nghttp_sequence(["/ping", "/nothing-here", "/ping/again", "/logs"])
            self.assertEqual([r.status for r in replies], [200, 405, 200, 200])
            streams = [r.stream_id for r in replies]
            self.assertEqual(len(set(streams)), len(streams))

    def test_a_request_no_route_takes_is_refused_with_405(self):
        self.serving()
        for name, client in CLIENTS.items():
            for method, path in (("GET", "/nothing-here"), ("POST", "/ping"), ("PUT", "/ping"), ("GET", "/PING")):
                with self.subTest(client=name, method=method, path=path):
                    reply = client(path, method=method)
                    self.assertEqual(reply.status, 405)
                    self.assertEqual(reply.text, METHOD_NOT_ALLOWED_TEXT)
                    self.assertEqual(reply.header("content-type"), TEXT_CONTENT_TYPE)

    def test_a_refused_start_body_gets_415_or_400(self):
        self.serving()
        for name, client in CLIENTS.items():
            with self.subTest(client=name, refusal="content type"):
                reply = client("/start", method="POST", body=b'{"path":"a","arg":"b"}',
                               headers=("Content-Type: text/plain",))
                self.assertEqual(reply.status, 415)
                self.assertEqual(reply.text, UNSUPPORTED_CONTENT_TYPE_TEXT)
            with self.subTest(client=name, refusal="missing field"):
                reply = client("/start", method="POST", body=b'{"path":"a"}',
                               headers=("Content-Type: application/json",))
                self.assertEqual(reply.status, 400)
                self.assertTrue(reply.text.startswith(BODY_DECODE_ERROR_PREFIX), reply.text)
                self.assertEqual(reply.header("content-type"), TEXT_CONTENT_TYPE)

    def test_a_foreign_host_or_origin_is_forbidden(self):
        self.serving()
        for name, client in CLIENTS.items():
            # nghttp sends the Host header as HTTP/2's :authority.
            host = ":authority: attacker.example" if name == "nghttp" else "Host: attacker.example"
            cases = ((host, FOREIGN_HOST_TEXT), ("Origin: http://attacker.example", FOREIGN_ORIGIN_TEXT))
            for header, text in cases:
                with self.subTest(client=name, header=header):
                    reply = client("/ping", headers=(header,))
                    self.assertEqual(reply.status, 403)
                    self.assertEqual(reply.text, text)
            with self.subTest(client=name, header="loopback origin"):
                self.assertEqual(client("/ping", headers=(f"Origin: {BASE_URL}",)).status, 200)

    def test_controls_other_than_stop_leave_the_service_running(self):
        self.serving()
        # Interrogate reaches the handler and is answered; pause is refused by the
        # service control manager because the service accepts Stop only; the
        # handler refuses user-defined codes (Wine does not pass that refusal on).
        for code, outcome in ((4, "ok"), (2, f"error {ERROR_INVALID_SERVICE_CONTROL}"),
                              (3, f"error {ERROR_INVALID_SERVICE_CONTROL}"), (128, None), (200, None), (255, None)):
            with self.subTest(control=code):
                answer = self.service.control(code)
                if outcome is not None:
                    self.assertEqual(answer, outcome)
                self.assertEqual(curl("/ping").status, 200)

    def test_stop_control_ends_the_process_with_exit_code_0(self):
        self.serving()
        watch = self.service.watch_exit()
        try:
            self.service.stop()
            self.assertEqual(watch.exit_code(), 0)
        finally:
            watch.close()
        self.assertFalse(port_accepts())
        # Registered as before, it starts again.
        self.service.start_serving()
        self.assertEqual(curl("/ping").status, 200)

    def test_started_from_a_console_it_writes_one_error_line_and_exits_1(self):
        self.stopped()
        executable = self.service.install(self.service.service_exe)
        # Wine's dispatcher gives up only after about ten seconds: run the variants side by side.
        variants = ((), ("--help",), ("install", SERVICE_NAME))
        runs = [self.service.wine_process(executable, *arguments) for arguments in variants]
        for arguments, run in zip(variants, runs):
            with self.subTest(arguments=arguments):
                stdout, stderr_bytes = run.communicate(timeout=WINE_COMMAND_TIMEOUT)
                self.assertEqual(run.returncode, 1)
                stderr = stderr_bytes.decode(errors="replace")
                self.assertEqual(stderr.count("\n"), 1, stderr)
                self.assertTrue(stderr.startswith(ERROR_LINE_PREFIX), stderr)
                self.assertTrue(stderr.endswith("\n"), stderr)
                self.assertIn(str(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT), stderr)
                self.assertEqual(stdout, b"")
        self.assertFalse(port_accepts())

    def test_a_taken_port_ends_the_service_with_the_bind_diagnostic(self):
        self.stopped()
        self.service.create(capture_output=True)
        with PortHolder():
            started = self.service.start()
            # Running is reported before the listener exists, so the start succeeds.
            self.assertEqual(started.returncode, 0, started.stdout)
            exit_code = self.service.captured_exit_code()
        self.assertIsNotNone(exit_code, "the service process did not end")
        self.assertNotEqual(exit_code, 0)
        output = self.service.captured_output().decode(errors="replace")
        lines = output.splitlines()
        self.assertEqual(len(lines), 1, output)
        self.assertTrue(lines[0].startswith(BIND_ERROR_PREFIX), output)


if __name__ == "__main__":
    unittest.main()
