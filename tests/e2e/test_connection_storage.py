"""What a kept connection holds between its requests: heads read in small pieces that grow for a
long head, storage kept for the next heads, a large read buffer given up once it is empty, no
parser while it waits, head storage lent by the worker for one answer at a time, and
connections taken from the listen queue in bursts. Every one of these must still answer each
request whole, in order, with its own bytes."""

import hashlib
import socket
import threading
import time

import pytest

from conftest import descriptor_limit_raised, parse_response, read_head

BOUNDARY = "----quernixstorage"


def request_bytes(path, *headers):
    return ("\r\n".join([f"GET {path} HTTP/1.1", "Host: x", *headers]) + "\r\n\r\n").encode()


def padded(path, head_size):
    """A GET whose head is exactly head_size bytes, padded with one long field."""
    bare = len(request_bytes(path, "X-Pad: "))
    assert head_size >= bare
    return request_bytes(path, "X-Pad: " + "p" * (head_size - bare))


def read_answers(sock, count):
    """Reads `count` answers with Content-Length off a kept connection; gives their bodies."""
    data, bodies = b"", []
    while len(bodies) < count:
        head, sep, rest = data.partition(b"\r\n\r\n")
        if sep:
            length = [int(line.split(b":")[1]) for line in head.split(b"\r\n")
                      if line.lower().startswith(b"content-length:")]
            assert head.startswith(b"HTTP/1.1 200 "), head[:80]
            if length and len(rest) >= length[0]:
                bodies.append(rest[:length[0]])
                data = rest[length[0]:]
                continue
        chunk = sock.recv(65536)
        assert chunk, f"connection closed after {len(bodies)} of {count} answers"
        data += chunk
    assert data == b"", "bytes beyond the answers asked for"
    return bodies


@pytest.fixture
def files(tmp_path):
    (tmp_path / "a.txt").write_bytes(b"first file")
    (tmp_path / "b.txt").write_bytes(b"the second")
    return tmp_path


# Head sizes around the first read (256 bytes), around the storage kept between requests
# (4 KiB), and far past it, up to near the 64 KiB head limit.
HEAD_SIZES = [60, 255, 256, 257, 1500, 4095, 4096, 4097, 40000, 60000]


@pytest.mark.parametrize("size", HEAD_SIZES)
@pytest.mark.parametrize("piece", [None, 700], ids=["whole", "in-pieces"])
def test_heads_of_any_size_are_read_whole_and_the_next_request_after_them(serve, files, size,
                                                                          piece):
    server = serve("-s")
    long_head = padded("/a.txt", size)
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as s:
        if piece is None:
            s.sendall(long_head)
        else:
            for at in range(0, len(long_head), piece):
                s.sendall(long_head[at:at + piece])
                time.sleep(0.002)
        assert read_answers(s, 1) == [b"first file"]
        # After a long head, a short one and another long one over the storage kept or given up.
        s.sendall(request_bytes("/b.txt"))
        assert read_answers(s, 1) == [b"the second"]
        s.sendall(long_head)
        assert read_answers(s, 1) == [b"first file"]


@pytest.mark.parametrize("first_size", [60, 256, 3000, 5000, 50000])
def test_a_request_pipelined_behind_another_is_kept_when_the_buffer_shrinks(serve, files,
                                                                            first_size):
    server = serve("-s")
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as s:
        # Both in one write: the second waits in the reader's buffer while the first is answered.
        s.sendall(padded("/a.txt", first_size) + request_bytes("/b.txt") + request_bytes("/a.txt"))
        assert read_answers(s, 3) == [b"first file", b"the second", b"first file"]


def chunked_upload(name, content):
    body = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"files\"; "
            f"filename=\"{name}\"\r\nContent-Type: application/octet-stream\r\n\r\n").encode()
    body += content + f"\r\n--{BOUNDARY}--\r\n".encode()
    chunked = b""
    for at in range(0, len(body), 4096):
        piece = body[at:at + 4096]
        chunked += f"{len(piece):x}\r\n".encode() + piece + b"\r\n"
    chunked += b"0\r\n\r\n"
    head = ("POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n\r\n").encode()
    return head + chunked


def test_a_request_pipelined_behind_a_chunked_body_is_answered(serve, tmp_path):
    (tmp_path / "up").mkdir()
    (tmp_path / "a.txt").write_bytes(b"first file")
    server = serve("-s", "-u")
    content = bytes(range(256)) * 600  # read through the large body buffer
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as s:
        s.sendall(chunked_upload("c.bin", content) + request_bytes("/a.txt"))
        head, rest = read_head(s)
        assert head.startswith(b"HTTP/1.1 302 ")
        upload = parse_response(head + b"\r\n\r\n" + rest)
        data = upload.rest
        while b"first file" not in data:
            chunk = s.recv(65536)
            assert chunk, "closed before the pipelined answer"
            data += chunk
        assert parse_response(data).body == b"first file"
        # The buffer that held the body is given up; the connection still serves.
        s.sendall(request_bytes("/a.txt"))
        assert read_answers(s, 1) == [b"first file"]
    assert (tmp_path / "up" / "c.bin").read_bytes() == content


@pytest.fixture
def crowd_descriptors():
    with descriptor_limit_raised(2000):
        yield


def test_a_crowd_connecting_at_once_gets_each_its_own_answer(serve, tmp_path, crowd_descriptors):
    """More connections than one burst of the accept loop, all waiting before the first request;
    each asks for its own file and one slow reader holds a large answer (and its lent head
    storage) throughout, so answers in flight at once must not share storage."""
    count = 300
    for i in range(count):
        (tmp_path / f"f{i}.txt").write_bytes(f"body of file {i} ".encode() * (1 + i % 90))
    big = bytes(range(256)) * (16 * 1024)  # 4 MiB: far more than the socket buffers hold
    (tmp_path / "big.bin").write_bytes(big)
    server = serve("-s", "-t", "1")
    slow = socket.socket()
    slow.settimeout(10)
    slow.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    slow.connect(("127.0.0.1", server.port))
    slow.sendall(request_bytes("/big.bin"))
    head, first = read_head(slow)
    assert head.startswith(b"HTTP/1.1 200 ")
    conns = [socket.create_connection(("127.0.0.1", server.port), timeout=10)
             for _ in range(count)]
    try:
        for i, c in enumerate(conns):
            c.sendall(request_bytes(f"/f{i}.txt"))
        for i, c in enumerate(conns):
            assert read_answers(c, 1) == [(tmp_path / f"f{i}.txt").read_bytes()]
        for i, c in enumerate(conns):
            c.sendall(request_bytes(f"/f{count - 1 - i}.txt"))
        for i, c in enumerate(conns):
            assert read_answers(c, 1) == [(tmp_path / f"f{count - 1 - i}.txt").read_bytes()]
        digest, got = hashlib.sha256(first), len(first)
        while got < len(big):
            chunk = slow.recv(65536)
            assert chunk, "the large answer was cut"
            digest.update(chunk)
            got += len(chunk)
        assert got == len(big) and digest.digest() == hashlib.sha256(big).digest()
    finally:
        slow.close()
        for c in conns:
            c.close()


def test_connections_accepted_in_bursts_while_others_are_served(serve, files, crowd_descriptors):
    """Waves of connections arrive while kept connections keep asking: none is lost between
    the accepts of a burst, and each is answered."""
    server = serve("-s", "-t", "2")
    stop = threading.Event()
    failures = []

    def keep_asking():
        try:
            with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
                while not stop.is_set():
                    s.sendall(request_bytes("/a.txt"))
                    assert read_answers(s, 1) == [b"first file"]
        except (AssertionError, OSError) as e:  # reported below
            failures.append(e)

    askers = [threading.Thread(target=keep_asking) for _ in range(4)]
    for t in askers:
        t.start()
    try:
        for _ in range(5):
            wave = [socket.create_connection(("127.0.0.1", server.port), timeout=10)
                    for _ in range(200)]
            for c in wave:
                c.sendall(request_bytes("/b.txt"))
            for c in wave:
                assert read_answers(c, 1) == [b"the second"]
                c.close()
    finally:
        stop.set()
        for t in askers:
            t.join(timeout=15)
    assert not failures


@pytest.mark.parametrize("pipelined", [1, 3])
def test_a_client_that_closes_its_side_after_asking_gets_every_answer_then_the_end(
        serve, files, pipelined):
    server = serve("-s")
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as s:
        s.sendall(request_bytes("/a.txt") * pipelined)
        s.shutdown(socket.SHUT_WR)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    bodies = []
    while data:
        answer = parse_response(data)
        bodies.append(answer.body)
        data = answer.rest
    assert bodies == [b"first file"] * pipelined
