"""The request log on standard output and the error path that turns failures into pages."""

import email.utils
import http.client
import os
import re
import select
import socket
import subprocess
import threading
import time

import pytest

from conftest import BINARY, free_port, get, parse_response, raw_request

LINE = re.compile(
    rb"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] - (?P<peer>[0-9a-f.:]+) - "
    rb"\x1b\[0m\x1b\[1m\x1b\[(?P<colour>3[123])m(?P<status>\d{3})\x1b\[0m - "
    rb"(?P<method>[A-Z]+) (?P<path>[^\n]*)")
GREEN, YELLOW, RED = b"32", b"33", b"31"
BANNER_END = b"] ========\n"


def error_page(status, message):
    return ("<!DOCTYPE html>\n<html>\n<head>\n  <meta charset=\"utf-8\">\n</head>\n<body>\n"
            "  <a href=\"/\"><strong>[Root]</strong></a>\n  <hr />\n"
            f"  <div>[<strong style=color:red;>ERROR {status}</strong>]: {message}</div>\n"
            "</body>\n</html>\n").encode()


def log_lines(stdout):
    """The request lines: everything after the banner, split at line feeds."""
    head, sep, rest = stdout.partition(BANNER_END)
    assert sep, f"no banner in {stdout[:300]!r}"
    return rest.split(b"\n")[:-1] if rest else []


def only_line(server):
    lines = log_lines(server.stop()[0])
    assert len(lines) == 1, lines
    match = LINE.fullmatch(lines[0])
    assert match, lines[0]
    return match


def read_console(stdout, done, seconds):
    """What the server writes to standard output (the pipe `stdout`) until `done` holds for it,
    or `seconds` pass first."""
    data = b""
    deadline = time.monotonic() + seconds
    while not done(data):
        ready, _, _ = select.select([stdout], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        chunk = os.read(stdout.fileno(), 65536)
        if not chunk:
            break
        data += chunk
    return data


def has_lines(count):
    return lambda data: BANNER_END in data and data.partition(BANNER_END)[2].count(b"\n") >= count


@pytest.fixture
def site(tmp_path):
    (tmp_path / "a.txt").write_bytes(b"hello")
    (tmp_path / "sub").mkdir()
    return tmp_path


@pytest.mark.parametrize("args, path, method, status, colour, shown", [
    ((), "/a.txt", "GET", 200, GREEN, b"/a.txt"),
    ((), "/sub/", "HEAD", 200, GREEN, b"/sub/"),
    ((), "/a.txt", "DELETE", 405, RED, b"/a.txt"),
    ((), "/a.txt", "BREW", 405, RED, b"/a.txt"),
    ((), "http://elsewhere.example/a.txt?q", "GET", 200, GREEN, b"/a.txt"),
    ((), "/missing", "GET", 404, RED, b"/missing"),
    ((), "/%FF", "GET", 400, RED, "/\ufffd".encode()),
    (("--redirect", "http://example.com"), "/x", "POST", 308, YELLOW, b"/x"),
    ((), "/a%20b?x=1#frag", "GET", 404, RED, b"/a b"),
    ((), "/a+b%zz%4", "GET", 404, RED, b"/a+b%zz%4"),
    # Control characters reach the console only as text escapes.
    ((), "/%1b[31mred%0a%7f", "GET", 404, RED, b"/\\x1b[31mred\\x0a\\x7f"),
    # So do the C1 controls CSI and OSC, which UTF-8 terminals obey like ESC [ and ESC ].
    ((), "/%C2%9B2J%C2%9D0;t%C2%A9", "GET", 404, RED, b"/\\xc2\\x9b2J\\xc2\\x9d0;t\xc2\xa9"),
])
def test_line_per_request(serve, site, args, path, method, status, colour, shown):
    server = serve(*args)
    assert get(server.port, path, method=method).status == status
    match = only_line(server)
    assert (match["peer"], match["colour"], match["status"], match["method"], match["path"]) == (
        b"127.0.0.1", colour, str(status).encode(), method.encode(), shown)


@pytest.mark.parametrize("hosts", [(), ("Host: a", "Host: b")], ids=["no Host", "two Hosts"])
def test_absolute_form_without_one_host_is_refused_before_the_chain(serve, site, hosts):
    server = serve()
    head = "\r\n".join(["GET http://elsewhere/a.txt HTTP/1.1", *hosts, "", ""]).encode()
    assert parse_response(raw_request(server.port, head)).status == 400
    assert log_lines(server.stop()[0]) == []


def test_not_modified_is_yellow(serve, site):
    stamp = email.utils.formatdate(os.stat(site / "a.txt").st_mtime, usegmt=True)
    server = serve()
    answer = get(server.port, "/a.txt", [f"If-Modified-Since: {stamp}"])
    assert answer.status == 304
    match = only_line(server)
    assert (match["colour"], match["status"]) == (YELLOW, b"304")


def test_no_raw_escape_besides_colour(serve, site):
    server = serve()
    get(server.port, "/%1b%5b2J%1b]0;title%07")
    (line,) = log_lines(server.stop()[0])
    colourless = line.replace(b"\x1b[0m\x1b[1m\x1b[31m", b"", 1).replace(b"\x1b[0m", b"", 1)
    assert b"\x1b" not in colourless and b"\x07" not in colourless
    assert colourless.endswith(b"GET /\\x1b[2J\\x1b]0;title\\x07")


def test_failure_becomes_error_page(serve, site):
    server = serve()
    answer = get(server.port, "/missing.txt")
    assert answer.status == 404
    assert answer.header("Content-Type") == "text/html; charset=utf-8"
    assert answer.body == error_page(404, "No such file or directory (os error 2)")


def test_auth_refusal_passes_unchanged(serve, site):
    server = serve("-a", "user:pass")
    answer = get(server.port, "/a.txt", ["Authorization: Basic dXNlcjp3cm9uZw=="])
    assert (answer.status, answer.body) == (401, b"Wrong username or password.")
    assert answer.header("Content-Type") == "text/plain"
    match = only_line(server)
    assert (match["colour"], match["status"]) == (RED, b"401")


@pytest.mark.parametrize("path, status", [("/missing", 404), ("/%FF", 400),
                                          ("/..%2F..%2Fetc%2Fpasswd", 403)])
def test_silent_sends_bare_failures(serve, site, path, status):
    server = serve("-s")
    answer = get(server.port, path)
    assert (answer.status, answer.body, answer.header("Content-Length")) == (status, b"", "0")
    assert answer.header("Content-Type") is None
    assert get(server.port, "/a.txt").status == 200
    assert server.stop()[0] == b""


def test_ipv6_client_shown_without_brackets(tmp_path):
    try:
        socket.create_server(("::1", 0), family=socket.AF_INET6).close()
    except OSError:
        pytest.skip("no IPv6 loopback")
    (tmp_path / "a.txt").write_bytes(b"x")
    port = free_port()
    proc = subprocess.Popen([BINARY, "--ip", "::1", "-p", str(port)], cwd=tmp_path,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        for _ in range(200):
            try:
                with socket.create_connection(("::1", port), timeout=1) as s:
                    s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                    assert s.recv(100).startswith(b"HTTP/1.1 200")
                break
            except ConnectionRefusedError:
                time.sleep(0.05)
        else:
            pytest.fail("quernix did not listen on ::1")
        # A request's line is out as soon as its answer is.
        stdout = read_console(proc.stdout, has_lines(1), 10)
    finally:
        proc.terminate()
        proc.communicate(timeout=10)
    (line,) = log_lines(stdout)
    assert LINE.fullmatch(line)["peer"] == b"::1"


def test_concurrent_lines_never_mix(serve, site):
    threads, per_thread = 8, 50
    # Long lines, so that a line written in pieces would have room to be torn, and the lines
    # of one pass of a worker more than a pipe takes in one write.
    segments = "/" + "x" * 30
    names = [[f"/t{t}-{i}" + segments * 40 for i in range(per_thread)] for t in range(threads)]
    server = serve("-t", "4")
    # Read the console while the clients run: a full pipe would stall the server's writes.
    console = []
    reader = threading.Thread(
        target=lambda: console.extend(iter(lambda: server.proc.stdout.read1(65536), b"")))
    reader.start()
    failures = []

    def client(paths):
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
        try:
            for path in paths:
                connection.request("GET", path)
                answer = connection.getresponse()
                answer.read()
                assert answer.status == 404
        except Exception as exc:  # reported below, on the test's thread
            failures.append(exc)
        finally:
            connection.close()

    workers = [threading.Thread(target=client, args=(paths,)) for paths in names]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join(timeout=60)
    server.proc.terminate()
    reader.join(timeout=10)
    assert not failures and not any(w.is_alive() for w in workers + [reader])
    lines = log_lines(b"".join(console))
    assert all(LINE.fullmatch(line) for line in lines)
    assert sorted(LINE.fullmatch(line)["path"].decode() for line in lines) == sorted(
        path for paths in names for path in paths)


def test_line_is_out_once_the_answer_is(serve, site):
    """The lines of a pass of a worker's loop go out together when the pass ends: a request's
    line is on standard output as soon as its answer is, not held for later requests."""
    server = serve("-t", "1")
    assert BANNER_END in read_console(server.proc.stdout, lambda data: BANNER_END in data, 10)
    for path in ("/a.txt", "/sub/", "/missing"):
        get(server.port, path)
        line = read_console(server.proc.stdout, lambda data: b"\n" in data, 2)
        match = LINE.fullmatch(line.rstrip(b"\n"))
        assert match and match["path"] == path.encode(), line
