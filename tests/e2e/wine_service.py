"""The service as a real Windows service under Wine, and the HTTP clients that talk to it.

`WineService` keeps a private Wine prefix under the build directory and drives
the service through Wine's service control manager the way an administrator
drives it on Windows: `sc create`, `net start`, `net stop`, `sc delete`.

How Wine behaves here, and what this module does about it:

- A prefix is made once (about 15 s) and kept in the build directory, so later
  runs start in about a second. Every start first ends whatever an earlier run
  left behind in that prefix (`wineserver -k`) and deletes a stale registration.
- The prefix's wineserver runs persistent (`wineserver -p`) while a test module
  uses it, so each `wine` command does not pay for starting it.
- Wine shuts its services down when the last ordinary (non-service) Wine process
  ends, so a keeper process (the `sleep_forever` fixture) runs for as long as the
  prefix is in use. It is the first Wine process of the prefix: the prefix's
  boot and Wine's own services inherit its standard streams, which therefore go
  to `<prefix>.log` and never to a pipe of a short-lived command.
- A Windows service has no standard streams: the service control manager starts
  it without any (Wine too), so what it writes to standard error is lost. To see
  it, `create(capture_output=True)` registers the `run_captured` fixture as the
  service's image, with the service executable after it. The fixture starts the
  service executable with standard output and error going to a file, waits for
  it and writes its exit code to a second file. Wine's service control manager
  accepts the dispatcher connection of that child as the service's.
- Wine's `sc query` keeps showing RUNNING after a service process has ended, and
  Wine's `sc` has no `queryex`. So the exit code of a directly registered service
  is observed by the `service_exit_watch` fixture: it asks the service control
  manager for the service's process id (QueryServiceStatusEx), opens that process
  with SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, waits for it and prints
  GetExitCodeProcess. Start it once the service answers, before stopping it.
- `net stop` on a service whose Stop handler ends its process prints "Broken
  pipe." and fails; the process is gone, which is what the service means to do.

Environment (set by CTest): HELPER_BUILD_DIR, HELPER_SERVICE_EXE, HELPER_SAMPLE_EXE,
HELPER_FIXTURE_DIR, HELPER_PLATFORM.
"""

from __future__ import annotations

import json
import os
import pathlib
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from dataclasses import dataclass, field

SERVICE_NAME = "QuorvelHelperService"
LISTEN_HOST = "127.0.0.1"
LISTEN_PORT = 47890
BASE_URL = f"http://{LISTEN_HOST}:{LISTEN_PORT}"

SOURCE_ROOT = pathlib.Path(__file__).resolve().parents[2]

# How long the slow steps may take: making a new prefix, a service start.
PREFIX_READY_TIMEOUT = 180.0
SERVICE_READY_TIMEOUT = 60.0
WINE_COMMAND_TIMEOUT = 120.0
EXIT_TIMEOUT = 60.0


def source_text(relative_path: str, name: str) -> str:
    """The text of the C++ string constant `name` in a source file of the
    service, so the tests compare against the service's own texts."""
    source = (SOURCE_ROOT / relative_path).read_text(encoding="utf-8")
    match = re.search(r"\b" + re.escape(name) + r"\s*=\s*((?:\s*\"(?:[^\"\\]|\\.)*\")+)\s*;", source)
    if match is None:
        raise LookupError(f"no string constant {name} in {relative_path}")
    literals = re.findall(r"\"((?:[^\"\\]|\\.)*)\"", match.group(1))
    return "".join(bytes(part, "utf-8").decode("unicode_escape") for part in literals)


def windows_path(path: os.PathLike | str) -> str:
    """A Unix path as Wine's programs see it (drive Z: is the Unix root)."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def platform() -> str:
    return os.environ.get("HELPER_PLATFORM", "")


def skip_unless_windows_build(test_case: type) -> type:
    """Skips a test class unless it runs against the Windows build with Wine and the clients at hand."""
    if platform() != "windows":
        return unittest.skip("needs the Windows build (HELPER_PLATFORM=windows)")(test_case)
    missing = [tool for tool in ("wine", "wineserver", "curl", "nghttp") if shutil.which(tool) is None]
    if missing:
        return unittest.skip("missing on this machine: " + ", ".join(missing))(test_case)
    for variable in ("HELPER_BUILD_DIR", "HELPER_SERVICE_EXE", "HELPER_FIXTURE_DIR"):
        if not os.environ.get(variable):
            return unittest.skip(f"{variable} is not set (run through CTest)")(test_case)
    return test_case


# --- the port ------------------------------------------------------------------


def port_accepts(host: str = LISTEN_HOST, port: int = LISTEN_PORT) -> bool:
    """Whether something accepts TCP connections on host:port right now."""
    try:
        with socket.create_connection((host, port), timeout=2):
            return True
    except OSError:
        return False


def wait_port_free(timeout: float = 30.0) -> None:
    """Waits until nothing listens on the service's port (another test's service may be ending)."""
    deadline = time.monotonic() + timeout
    while port_accepts():
        if time.monotonic() > deadline:
            raise RuntimeError(f"{LISTEN_HOST}:{LISTEN_PORT} is taken by another program")
        time.sleep(0.25)


class PortHolder:
    """A plain listener on the service's address, to make the service's bind fail."""

    def __init__(self) -> None:
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # Lets the bind succeed past connections of earlier tests in TIME_WAIT;
        # it does not let anyone else bind while this socket listens.
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((LISTEN_HOST, LISTEN_PORT))
        self.sock.listen(8)

    def close(self) -> None:
        self.sock.close()

    def __enter__(self) -> "PortHolder":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


# --- HTTP clients ----------------------------------------------------------------


@dataclass
class Reply:
    status: int
    headers: dict[str, list[str]] = field(default_factory=dict)  # names in lower case
    body: bytes = b""
    http_version: str = ""  # "1.1" or "2"
    new_connections: int = 0  # connections the client opened for this request
    stream_id: int | None = None  # the HTTP/2 stream, where the client tells

    def header(self, name: str) -> str | None:
        values = self.headers.get(name.lower())
        return values[0] if values else None

    @property
    def text(self) -> str:
        return self.body.decode("utf-8")


@dataclass
class Request:
    path: str
    method: str = "GET"
    body: bytes | None = None
    headers: tuple[str, ...] = ()  # "Name: value"


def _parse_header_block(block: str) -> dict[str, list[str]]:
    headers: dict[str, list[str]] = {}
    for line in block.splitlines()[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers.setdefault(name.strip().lower(), []).append(value.strip())
    return headers


def curl_sequence(requests: list[Request], http2: bool = False, timeout: float = 30.0) -> list[Reply]:
    """Sends `requests` with one curl, which keeps one connection open across
    them. For HTTP/2 use nghttp_sequence: curl 7.88 fails the second request on
    a reused prior-knowledge connection ("Error in the HTTP2 framing layer"),
    whatever the server."""
    with tempfile.TemporaryDirectory(prefix="helper-curl-") as scratch:
        command = ["curl", "--silent", "--show-error", "--max-time", str(timeout)]
        for index, request in enumerate(requests):
            if index:
                command.append("--next")
            command += ["--http2-prior-knowledge"] if http2 else ["--http1.1"]
            command += ["--request", request.method, "--dump-header", f"{scratch}/{index}.head"]
            command += ["--output", f"{scratch}/{index}.body", "--write-out", "%{json}\\n"]
            for header in request.headers:
                command += ["--header", header]
            if request.body is not None:
                body_file = f"{scratch}/{index}.request"
                pathlib.Path(body_file).write_bytes(request.body)
                command += ["--data-binary", "@" + body_file]
            command.append(BASE_URL + request.path)
        done = subprocess.run(command, capture_output=True, timeout=timeout * len(requests) + 10)
        if done.returncode != 0:
            raise RuntimeError(f"curl failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
        summaries = [json.loads(line) for line in done.stdout.decode().splitlines() if line.strip()]
        replies = []
        for index, summary in enumerate(summaries):
            head = pathlib.Path(f"{scratch}/{index}.head").read_text(encoding="latin-1")
            body_path = pathlib.Path(f"{scratch}/{index}.body")
            replies.append(
                Reply(
                    status=int(summary["http_code"]),
                    headers=_parse_header_block(head.strip().split("\r\n\r\n")[-1]),
                    body=body_path.read_bytes() if body_path.exists() else b"",
                    http_version=str(summary["http_version"]),
                    new_connections=int(summary["num_connects"]),
                )
            )
        return replies


def curl(path: str, method: str = "GET", body: bytes | None = None, headers: tuple[str, ...] = (),
         http2: bool = False, timeout: float = 30.0) -> Reply:
    """One request with curl over HTTP/1.1, or HTTP/2 with prior knowledge."""
    return curl_sequence([Request(path, method, body, headers)], http2=http2, timeout=timeout)[0]


def nghttp_sequence(paths: list[str], method: str = "GET", body: bytes | None = None,
                   headers: tuple[str, ...] = (), timeout: float = 30.0) -> list[Reply]:
    """Requests every path with one nghttp (HTTP/2 with prior knowledge), as
    streams of one connection. Each reply's body is only known when there is
    one path; nghttp writes the bodies one after another."""
    with tempfile.TemporaryDirectory(prefix="helper-nghttp-") as scratch:
        har = f"{scratch}/reply.har"
        command = ["nghttp", "--timeout", f"{int(timeout)}s", f"--har={har}"]
        if method not in ("GET", "POST") or (method == "POST" and body is None):
            command += ["--header", f":method: {method}"]
        for header in headers:
            command += ["--header", header]
        if body is not None:
            request_file = f"{scratch}/request"
            pathlib.Path(request_file).write_bytes(body)
            command += ["--data", request_file]
        command += [BASE_URL + path for path in paths]
        done = subprocess.run(command, capture_output=True, timeout=timeout + 10)
        if done.returncode != 0:
            raise RuntimeError(f"nghttp failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
        replies = []
        for entry in json.loads(pathlib.Path(har).read_text())["log"]["entries"]:
            headers_seen: dict[str, list[str]] = {}
            for item in entry["response"]["headers"]:
                headers_seen.setdefault(item["name"].lower(), []).append(item["value"])
            # nghttp's HAR names the stream as the entry's "connection".
            replies.append(Reply(status=int(entry["response"]["status"]), headers=headers_seen,
                                 body=done.stdout if len(paths) == 1 else b"", http_version="2",
                                 stream_id=int(entry["connection"])))
        return replies


def nghttp(path: str, method: str = "GET", body: bytes | None = None, headers: tuple[str, ...] = (),
           timeout: float = 30.0) -> Reply:
    """One request with nghttp (HTTP/2 with prior knowledge)."""
    return nghttp_sequence([path], method, body, headers, timeout)[0]


# --- Wine --------------------------------------------------------------------------


def _stop_process(process: subprocess.Popen | None) -> None:
    """Ends a process this module started, by its own id only."""
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGKILL)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        pass


class ExitWatch:
    """The `service_exit_watch` fixture following one service process."""

    def __init__(self, service: "WineService") -> None:
        self.process = subprocess.Popen(
            ["wine", str(service.fixture("service_exit_watch")), SERVICE_NAME],
            env=service.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines: queue.Queue[str] = queue.Queue()
        self.reader = threading.Thread(target=self._read_lines, daemon=True)
        self.reader.start()
        self.pid_line = self._next_line(SERVICE_READY_TIMEOUT)
        if not self.pid_line.startswith("pid "):
            _stop_process(self.process)
            raise RuntimeError(f"cannot watch the service process: {self.pid_line!r} "
                               f"{self.process.stderr.read().decode(errors='replace')}")

    def _read_lines(self) -> None:
        for line in self.process.stdout:
            self.lines.put(line.decode(errors="replace").strip())
        self.lines.put("")

    def _next_line(self, timeout: float) -> str:
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return ""

    def exit_code(self, timeout: float = EXIT_TIMEOUT) -> int | None:
        """The service process's exit code, or None when it has not ended within `timeout`."""
        line = self._next_line(timeout)
        if not line.startswith("exit "):
            _stop_process(self.process)
            return None
        self.process.wait(timeout=10)
        return int(line.split()[1])

    def close(self) -> None:
        _stop_process(self.process)
        self.reader.join(timeout=10)  # it ends with the process's output
        for stream in (self.process.stdout, self.process.stderr):
            stream.close()


class WineService:
    """One private Wine prefix with the service registered in it."""

    def __init__(self, name: str) -> None:
        self.build_dir = pathlib.Path(os.environ["HELPER_BUILD_DIR"])
        self.service_exe = pathlib.Path(os.environ["HELPER_SERVICE_EXE"])
        self.fixture_dir = pathlib.Path(os.environ["HELPER_FIXTURE_DIR"])
        self.prefix = self.build_dir / f"wineprefix-{name}"
        # wineserver's and the keeper's standard output; the keeper's standard error,
        # which the prefix's own services (not ours) inherit.
        self.log_path = self.build_dir / f"wineprefix-{name}.log"
        self.keeper_log_path = self.build_dir / f"wineprefix-{name}-keeper.log"
        self.install_dir = self.prefix / "drive_c" / "helper"
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.keeper: subprocess.Popen | None = None
        self.capture_output = False
        self.started = False  # started by this object and not stopped since
        self._log_file = None

    # Paths inside the prefix.
    @property
    def output_path(self) -> pathlib.Path:
        return self.install_dir / "service-output.txt"

    @property
    def exit_code_path(self) -> pathlib.Path:
        return self.install_dir / "service-exit-code.txt"

    def fixture(self, name: str) -> pathlib.Path:
        return self.fixture_dir / f"fixture_{name}.exe"

    # --- the prefix ---

    def open(self) -> None:
        """Starts the prefix's wineserver and keeper; makes the prefix on first use."""
        self.prefix.mkdir(parents=True, exist_ok=True)
        self._log_file = open(self.log_path, "ab")
        self.wineserver("-k")  # whatever an earlier run left in this prefix
        subprocess.run(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL, stdout=self._log_file,
                       stderr=self._log_file, check=True, timeout=WINE_COMMAND_TIMEOUT)
        keeper_log = self.keeper_log_path
        with open(keeper_log, "wb") as keeper_errors:
            self.keeper = subprocess.Popen(["wine", str(self.fixture("sleep_forever"))], env=self.env,
                                           stdin=subprocess.DEVNULL, stdout=self._log_file, stderr=keeper_errors,
                                           start_new_session=True)
        # The keeper says "started" once the prefix has booted and its main runs.
        deadline = time.monotonic() + PREFIX_READY_TIMEOUT
        while b"started" not in keeper_log.read_bytes():
            if self.keeper.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"the Wine prefix {self.prefix} did not come up: {keeper_log.read_text()}")
            time.sleep(0.2)
        self.install_dir.mkdir(parents=True, exist_ok=True)
        self.sc("delete", SERVICE_NAME)  # a registration an earlier run left behind

    def close(self) -> None:
        """Deletes the service, ends the keeper and this prefix's wineserver (and so every process in it)."""
        try:
            if self.keeper is not None and self.keeper.poll() is None:
                self.sc("delete", SERVICE_NAME)
        finally:
            _stop_process(self.keeper)
            self.keeper = None
            self.wineserver("-k")
            if self._log_file is not None:
                self._log_file.close()
                self._log_file = None

    def wineserver(self, *args: str) -> None:
        subprocess.run(["wineserver", *args], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=WINE_COMMAND_TIMEOUT)

    def wine(self, *args: str, timeout: float = WINE_COMMAND_TIMEOUT) -> subprocess.CompletedProcess:
        """Runs a Windows program in the prefix and returns its exit code and output."""
        return subprocess.run(["wine", *args], env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout)

    def wine_process(self, *args: str) -> subprocess.Popen:
        """Starts a Windows program in the prefix with its output piped back (communicate() to collect it)."""
        return subprocess.Popen(["wine", *args], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def sc(self, *args: str) -> subprocess.CompletedProcess:
        return self.wine("sc", *args)

    def install(self, path: os.PathLike | str) -> str:
        """Copies a file into the prefix's C: drive; gives its Windows path."""
        target = self.install_dir / pathlib.Path(path).name
        shutil.copyfile(path, target)
        return "C:\\helper\\" + target.name

    # --- the service ---

    def create(self, capture_output: bool = False) -> None:
        """Registers the service executable under SERVICE_NAME (deleting an
        earlier registration). With `capture_output`, the `run_captured` fixture
        runs it and keeps its standard output, standard error and exit code."""
        self.sc("delete", SERVICE_NAME)
        self.started = False
        image = self.install(self.service_exe)
        self.capture_output = capture_output
        if capture_output:
            for path in (self.output_path, self.exit_code_path):
                path.unlink(missing_ok=True)
            runner = self.install(self.fixture("run_captured"))
            image = " ".join([runner, "C:\\helper\\" + self.output_path.name,
                              "C:\\helper\\" + self.exit_code_path.name, image])
        done = self.sc("create", SERVICE_NAME, "binPath=", image)
        if done.returncode != 0:
            raise RuntimeError(f"sc create failed: {done.stdout!r} {done.stderr!r}")

    def delete(self) -> None:
        self.sc("delete", SERVICE_NAME)

    def start(self) -> subprocess.CompletedProcess:
        """`net start`: returns once the service has reported itself running (or failed)."""
        return self.wine("net", "start", SERVICE_NAME)

    def stop(self) -> subprocess.CompletedProcess:
        """Sends the Stop control (`net stop`)."""
        self.started = False
        return self.wine("net", "stop", SERVICE_NAME)

    def query(self) -> str:
        done = self.sc("query", SERVICE_NAME)
        return done.stdout.decode(errors="replace")

    def wait_until_serving(self, timeout: float = SERVICE_READY_TIMEOUT) -> None:
        """Waits until `ping` answers: running is reported before the listener exists."""
        deadline = time.monotonic() + timeout
        while True:
            if port_accepts():
                try:
                    if curl("/ping", timeout=5).status == 200:
                        return
                except RuntimeError:
                    pass
            if time.monotonic() > deadline:
                raise RuntimeError(f"the service does not answer on {BASE_URL}\n{self.diagnostics()}")
            time.sleep(0.25)

    def start_serving(self) -> None:
        """Starts the service once the port is free and waits until it answers."""
        wait_port_free()
        done = self.start()
        if done.returncode != 0:
            raise RuntimeError(f"net start failed: {done.stdout!r} {done.stderr!r}\n{self.diagnostics()}")
        self.started = True
        self.wait_until_serving()

    def control(self, code: int) -> str:
        """Sends control `code` through the service control manager (`service_control`
        fixture): "ok" or "error N". Wine's sc cannot send arbitrary controls."""
        done = self.wine(str(self.fixture("service_control")), SERVICE_NAME, str(code))
        if done.returncode != 0:
            raise RuntimeError(f"service_control failed: {done.stderr.decode(errors='replace')}")
        return done.stdout.decode().strip()

    def watch_exit(self) -> ExitWatch:
        """Follows the running service process until it ends (see the module notes)."""
        return ExitWatch(self)

    def captured_exit_code(self, timeout: float = EXIT_TIMEOUT) -> int | None:
        """With `capture_output`: the service executable's exit code once it has ended."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.exit_code_path.exists():
                text = self.exit_code_path.read_text().strip()
                if text:
                    return int(text)
            time.sleep(0.2)
        return None

    def captured_output(self) -> bytes:
        """With `capture_output`: what the service executable wrote to standard output and error."""
        return self.output_path.read_bytes() if self.output_path.exists() else b""

    def diagnostics(self) -> str:
        """What there is to know when a test failed: state, captured output, Wine's log."""
        parts = [f"--- sc query {SERVICE_NAME}", self.query()]
        if self.capture_output:
            parts += ["--- service output", self.captured_output().decode(errors="replace")]
        for log in (self.log_path, self.keeper_log_path):
            if log.exists():
                parts += [f"--- {log.name} (tail)", log.read_bytes()[-4000:].decode(errors="replace")]
        return "\n".join(parts)


class WineServiceTestCase(unittest.TestCase):
    """One prefix per test class; the service's diagnostics are printed only for a failed test."""

    service: WineService

    @classmethod
    def setUpClass(cls) -> None:
        cls.service = WineService(cls.__module__.rsplit(".", 1)[-1])
        try:
            cls.service.open()
        except BaseException:
            cls.service.close()
            raise

    @classmethod
    def tearDownClass(cls) -> None:
        cls.service.close()

    def run(self, result=None):
        result = result if result is not None else self.defaultTestResult()
        failed_before = len(result.failures) + len(result.errors)
        outcome = super().run(result)
        if len(result.failures) + len(result.errors) > failed_before:
            try:
                sys.stderr.write(f"\n=== service diagnostics for {self.id()}\n{self.service.diagnostics()}\n")
            except Exception as error:  # the prefix may be gone; the failure itself is reported anyway
                sys.stderr.write(f"\n(no service diagnostics: {error})\n")
        return outcome
