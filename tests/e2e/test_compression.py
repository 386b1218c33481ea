"""gzip and deflate compression of chosen file types and of listing pages."""

import email.utils
import gzip
import http.client
import os
import random
import socket
import subprocess
import zlib

import pytest

from conftest import get

GZIP_HEADER = bytes.fromhex("1f8b 0800 0000 0000 00ff")


def content(size, seed=0):
    """Text that compresses, but not to nothing."""
    alphabet = bytes(range(ord("a"), ord("q"))) * 16
    return random.Random(seed).randbytes(size).translate(alphabet)


def decode(coding, body):
    if coding == "gzip":
        assert body[:10] == GZIP_HEADER
        return gzip.decompress(body)
    assert coding == "deflate"
    inflater = zlib.decompressobj(-15)  # bare DEFLATE data, no zlib wrapper
    data = inflater.decompress(body)
    assert inflater.eof and inflater.unused_data == b""
    return data


def assert_plain(answer, data):
    assert answer.header("Content-Encoding") is None
    assert answer.header("Content-Length") == str(len(data))
    assert answer.body == data


def assert_compressed(answer, coding, data):
    assert answer.header("Content-Encoding") == coding
    assert answer.header("Content-Length") is None
    assert answer.header("Transfer-Encoding") == "chunked"
    assert decode(coding, answer.body) == data


def accept(value):
    return () if value is None else (f"Accept-Encoding: {value}",)


@pytest.mark.parametrize("compress, name, size, accepted, coding, varies", [
    (["js"], "app.js", 100, "gzip", None, True),
    (["js"], "app.js", 256, "gzip", None, True),
    (["js"], "app.js", 257, "gzip", "gzip", True),
    (["js"], "app.js", 10_000, "gzip", "gzip", True),
    (["js"], "app.js", 10_000, "deflate", "deflate", True),
    (["js"], "app.js", 10_000, "deflate, gzip", "deflate", True),
    (["js"], "app.js", 10_000, "br, gzip;q=0, deflate", "gzip", True),
    (["js"], "app.js", 10_000, "br", None, True),
    (["js"], "app.js", 10_000, "identity, *", None, True),
    (["js"], "app.js", 10_000, None, None, True),
    (["js"], "app.JS", 10_000, "gzip", None, False),
    (["js"], "notjs", 10_000, "gzip", None, False),
    (["js"], "app.json", 10_000, "gzip", None, False),
    ([".js"], "app.js", 10_000, "gzip", None, False),
    ([".js"], "app..js", 10_000, "gzip", "gzip", True),
    (["css,d.ts"], "types.d.ts", 10_000, "gzip", "gzip", True),
    (["css,d.ts"], "site.css", 10_000, "deflate", "deflate", True),
])
def test_file_rule(serve, tmp_path, compress, name, size, accepted, coding, varies):
    """Whether the ending selects the file decides "Vary", whatever the answer's coding."""
    data = content(size)
    (tmp_path / name).write_bytes(data)
    server = serve("-s", "-c", *compress)
    answer = get(server.port, f"/{name}", accept(accepted))
    assert answer.status == 200
    assert answer.header("Vary") == ("Accept-Encoding" if varies else None)
    if coding is None:
        assert_plain(answer, data)
    else:
        assert_compressed(answer, coding, data)


@pytest.fixture
def js_server(serve, tmp_path):
    (tmp_path / "app.js").write_bytes(content(10_000))
    (tmp_path / "sub").mkdir()
    for i in range(8):
        (tmp_path / "sub" / f"entry-{i}.txt").write_bytes(b"x")
    return serve("-s", "-c", "js")


def test_head_keeps_uncompressed_length(js_server):
    answer = get(js_server.port, "/app.js", accept("gzip"), method="HEAD")
    assert answer.status == 200
    assert answer.header("Content-Encoding") == "gzip"
    assert answer.header("Content-Length") == "10000"
    assert answer.header("Transfer-Encoding") is None
    assert answer.header("Vary") == "Accept-Encoding"
    assert answer.rest == b""


def test_range_is_never_compressed(js_server, tmp_path):
    data = (tmp_path / "app.js").read_bytes()
    answer = get(js_server.port, "/app.js", ["Range: bytes=1000-8999", *accept("gzip")])
    assert answer.status == 206
    assert answer.header("Content-Range") == "bytes 1000-8999/10000"
    assert_plain(answer, data[1000:9000])
    assert answer.header("Vary") is None  # a part is never compressed


def test_error_page_not_modified_and_redirect_are_not_compressed(serve, tmp_path):
    (tmp_path / "app.js").write_bytes(content(10_000))
    stamp = email.utils.formatdate(os.stat(tmp_path / "app.js").st_mtime, usegmt=True)
    logged = serve("-c", "js")
    missing = get(logged.port, "/missing.js", accept("gzip"))
    assert missing.status == 404 and missing.body.startswith(b"<!DOCTYPE html>")
    unchanged = get(logged.port, "/app.js", [f"If-Modified-Since: {stamp}", *accept("gzip")])
    assert unchanged.status == 304
    redirect = serve("--redirect", "http://example.com/app.js", "-c", "js")
    moved = get(redirect.port, "/app.js", accept("gzip"))
    assert moved.status == 308
    for answer in (missing, unchanged, moved):
        assert answer.header("Content-Encoding") is None
        assert answer.body[:2] != b"\x1f\x8b"


@pytest.mark.parametrize("accepted, coding", [
    ("gzip", "gzip"),
    ("deflate", "deflate"),
    ("deflate, gzip", "gzip"),  # the last one listed wins for a listing
    ("gzip, br, deflate;q=0", "deflate"),
    ("br", None),
    (None, None),
])
def test_listing_rule(js_server, accepted, coding):
    answer = get(js_server.port, "/sub/", accept(accepted))
    assert answer.status == 200
    assert answer.header("Vary") == "Accept-Encoding"
    if coding is None:
        assert answer.header("Content-Encoding") is None
        assert b"entry-7.txt" in answer.body
    else:
        assert answer.header("Content-Encoding") == coding
        assert answer.header("Content-Length") is None
        assert b"entry-7.txt" in decode(coding, answer.body)


def test_listing_not_compressed_without_option(serve, tmp_path):
    for i in range(8):
        (tmp_path / f"entry-{i}.txt").write_bytes(b"x")
    answer = get(serve("-s").port, "/", accept("gzip, deflate"))
    assert answer.status == 200
    assert answer.header("Content-Encoding") is None
    assert answer.header("Vary") is None
    assert answer.header("Content-Length") == str(len(answer.body))
    assert b"entry-7.txt" in answer.body


@pytest.mark.parametrize("coding", ["gzip", "deflate"])
def test_ten_megabytes_stream_back_to_the_file(serve, tmp_path, coding):
    data = content(10_000_000, seed=7)
    (tmp_path / "big.js").write_bytes(data)
    server = serve("-s", "-c", "js")
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
    try:
        connection.request("GET", "/big.js", headers={"Accept-Encoding": coding})
        answer = connection.getresponse()
        assert answer.getheader("Content-Encoding") == coding
        assert answer.getheader("Content-Length") is None
        assert decode(coding, answer.read()) == data
    finally:
        connection.close()
    # curl's own list ("deflate, gzip, ...") picks deflate; gzip is asked for by hand.
    out = tmp_path / "curl.out"
    extra = [] if coding == "deflate" else ["-H", "Accept-Encoding: gzip"]
    subprocess.run(["curl", "-sSf", "--max-time", "60", "--compressed", *extra, "-o", str(out),
                    f"{server.base}/big.js"], check=True, timeout=90)
    assert out.read_bytes() == data


def test_validators_stay_those_of_the_file(js_server):
    plain = get(js_server.port, "/app.js")
    packed = get(js_server.port, "/app.js", accept("gzip"))
    assert packed.header("Content-Encoding") == "gzip"
    for name in ("ETag", "Last-Modified", "Content-Type", "Cache-Control"):
        assert packed.header(name) == plain.header(name), name


def test_clients_leaving_mid_stream_do_not_harm_the_server(serve, tmp_path):
    data = content(4_000_000, seed=3)
    (tmp_path / "big.js").write_bytes(data)
    server = serve("-s", "-c", "js", "-t", "1")
    for coding in ("gzip", "deflate") * 3:
        with socket.create_connection(("127.0.0.1", server.port), timeout=5) as s:
            s.sendall(f"GET /big.js HTTP/1.1\r\nHost: x\r\nAccept-Encoding: {coding}\r\n\r\n"
                      .encode())
            assert s.recv(4096).startswith(b"HTTP/1.1 200")
    answer = get(server.port, "/big.js", accept("gzip"))
    assert decode("gzip", answer.body) == data
