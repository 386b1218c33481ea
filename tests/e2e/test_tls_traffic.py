"""Traffic through the HTTPS listener that spans many TLS records: an upload, further requests
on the same connection, and a download read slowly enough that the server has to wait for
room in the socket."""

import gzip
import os
import socket
import ssl
import time

import pytest

from conftest import make_pkcs12, parse_response, read_head


@pytest.fixture(scope="module")
def identity(tmp_path_factory):
    return make_pkcs12(tmp_path_factory.mktemp("tls"), "pw")


def connect(port):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    raw = socket.create_connection(("127.0.0.1", port), timeout=10)
    return context.wrap_socket(raw, server_hostname="localhost")


def read_response(s, head_only=False):
    """Reads one response with a Content-Length body off the TLS socket."""
    head_text, rest = read_head(s)
    head = parse_response(head_text + b"\r\n\r\n" + rest, head_request=True)
    length = 0 if head_only else int(head.header("Content-Length") or 0)
    body = head.rest
    while len(body) < length:
        chunk = s.recv(65536)
        assert chunk, "connection closed inside the body"
        body += chunk
    head.body = body[:length]
    return head


def test_upload_then_download_on_one_connection(serve, tmp_path, identity):
    data = os.urandom(3 << 20)
    boundary = "tls-boundary-7f3a"
    form = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"files\"; "
            f"filename=\"up.bin\"\r\n\r\n").encode() + data + f"\r\n--{boundary}--\r\n".encode()
    server = serve("-s", "-u", "--cert", str(identity), "--certpass", "pw")
    with connect(server.port) as s:
        s.sendall((f"POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: {len(form)}\r\n"
                   f"Content-Type: multipart/form-data; boundary={boundary}\r\n\r\n").encode())
        # Odd-sized pieces, so that records and reads never line up with the parts.
        for at in range(0, len(form), 100_003):
            s.sendall(form[at:at + 100_003])
        answer = read_response(s)
        assert answer.status == 302
        assert (tmp_path / "up.bin").read_bytes() == data
        for _ in range(3):
            s.sendall(b"GET /up.bin HTTP/1.1\r\nHost: localhost\r\n\r\n")
            answer = read_response(s)
            assert answer.status == 200 and answer.body == data


def chunked(data, piece=70_001):
    out = b""
    for at in range(0, len(data), piece):
        part = data[at:at + piece]
        out += f"{len(part):x}\r\n".encode() + part + b"\r\n"
    return out + b"0\r\n\r\n"


@pytest.mark.parametrize("framing", ["Content-Length", "chunked"])
def test_upload_asked_for_with_100_continue(serve, tmp_path, identity, framing):
    """The interim answer goes out through the session when the body is first read, and the
    body, of either framing, is read whole, leaving the connection fit for a further request."""
    data = os.urandom(300_000)
    boundary = "tls-continue-5c1e"
    form = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"files\"; "
            f"filename=\"late.bin\"\r\n\r\n").encode() + data + f"\r\n--{boundary}--\r\n".encode()
    framed, sent = ((f"Content-Length: {len(form)}", form) if framing == "Content-Length"
                    else ("Transfer-Encoding: chunked", chunked(form)))
    server = serve("-s", "-u", "--cert", str(identity), "--certpass", "pw")
    with connect(server.port) as s:
        s.sendall((f"POST / HTTP/1.1\r\nHost: localhost\r\n{framed}\r\nExpect: 100-continue\r\n"
                   f"Content-Type: multipart/form-data; boundary={boundary}\r\n\r\n").encode())
        interim = read_response(s, head_only=True)
        assert interim.status == 100 and interim.rest == b""
        s.sendall(sent)
        answer = read_response(s)
        assert answer.status == 302
        assert (tmp_path / "late.bin").read_bytes() == data
        s.sendall(b"GET /late.bin HTTP/1.1\r\nHost: localhost\r\n\r\n")
        assert read_response(s).body == data


def test_slow_reader_gets_the_whole_body(serve, tmp_path, identity):
    data = os.urandom(8 << 20)
    (tmp_path / "big.bin").write_bytes(data)
    server = serve("-s", "--cert", str(identity), "--certpass", "pw")
    with connect(server.port) as s:
        s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n")
        time.sleep(0.5)  # the server fills the socket buffers and waits for room
        head = read_response(s, head_only=True)
        body = head.rest
        while len(body) < len(data):
            chunk = s.recv(16384)
            assert chunk
            body += chunk
            if len(body) < (1 << 20):
                time.sleep(0.002)
        assert body == data
        s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: localhost\r\nRange: bytes=5-9\r\n\r\n")
        assert read_response(s).body == data[5:10]


def strict_client(port):
    """A TLS client that, as OpenSSL 3 clients do by default, takes an end without
    close_notify for an error."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.options &= ~ssl.OP_IGNORE_UNEXPECTED_EOF
    raw = socket.create_connection(("127.0.0.1", port), timeout=10)
    return context.wrap_socket(raw, server_hostname="localhost", suppress_ragged_eofs=False)


def test_idle_kept_connection_ends_with_close_notify(serve, tmp_path, identity):
    (tmp_path / "a.txt").write_bytes(b"kept")
    server = serve("-s", "--cert", str(identity), "--certpass", "pw")
    with strict_client(server.port) as s:
        s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: localhost\r\n\r\n")
        assert read_response(s).body == b"kept"
        started = time.monotonic()
        assert s.recv(1) == b""  # raises at an end without close_notify
        assert 4 < time.monotonic() - started < 8  # ended by the keep-alive limit


def test_body_that_runs_to_the_close_ends_with_close_notify(serve, tmp_path, identity):
    """HTTP/1.0 with gzip has neither a length nor chunks: the body ends with the connection.
    Only close_notify tells such an end from a cut; a bare TCP close makes the read fail."""
    text = "".join(f"line {i} of a text that compresses well\n" for i in range(20000)).encode()
    (tmp_path / "notes.txt").write_bytes(text)
    server = serve("-s", "-c", "txt", "--cert", str(identity), "--certpass", "pw")
    with strict_client(server.port) as s:
        s.sendall(b"GET /notes.txt HTTP/1.0\r\nHost: localhost\r\nAccept-Encoding: gzip\r\n\r\n")
        data = b""
        while chunk := s.recv(65536):  # raises at an end without close_notify
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200 ")
    fields = head.lower().split(b"\r\n")
    assert b"content-encoding: gzip" in fields
    assert not any(f.startswith((b"content-length:", b"transfer-encoding:")) for f in fields)
    assert gzip.decompress(body) == text


# Sizes on either side of one record (16 KiB), of the largest answer sent with its head, and of
# one write's worth of records.
PIPELINED_SIZES = [1024, 16_384, 20_000, 40_000, 300_000, 0, 5]


def test_pipelined_requests_in_one_segment_get_every_answer(serve, tmp_path, identity):
    """Several requests, each in its own record, arrive together: those the server decrypts
    ahead must be answered without waiting for more bytes, and answers of one and of many
    records come out whole and in order."""
    files = {}
    for i, size in enumerate(PIPELINED_SIZES):
        files[f"f{i}.bin"] = os.urandom(size)
        (tmp_path / f"f{i}.bin").write_bytes(files[f"f{i}.bin"])
    server = serve("-s", "--cert", str(identity), "--certpass", "pw")
    with connect(server.port) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
        for name in files:
            s.sendall(f"GET /{name} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode())
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 0)
        # Answers are taken apart from one stream of bytes, whatever records carry them.
        stream = b""
        for name, data in files.items():
            while b"\r\n\r\n" not in stream:
                chunk = s.recv(65536)
                assert chunk, f"closed before the answer for {name}"
                stream += chunk
            head, _, stream = stream.partition(b"\r\n\r\n")
            answer = parse_response(head + b"\r\n\r\n", head_request=True)
            assert answer.status == 200, name
            length = int(answer.header("Content-Length"))
            while len(stream) < length:
                chunk = s.recv(65536)
                assert chunk, f"closed inside the body for {name}"
                stream += chunk
            assert stream[:length] == data, name
            stream = stream[length:]
        assert stream == b""
        # The connection is still in step: a request after the burst gets its own answer.
        s.sendall(b"GET /f1.bin HTTP/1.1\r\nHost: localhost\r\n\r\n")
        assert read_response(s).body == files["f1.bin"]
