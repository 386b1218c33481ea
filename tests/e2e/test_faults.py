"""Faults of the file system under a running server: a full disk or a file-size limit during
an upload, and a file that shrinks or disappears while it is being sent."""

import os
import resource
import signal
import socket
import subprocess
import threading
import time
import zlib

import pytest

from conftest import BINARY, Server, free_port, get, parse_response, raw_request

BOUNDARY = "faultBoundary"
TEMP_PREFIX = ".quernix-upload-"


def upload(port, path, name, content):
    body = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"files\"; "
            f"filename=\"{name}\"\r\nContent-Type: application/octet-stream\r\n\r\n").encode() \
        + content + f"\r\n--{BOUNDARY}--\r\n".encode()
    head = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    return parse_response(raw_request(port, head + body, timeout=20))


class LimitedServer(Server):
    """A server whose process may write files of at most `fsize` bytes; SIGXFSZ is ignored so
    that a write past the limit fails with EFBIG instead of ending the process."""

    def __init__(self, args, cwd, fsize):
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        self.port = free_port()
        self.args = [BINARY, "--ip", "127.0.0.1", "-p", str(self.port), *args]
        self.proc = subprocess.Popen(self.args, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=limit)
        self._out = None
        self._wait_listening()


@pytest.fixture
def tmpfs_disk(tmp_path):
    """root/disk/: a 2 MiB tmpfs below the served root."""
    disk = tmp_path / "root" / "disk"
    disk.mkdir(parents=True)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(disk)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a small tmpfs here: {mounted.stderr.strip()}")
    try:
        yield disk
    finally:
        if subprocess.run(["umount", str(disk)], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", str(disk)], capture_output=True)


@pytest.fixture
def full_disk(serve, tmpfs_disk):
    return serve("-s", "-u", cwd=tmpfs_disk.parent), tmpfs_disk, \
        "No space left on device (os error 28)"


@pytest.fixture
def size_limit(tmp_path):
    disk = tmp_path / "root" / "disk"
    disk.mkdir(parents=True)
    server = LimitedServer(["-s", "-u"], disk.parent, fsize=1 << 20)
    yield server, disk, "File too large (os error 27)"
    server.stop()


@pytest.mark.parametrize("fault", ["full_disk", "size_limit"])
def test_upload_that_cannot_be_written_fails_cleanly(request, fault):
    server, disk, os_text = request.getfixturevalue(fault)
    (disk / "big.bin").write_bytes(b"the old content")

    answer = upload(server.port, "/disk/", "big.bin", os.urandom(4 << 20))
    assert answer.status == 500
    assert (f"<div>[<strong style=color:red;>ERROR 500</strong>]: Copy file failed: {os_text}"
            "</div>").encode() in answer.body
    assert server.proc.poll() is None
    assert sorted(os.listdir(disk)) == ["big.bin"]  # no partial file, no temporary
    assert (disk / "big.bin").read_bytes() == b"the old content"

    # The space (or the budget) is there again for an upload that fits.
    small = os.urandom(100_000)
    assert upload(server.port, "/disk/", "small.bin", small).status == 302
    assert (disk / "small.bin").read_bytes() == small
    assert not [n for n in os.listdir(disk) if n.startswith(TEMP_PREFIX)]


# ---- files that change while they are sent -------------------------------------------------

SIZE = 32 << 20


def read_while(s, limit, on_progress):
    """Reads until the server closes, calling on_progress once 1 MiB has arrived."""
    data, called = bytearray(), False
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            chunk = s.recv(1 << 16)
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
        if not called and len(data) >= 1 << 20:
            called = True
            on_progress()
    return bytes(data)


def chunked_payload(body):
    """The chunk payloads of a chunked body, and whether its final chunk arrived."""
    out = b""
    while True:
        line, sep, rest = body.partition(b"\r\n")
        if not sep:
            return out, False
        size = int(line, 16)
        if size == 0:
            return out, True
        out += rest[:size]
        if len(rest) < size + 2:
            return out, False
        body = rest[size + 2:]


# (how the file changes, whether the answer is compressed)
CHANGES = [("truncate", False), ("truncate", True), ("remove", False), ("remove", True)]


@pytest.mark.parametrize("change,compressed", CHANGES)
def test_file_changed_while_sent_cuts_only_that_answer(serve, tmp_path, change, compressed):
    block = os.urandom(1 << 20)  # repeats farther apart than deflate can see: no compression
    content = block * (SIZE // len(block))
    (tmp_path / "big.bin").write_bytes(content)
    (tmp_path / "other.bin").write_bytes(content)
    (tmp_path / "a.txt").write_bytes(b"fine")
    server = serve("-s", "-c", "bin")

    # Another large answer goes on at the same time and must arrive whole.
    other = {}

    def fetch_other():
        other["answer"] = get(server.port, "/other.bin")

    def mutate():
        if change == "truncate":
            os.truncate(tmp_path / "big.bin", 2 << 20)
        else:
            os.unlink(tmp_path / "big.bin")
        assert get(server.port, "/a.txt").body == b"fine"

    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    s.settimeout(10)
    s.connect(("127.0.0.1", server.port))
    encoding = "Accept-Encoding: gzip\r\n" if compressed else ""
    s.sendall(f"GET /big.bin HTTP/1.1\r\nHost: x\r\n{encoding}Connection: close\r\n\r\n".encode())
    fetcher = threading.Thread(target=fetch_other)
    fetcher.start()
    data = read_while(s, 20, mutate)
    s.close()
    fetcher.join(20)

    head, _, body = data.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200")
    if compressed:
        assert b"Transfer-Encoding: chunked" in head
        payload, finished = chunked_payload(body)
        received = zlib.decompressobj(wbits=31).decompress(payload)
    else:
        finished = len(body) == SIZE
        received = body
    assert content.startswith(received), "bytes that are not the file's"
    if change == "truncate":
        assert not finished and len(received) < SIZE, "a shortened file gave a whole answer"
    else:
        assert finished and received == content  # the open file still has every byte

    assert other["answer"].status == 200 and other["answer"].body == content
    assert server.proc.poll() is None
    assert get(server.port, "/a.txt").body == b"fine"


def test_file_replaced_while_requested_is_answered_whole(serve, tmp_path):
    # Uploads replace files by renaming over them; each answer must be one version, whole,
    # with its own length, never the length of one and the bytes of the other.
    versions = [b"A" * 50_000, b"B" * 60_000]
    for i, content in enumerate(versions):
        (tmp_path / f"v{i}").write_bytes(content)
    (tmp_path / "flip.bin").write_bytes(versions[0])
    server = serve("-s")
    stop = threading.Event()

    def flip():
        for n in range(20_000):
            if stop.is_set():
                return
            os.link(tmp_path / f"v{n % 2}", tmp_path / "next")
            os.rename(tmp_path / "next", tmp_path / "flip.bin")

    flipper = threading.Thread(target=flip)
    flipper.start()
    wrong = []
    try:
        s = None
        for _ in range(400):
            s = s or socket.create_connection(("127.0.0.1", server.port), timeout=5)
            s.sendall(b"GET /flip.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            answer = read_one_answer(s)
            if answer is None:
                wrong.append("cut short")
                s.close()
                s = None
            elif answer.status != 200 or answer.body not in versions:
                wrong.append((answer.status, len(answer.body), answer.body[:1]))
        if s:
            s.close()
    finally:
        stop.set()
        flipper.join()
    assert not wrong, f"{len(wrong)} of 400 answers mixed two versions, e.g. {wrong[:3]}"


def read_one_answer(s):
    """One answer with a Content-Length off a kept connection; None when it is cut short."""
    data = b""
    while True:
        head, sep, body = data.partition(b"\r\n\r\n")
        if sep and len(body) >= int(parse_response(data).header("Content-Length")):
            return parse_response(data)
        chunk = s.recv(1 << 16)
        if not chunk:
            return None
        data += chunk
