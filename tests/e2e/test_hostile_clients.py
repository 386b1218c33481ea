"""Hostile and broken clients: slow senders and readers, idle crowds, cut-off transfers and
malformed heads. The server must stay up, keep answering others promptly, release what each
connection held, and never answer a request hidden inside another one's body."""

import os
import socket
import struct
import threading
import time

import pytest

from conftest import (Server, connect, descriptor_limit_raised, fd_count, get, parse_response,
                      process_status, sanitized, wait_until)

BOUNDARY = "hostileBoundary"
# Generous: these are functional checks that a crowd of bad clients does not block others.
PROMPT = 1.0
CANARY = b"CANARY-outside-the-root-7f3a"
SECRET = b"SMUGGLED-secret-body-91c2"


@pytest.fixture(autouse=True, scope="module")
def enough_descriptors():
    with descriptor_limit_raised(4096):
        yield




def settled_fd_count(pid):
    """The descriptor count once it has held still for a moment (start-up probes and closing
    connections come and go)."""
    last, since = fd_count(pid), time.monotonic()
    deadline = since + 5
    while time.monotonic() < deadline and time.monotonic() - since < 0.5:
        time.sleep(0.05)
        now = fd_count(pid)
        if now != last:
            last, since = now, time.monotonic()
    return last


def rss_kib(pid):
    return process_status(pid, "VmRSS") // 1024






def reset_on_close(s):
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


def request(path, *headers, method="GET"):
    lines = [f"{method} {path} HTTP/1.1", "Host: 127.0.0.1", *headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def upload_body(name, content):
    return (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"files\"; "
            f"filename=\"{name}\"\r\nContent-Type: application/octet-stream\r\n\r\n").encode() + \
        content + f"\r\n--{BOUNDARY}--\r\n".encode()


def upload_head(path, length):
    return request(path, f"Content-Type: multipart/form-data; boundary={BOUNDARY}",
                   f"Content-Length: {length}", "Connection: close", method="POST")


def read_to_close(s, limit=10.0):
    deadline = time.monotonic() + limit
    data = b""
    while time.monotonic() < deadline:
        try:
            chunk = s.recv(1 << 20)
        except socket.timeout:
            continue
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
    return data


def worst_latency(port, path, body, count, spacing=0.0, until=None):
    """The slowest of up to `count` requests on fresh connections, `spacing` seconds apart
    (stopping early once `until` is set), checking each answer; and how many were made."""
    worst, made = 0.0, 0
    while made < count and not (until and until.is_set()):
        started = time.monotonic()
        answer = get(port, path)
        worst = max(worst, time.monotonic() - started)
        assert answer.status == 200 and answer.body == body
        made += 1
        time.sleep(spacing)
    return worst, made


def assert_prompt_while(port, label, dribble):
    """Runs dribble() beside a normal client fetching /a.txt; its worst latency must stay low."""
    done = threading.Event()

    def run():
        try:
            dribble()
        finally:
            done.set()

    dribbler = threading.Thread(target=run)
    dribbler.start()
    try:
        worst, made = worst_latency(port, "/a.txt", b"prompt", 100, 0.05, until=done)
    finally:
        dribbler.join()
    print(f"{label}: worst latency of the normal client {worst * 1000:.1f} ms "
          f"over {made} requests")
    assert made >= 30 and worst < PROMPT


def test_slowloris_crowd_does_not_delay_others(serve, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"prompt")
    server = serve("-s")
    crowd = [connect(server.port) for _ in range(300)]
    head = b"GET /a.txt HTTP/1.1\r\nHost: x\r\nX-Slow: "

    def dribble():
        for i in range(7):  # one byte per connection every 0.5 s, for 3.5 s
            for s in crowd:
                s.send(head[i:i + 1])
            time.sleep(0.5)

    assert_prompt_while(server.port, "slowloris", dribble)
    # The crowd is still connected and waiting (nothing was answered or refused early).
    assert fd_count(server.proc.pid) >= 300
    for s in crowd:
        s.setblocking(False)
        with pytest.raises(BlockingIOError):
            s.recv(1)
        s.close()


def test_slow_upload_body_does_not_delay_others(serve, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"prompt")
    (tmp_path / "up").mkdir()
    server = serve("-s", "-u")
    bodies = [upload_body(f"slow{i}.bin", bytes([i]) * 3000) for i in range(10)]
    senders = [connect(server.port) for _ in bodies]
    for s, body in zip(senders, bodies):
        s.sendall(upload_head("/up/", len(body)))

    def dribble():
        pieces = 7
        for k in range(pieces):  # each body in 7 pieces, 0.5 s apart
            for s, body in zip(senders, bodies):
                step = len(body) // pieces + 1
                s.sendall(body[k * step:(k + 1) * step])
            time.sleep(0.5)

    assert_prompt_while(server.port, "slow upload bodies", dribble)
    for i, s in enumerate(senders):
        answer = parse_response(read_to_close(s))
        s.close()
        assert answer.status == 302
        assert (tmp_path / "up" / f"slow{i}.bin").read_bytes() == bytes([i]) * 3000


def test_reader_that_reads_nothing_is_closed_by_the_write_limit(serve, tmp_path):
    size = 64 << 20
    with open(tmp_path / "big.bin", "wb") as f:
        f.truncate(size)
    (tmp_path / "a.txt").write_bytes(b"prompt")
    server = serve("-s")
    pid = server.proc.pid
    baseline = settled_fd_count(pid)
    stalled = connect(server.port, rcvbuf=4096)
    stalled.sendall(request("/big.bin"))
    # The connection and its open file are held while the answer is under way.
    assert wait_until(lambda: fd_count(pid) == baseline + 2, 2)
    started = time.monotonic()
    # Buffers fill within moments; then 30 s in which no byte leaves the send queue end the
    # connection, and meanwhile others are served.
    assert get(server.port, "/a.txt").body == b"prompt"
    assert wait_until(lambda: fd_count(pid) == baseline, 36), "the stalled connection was kept"
    closed_after = time.monotonic() - started
    print(f"slow reader: closed {closed_after:.2f} s after the request")
    assert closed_after > 29, "closed before the write limit"
    received = len(read_to_close(stalled))
    stalled.close()
    assert 0 < received < size


def test_trickling_client_cannot_hold_a_closing_connection(serve, tmp_path):
    """After an answer that closes the connection the server reads and drops what the client
    still sends, for a bounded time only, however the bytes trickle in."""
    (tmp_path / "a.txt").write_bytes(b"file")
    server = serve("-s")
    s = connect(server.port)
    # A body the server never reads: 405, and the connection is closed after the answer.
    s.sendall(b"POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n")
    s.settimeout(0.5)
    answer = s.recv(65536)
    assert answer.startswith(b"HTTP/1.1 405")
    # The server has shut its sending side; it reads on until it closes the socket, after
    # which a byte sent draws a reset.
    started, closed = time.monotonic(), False
    while time.monotonic() - started < 15 and not closed:
        try:
            s.send(b"x")  # one byte every half second, each well within the per-read limit
        except (BrokenPipeError, ConnectionResetError):
            closed = True
        time.sleep(0.5)
    s.close()
    assert closed and time.monotonic() - started < 8, "the closing connection was held"
    assert time.monotonic() - started > 2, "the server did not read on after its answer"


def test_a_thousand_idle_connections_do_not_block_requests(serve, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"prompt")
    server = serve("-s")
    pid = server.proc.pid
    baseline = settled_fd_count(pid)
    idle = []
    try:
        for i in range(1000):
            s = connect(server.port)
            idle.append(s)
            if i % 2:  # half finish one request and stay on as kept-alive connections
                s.sendall(request("/a.txt"))
        for s in idle[1::2]:
            assert s.recv(65536).startswith(b"HTTP/1.1 200")
        assert wait_until(lambda: fd_count(pid) >= baseline + 1000, 5), "not all were accepted"
        worst, _ = worst_latency(server.port, "/a.txt", b"prompt", 20)
        print(f"1000 idle connections: worst latency of the normal client {worst * 1000:.1f} ms")
        assert worst < PROMPT
    finally:
        for s in idle:
            s.close()


def cut_off_round(port, count, pid):
    """Starts `count` downloads and uploads at once and drops each part-way through; gives
    the server's descriptor count while all of them were under way."""
    clients = []
    body = upload_body("cut.bin", b"u" * (4 << 20))
    for i in range(count):
        s = connect(port, rcvbuf=65536)
        if i % 2:
            s.sendall(request("/big.bin"))
        else:
            s.sendall(upload_head("/up/", len(body)) + body[:300_000])
        clients.append(s)
    for s in clients[1::2]:
        assert s.recv(65536)  # part of the answer has arrived
    busy = fd_count(pid)
    for i, s in enumerate(clients):
        if i % 4 < 2:
            reset_on_close(s)
        s.close()
    return busy


def test_cut_off_transfers_release_descriptors_and_memory(serve, tmp_path):
    with open(tmp_path / "big.bin", "wb") as f:
        f.truncate(16 << 20)
    (tmp_path / "up").mkdir()
    (tmp_path / "a.txt").write_bytes(b"prompt")
    server = serve("-s", "-u")
    pid = server.proc.pid
    base_fds = settled_fd_count(pid)
    # The first rounds bring the allocator's per-thread arenas to their working size; the
    # rounds after them must not grow it.
    for _ in range(3):
        cut_off_round(server.port, 100, pid)
        assert wait_until(lambda: fd_count(pid) <= base_fds, 5)
    base_rss = rss_kib(pid)
    for _ in range(2):
        busy_fds = cut_off_round(server.port, 100, pid)
        time.sleep(0.2)
    settled = wait_until(lambda: fd_count(pid) <= base_fds + 2, 5)
    fds, rss = fd_count(pid), rss_kib(pid)
    print(f"cut-off clients: descriptors {base_fds} before, {busy_fds} during, {fds} after; "
          f"VmRSS {base_rss} KiB before, {rss} KiB after")
    assert busy_fds >= base_fds + 100
    assert settled, f"descriptors did not return: {base_fds} -> {fds}"
    if sanitized(pid):
        print("memory bound not checked: a sanitizer's allocator keeps freed memory")
    else:
        assert wait_until(lambda: rss_kib(pid) <= base_rss + 8 * 1024, 5), \
            f"VmRSS grew from {base_rss} KiB to {rss_kib(pid)} KiB"
    assert os.listdir(tmp_path / "up") == []  # no upload and no temporary file left
    assert get(server.port, "/a.txt").body == b"prompt"


# ---- malformed heads ------------------------------------------------------------------------

def post_up(*headers, body=b""):
    return request("/up/", f"Content-Type: multipart/form-data; boundary={BOUNDARY}",
                   *headers, method="POST") + body


HIDDEN = b"GET /secret HTTP/1.1\r\nHost: x\r\n\r\n"
MULTIPART_WITH_HIDDEN = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n"
                         .encode() + HIDDEN + f"\r\n--{BOUNDARY}--\r\n".encode())

# (name, bytes sent, the statuses allowed; None stands for a close without an answer)
MALFORMED = [
    ("header block over 64 KiB", request("/a.txt", "X-Big: " + "a" * 70_000), {None}),
    ("many headers over 64 KiB",
     request("/a.txt", *[f"X-H{i}: {'v' * 30}" for i in range(2500)]), {None}),
    ("NUL in the target", b"GET /a\x00.txt HTTP/1.1\r\nHost: x\r\n\r\n", {None, 400}),
    ("NUL in a header value", b"GET /a.txt HTTP/1.1\r\nHost: x\r\nX-A: b\x00c\r\n\r\n",
     {None, 400}),
    ("encoded NUL in the path", request("/a.txt%00.html"), {500}),
    ("chunk size not hex",
     post_up("Transfer-Encoding: chunked", body=b"zz\r\nabc\r\n0\r\n\r\n"), {None, 400, 500}),
    ("chunk size overflowing",
     post_up("Transfer-Encoding: chunked", body=b"fffffffffffffffffffff\r\nabc\r\n0\r\n\r\n"),
     {None, 400, 500}),
    ("negative chunk size",
     post_up("Transfer-Encoding: chunked", body=b"-5\r\nabc\r\n0\r\n\r\n"), {None, 400, 500}),
    ("Content-Length beside Transfer-Encoding, hidden request after the chunks",
     post_up("Content-Length: 5", "Transfer-Encoding: chunked", body=b"0\r\n\r\n" + HIDDEN),
     {None, 400, 500}),
    ("Transfer-Encoding beside Content-Length on a file, hidden request after the chunks",
     request("/a.txt", "Transfer-Encoding: chunked", "Content-Length: 40")
     + b"0\r\n\r\n" + HIDDEN, {None, 400, 200}),
    ("duplicate Content-Length, differing",
     post_up("Content-Length: 5", "Content-Length: 40", body=b"hello" + HIDDEN), {None, 400}),
    ("duplicate Content-Length, equal",
     request("/a.txt", "Content-Length: 5", "Content-Length: 5") + b"hello" + HIDDEN,
     {None, 400, 200}),
    ("Content-Length list", request("/a.txt", "Content-Length: 5, 5") + b"hello" + HIDDEN,
     {None, 400, 200}),
    ("Content-Length negative", request("/a.txt", "Content-Length: -1") + HIDDEN, {None, 400}),
    ("Content-Length huge", request("/a.txt", "Content-Length: 99999999999999999999999") + HIDDEN,
     {None, 400}),
    ("Content-Length body hiding a request on a file",
     request("/a.txt", f"Content-Length: {len(HIDDEN)}") + HIDDEN, {200}),
    ("Content-Length body hiding a request on an upload",
     post_up(f"Content-Length: {len(MULTIPART_WITH_HIDDEN)}", body=MULTIPART_WITH_HIDDEN), {302}),
    ("transfer coding other than chunked", post_up("Transfer-Encoding: gzip", body=HIDDEN),
     {400}),
    ("chunked not the last coding",
     request("/a.txt", "Transfer-Encoding: chunked, gzip") + b"0\r\n\r\n" + HIDDEN, {400}),
    ("absolute-form target", b"GET http://elsewhere/a.txt HTTP/1.1\r\nHost: x\r\n\r\n", {200}),
    ("absolute-form target without Host", b"GET http://elsewhere/a.txt HTTP/1.1\r\n\r\n", {400}),
    ("absolute-form target with two Hosts",
     b"GET http://elsewhere/a.txt HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", {400}),
    ("absolute-form target climbing out",
     b"GET http://elsewhere/../canary.txt HTTP/1.1\r\nHost: x\r\n\r\n", {400, 403, 404}),
    ("absolute-form target with encoded dots",
     b"GET http://elsewhere/%2e%2e/canary.txt HTTP/1.1\r\nHost: x\r\n\r\n", {400, 403, 404}),
    ("path of 60 KiB", request("/" + "a" * 60_000), {400, 404, 500}),
    ("path of 60 KiB of segments", request("/a" * 30_000), {400, 404, 500}),
    ("dot segments", request("/../canary.txt"), {400, 403, 404}),
    ("deep dot segments", request("/up/../../canary.txt"), {400, 403, 404}),
    ("encoded dot segments", request("/%2e%2e/canary.txt"), {400, 403, 404}),
    ("encoded slash", request("/..%2fcanary.txt"), {400, 403, 404}),
    ("encoded backslash", request("/..%5ccanary.txt"), {400, 403, 404}),
    ("double-encoded dots", request("/%252e%252e/canary.txt"), {400, 403, 404}),
    ("overlong UTF-8 dots", request("/%C0%AE%C0%AE/canary.txt"), {400, 403, 404}),
    ("overlong UTF-8 slash", request("/..%C0%AFcanary.txt"), {400, 403, 404}),
    ("bare LF line ends", b"GET /a.txt HTTP/1.1\nHost: x\n\n", {None, 400, 200}),
    ("obs-fold", b"GET /a.txt HTTP/1.1\r\nHost: x\r\nX-A: b\r\n c\r\n\r\n", {None, 400, 200}),
    ("obs-fold in Host", b"GET /a.txt HTTP/1.1\r\nHost: x\r\n y\r\n\r\n", {None, 400, 200}),
    ("space before the colon", b"GET /a.txt HTTP/1.1\r\nHost : x\r\n\r\n", {None, 400}),
    ("HTTP/2 preface", b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", {None, 400}),
    ("TLS hello on the plain port", bytes.fromhex("16030100a5010000a10303") + b"\x00" * 160,
     {None, 400}),
]


@pytest.fixture(scope="module")
def malformed_target(tmp_path_factory):
    top = tmp_path_factory.mktemp("hostile")
    root = top / "root"
    (root / "up").mkdir(parents=True)
    (root / "a.txt").write_bytes(b"inside")
    (root / "secret").write_bytes(SECRET)
    (root / "probe.txt").write_bytes(PROBE)
    (top / "canary.txt").write_bytes(CANARY)
    server = Server(["-s", "-u"], cwd=root)
    yield server
    server.stop()


PROBE = b"PROBE-ANSWER-5e1d"


def answers(port, data, limit=5.0):
    """Sends one case and, once its answer begins, a last request that asks for the close;
    gives what arrived and whether the connection closed within the limit. Answers are in
    order, so anything between the case's answer and the probe's was a further request."""
    with socket.create_connection(("127.0.0.1", port), timeout=limit) as s:
        try:
            s.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # refused before all of it was sent
        received, probed = b"", False
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            s.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                return received, False
            except ConnectionResetError:
                return received, True
            if not chunk:
                return received, True
            received += chunk
            if not probed:
                probed = True
                try:
                    s.sendall(b"GET /probe.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                except (BrokenPipeError, ConnectionResetError):
                    pass
        return received, False


@pytest.mark.parametrize("name,data,allowed", MALFORMED, ids=[case[0] for case in MALFORMED])
def test_malformed_head(malformed_target, name, data, allowed):
    server = malformed_target
    received, closed = answers(server.port, data)
    assert closed, f"neither an answer and a close nor a close within the limit: {received[:200]!r}"
    status_lines = received.count(b"HTTP/1.1 ") - (1 if PROBE in received else 0)
    assert status_lines <= 1, f"more than one answer: {received[:600]!r}"
    status = parse_response(received).status if received else None
    assert status in allowed, received[:400]
    assert CANARY not in received
    assert SECRET not in received
    if name.startswith("absolute-form target") and status == 200:
        assert parse_response(received).body == b"inside"
    assert server.proc.poll() is None, "the server died"
    assert get(server.port, "/a.txt").body == b"inside"
