"""Readers that take their time: a write fails only after 30 s in which no byte left the
server's send queue, not when the socket stays unwritable for a moment. Every case runs over
plain HTTP and over HTTPS."""

import hashlib
import os
import socket
import ssl
import subprocess
import threading
import time

import pytest

from conftest import make_pkcs12, read_head

BIG = 64 << 20  # far more than the socket buffers of both ends hold
MEDIUM = 8 << 20
NO_PROGRESS_LIMIT = 30


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    root = tmp_path_factory.mktemp("site")
    digests = {}
    for name, size in (("big.bin", BIG), ("medium.bin", MEDIUM)):
        data = os.urandom(size)
        (root / name).write_bytes(data)
        digests[name] = hashlib.sha256(data).hexdigest()
    (root / "small.txt").write_bytes(b"small and quick\n")
    identity = make_pkcs12(tmp_path_factory.mktemp("tls"), "pw")
    return root, digests, identity


@pytest.fixture(params=["http", "https"])
def server(request, serve, site):
    root, _, identity = site
    tls = ["--cert", str(identity), "--certpass", "pw"] if request.param == "https" else []
    started = serve("-s", "--threads", "1", *tls, cwd=root)
    started.scheme = request.param
    return started


def connect(server, timeout=10, receive_buffer=None):
    raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    raw.settimeout(timeout)
    raw.connect(("127.0.0.1", server.port))
    if server.scheme == "http":
        return raw
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context.wrap_socket(raw, server_hostname="localhost")


def start_download(s, path):
    """Sends a GET and reads its head; gives the Content-Length and the body bytes read along."""
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode())
    head, body = read_head(s)
    assert head.startswith(b"HTTP/1.1 200 "), head[:100]
    length = next(int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")
                  if line.lower().startswith(b"content-length:"))
    return length, body


def read_rest(s, have, length, digest, pause_at=None, pause=0.0):
    """Reads the body to its length or to the end of the stream, pausing once after
    `pause_at` bytes; gives (bytes received, whether their hash is right)."""
    received = len(have)
    digest.update(have)
    paused = pause_at is None
    try:
        while received < length:
            if not paused and received >= pause_at:
                time.sleep(pause)
                paused = True
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            digest.update(chunk)
            received += len(chunk)
    except (ConnectionError, ssl.SSLError):
        pass  # the server cut the connection
    return received


def paused_download(server, pause, results, key, receive_buffer=None, pause_at=1 << 20):
    try:
        with connect(server, timeout=pause + 15, receive_buffer=receive_buffer) as s:
            length, body = start_download(s, "/big.bin")
            digest = hashlib.sha256()
            received = read_rest(s, body, length, digest, pause_at=pause_at, pause=pause)
            results[key] = (length, received, digest.hexdigest())
    except Exception as error:  # reported by the test's own assertion
        results[key] = error


def quick_answer(server):
    """A second client's request, while the download waits; it must not wait with it."""
    with connect(server, timeout=2) as s:
        length, body = start_download(s, "/small.txt")
        while len(body) < length:
            chunk = s.recv(65536)
            assert chunk
            body += chunk
        return body


@pytest.mark.parametrize("pause", [2, 6])
def test_reader_that_pauses_gets_every_byte(server, site, pause):
    _, digests, _ = site
    results = {}
    reader = threading.Thread(target=paused_download, args=(server, pause, results, pause))
    reader.start()
    # With one worker, the paused download must leave it free for others.
    time.sleep(1)
    assert quick_answer(server) == b"small and quick\n"
    reader.join(pause + 30)
    assert not reader.is_alive()
    result = results[pause]
    assert not isinstance(result, Exception), result
    assert result == (BIG, BIG, digests["big.bin"])


def curl(server, path, out):
    url = f"{server.scheme}://127.0.0.1:{server.port}{path}"
    return subprocess.run(["curl", "-sS", "-k", "--limit-rate", "500k", "-o", str(out), url],
                          capture_output=True, timeout=120)


def test_stopped_reader_is_cut_while_slow_ones_finish(server, site, tmp_path):
    """Side by side on one worker: a reader that stops for longer than the limit loses the
    connection; one that pauses for most of the limit and one held to 500 KB/s by curl get
    everything."""
    _, digests, _ = site
    results = {}
    # The stopped reader's small receive buffer keeps most of the file on the server.
    stopped = threading.Thread(target=paused_download, args=(
        server, NO_PROGRESS_LIMIT + 6, results, "stopped", 64 << 10, 0))
    long_pause = threading.Thread(target=paused_download, args=(
        server, NO_PROGRESS_LIMIT - 5, results, "long pause"))
    for reader in (stopped, long_pause):
        reader.start()
    out = tmp_path / "medium.bin"
    fetched = curl(server, "/medium.bin", out)
    for reader in (stopped, long_pause):
        reader.join(NO_PROGRESS_LIMIT + 30)
        assert not reader.is_alive()

    assert fetched.returncode == 0, fetched.stderr
    assert out.stat().st_size == MEDIUM
    assert hashlib.sha256(out.read_bytes()).hexdigest() == digests["medium.bin"]

    assert results["long pause"] == (BIG, BIG, digests["big.bin"])
    result = results["stopped"]
    assert not isinstance(result, Exception), result
    length, received, _ = result
    assert length == BIG
    assert received < BIG, "a reader that stopped for longer than the limit got everything"
