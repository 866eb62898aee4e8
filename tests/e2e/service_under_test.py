"""The service as the process-route tests see it, on either build.

posix:   the native executable, run as a foreground program.
windows: the real service under Wine's service control manager (wine_service).

Either way a test gets the base URL, a way to name a local file as the
service sees it, and the allowed program.
"""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

PLATFORM = os.environ.get("HELPER_PLATFORM", "posix")
SERVICE_EXE = os.environ.get("HELPER_SERVICE_EXE", "")
SAMPLE_EXE = os.environ.get("HELPER_SAMPLE_EXE", "")
BASE_URL = "http://127.0.0.1:47890"


def wait_for_port(timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", 47890), timeout=1):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def native_path(path):
    """A local file's path as the service names it."""
    path = os.path.abspath(path)
    if PLATFORM == "windows":
        return "Z:" + path.replace("/", "\\")
    return path


class NativeService:
    def __init__(self):
        self.proc = None
        self.output = None

    def start(self):
        self.output = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([SERVICE_EXE], stdout=self.output, stderr=subprocess.STDOUT)
        if not wait_for_port():
            self.stop()
            raise RuntimeError("the native service did not listen on 127.0.0.1:47890")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=30)
        if self.output:
            self.output.close()
            self.output = None

    def log(self):
        if not self.output:
            return ""
        self.output.seek(0)
        return self.output.read().decode(errors="replace")


class WindowsService:
    """The real service registered with Wine's service control manager."""

    def __init__(self, name="process-routes"):
        import wine_service  # only the Windows build needs Wine

        self.wine = wine_service.WineService(name)

    def start(self):
        self.wine.open()
        try:
            self.wine.create()
            self.wine.start_serving()
        except BaseException:
            self.wine.close()
            raise

    def stop(self):
        try:
            if self.wine.started:
                self.wine.stop()
        finally:
            self.wine.close()  # ends every process of the prefix, the tests' children included

    def log(self):
        return self.wine.diagnostics()


def make_service():
    return WindowsService() if PLATFORM == "windows" else NativeService()


class ScratchDir:
    """A directory the service can read, removed afterwards."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="helper-e2e-")

    def file(self, name, data=b""):
        p = os.path.join(self.path, name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def copy_of_sample(self, name, flip_byte_at=None):
        p = os.path.join(self.path, name)
        shutil.copyfile(SAMPLE_EXE, p)
        os.chmod(p, 0o755)
        if flip_byte_at is not None:
            with open(p, "r+b") as f:
                f.seek(flip_byte_at)
                b = f.read(1)
                f.seek(flip_byte_at)
                f.write(bytes([b[0] ^ 0xFF]))
        return p

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)
