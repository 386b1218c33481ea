"""Streams on one HTTP/2 connection: a hundred at once and no more, small answers beside a
stream whose window stays shut, uploads large and asked for with 100-continue, and a load run
by h2load."""

import hashlib
import os
import random
import re
import shutil
import subprocess
import time

import pytest
from h2.settings import SettingCodes

from conftest import make_pkcs12, process_status, sanitized
from h2client import (DATA, END_STREAM, INTERNAL_ERROR, PROTOCOL_ERROR, REFUSED_STREAM, Answer,
                      FrameClient,
                      H2Client,
                      frame_bytes, request_fields)
from test_upload import BOUNDARY, file_part, multipart

PROMPT = 1.0  # generous: a stalled stream must not hold the others back
MULTIPART = ("content-type", f"multipart/form-data; boundary={BOUNDARY}")


@pytest.fixture(scope="module")
def identity(tmp_path_factory):
    return make_pkcs12(tmp_path_factory.mktemp("tls"), "pw")


@pytest.fixture
def tls(identity):
    return ("--cert", str(identity), "--certpass", "pw")


def test_hundred_streams_at_once(serve, tmp_path, tls):
    """All the streams the server allows are opened before any answer is read; each file
    comes back whole on its own stream, many of them past the first window."""
    rng = random.Random(7)
    files = {f"f{i:03d}.bin": rng.randbytes(rng.choice((0, 1, 700, 16_384, 65_535, 65_536,
                                                         rng.randrange(200_000))))
             for i in range(100)}
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    server = serve("-s", *tls)
    with H2Client(server.port) as client:
        client.settle()
        assert client.server_settings.get(SettingCodes.MAX_CONCURRENT_STREAMS) == 100
        streams = {name: client.start("GET", f"/{name}") for name in files}
        client.wait(list(streams.values()), timeout=60)
        wrong = []
        for name, sid in streams.items():
            answer = client.answers[sid]
            if (answer.status, answer.body, answer.header("content-length")) != (
                    200, files[name], str(len(files[name]))):
                wrong.append(f"{name}: {answer!r}, {len(files[name])} bytes expected")
        assert not wrong, "\n".join(wrong)
        assert client.goaway is None


def test_stream_past_the_limit_is_refused(serve, tmp_path, tls):
    """A hundred streams held open (their requests not ended) take every place, and the
    client, which has acknowledged the limit, opens one more: it is not served. nghttp2 ends
    such a session with GOAWAY (PROTOCOL_ERROR) naming the last stream it took; the server
    stays up for other clients. Within the limit, a hundred held streams are all answered
    once they end."""
    (tmp_path / "a.txt").write_bytes(b"held")
    server = serve("-s", *tls)
    held = [1 + 2 * i for i in range(100)]
    with FrameClient(server.port) as client:
        client.wait_settings()
        assert client.server_settings.get(0x3) == 100
        client.send(*(client.headers(sid, request_fields(server.port, "GET", "/a.txt"),
                                     end_stream=False) for sid in held))
        client.send(*(frame_bytes(DATA, END_STREAM, sid) for sid in held))
        answers = client.wait(held, timeout=20)
        assert [(a.status, a.body) for a in answers] == [(200, b"held")] * 100
        assert client.goaway is None

    with FrameClient(server.port) as client:
        client.wait_settings()
        extra = 1 + 2 * 100
        client.send(*(client.headers(sid, request_fields(server.port, "GET", "/a.txt"),
                                     end_stream=False) for sid in held + [extra]))
        (refused,) = client.wait([extra], timeout=5)
        assert refused.status is None, "the stream past the limit was served"
        if client.goaway is not None:
            assert client.goaway.error_code == PROTOCOL_ERROR
            assert client.goaway.last_stream_id < extra
        else:
            assert refused.reset in (REFUSED_STREAM, PROTOCOL_ERROR), refused
    with H2Client(server.port) as fresh:
        assert fresh.fetch("GET", "/a.txt").status == 200


def test_small_answers_beside_a_stalled_stream(serve, tmp_path, tls):
    """One stream reads a 256 MiB file slowly: its window is opened by 16 KiB now and then,
    the connection's always. Small answers on other streams come promptly meanwhile, the
    slow stream's bytes are right as far as they go, and the server does not buffer the
    file ahead of the reader."""
    start = os.urandom(1 << 20)
    with open(tmp_path / "big.bin", "wb") as f:
        f.write(start)
        f.truncate(256 << 20)
    small = {f"s{i}.txt": os.urandom(1000 * i + 1) for i in range(20)}
    for name, data in small.items():
        (tmp_path / name).write_bytes(data)
    server = serve("-s", *tls)
    with H2Client(server.port) as client:
        assert client.fetch("GET", "/s0.txt").status == 200
        before = process_status(server.proc.pid, "VmRSS")
        slow = client.start("GET", "/big.bin")
        client.withheld.add(slow)
        deadline = time.monotonic() + 10
        while len(client.answers[slow].body) < 65_535 and time.monotonic() < deadline:
            client.pump(0.5)
        assert len(client.answers[slow].body) == 65_535  # the first window, and no more
        for name, data in small.items():
            started = time.monotonic()
            answer = client.fetch("GET", f"/{name}", timeout=10)
            took = time.monotonic() - started
            assert (answer.status, answer.body) == (200, data), name
            assert took < PROMPT, f"{name} took {took:.2f} s beside the stalled stream"
            client.open_window(slow, 16_384)
        client.pump(0.2)
        grown = process_status(server.proc.pid, "VmRSS") - before
        received = client.answers[slow].body
        assert client.answers[slow].status == 200 and not client.answers[slow].finished
        assert received == (start + bytes(len(received)))[:len(received)]
        assert len(received) <= 65_535 + 20 * 16_384
        assert grown < 32 << 20, f"the server grew by {grown} bytes for the stalled stream"
        client.reset(slow)
        after = client.fetch("GET", "/s3.txt")
        assert (after.status, after.body) == (200, small["s3.txt"])


def test_a_file_that_shrinks_resets_its_stream_alone(serve, tmp_path, tls):
    """A file cut short while its answer waits for the client's window: the frame that finds
    the file too short is not sent, the stream is reset with INTERNAL_ERROR, and the
    connection goes on with whole frames."""
    data = os.urandom(1 << 20)
    (tmp_path / "big.bin").write_bytes(data)
    (tmp_path / "small.txt").write_bytes(b"still here")
    server = serve("-s", *tls)
    with H2Client(server.port) as client:
        sid = client.start("GET", "/big.bin")
        client.withheld.add(sid)
        deadline = time.monotonic() + 10
        while len(client.answers[sid].body) < 65_535 and time.monotonic() < deadline:
            client.pump(0.5)
        assert len(client.answers[sid].body) == 65_535
        os.truncate(tmp_path / "big.bin", 70_000)
        client.open_window(sid, 16_384)
        (answer,) = client.wait([sid])
        assert answer.reset == INTERNAL_ERROR and not answer.ended
        assert answer.body == data[:len(answer.body)]
        after = client.fetch("GET", "/small.txt")
        assert (after.status, after.body) == (200, b"still here")
        assert client.goaway is None


def test_a_handler_that_waits_holds_up_no_other_stream(serve, tmp_path, tls):
    """An upload whose body has not come waits in its handler. Requests that came in the same
    read as its head, and after it, are answered meanwhile; the upload is stored once its body
    comes."""
    (tmp_path / "docs").mkdir()
    small = {f"s{i}.txt": os.urandom(100 * i + 1) for i in range(8)}
    for name, data in small.items():
        (tmp_path / name).write_bytes(data)
    data = os.urandom(100_000)
    body = multipart(file_part("up.bin", data))
    server = serve("-s", "-u", *tls)
    with H2Client(server.port) as client:
        def head(method, path, *fields):
            return [(":method", method), (":scheme", "https"), (":authority", client.authority),
                    (":path", path), *fields]

        # The upload's head, a piece of its body and the first requests go in one write.
        up = client.conn.get_next_available_stream_id()
        client.answers[up] = Answer(up)
        client.conn.send_headers(up, head("POST", "/docs", MULTIPART,
                                          ("content-length", str(len(body)))))
        client.conn.send_data(up, body[:1000])
        names = list(small)
        together = {}
        for name in names[:4]:
            sid = client.conn.get_next_available_stream_id()
            client.answers[sid] = Answer(sid)
            client.conn.send_headers(sid, head("GET", f"/{name}"), end_stream=True)
            together[sid] = name
        client.flush()
        for sid, name in together.items():
            (answer,) = client.wait([sid], timeout=10)
            assert (answer.status, answer.body) == (200, small[name]), name
        for name in names[4:]:
            answer = client.fetch("GET", f"/{name}")
            assert (answer.status, answer.body) == (200, small[name]), name
        assert not client.answers[up].finished
        client.send_body(up, body[1000:])
        (stored,) = client.wait([up], timeout=30)
    assert stored.status == 302, stored
    assert (tmp_path / "docs" / "up.bin").read_bytes() == data


def test_large_upload_is_stored_without_holding_it(serve, tmp_path, tls):
    data = os.urandom(64 << 20)
    body = multipart(file_part("big.bin", data))
    (tmp_path / "docs").mkdir()
    server = serve("-s", "-u", "-l", str(80 << 20), *tls)
    pid = server.proc.pid
    with H2Client(server.port) as client:
        assert client.fetch("GET", "/docs/").status == 200
        before = process_status(pid, "VmRSS")
        answer = client.fetch("POST", "/docs", [MULTIPART, ("content-length", str(len(body)))],
                              body, timeout=120)
        peak = process_status(pid, "VmHWM") - before
    assert answer.status == 302, answer
    assert answer.header("location") == f"https://localhost:{server.port}/docs"
    stored = tmp_path / "docs" / "big.bin"
    assert stored.stat().st_size == len(data)
    assert hashlib.sha256(stored.read_bytes()).digest() == hashlib.sha256(data).digest()
    # A sanitizer's allocator keeps what is freed, so the bound holds only without one.
    if not sanitized(pid):
        assert peak < 32 << 20, f"the server's resident memory rose by {peak} bytes"


# Server options, request fields besides the pseudo-fields, and what comes back: whether a
# 100 comes before the body is sent, and the final status.
CONTINUE_CASES = {
    "upload with length": (("-u",), True, 302),
    "upload without length": (("-u",), False, 302),
    "refused by auth": (("-u", "-a", "user:pass"), True, 401),
    "uploads not enabled": ((), True, 200),  # a POST to a directory is answered its listing
}


@pytest.mark.parametrize("case", CONTINUE_CASES)
def test_upload_asked_for_with_100_continue(serve, tmp_path, tls, case):
    """The 100 goes out as its own HEADERS when the upload first reads the body, before the
    client has sent any of it; a request refused before its body is read gets no 100."""
    args, with_length, status = CONTINUE_CASES[case]
    data = os.urandom(300_000)
    body = multipart(file_part("late.bin", data))
    (tmp_path / "docs").mkdir()
    server = serve("-s", *args, *tls)
    fields = [MULTIPART, ("expect", "100-continue")]
    if with_length:
        fields.append(("content-length", str(len(body))))
    with H2Client(server.port) as client:
        sid = client.start("POST", "/docs", fields, end=False)
        answer = client.answers[sid]
        deadline = time.monotonic() + 5
        while not answer.interim and not answer.finished and time.monotonic() < deadline:
            client.pump(0.2)
        if status == 302:
            assert [s for s, _ in answer.interim] == [100], answer
            assert answer.status is None, "a final answer before the body was sent"
        else:
            assert answer.interim == [], "a 100 for a request refused before its body"
        client.send_body(sid, body)
        client.wait([sid], timeout=30)
    assert answer.status == status, answer
    stored = tmp_path / "docs" / "late.bin"
    if status == 302:
        assert stored.read_bytes() == data
    else:
        assert not stored.exists()


def test_h2load_requests_all_succeed(serve, tmp_path, tls):
    """A load of 20,000 requests on 8 connections, 16 streams each at a time, over files, a
    listing and a compressed answer: every one of them 2xx."""
    if shutil.which("h2load") is None:
        pytest.skip("h2load is not installed (Debian's nghttp2-client; the test command "
                    "installs it)")
    (tmp_path / "sub").mkdir()
    (tmp_path / "small.txt").write_bytes(os.urandom(2000))
    (tmp_path / "large.bin").write_bytes(os.urandom(200_000))
    (tmp_path / "app.js").write_bytes(b"function f(a) { return a + 1; }\n" * 300)
    for i in range(30):
        (tmp_path / "sub" / f"entry{i}.txt").write_bytes(b"x" * i)
    server = serve("-s", "-c", "js", *tls)
    base = f"https://127.0.0.1:{server.port}"
    done = subprocess.run(
        ["h2load", "-n", "20000", "-c", "8", "-m", "16", "-H", "accept-encoding: gzip",
         f"{base}/small.txt", f"{base}/large.bin", f"{base}/sub/", f"{base}/app.js"],
        capture_output=True, timeout=300)
    out = done.stdout.decode(errors="replace")
    assert "Application protocol: h2" in out, out[-2000:]
    codes = re.search(r"status codes: (\d+) 2xx, (\d+) 3xx, (\d+) 4xx, (\d+) 5xx", out)
    assert codes, out[-2000:]
    assert [int(n) for n in codes.groups()] == [20000, 0, 0, 0], out[-2000:]
    assert re.search(r"requests: 20000 total, .* 20000 succeeded, 0 failed", out), out[-2000:]
    assert server.proc.poll() is None
