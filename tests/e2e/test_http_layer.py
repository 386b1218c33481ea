"""The connection layer: keep-alive, pipelining, response completion, bad heads, timeouts."""

import socket
import time

from conftest import get, parse_response, raw_request


def request_bytes(path, *headers, method="GET", version="1.1", host="x"):
    lines = [f"{method} {path} HTTP/{version}", f"Host: {host}", *headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def test_keep_alive_and_pipelining_answer_in_order(serve, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"first")
    (tmp_path / "b.txt").write_bytes(b"second!")
    server = serve("-s")
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as s:
        s.sendall(request_bytes("/a.txt") + request_bytes("/b.txt"))
        data = b""
        while data.count(b"HTTP/1.1 200") < 2 or not data.endswith(b"second!"):
            chunk = s.recv(65536)
            assert chunk, "connection closed early"
            data += chunk
        first = parse_response(data)
        second = parse_response(first.rest)
        assert (first.body, second.body) == (b"first", b"second!")
        assert first.header("Connection") is None
        # The connection is still usable afterwards.
        s.sendall(request_bytes("/a.txt"))
        assert s.recv(65536).startswith(b"HTTP/1.1 200")


def test_http10_keep_alive_only_when_asked(serve, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"x")
    server = serve("-s")
    closed = parse_response(raw_request(server.port, request_bytes("/a.txt", version="1.0")))
    assert closed.status == 200 and closed.body == b"x"
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as s:
        s.sendall(request_bytes("/a.txt", "Connection: keep-alive", version="1.0"))
        answer = parse_response(s.recv(65536))
        assert answer.header("Connection").lower() == "keep-alive"
        s.sendall(request_bytes("/a.txt", "Connection: keep-alive", version="1.0"))
        assert s.recv(65536).startswith(b"HTTP/1.1 200")


def test_completion_rules(serve, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"hello")
    server = serve("-s", "--redirect", "http://example.com")
    redirect = get(server.port, "/anything")
    assert redirect.status == 308
    assert redirect.header("Location") == "http://example.com/"
    assert redirect.header("Content-Length") == "0"
    assert redirect.header("Date").endswith(" GMT")
    assert redirect.body == b""


def test_head_answer_has_no_body(serve, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"hello")
    server = serve("-s")
    data = raw_request(server.port, request_bytes("/a.txt", "Connection: close", method="HEAD"))
    head, _, body = data.partition(b"\r\n\r\n")
    assert b"Content-Length: 5" in head
    assert body == b""


def test_missing_host_gets_400_without_reaching_the_chain(serve, tmp_path):
    server = serve()
    data = raw_request(server.port, b"GET / HTTP/1.1\r\n\r\n")
    answer = parse_response(data)
    assert answer.status == 400 and answer.body == b""
    for bad in (b"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", b"GET * HTTP/1.1\r\nHost: x\r\n\r\n",
                b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"):
        assert parse_response(raw_request(server.port, bad)).status == 400
    out, _ = server.stop()
    # Only the banner: no request line for these answers.
    assert b" - 400 - " not in out


def test_http10_without_host_uses_local_address(serve, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"ok")
    server = serve("-s")
    answer = parse_response(raw_request(server.port, b"GET /a.txt HTTP/1.0\r\n\r\n"))
    assert answer.status == 200 and answer.body == b"ok"


def test_unparsable_head_closes_without_answer(serve):
    server = serve("-s")
    for junk in (b"\x00\x01garbage\r\n\r\n", b"GET / HTTP/9\r\n\r\n",
                 b"GET / HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n",
                 b"GET / HTTP/1.1\r\nHost: x\r\n" + b"X-Big: " + b"a" * 100000 + b"\r\n\r\n"):
        assert raw_request(server.port, junk) == b""


def test_unread_body_is_answered_then_closed(serve, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"x")
    server = serve("-s")
    data = raw_request(server.port, request_bytes("/a.txt", "Content-Length: 5", method="PUT")
                       + b"hello" + request_bytes("/a.txt"))
    assert data.count(b"HTTP/1.1 ") == 1
    assert parse_response(data).header("Connection") == "close"


def test_expect_continue_not_sent_when_body_not_needed(serve, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"x")
    server = serve("-s")
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as s:
        s.sendall(request_bytes("/a.txt", "Content-Length: 5", "Expect: 100-continue",
                                method="PUT"))
        answer = s.recv(65536)
        assert answer.startswith(b"HTTP/1.1 405"), answer
        assert b"100 Continue" not in answer


def test_idle_connection_does_not_hold_the_only_worker(serve, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"x")
    server = serve("-s", "-t", "1")
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as idle:
        idle.sendall(request_bytes("/a.txt"))
        assert idle.recv(65536).startswith(b"HTTP/1.1 200")
        started = time.monotonic()
        answer = get(server.port, "/a.txt")
        assert answer.status == 200
        assert time.monotonic() - started < 2.0


def test_idle_keep_alive_connection_is_closed_after_its_limit(serve, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"x")
    server = serve("-s")
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
        s.sendall(request_bytes("/a.txt"))
        assert s.recv(65536).startswith(b"HTTP/1.1 200")
        started = time.monotonic()
        assert s.recv(65536) == b""
        assert 4.0 < time.monotonic() - started < 8.0
