"""HTTP/2 on the TLS listener gives what HTTP/1.1 gives: the same status, fields, body bytes
and log line for each request; and HTTP/1.1 itself is unchanged, whether a TLS client offers
"http/1.1", offers nothing, or comes to the plain port, which never speaks HTTP/2."""

import base64
import collections
import os
import re
import subprocess

import pytest

from conftest import make_pkcs12, parse_response, raw_request
from h2client import (CONNECTION_FIELDS, NO_ERROR, FrameClient, H2Client, settings_bytes,
                      tls_socket)
from test_upload import BOUNDARY, file_part, multipart

MTIME = 1600000000
CONTENT = bytes((i * 7 + 3) % 256 for i in range(1234))
ETAG = 'W/"4d2-5f5e1000.0"'
LAST_MODIFIED = "Sun, 13 Sep 2020 12:26:40 GMT"
ONE_SECOND_EARLIER = "Sun, 13 Sep 2020 12:26:39 GMT"
SCRIPT = b"".join(b"function f%d(a, b) { return a * %d + b; }\n" % (i, i) for i in range(400))
USER, PASSWORD = "user", "pass:word"
GOOD_AUTH = ("Authorization", "Basic " + base64.b64encode(b"user:pass:word").decode())
WRONG_AUTH = ("Authorization", "Basic " + base64.b64encode(b"user:nope").decode())
ORIGIN = ("Origin", "http://a.example")
MULTIPART = ("Content-Type", f"multipart/form-data; boundary={BOUNDARY}")
UPLOADED = os.urandom(50_000)
LINE_TIME = re.compile(rb"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ")


@pytest.fixture(scope="module")
def identity(tmp_path_factory):
    return make_pkcs12(tmp_path_factory.mktemp("tls"), "pw")


def tls_args(identity):
    return ("--cert", str(identity), "--certpass", "pw")


@pytest.fixture
def site(tmp_path):
    """Files, directories and an index page, each with a fixed modification time."""
    root = tmp_path / "site"
    for directory in ("sub", "docs", "withindex"):
        (root / directory).mkdir(parents=True)
    files = {"example.txt": CONTENT, "sub/inner.txt": b"inner", "app.js": SCRIPT,
             "small.js": b"var x = 1;\n", "spa.html": b"<p>app</p>",
             "withindex/index.html": b"<h1>index</h1>", "withindex/other.txt": b"other"}
    for name, data in files.items():
        (root / name).write_bytes(data)
    for offset, path in enumerate(sorted(root.rglob("*"))):
        os.utime(path, (MTIME + offset * 1000, MTIME + offset * 1000))
    os.utime(root / "example.txt", (MTIME, MTIME))
    return root


Case = collections.namedtuple("Case", "method path headers body stores",
                              defaults=((), None, None))


def upload(path, name, data=UPLOADED):
    """An upload of one file, stored as `name` below the root."""
    body = multipart(file_part(os.path.basename(name), data))
    return Case("POST", path, (MULTIPART, ("Content-Length", str(len(body)))), body, name)


LISTING_SORTS = [Case("GET", f"/?sort={key}&order={order}")
                 for key in ("name", "modified", "size") for order in ("asc", "desc")]

# Server options, and the requests each is asked over both protocols.
GROUPS = {
    "files and listings": ((), [
        Case("GET", "/example.txt"),
        Case("HEAD", "/example.txt"),
        Case("GET", "/example.txt", (("Range", "bytes=0-499"),)),
        Case("GET", "/example.txt", (("Range", "bytes=-100"),)),
        Case("HEAD", "/example.txt", (("Range", "bytes=0-1"),)),
        Case("GET", "/example.txt", (("Range", "bytes=0-1"), ("If-Range", ETAG))),
        Case("GET", "/example.txt", (("Range", "bytes=0-1"), ("If-Range", ONE_SECOND_EARLIER))),
        Case("GET", "/example.txt", (("Range", "bytes=5000-"),)),
        Case("GET", "/example.txt", (("If-Modified-Since", LAST_MODIFIED),)),
        Case("HEAD", "/example.txt", (("If-Modified-Since", LAST_MODIFIED),)),
        Case("GET", "/example.txt", (("If-Modified-Since", ONE_SECOND_EARLIER),)),
        Case("GET", "/example.txt", (("Range", "bytes=0-1"), ("If-Match", '"other"'))),
        Case("GET", "/example.txt", (("Range", "bytes=0-1"), ("If-Match", "*"))),
        Case("GET", "/"),
        *LISTING_SORTS,
        Case("GET", "/sub"),
        Case("GET", "/sub/"),
        Case("GET", "/sub/inner.txt?x=1"),
        Case("GET", "/missing"),
        Case("GET", "/%FF"),
        Case("GET", "/..%2F..%2Fetc%2Fpasswd"),
        Case("DELETE", "/example.txt"),
    ]),
    "silent": (("-s",), [
        Case("GET", "/missing"),
        Case("GET", "/example.txt", (("Range", "bytes=5000-"),)),
        Case("GET", "/"),
    ]),
    "auth": (("-a", f"{USER}:{PASSWORD}"), [
        Case("GET", "/example.txt"),
        Case("GET", "/example.txt", (WRONG_AUTH,)),
        Case("HEAD", "/example.txt", (WRONG_AUTH,)),
        Case("GET", "/example.txt", (GOOD_AUTH,)),
        Case("GET", "/", (GOOD_AUTH,)),
    ]),
    "compression": (("-c", "js"), [
        Case("GET", "/app.js", (("Accept-Encoding", "gzip"),)),
        Case("GET", "/app.js", (("Accept-Encoding", "deflate"),)),
        Case("GET", "/app.js"),
        Case("HEAD", "/app.js", (("Accept-Encoding", "gzip"),)),
        Case("GET", "/app.js", (("Accept-Encoding", "gzip"), ("Range", "bytes=10-99"))),
        Case("GET", "/small.js", (("Accept-Encoding", "gzip"),)),
        Case("GET", "/", (("Accept-Encoding", "gzip"),)),
    ]),
    "cors": (("--cors",), [
        Case("OPTIONS", "/example.txt", (ORIGIN, ("Access-Control-Request-Method", "PUT"),
                                         ("Access-Control-Request-Headers", "x-custom"))),
        Case("GET", "/example.txt", (ORIGIN,)),
        Case("GET", "/missing", (ORIGIN,)),
    ]),
    "upload": (("-u", "-l", "100000"), [
        Case("GET", "/"),
        upload("/", "up.bin"),
        upload("/docs", "docs/up.bin"),
        upload("/docs", "docs/big.bin", os.urandom(150_000)),  # over the limit: 413
        Case("POST", "/docs", (("Content-Type", "text/plain"), ("Content-Length", "5")),
             b"hello"),
    ]),
    "try-file": (("--try-file", "spa.html"), [
        Case("GET", "/deep/route"),
        Case("GET", "/example.txt"),
        Case("GET", "/sub/"),
    ]),
    "redirect": (("--redirect", "https://example.com:8443/a?b"), [
        Case("GET", "/example.txt"),
        Case("POST", "/x", (("Content-Length", "0"),), b""),
        Case("HEAD", "/"),
    ]),
    "index": (("-i",), [
        Case("GET", "/withindex/"),
        Case("GET", "/withindex"),
        Case("GET", "/sub/"),
    ]),
}


def http1_over_tls(port, case, alpn=("http/1.1",)):
    """The case over HTTP/1.1 on its own TLS connection; the parsed answer."""
    lines = [f"{case.method} {case.path} HTTP/1.1", f"Host: localhost:{port}",
             "Connection: close", *(f"{k}: {v}" for k, v in case.headers)]
    with tls_socket(port, alpn) as s:
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + (case.body or b""))
        data = b""
        while chunk := s.recv(1 << 20):
            data += chunk
    return parse_response(data, head_request=case.method == "HEAD")


def comparable_fields(pairs):
    """The answer's fields as a multiset, names in lower case, the date's value masked and
    HTTP/1.1's connection fields left out."""
    fields = collections.Counter()
    for name, value in pairs:
        name = name.lower()
        if name not in CONNECTION_FIELDS:
            fields[(name, "(date)" if name == "date" else value)] += 1
    return fields


def differences(case, one, two):
    """How the HTTP/2 answer differs from the HTTP/1.1 one, and how it breaks HTTP/2's
    rules; empty when it is right."""
    found = []
    # A server that has answered in full may still reset the stream with NO_ERROR, to stop
    # the rest of a body it will not read.
    if not two.ended or two.reset not in (None, NO_ERROR):
        found.append(f"the stream did not end cleanly: {two!r}")
    if one.status != two.status:
        found.append(f"status {two.status}, not {one.status}")
    if any(name != name.lower() for name, _ in two.headers):
        found.append(f"names not in lower case: {[n for n, _ in two.headers]}")
    if CONNECTION_FIELDS & {name for name, _ in two.headers}:
        found.append(f"connection fields: {CONNECTION_FIELDS & {n for n, _ in two.headers}}")
    if comparable_fields(one.headers) != comparable_fields(two.headers):
        expected, got = comparable_fields(one.headers), comparable_fields(two.headers)
        found.append(f"fields missing {dict(expected - got)}, extra {dict(got - expected)}")
    if one.body != two.body:
        found.append(f"body of {len(two.body)} bytes, not the {len(one.body)} of HTTP/1.1")
    if (case.method == "HEAD" or two.status == 304) and two.data_frames:
        found.append(f"{two.data_frames} DATA frames for an answer without a body")
    return found


def stored_bytes(path):
    return path.read_bytes() if path.exists() else None


def request_lines(stdout):
    """The log's lines after the banner, their time masked."""
    return [LINE_TIME.sub(b"[time] ", line)
            for line in stdout.partition(b"] ========\n")[2].split(b"\n")[:-1]]


@pytest.mark.parametrize("group", GROUPS)
def test_same_answers_over_http1_and_http2(serve, site, identity, group):
    """Each request goes once over HTTP/1.1 and once over HTTP/2 (all of a group's on one
    connection); an upload's file is removed after the first, to show that the second
    stores it too, or nothing where the first stored nothing."""
    args, cases = GROUPS[group]
    server = serve(*args, *tls_args(identity), cwd=site)
    found = {}
    with H2Client(server.port) as client:
        for case in cases:
            one = http1_over_tls(server.port, case)
            stored = case.stores and stored_bytes(site / case.stores)
            if stored:
                os.remove(site / case.stores)
            two = client.fetch(case.method, case.path,
                               [(k.lower(), v) for k, v in case.headers], case.body)
            problems = differences(case, one, two)
            if case.stores and stored_bytes(site / case.stores) != stored:
                problems.append(f"the upload over HTTP/1.1 stored "
                                f"{len(stored) if stored else 'nothing'}, over HTTP/2 "
                                f"{len(stored_bytes(site / case.stores) or '') or 'nothing'}")
            if problems:
                found[f"{case.method} {case.path} {case.headers}"] = problems
    stdout, _ = server.stop()
    assert not found, "\n".join(f"{k}: {v}" for k, v in found.items())
    if "-s" not in args:
        # Each request's lines come twice, in the same words, and no others.
        counts = collections.Counter(request_lines(stdout))
        assert counts and all(n % 2 == 0 for n in counts.values()), counts
        logged = sum(n for line, n in counts.items() if line.startswith(b"[time] - "))
        assert logged == 2 * len(cases)


def tls_raw(port, data, alpn):
    """Everything a TLS server answers to `data` until it closes, with the ALPN name it
    picked."""
    with tls_socket(port, alpn) as s:
        s.sendall(data)
        answer = b""
        while chunk := s.recv(1 << 20):
            answer += chunk
        return answer, s.selected_alpn_protocol()


def masked_heads(data):
    """The heads in an exchange's bytes (bodies taken out by their framing), their dates
    masked; and the bodies."""
    heads, bodies = [], []
    while data:
        head = data.partition(b"\r\n\r\n")[0]
        answer = parse_response(data)
        heads.append(re.sub(rb"\r\nDate: [^\r]*", b"\r\nDate: (date)", head))
        bodies.append(answer.body)
        data = answer.rest
    return heads, bodies


def raw(*lines, body=b""):
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


UNCHANGED = {
    "file": raw("GET /example.txt HTTP/1.1", "Host: x", "Connection: close"),
    "range": raw("GET /example.txt HTTP/1.1", "Host: x", "Range: bytes=-10", "Connection: close"),
    "not modified": raw("GET /example.txt HTTP/1.1", "Host: x",
                        f"If-Modified-Since: {LAST_MODIFIED}", "Connection: close"),
    "unsatisfiable": raw("GET /example.txt HTTP/1.1", "Host: x", "Range: bytes=9999-",
                         "Connection: close"),
    "missing": raw("GET /missing HTTP/1.1", "Host: x", "Connection: close"),
    "listing": raw("GET /?sort=size&order=asc HTTP/1.1", "Host: x", "Connection: close"),
    "gzip": raw("GET /app.js HTTP/1.1", "Host: x", "Accept-Encoding: gzip",
                "Connection: close"),
    "HTTP/1.0 gzip": raw("GET /app.js HTTP/1.0", "Host: x", "Accept-Encoding: gzip"),
    "HTTP/1.0 keep-alive": raw("GET /example.txt HTTP/1.0", "Host: x",
                               "Connection: keep-alive") +
    raw("GET /sub/inner.txt HTTP/1.0", "Host: x"),
    "kept alive": raw("GET /example.txt HTTP/1.1", "Host: x") +
    raw("GET /sub HTTP/1.1", "Host: x") + raw("GET /missing HTTP/1.1", "Host: x") +
    raw("GET /sub/inner.txt HTTP/1.1", "Host: x", "Connection: close"),
    "preflight": raw("OPTIONS /example.txt HTTP/1.1", "Host: x", "Origin: http://a.example",
                     "Access-Control-Request-Method: PUT", "Connection: close"),
    "h2c upgrade asked": raw("GET /example.txt HTTP/1.1", "Host: x",
                             "Connection: Upgrade, HTTP2-Settings, close", "Upgrade: h2c",
                             "HTTP2-Settings: AAMAAABkAAQAAP__"),
    "unparsable length": raw("GET /example.txt HTTP/1.1", "Host: x", "Content-Length: x"),
    "no host": raw("GET /example.txt HTTP/1.1", "Connection: close"),
}


@pytest.mark.parametrize("name", UNCHANGED)
def test_http1_is_the_same_with_or_without_alpn_and_in_the_clear(serve, site, identity, name):
    """The heads are byte for byte those of the plain port, dates aside, whether the TLS
    client offered "http/1.1" or no ALPN at all."""
    args = ("-c", "js", "--cors")
    tls = serve(*args, *tls_args(identity), cwd=site)
    plain = serve(*args, cwd=site)
    data = UNCHANGED[name]
    expected = masked_heads(raw_request(plain.port, data, timeout=10))
    for alpn, picked in ((("http/1.1",), "http/1.1"), ((), None)):
        answer, selected = tls_raw(tls.port, data, alpn)
        assert masked_heads(answer) == expected, alpn
        assert selected == picked, alpn


def test_plain_port_never_speaks_http2(serve, site):
    """No h2c: a client that opens with the HTTP/2 preface, or asks to upgrade, gets
    HTTP/1.1 or nothing, never an HTTP/2 frame."""
    server = serve("-s", cwd=site)
    preface = raw_request(server.port, b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + settings_bytes())
    assert preface == b"" or preface.startswith(b"HTTP/1.1 "), preface[:50]
    upgrade = parse_response(raw_request(server.port, UNCHANGED["h2c upgrade asked"]))
    assert (upgrade.status, upgrade.body) == (200, CONTENT)
    assert upgrade.header("Upgrade") is None
    done = subprocess.run(["curl", "-s", "--http2-prior-knowledge", "-o", "/dev/null", "-w",
                           "%{http_version}", f"{server.base}/example.txt"],
                          capture_output=True, timeout=30)
    assert done.stdout != b"2"


def test_tls_client_offering_h2_gets_it(serve, site, identity):
    """ALPN picks h2 for a client that offers it, alone or before "http/1.1", and the server
    then opens with its SETTINGS."""
    server = serve("-s", *tls_args(identity), cwd=site)
    with tls_socket(server.port, ("h2",)) as s:
        assert s.selected_alpn_protocol() == "h2"
    with FrameClient(server.port) as client:
        client.wait_settings()
        assert client.frames_seen[0] == 0x4


def curl(*args):
    done = subprocess.run(["curl", "-s", "-k", *args], capture_output=True, timeout=60)
    return done.stdout


def test_curl_over_http2_and_http1(serve, site, identity, tmp_path):
    """curl, a client of its own HTTP/2 stack, downloads, uploads and follows the 302."""
    server = serve("-s", "-u", *tls_args(identity), cwd=site)
    base = f"https://localhost:{server.port}"
    resolve = f"localhost:{server.port}:127.0.0.1"
    out = tmp_path / "out.bin"
    for option, version in (("--http2", b"2"), ("--http1.1", b"1.1")):
        assert curl("--resolve", resolve, option, "-o", str(out), "-w", "%{http_version}",
                    f"{base}/example.txt") == version
        assert out.read_bytes() == CONTENT
    (tmp_path / "sent.bin").write_bytes(UPLOADED)
    written = curl("--resolve", resolve, "--http2", "-o", "/dev/null", "-w",
                   "%{http_version} %{http_code} %{redirect_url}", "-F",
                   f"files=@{tmp_path / 'sent.bin'}", f"{base}/docs")
    assert written == f"2 302 {base}/docs".encode()
    assert (site / "docs" / "sent.bin").read_bytes() == UPLOADED
