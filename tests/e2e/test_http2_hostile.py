"""Hostile and broken HTTP/2 clients: floods of cheap frames, header blocks that never end or
decode past their limit, windows that never open, idle sessions and invalid requests. Each
is refused or ended as promised, and the server stays up and answers a fresh client promptly
afterwards."""

import threading
import time

import hpack
import pytest

from conftest import (await_temporaries_removed, make_pkcs12, process_status, sanitized,
                      visible_names)
from h2client import (CONTINUATION, DATA, END_HEADERS, END_STREAM, ENHANCE_YOUR_CALM, HEADERS,
                      NO_ERROR, PING, PRIORITY, FrameClient, H2Client, frame_bytes,
                      request_fields,
                      rst_stream, settings_bytes)

PROMPT = 1.0  # generous: hostile clients must not hold others back
A_TXT = b"a small file"
WRITE_LIMIT = 30  # seconds a write may make no progress; a header block's whole time too
IDLE_LIMIT = 5  # seconds a session may have no open stream


@pytest.fixture(scope="module")
def identity(tmp_path_factory):
    return make_pkcs12(tmp_path_factory.mktemp("tls"), "pw")


@pytest.fixture
def site(tmp_path):
    (tmp_path / "a.txt").write_bytes(A_TXT)
    (tmp_path / "docs").mkdir()
    with open(tmp_path / "big.bin", "wb") as f:
        f.truncate(64 << 20)
    return tmp_path


@pytest.fixture
def server(serve, site, identity):
    return serve("-s", "-u", "--cert", str(identity), "--certpass", "pw", cwd=site)


def assert_serving(server):
    """The server is up and a fresh HTTP/2 client gets its answer within PROMPT."""
    assert server.proc.poll() is None, "the server has exited"
    started = time.monotonic()
    with H2Client(server.port, timeout=PROMPT * 5) as client:
        answer = client.fetch("GET", "/a.txt", timeout=PROMPT * 5)
    took = time.monotonic() - started
    assert (answer.status, answer.body) == (200, A_TXT)
    assert took < PROMPT, f"a fresh client took {took:.2f} s"


def flood(client, piece, count, batch=10_000):
    """Writes `piece` `count` times in batches, reading nothing, until the server stops
    taking them (a write blocked for 2 s) or closes. Gives how many went."""
    client.sock.settimeout(2)
    sent = 0
    try:
        while sent < count:
            n = min(batch, count - sent)
            client.sock.sendall(piece * n)
            sent += n
    except OSError:  # the write timed out, or the server closed or reset the connection
        pass
    client.sock.settimeout(10)
    return sent


def assert_calmed(client, what):
    """The server sent GOAWAY with ENHANCE_YOUR_CALM and closed."""
    assert client.read_until_closed(20), f"the connection stayed open after {what}"
    assert client.goaway is not None, f"closed without GOAWAY after {what}" + (
        "; the server reset the connection, which drops what it had not yet sent"
        if client.sock.reset else "")
    assert client.goaway.error_code == ENHANCE_YOUR_CALM, \
        f"GOAWAY {client.goaway.error_code:#x} after {what}"


def upload_start(client, sid=1):
    """An upload's head on `sid`, its body still to come."""
    return client.headers(sid, request_fields(client.port, "POST", "/docs", [
        ("content-type", "multipart/form-data; boundary=b")]), end_stream=False)


# The frame repeated, how many times at most, and whether the client reads meanwhile. The
# server answers SETTINGS and PINGs, so those flood clients do not read, and the answers pile
# up behind a small receive buffer.
FLOODS = {
    "SETTINGS": (settings_bytes({0x4: 65_535}), 400_000),
    "PING": (frame_bytes(PING, 0, 0, b"12345678"), 400_000),
    "empty DATA": (frame_bytes(DATA, 0, 1), 400_000),
    # Ignored by a server that schedules by RFC 9218, and still counted.
    "PRIORITY": (frame_bytes(PRIORITY, 0, 3, bytes([0, 0, 0, 1, 16])), 400_000),
}


@pytest.mark.parametrize("kind", FLOODS)
def test_flood_of_cheap_frames_is_calmed(server, kind):
    piece, count = FLOODS[kind]
    with FrameClient(server.port, rcvbuf=4096) as client:
        if kind == "empty DATA":
            client.send(upload_start(client))
        sent = flood(client, piece, count)
        assert_calmed(client, f"{sent} {kind} frames")
    assert_serving(server)


def test_rapid_reset_is_calmed(server):
    """Streams opened and reset at once, each a request the server has to start on."""
    with FrameClient(server.port) as client:
        client.wait_settings()
        fields = request_fields(server.port, "GET", "/a.txt")
        first = client.block_of(fields)
        again = client.block_of(fields)  # from the table now: the same bytes each time
        opened = [frame_bytes(HEADERS, END_STREAM | END_HEADERS, 1, first) + rst_stream(1)]
        opened += [frame_bytes(HEADERS, END_STREAM | END_HEADERS, sid, again) + rst_stream(sid)
                   for sid in range(3, 2 * 20_000, 2)]
        stream = b"".join(opened)
        step = len(stream) // 40
        client.sock.settimeout(2)
        sent = 0
        while sent < len(stream) and client.send(stream[sent:sent + step]):
            sent += step
            while client.read_frame(0) is not None:
                pass
        client.sock.settimeout(10)
        assert_calmed(client, f"{min(sent, len(stream))} bytes of opened and reset streams")
    assert_serving(server)


def continuation_fillers(client, count, size=16_000):
    """CONTINUATION payloads, each one field of `size` bytes that is never indexed."""
    return [client.block_of([hpack.NeverIndexedHeaderTuple(f"x-fill-{i}", "f" * size)])
            for i in range(count)]


def test_header_block_past_64_kib_is_refused(server):
    """Two blocks past the limit: one of 80 KB in a HEADERS frame and four CONTINUATION
    frames, which ends, and one of CONTINUATION frames without end. The first is not served
    and leaves the connection in step if it goes on; the second ends the connection with
    GOAWAY."""
    with FrameClient(server.port) as client:
        client.wait_settings()  # acknowledged before the block: no frame may come inside it
        fields = request_fields(server.port, "GET", "/a.txt")
        pieces = continuation_fillers(client, 5)
        pieces[0] = client.block_of(fields) + pieces[0]
        client.send(frame_bytes(HEADERS, END_STREAM, 1, pieces[0]),
                    *(frame_bytes(CONTINUATION, END_HEADERS if i == len(pieces) - 1 else 0, 1, p)
                      for i, p in enumerate(pieces) if i))
        (answer,) = client.wait([1], timeout=10)
        refused = answer.reset is not None or answer.status in (400, 431) or client.closed
        assert refused, f"an 80 KB header block was taken: {answer!r}"
        if client.goaway is None and not client.closed:
            client.request(3)
            (after,) = client.wait([3])
            assert (after.status, after.body) == (200, A_TXT), "the connection is out of step"

    with FrameClient(server.port) as client:
        client.wait_settings()
        fields = request_fields(server.port, "GET", "/a.txt")
        client.send(frame_bytes(HEADERS, END_STREAM, 1, client.block_of(fields)))
        for filler in continuation_fillers(client, 64):
            if not client.send(frame_bytes(CONTINUATION, 0, 1, filler)):
                break
        assert client.read_until_closed(10), "the connection stayed open"
        assert client.answers.get(1) is None or client.answers[1].status is None
        assert client.goaway is not None, "the endless header block ended the connection " \
            "without GOAWAY"
    assert_serving(server)


def test_header_block_that_decodes_past_64_kib_is_refused(server):
    """A field of 4,000 bytes goes into the table once, then is named by its index 60,000
    times: a block of 60 KB on the wire that decodes to 240 MB. It is refused and does not
    cost the server the memory it would decode to."""
    pid = server.proc.pid
    assert_serving(server)
    before = process_status(pid, "VmRSS")
    with FrameClient(server.port) as client:
        block = client.block_of(request_fields(server.port, "GET", "/a.txt",
                                               [("x-big", "b" * 4000)]))
        block += bytes([0x80 | 62]) * 60_000  # the newest entry of the table: x-big
        pieces = [block[at:at + 16_384] for at in range(0, len(block), 16_384)]
        client.send(frame_bytes(HEADERS, END_STREAM, 1, pieces[0]),
                    *(frame_bytes(CONTINUATION, END_HEADERS if i == len(pieces) - 1 else 0, 1, p)
                      for i, p in enumerate(pieces) if i))
        (answer,) = client.wait([1], timeout=10)
        refused = answer.reset is not None or answer.status in (400, 431) or client.closed
        assert refused, f"a block decoding to 240 MB was taken: {answer!r}"
        if client.goaway is None and not client.closed:
            client.request(3)
            (after,) = client.wait([3])
            assert (after.status, after.body) == (200, A_TXT), "the connection is out of step"
    peak = process_status(pid, "VmHWM") - before
    if not sanitized(pid):
        assert peak < 16 << 20, f"the server's resident memory rose by {peak} bytes"
    assert_serving(server)


def test_header_block_within_the_limit_is_served(server):
    """40 KB of fields over a HEADERS frame and three CONTINUATION frames is a request."""
    with FrameClient(server.port) as client:
        fields = request_fields(server.port, "GET", "/a.txt")
        fillers = continuation_fillers(client, 3, size=13_000)
        client.send(frame_bytes(HEADERS, END_STREAM, 1, client.block_of(fields)),
                    *(frame_bytes(CONTINUATION, END_HEADERS if i == 2 else 0, 1, f)
                      for i, f in enumerate(fillers)))
        (answer,) = client.wait([1])
        assert (answer.status, answer.body) == (200, A_TXT), answer


def watch(client, outcome, key, since, ping_every=None, send=(), send_every=10.0):
    """Reads the client's frames until the server closes or 60 s pass, pinging now and then
    and sending the `send` pieces one every `send_every` seconds; records how long after
    `since` the connection ended (None if it did not)."""
    started = time.monotonic()
    pieces, next_ping = list(send), started + (ping_every or 1e9)
    next_piece = started + send_every
    while not client.closed and time.monotonic() - started < 60:
        client.read_frame(0.2)
        now = time.monotonic()
        if ping_every and now >= next_ping:
            client.send(frame_bytes(PING, 0, 0, b"stillhere"[:8]))
            next_ping = now + ping_every
        if pieces and now >= next_piece:
            client.send(pieces.pop(0))
            next_piece = now + send_every
    outcome[key] = client.closed_at - since if client.closed else None


def test_stalled_connections_end_after_the_limits(server):
    """Connections that hold the server without progress, side by side: a download whose
    stream window never opens (the client pinging meanwhile, which is no progress), one
    whose connection window never opens, a header block trickled in a piece each 10 s that is
    never whole, and a header block continued by empty frames without end. The downloads and
    the trickled block end about 30 s after their last progress or their first byte, the
    endless block no later; others are answered meanwhile."""
    stream_shut = FrameClient(server.port, settings={0x4: 0})
    connection_shut = FrameClient(server.port, settings={0x4: 2 ** 31 - 1},
                                  update_windows=False)
    trickled = FrameClient(server.port)
    endless = FrameClient(server.port)
    clients = [stream_shut, connection_shut, trickled, endless]
    try:
        since = {}
        for key, client in (("stream window", stream_shut),
                            ("connection window", connection_shut)):
            client.wait_settings()
            client.request(1, path="/big.bin")
            since[key] = time.monotonic()
        # The server's SETTINGS are acknowledged first: no frame may come inside a block.
        trickled.wait_settings()
        endless.wait_settings()
        fields = request_fields(server.port, "GET", "/a.txt", [("x-slow", "s" * 40_000)])
        block = trickled.block_of(fields)
        pieces = [block[at:at + 8_000] for at in range(0, len(block), 8_000)]
        trickled.send(frame_bytes(HEADERS, END_STREAM, 1, pieces[0]))
        since["trickled block"] = time.monotonic()
        trickle = [frame_bytes(CONTINUATION, 0, 1, p) for p in pieces[1:4]]  # never the end
        endless.send(frame_bytes(HEADERS, END_STREAM, 1, endless.block_of(fields[:4])))
        since["endless block"] = time.monotonic()
        flood(endless, frame_bytes(CONTINUATION, 0, 1), 100_000)

        outcome = {}
        watchers = [
            threading.Thread(target=watch, args=(stream_shut, outcome, "stream window",
                                                 since["stream window"], 2.0)),
            threading.Thread(target=watch, args=(connection_shut, outcome, "connection window",
                                                 since["connection window"])),
            threading.Thread(target=watch, args=(trickled, outcome, "trickled block",
                                                 since["trickled block"], None, trickle)),
            threading.Thread(target=watch, args=(endless, outcome, "endless block",
                                                 since["endless block"]))]
        for watcher in watchers:
            watcher.start()
        time.sleep(IDLE_LIMIT + 3)  # past the idle limit, which open streams are not held to
        assert_serving(server)
        for watcher in watchers:
            watcher.join(70)
    finally:
        for client in clients:
            client.close()
    assert set(outcome) == {"stream window", "connection window", "trickled block",
                            "endless block"}
    for key in ("stream window", "connection window", "trickled block"):
        assert outcome[key] is not None, f"{key}: still open after 60 s"
        assert WRITE_LIMIT - 5 < outcome[key] < WRITE_LIMIT + 15, \
            f"{key}: ended after {outcome[key]:.1f} s"
    assert stream_shut.answers[1].body == b""
    assert len(connection_shut.answers[1].body) == 65_535
    assert trickled.answers.get(1) is None or trickled.answers[1].status is None
    assert outcome["endless block"] is not None and outcome["endless block"] < WRITE_LIMIT + 15, \
        f"endless block: ended after {outcome['endless block']}"
    assert_serving(server)


def test_idle_sessions_get_goaway(server):
    """A session that opens no stream, one whose only stream is done, and one that only
    pings: each is sent GOAWAY (NO_ERROR, naming the last stream it took) about 5 s after its
    last stream, and closed."""
    since = {}
    fresh = FrameClient(server.port)
    since["fresh"] = time.monotonic()
    pinging = FrameClient(server.port)
    since["pinging"] = time.monotonic()
    used = FrameClient(server.port)
    try:
        used.request(1)
        (answer,) = used.wait([1])
        assert (answer.status, answer.body) == (200, A_TXT)
        since["used"] = answer.done_at
        outcome = {}
        watchers = [threading.Thread(target=watch, args=(fresh, outcome, "fresh",
                                                         since["fresh"])),
                    threading.Thread(target=watch, args=(used, outcome, "used", since["used"])),
                    threading.Thread(target=watch, args=(pinging, outcome, "pinging",
                                                         since["pinging"], 1.0))]
        for watcher in watchers:
            watcher.start()
        for watcher in watchers:
            watcher.join(70)
    finally:
        for client in (fresh, used, pinging):
            client.close()
    for name, client, last in (("fresh", fresh, 0), ("used", used, 1), ("pinging", pinging, 0)):
        assert client.goaway is not None, f"{name}: no GOAWAY"
        assert (client.goaway.error_code, client.goaway.last_stream_id) == (NO_ERROR, last), name
        after = client.goaway_at - since[name]
        assert IDLE_LIMIT - 1 < after < IDLE_LIMIT + 3, f"{name}: GOAWAY after {after:.1f} s"
        assert outcome[name] is not None, f"{name}: still open after GOAWAY"
    assert_serving(server)


def pseudo(port, drop=(), path="/a.txt", method="GET"):
    fields = request_fields(port, method, path)
    return [f for f in fields if f[0] not in drop]


# How each invalid request's fields are made from the server's port.
INVALID = {
    "no :method": lambda p: pseudo(p, drop=(":method",)),
    "no :scheme": lambda p: pseudo(p, drop=(":scheme",)),
    "no :path": lambda p: pseudo(p, drop=(":path",)),
    "two :method": lambda p: pseudo(p) + [(":method", "GET")],
    "two :path": lambda p: pseudo(p) + [(":path", "/a.txt")],
    "pseudo-field after a field": lambda p: pseudo(p, drop=(":path",)) + [
        ("accept", "*/*"), (":path", "/a.txt")],
    "unknown pseudo-field": lambda p: pseudo(p) + [(":colour", "red")],
    "answer's pseudo-field": lambda p: pseudo(p) + [(":status", "200")],
    "upper-case name": lambda p: pseudo(p) + [("Accept", "*/*")],
    "connection": lambda p: pseudo(p) + [("connection", "keep-alive")],
    "keep-alive": lambda p: pseudo(p) + [("keep-alive", "timeout=5")],
    "proxy-connection": lambda p: pseudo(p) + [("proxy-connection", "keep-alive")],
    "transfer-encoding": lambda p: pseudo(p) + [("transfer-encoding", "chunked")],
    "upgrade": lambda p: pseudo(p) + [("upgrade", "h2c")],
    "te other than trailers": lambda p: pseudo(p) + [("te", "gzip")],
    "empty :path": lambda p: pseudo(p, path=""),
    "relative :path": lambda p: pseudo(p, path="a.txt"),
    "asterisk :path for GET": lambda p: pseudo(p, path="*"),
    ":path with a space": lambda p: pseudo(p, path="/a .txt"),
    ":path with a control character": lambda p: pseudo(p, path="/a\x01.txt"),
    "empty :method": lambda p: pseudo(p, method=""),
    "line feed in a value": lambda p: pseudo(p) + [("x-note", "one\ntwo")],
    "empty name": lambda p: pseudo(p) + [("", "value")],
}


@pytest.mark.parametrize("case", INVALID)
def test_invalid_request_gets_a_stream_error_or_400(server, case):
    """The invalid request's stream is reset or answered 400; the connection goes on and the
    next stream on it is served."""
    with FrameClient(server.port) as client:
        client.send(client.headers(1, INVALID[case](server.port)))
        client.request(3)
        bad, good = client.wait([1, 3])
        assert bad.reset is not None or bad.status == 400, f"invalid request answered: {bad!r}"
        assert (good.status, good.body) == (200, A_TXT), f"next stream: {good!r}, " \
            f"GOAWAY {client.goaway and client.goaway.error_code}"
        assert client.goaway is None
    assert_serving(server)


def test_body_shorter_than_its_length_is_a_stream_error(server, site):
    """An upload whose DATA ends before its content-length is reset or refused, and stores
    nothing."""
    with FrameClient(server.port) as client:
        body = b"--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"x.bin\"\r\n\r\n"
        client.send(client.headers(1, request_fields(server.port, "POST", "/docs", [
            ("content-type", "multipart/form-data; boundary=b"),
            ("content-length", str(len(body) + 1000))]), end_stream=False),
            frame_bytes(DATA, END_STREAM, 1, body))
        (answer,) = client.wait([1])
        assert answer.reset is not None or answer.status == 400, answer
        client.request(3)
        assert client.wait([3])[0].status == 200
    await_temporaries_removed(site / "docs")
    assert visible_names(site / "docs") == []
    assert_serving(server)


# The request's :authority and Host, if any, and the status.
AUTHORITIES = {
    ":authority alone": ("localhost", None, 200),
    "Host alone": (None, "localhost", 200),
    "both, the same": ("localhost", "localhost", 200),
    "both, different": ("localhost", "other.example", 400),
    "both, different ports": ("localhost:1", "localhost:2", 400),
}


@pytest.mark.parametrize("case", AUTHORITIES)
def test_authority_plays_the_part_of_host(server, case):
    authority, host, status = AUTHORITIES[case]
    fields = [(":method", "GET"), (":scheme", "https"), (":path", "/a.txt")]
    if authority:
        fields.insert(2, (":authority", authority))
    if host:
        fields.append(("host", host))
    with FrameClient(server.port) as client:
        client.send(client.headers(1, fields))
        (answer,) = client.wait([1])
    assert answer.status == status, answer
    if status == 200:
        assert answer.body == A_TXT
    assert_serving(server)
