"""Fixtures that start the real quernix binary on 127.0.0.1 and talk to it."""

import contextlib
import functools
import os
import resource
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
BINARY = os.environ.get("QUERNIX_BIN") or str(REPO / "build" / "test" / "quernix")


@functools.cache
def permissions_bind():
    """Whether file permissions bind this process (and the servers it starts): a directory of
    mode 0 cannot be read. They do not bind root, nor a holder of CAP_DAC_OVERRIDE."""
    probe = tempfile.mkdtemp(prefix="quernix-probe-")
    os.chmod(probe, 0)
    try:
        os.listdir(probe)
        return False
    except PermissionError:
        return True
    finally:
        os.chmod(probe, 0o700)
        os.rmdir(probe)


def pytest_runtest_setup(item):
    """Tests marked unprivileged show refusals by file permissions. Where permissions do not
    bind, they are skipped; in the test command's unprivileged run (QUERNIX_UNPRIVILEGED set),
    which exists to execute them, they fail instead."""
    if item.get_closest_marker("unprivileged") is None or permissions_bind():
        return
    if os.environ.get("QUERNIX_UNPRIVILEGED"):
        pytest.fail(f"file permissions do not bind this process (uid {os.geteuid()}), "
                    "so the refusal cannot be shown", pytrace=False)
    pytest.skip("file permissions do not bind this process; the test command runs this test "
                "as an unprivileged user")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """One running quernix process, ended by its PID."""

    def __init__(self, args, cwd, env=None, wrapper=()):
        """`wrapper` is a command that runs the server, such as prlimit, which replaces
        itself with it."""
        self.port = free_port()
        self.args = [*wrapper, BINARY, "--ip", "127.0.0.1", "-p", str(self.port), *args]
        self.proc = subprocess.Popen(
            self.args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._out = None
        self._wait_listening()

    def _wait_listening(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                out, err = self.proc.communicate()
                raise RuntimeError(f"quernix exited {self.proc.returncode}: {err.decode()}")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("quernix did not start listening")

    @property
    def base(self):
        return f"http://127.0.0.1:{self.port}"

    def server_pids(self):
        return [self.proc.pid]

    def wait_idle(self, seconds=3):
        """Waits until every thread of the server sleeps, for at most `seconds`. A worker writes
        the console lines of a pass of its loop when the pass ends, before it waits for events
        again: once all wait, the line of every request answered is out."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                states = [
                    Path(f"/proc/{pid}/task/{task}/stat").read_text().rpartition(")")[2].split()[0]
                    for pid in self.server_pids() for task in os.listdir(f"/proc/{pid}/task")]
            except OSError:
                return  # the process has ended
            if all(state == "S" for state in states):
                return
            time.sleep(0.005)

    def stop(self):
        """Ends the process once it is idle and gives (stdout, stderr) as bytes."""
        if self._out is None:
            if self.proc.poll() is None:
                self.wait_idle()
                self.proc.terminate()
            try:
                self._out = self.proc.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self._out = self.proc.communicate()
        return self._out


def nofile_limit(nofile):
    """A wrapper that starts the server with both descriptor limits lowered to `nofile`, so
    that raising soft to hard at start changes nothing."""
    return ("prlimit", f"--nofile={nofile}:{nofile}")


class LimitedServer(Server):
    """quernix started with both descriptor limits lowered."""

    def __init__(self, args, cwd, nofile):
        super().__init__(args, cwd, wrapper=nofile_limit(nofile))


class StraceServer(Server):
    """quernix run under strace with the given options (which system calls to trace, write
    or change)."""

    def __init__(self, args, cwd, strace_options, wrapper=()):
        super().__init__(args, cwd, wrapper=("strace", "-f", *strace_options, *wrapper))

    def server_pids(self):
        children = f"/proc/{self.proc.pid}/task/{self.proc.pid}/children"
        return [int(pid) for pid in open(children).read().split()]

    def stop(self):
        # strace detaches when it is stopped itself: stop the traced server, and strace ends
        # with it.
        if self._out is None and self.proc.poll() is None:
            self.wait_idle()
            for pid in self.server_pids():
                os.kill(pid, signal.SIGTERM)
        return super().stop()


@pytest.fixture
def serve(tmp_path):
    """Starts quernix with the given arguments in a directory (the test's tmp root by default)."""
    servers = []

    def start(*args, cwd=None, env=None, wrapper=()):
        server = Server(list(args), cwd or tmp_path, env, wrapper)
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.stop()


def raw_request(port, data, timeout=5.0, read_until_close=True):
    """Sends bytes and gives everything the server answers until it closes or goes quiet."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        chunks = []
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
                if not read_until_close:
                    s.settimeout(0.3)
        except socket.timeout:
            pass
        return b"".join(chunks)


class RawResponse:
    def __init__(self, status, reason, headers, body, rest):
        self.status, self.reason, self.headers, self.body, self.rest = (
            status, reason, headers, body, rest)

    def header(self, name):
        values = [v for k, v in self.headers if k.lower() == name.lower()]
        return values[0] if values else None

    def header_names(self):
        return [k.lower() for k, _ in self.headers]


def parse_response(data, head_request=False):
    """Parses one response off the front of data (Content-Length, chunked, or to the end)."""
    head, sep, rest = data.partition(b"\r\n\r\n")
    assert sep, f"no complete head in {data[:200]!r}"
    lines = head.decode("latin-1").split("\r\n")
    version, status, *reason = lines[0].split(" ", 2)
    assert version == "HTTP/1.1", lines[0]
    headers = [tuple(line.split(": ", 1)) for line in lines[1:]]
    response = RawResponse(int(status), reason[0] if reason else "", headers, b"", b"")
    code = int(status)
    if head_request or code == 304 or code == 204 or 100 <= code < 200:
        response.rest = rest
        return response
    if (response.header("Transfer-Encoding") or "").lower() == "chunked":
        body = b""
        while True:
            size_line, _, rest = rest.partition(b"\r\n")
            size = int(size_line, 16)
            if size == 0:
                _, _, rest = rest.partition(b"\r\n")
                break
            body += rest[:size]
            rest = rest[size + 2:]
        response.body, response.rest = body, rest
    elif response.header("Content-Length") is not None:
        n = int(response.header("Content-Length"))
        response.body, response.rest = rest[:n], rest[n:]
    else:
        response.body = rest
    return response


def read_head(sock):
    """Reads off a socket up to the end of a response head; gives the head (without its empty
    line) and the bytes that came after it."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        assert chunk, "connection closed before the head"
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return head, rest


def make_empty_files(directory, count, name_length):
    """Empty files named by their number, padded to name_length characters."""
    for i in range(count):
        name = f"{i:06d}-" + "n" * (name_length - 7)
        os.close(os.open(directory / name, os.O_CREAT | os.O_WRONLY, 0o644))


def process_status(pid, field):
    """A size from /proc/PID/status, such as VmRSS or VmHWM, in bytes."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no {field} in /proc/{pid}/status")


def sanitized(pid):
    """Whether the process runs with a sanitizer runtime, whose allocator keeps freed memory."""
    with open(f"/proc/{pid}/maps") as maps:
        text = maps.read()
    return "libasan" in text or "libtsan" in text


@contextlib.contextmanager
def descriptor_limit_raised(need):
    """This process's descriptor limit raised to its hard limit for a crowd of clients;
    skips the tests when even that is below `need`."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < need:
        pytest.skip(f"the descriptor limit ({hard}) is too low for a crowd of clients")
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def get(port, path, headers=(), method="GET", version="1.1", host=None, timeout=5.0):
    """One request on a fresh connection that asks to be closed; the parsed answer. The
    timeout is for each wait for bytes."""
    host = host or f"127.0.0.1:{port}"
    lines = [f"{method} {path} HTTP/{version}", f"Host: {host}", "Connection: close", *headers]
    data = raw_request(port, ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"), timeout)
    return parse_response(data, head_request=(method == "HEAD"))


def run_quernix(*args, cwd=None, env=None, timeout=10):
    """Runs quernix to completion (for options that make it exit)."""
    return subprocess.run([BINARY, *args], cwd=cwd, env=env, capture_output=True,
                          timeout=timeout, stdin=subprocess.DEVNULL)


def make_pkcs12(directory, password="", name="id.p12"):
    """A self-signed certificate and its key for localhost as one PKCS#12 file."""
    key, cert, p12 = directory / "key.pem", directory / "cert.pem", directory / name
    if not cert.exists():
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=localhost", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12,
                    "-passout", f"pass:{password}"], check=True, capture_output=True)
    return p12


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def wait_until(predicate, seconds):
    """Whether `predicate` comes true within `seconds`, looking every 50 ms."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def connect(port, rcvbuf=None, timeout=5.0):
    """A client socket connected to 127.0.0.1:port, with a receive buffer of `rcvbuf` bytes
    when given."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(timeout)
    s.connect(("127.0.0.1", port))
    return s


def timed_get(port, path, limit):
    """One GET on a fresh connection; the parsed answer and how long it took (None when no
    complete answer came within limit seconds)."""
    started = time.monotonic()
    request = f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode()
    data = b""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=limit) as s:
            s.sendall(request)
            while time.monotonic() - started < limit:
                s.settimeout(max(0.01, limit - (time.monotonic() - started)))
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    except (socket.timeout, ConnectionError):
        return None, time.monotonic() - started
    if b"\r\n\r\n" not in data:
        return None, time.monotonic() - started
    return parse_response(data), time.monotonic() - started


# Set by the test command for a build with -DQUERNIX_PORTABLE_FALLBACKS=ON. Such a build writes
# an upload under a hidden name from its first byte (the normal build under no name until it is
# complete), and its sockets tell no byte counts, so no rate floor applies.
FALLBACKS = os.environ.get("QUERNIX_FALLBACKS") == "1"
UPLOAD_TEMP_PREFIX = ".quernix-upload-"


def upload_temporaries(directory):
    """The hidden names of uploads in progress in directory."""
    return sorted(n for n in os.listdir(directory) if n.startswith(UPLOAD_TEMP_PREFIX))


def visible_names(directory):
    """The names in directory but the hidden ones of uploads in progress."""
    return sorted(n for n in os.listdir(directory) if not n.startswith(UPLOAD_TEMP_PREFIX))


def await_temporaries_removed(directory):
    """In the fallback build, waits until uploads that were given up have removed their hidden
    files: the server learns of a client's end when it next reads from it."""
    if FALLBACKS:
        assert wait_until(lambda: not upload_temporaries(directory), 10), \
            f"hidden upload files stayed behind: {upload_temporaries(directory)}"
