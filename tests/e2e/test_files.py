"""File answers: headers, byte ranges, validators, methods and media types over raw HTTP."""

import hashlib
import os
import socket

import pytest

from conftest import get, parse_response, raw_request, read_head

MTIME = 1600000000
CONTENT = bytes((i * 7 + 3) % 256 for i in range(1234))
ETAG = 'W/"4d2-5f5e1000.0"'
LAST_MODIFIED = "Sun, 13 Sep 2020 12:26:40 GMT"
ONE_SECOND_EARLIER = "Sun, 13 Sep 2020 12:26:39 GMT"


@pytest.fixture
def root(tmp_path):
    """The 1234-byte example file and a few names for the media-type lookup."""
    (tmp_path / "example.txt").write_bytes(CONTENT)
    os.utime(tmp_path / "example.txt", (MTIME, MTIME))
    for name in ("README", ".profile", "INDEX.HTML", "x.js", "x.css", "x.png", "x.JPG",
                 "archive.tar.gz", "trailing.", "x.unknownext"):
        (tmp_path / name).write_bytes(b"content of " + name.encode())
    return tmp_path


def body_after_head(data):
    """The bytes after the head of a single answer on a connection that closed."""
    head, sep, rest = data.partition(b"\r\n\r\n")
    assert sep, data[:200]
    return rest


def request(port, path="/example.txt", *headers, method="GET"):
    lines = [f"{method} {path} HTTP/1.1", "Host: x", "Connection: close", *headers]
    return raw_request(port, ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))


def fetch(port, *headers, method="GET", path="/example.txt"):
    return parse_response(request(port, path, *headers, method=method),
                          head_request=(method == "HEAD"))


def test_whole_file_headers(serve, root):
    server = serve("-s", cwd=root)
    answer = fetch(server.port)
    assert answer.status == 200
    assert answer.body == CONTENT
    headers = {k.lower(): v for k, v in answer.headers if k.lower() != "connection"}
    assert headers.pop("date").endswith(" GMT")
    assert headers == {
        "content-length": "1234",
        "accept-ranges": "bytes",
        "etag": ETAG,
        "cache-control": "public, max-age=604800",
        "last-modified": LAST_MODIFIED,
        "content-type": "text/plain",
    }


@pytest.mark.parametrize("value,start,end", [
    ("bytes=0-499", 0, 499),
    ("bytes=1000-5000", 1000, 1233),
    ("bytes=-100", 1134, 1233),
    ("bytes=-5000", 0, 1233),
    ("bytes=0-1,5-9", 0, 1),
    ("bytes=500-", 500, 1233),
    ("bytes=1233-1233", 1233, 1233),
    ("BYTES=7-8", 7, 8),
    ("bytes=, 3-4", 3, 4),
])
def test_ranges(serve, root, value, start, end):
    server = serve("-s", cwd=root)
    answer = fetch(server.port, f"Range: {value}")
    assert answer.status == 206
    assert answer.header("Content-Range") == f"bytes {start}-{end}/1234"
    assert answer.header("Content-Length") == str(end - start + 1)
    assert answer.body == CONTENT[start:end + 1]
    assert answer.header("ETag") == ETAG


@pytest.mark.parametrize("headers,message", [
    (["Range: bytes=1234-1240"], "Invalid range(x=1234, y=1240)"),
    (["Range: bytes=10-5"], "Invalid range(x=10, y=5)"),
    (["Range: bytes=1234-"], "Range::AllFrom to large (x=1234), Content-Length: 1234)"),
    (["Range: items=0-1"], "Invalid range type"),
    (["Range: bytes="], "Empty range set"),
    (["Range: bytes= , ,"], "Empty range set"),
    (["Range: bytes=0-1", f"If-Match: {ETAG}"], "Etag not matched"),
    (["Range: bytes=0-1", 'If-Match: "4d2-5f5e1000.0"'], "Etag not matched"),
    (["Range: bytes=0-1", 'If-Match: "other", W/"x"'], "Etag not matched"),
    (["Range: bytes=0-1", "If-Match: "], "Etag not matched"),
])
def test_unsatisfiable_ranges(serve, root, headers, message):
    logged = serve(cwd=root)
    answer = fetch(logged.port, *headers)
    assert answer.status == 416
    assert answer.header("Content-Range") is None
    assert f"ERROR 416</strong>]: {message}</div>".encode() in answer.body

    silent = serve("-s", cwd=root)
    data = request(silent.port, "/example.txt", *headers)
    bare = parse_response(data)
    assert bare.status == 416
    assert bare.header("Content-Range") is None
    assert body_after_head(data) == b""


def test_empty_suffix_is_unsatisfiable(serve, root):
    server = serve("-s", cwd=root)
    assert fetch(server.port, "Range: bytes=-0").status == 416
    (root / "empty").write_bytes(b"")
    assert fetch(server.port, "Range: bytes=-10", path="/empty").status == 416


@pytest.mark.parametrize("headers,status", [
    (["Range: bytes=0-1", "If-Match: *"], 206),
    ([f"If-Match: {ETAG}"], 200),  # looked at only with a range
    (["Range: bytes=0-1", f"If-Range: {ETAG}"], 206),
    (["Range: bytes=0-1", 'If-Range: "4d2-5f5e1000.0"'], 206),  # weak comparison
    (["Range: bytes=0-1", 'If-Range: W/"4d2-5f5e1000.1"'], 200),
    (["Range: bytes=0-1", f"If-Range: {LAST_MODIFIED}"], 206),
    (["Range: bytes=0-1", "If-Range: Mon, 14 Sep 2020 00:00:00 GMT"], 206),
    (["Range: bytes=0-1", f"If-Range: {ONE_SECOND_EARLIER}"], 200),
    (["Range: bytes=1234-", f"If-Range: {ONE_SECOND_EARLIER}"], 200),  # whole file, no 416
])
def test_range_preconditions(serve, root, headers, status):
    server = serve("-s", cwd=root)
    answer = fetch(server.port, *headers)
    assert answer.status == status
    if status == 200:
        assert answer.body == CONTENT and answer.header("Content-Range") is None
    else:
        assert answer.body == CONTENT[0:2]


@pytest.mark.parametrize("since", [
    LAST_MODIFIED,
    "Sunday, 13-Sep-20 12:26:40 GMT",
    "Sun Sep 13 12:26:40 2020",
    "Mon, 14 Sep 2020 00:00:00 GMT",
])
def test_not_modified(serve, root, since):
    server = serve("-s", cwd=root)
    for method in ("GET", "HEAD"):
        data = request(server.port, "/example.txt", f"If-Modified-Since: {since}",
                       "Range: bytes=0-1", method=method)
        answer = parse_response(data, head_request=True)
        assert answer.status == 304, method
        assert set(answer.header_names()) <= {"date", "connection"}, method
        assert body_after_head(data) == b"", method


def test_modified_and_nocache(serve, root):
    server = serve("-s", cwd=root)
    earlier = fetch(server.port, f"If-Modified-Since: {ONE_SECOND_EARLIER}")
    assert (earlier.status, earlier.body) == (200, CONTENT)
    assert earlier.header("ETag") == ETAG

    nocache = serve("-s", "--nocache", cwd=root)
    for method in ("GET", "HEAD"):
        answer = fetch(nocache.port, f"If-Modified-Since: {LAST_MODIFIED}", method=method)
        assert answer.status == 200
        for name in ("ETag", "Last-Modified", "Cache-Control"):
            assert answer.header(name) is None, (method, name)
    assert fetch(nocache.port, "Range: bytes=0-1").status == 206


def test_norange_ignores_range_headers(serve, root):
    server = serve("-s", "--norange", cwd=root)
    for headers in (["Range: bytes=0-1"], ["Range: bytes=5000-"],
                    ["Range: bytes=0-1", f"If-Match: {ETAG}"]):
        answer = fetch(server.port, *headers)
        assert (answer.status, answer.body) == (200, CONTENT), headers
        assert answer.header("Accept-Ranges") is None
        assert answer.header("Content-Range") is None
        assert answer.header("ETag") == ETAG
    assert fetch(server.port, method="HEAD").header("Accept-Ranges") is None


@pytest.mark.parametrize("extra", [[], ["Range: bytes=0-1"], ["Range: bytes=9999-"],
                                   ["Range: bytes=0-1", f"If-Match: {ETAG}"]])
def test_head_matches_get_without_body(serve, root, extra):
    server = serve("-s", cwd=root)
    plain = fetch(server.port)
    data = request(server.port, "/example.txt", *extra, method="HEAD")
    head = parse_response(data, head_request=True)
    assert head.status == 200
    assert body_after_head(data) == b""

    def without_date(answer):
        return sorted((k.lower(), v) for k, v in answer.headers if k.lower() != "date")

    assert without_date(head) == without_date(plain)


@pytest.mark.parametrize("method,extra", [
    ("PUT", ["Content-Length: 5"]), ("DELETE", []), ("POST", ["Content-Length: 0"]),
    ("OPTIONS", []), ("PATCH", []),
])
def test_other_methods_are_405_without_body(serve, root, method, extra):
    server = serve(cwd=root)  # with the logger, so the error path would show up as a page
    lines = [f"{method} /example.txt HTTP/1.1", "Host: x", "Connection: close", *extra]
    body = b"hello" if method == "PUT" else b""
    data = raw_request(server.port, ("\r\n".join(lines) + "\r\n\r\n").encode() + body)
    answer = parse_response(data)
    assert answer.status == 405
    assert answer.header("Content-Length") == "0"
    assert body_after_head(data) == b""
    assert answer.header("ETag") is None and answer.header("Accept-Ranges") is None


@pytest.mark.parametrize("path,media_type", [
    ("/README", "application/octet-stream"),
    ("/.profile", "application/octet-stream"),
    ("/INDEX.HTML", "text/html"),
    ("/x.js", "text/javascript"),
    ("/x.css", "text/css"),
    ("/x.png", "image/png"),
    ("/x.JPG", "image/jpeg"),
    ("/archive.tar.gz", "application/gzip"),
    ("/trailing.", "application/octet-stream"),
    ("/x.unknownext", "application/octet-stream"),
])
def test_media_types(serve, root, path, media_type):
    server = serve("-s", cwd=root)
    for method in ("GET", "HEAD"):
        answer = fetch(server.port, method=method, path=path)
        assert answer.status == 200, (method, path)
        assert answer.header("Content-Type") == media_type, (method, path)


@pytest.mark.parametrize("headers,status", [
    # A "Range" that does not parse counts as absent.
    (["Range: bytes=abc"], 200),
    (["Range: bytes"], 200),
    (["Range: =0-1"], 200),
    (["Range: bytes=0-1x"], 200),
    (["Range: bytes=--1"], 200),
    (["Range: bytes=1-2-3"], 200),
    (["Range: bytes=0-1,x"], 200),
    (["Range: bytes=+1-2"], 200),
    (["Range: bytes=99999999999999999999-"], 200),
    (["Range: bytes=0-99999999999999999999"], 200),
    (["Range: bytes 0-1"], 200),
    (["Range: by tes=0-1"], 200),
    (["Range: bytes=\xff-\xfe"], 200),
    (["Range: " + "0-1," * 4000], 200),
    (["Range: bytes=0-1", "Range: bytes=2-3"], 206),
    # An "If-Range" that is neither a date nor a tag does not let the range through.
    (["Range: bytes=0-1", "If-Range: garbage"], 200),
    (["Range: bytes=0-1", 'If-Range: W/"unterminated'], 200),
    (["Range: bytes=0-1", "If-Range: "], 200),
    (["Range: bytes=0-1", "If-Range: Sun, 31 Feb 2020 12:26:40 GMT"], 200),
    (["Range: bytes=0-1", f'If-Range: {ETAG}, "x"'], 200),
    # An "If-Match" that is not a list of tags is no precondition.
    (["Range: bytes=0-1", "If-Match: garbage"], 206),
    (["Range: bytes=0-1", 'If-Match: "a" "b"'], 206),
    (["Range: bytes=0-1", "If-Match: \xff\xfe"], 206),
    # An "If-Modified-Since" that does not parse is ignored.
    (["If-Modified-Since: yesterday"], 200),
    (["If-Modified-Since: Sun, 13 Sep 2020 12:26:40"], 200),
    (["If-Modified-Since: Sun, 13 Sep 2020 25:26:40 GMT"], 200),
    (["If-Modified-Since: Mon, 13 Sep 2020 12:26:40 GMT"], 200),  # wrong day name
    (["If-Modified-Since: "], 200),
    (["If-Modified-Since: 1600000000"], 200),
    (["If-Modified-Since: Sun, 13 Sep 99999999999 12:26:40 GMT"], 200),
])
def test_malformed_conditional_headers(serve, root, headers, status):
    server = serve("-s", cwd=root)
    answer = fetch(server.port, *headers)
    assert answer.status == status
    if status == 200:
        assert answer.body == CONTENT
        assert answer.header("ETag") == ETAG
    assert server.proc.poll() is None
    assert fetch(server.port).status == 200


def read_answer(sock, method="GET"):
    """Reads exactly one answer with a Content-Length off a kept-alive socket."""
    head, rest = read_head(sock)
    answer = parse_response(head + b"\r\n\r\n", head_request=True)
    length = 0 if method == "HEAD" or answer.status == 304 else int(
        answer.header("Content-Length"))
    body = bytearray(rest)
    while len(body) < length:
        chunk = sock.recv(1 << 20)
        assert chunk, "connection closed mid-body"
        body += chunk
    assert len(body) == length, "more bytes than announced"
    return answer, bytes(body)


def test_bodiless_answers_keep_the_connection_in_step(serve, root):
    """304, 416 and HEAD answers carry no bytes that a kept-alive client would misread."""
    server = serve("-s", cwd=root)
    steps = [
        ("GET", [f"If-Modified-Since: {LAST_MODIFIED}"], 304, b""),
        ("GET", ["Range: bytes=5000-"], 416, b""),
        ("HEAD", ["Range: bytes=0-1"], 200, b""),
        ("GET", ["Range: bytes=0-1", f"If-Match: {ETAG}"], 416, b""),
        ("GET", ["Range: bytes=-3"], 206, CONTENT[-3:]),
        ("GET", [], 200, CONTENT),
    ]
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as s:
        for method, headers, status, body in steps:
            lines = [f"{method} /example.txt HTTP/1.1", "Host: x", *headers]
            s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
            answer, received = read_answer(s, method)
            assert (answer.status, received) == (status, body), (method, headers)


@pytest.fixture(scope="module")
def large_file(tmp_path_factory):
    """A 64 MiB file of distinct blocks, so a misplaced offset shows."""
    root = tmp_path_factory.mktemp("large")
    block = os.urandom(1 << 16)
    with open(root / "big.bin", "wb") as f:
        for i in range(1024):
            f.write(i.to_bytes(4, "big") + block[4:])
    return root / "big.bin"


def test_large_file_whole_and_ranges(serve, large_file):
    size = 64 << 20
    content = large_file.read_bytes()
    server = serve("-s", cwd=large_file.parent)
    ranges = [("bytes=0-", 0, size - 1), ("bytes=33554430-41943041", 33554430, 41943041),
              ("bytes=-1000001", size - 1000001, size - 1), ("bytes=67108863-", size - 1, size - 1)]

    # One connection per request, closed by the server.
    whole = parse_response(raw_request(server.port, b"GET /big.bin HTTP/1.1\r\nHost: x\r\n"
                                                    b"Connection: close\r\n\r\n"))
    assert whole.status == 200 and whole.header("Content-Length") == str(size)
    assert hashlib.sha256(whole.body).digest() == hashlib.sha256(content).digest()
    for value, start, end in ranges:
        answer = get(server.port, "/big.bin", headers=[f"Range: {value}"])
        assert answer.status == 206
        assert answer.header("Content-Range") == f"bytes {start}-{end}/{size}"
        assert answer.body == content[start:end + 1], value

    # The same on one kept-alive connection, a HEAD in between.
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
        s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
        answer, body = read_answer(s)
        assert answer.status == 200 and body == content
        s.sendall(b"HEAD /big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
        answer, body = read_answer(s, "HEAD")
        assert answer.header("Content-Length") == str(size) and body == b""
        for value, start, end in ranges:
            s.sendall(f"GET /big.bin HTTP/1.1\r\nHost: x\r\nRange: {value}\r\n\r\n".encode())
            answer, body = read_answer(s)
            assert answer.status == 206 and body == content[start:end + 1], value


def test_file_beyond_4_gib(serve, tmp_path):
    size = 5 << 30
    with open(tmp_path / "sparse.bin", "wb") as f:
        f.seek(size - 16)
        f.write(b"tail-marker-1234")
    server = serve("-s", cwd=tmp_path)
    head = fetch(server.port, method="HEAD", path="/sparse.bin")
    assert head.header("Content-Length") == str(size)
    cases = [("bytes=-16", size - 16, b"tail-marker-1234"),
             (f"bytes={size - 20}-{size - 13}", size - 20, b"\0\0\0\0tail"),
             (f"bytes={size - 5}-", size - 5, b"-1234")]
    for value, start, body in cases:
        answer = fetch(server.port, f"Range: {value}", path="/sparse.bin")
        assert answer.status == 206, value
        assert answer.header("Content-Range") == f"bytes {start}-{start + len(body) - 1}/{size}"
        assert answer.body == body, value
