"""Transfers that hardly move: answers read a trickle at a time and request bodies sent a
byte at a time. When they hold the descriptors a fresh client needs, those that have made no
progress for long are closed to serve it (and the reserve leaves room for its file); and any
transfer slower than 1 KiB/s over a minute is ended, while a slow but real one completes."""

import hashlib
import os
import socket
import threading
import time

import pytest

from conftest import (FALLBACKS, await_temporaries_removed, connect, descriptor_limit_raised,
                      nofile_limit, parse_response, read_head, timed_get)

# A descriptor limit that a crowd of a hundred or so transfers exhausts.
LIMIT = 256
# A fresh client waits for the stalled transfers to be closed, then for its own answer.
MAKES_ROOM = 2.0
# The server closes transfers for a fresh client only once they have stalled this long.
STALLED = 10
BOUNDARY = "stalledBoundary"


@pytest.fixture(autouse=True, scope="module")
def enough_descriptors():
    with descriptor_limit_raised(2048):
        yield


@pytest.fixture
def limited(serve):
    """Starts quernix with both descriptor limits lowered to LIMIT."""
    return lambda *args: serve(*args, wrapper=nofile_limit(LIMIT))




def get_request(path):
    return f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode()


def part_head(name):
    return (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"files\"; "
            f"filename=\"{name}\"\r\nContent-Type: application/octet-stream\r\n\r\n").encode()


PART_END = f"\r\n--{BOUNDARY}--\r\n".encode()


def upload_head(length):
    return (f"POST /up/ HTTP/1.1\r\nHost: x\r\nContent-Length: {length}\r\nConnection: close\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n\r\n").encode()




def trickle(crowd, step, every, stop):
    """Every `every` seconds, each connection of the crowd does `step` once (reads or sends a
    little); bounded by `stop` and by a number of rounds."""
    for _ in range(20):
        for s in crowd:
            try:
                step(s)
            except OSError:
                pass  # closed by the server, or nothing there yet
        if stop.wait(every):
            break


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def assert_fresh_clients_served(port, body, label):
    """After the crowd has stalled past the limit, fresh clients get the whole file."""
    latencies = []
    for _ in range(3):
        answer, took = timed_get(port, "/fresh.bin", MAKES_ROOM)
        latencies.append(took)
        assert answer is not None, f"{label}: no full answer within {MAKES_ROOM} s ({latencies})"
        assert answer.status == 200, f"{label}: {answer.status} {answer.body[:200]!r}"
        assert answer.body == body
        time.sleep(0.3)
    print(f"{label}: fresh clients answered in "
          + ", ".join(f"{t * 1000:.0f}" for t in latencies) + " ms")


@pytest.fixture
def fresh_file(tmp_path):
    body = os.urandom(100_000)  # larger than what goes out with the head: a file of its own
    (tmp_path / "fresh.bin").write_bytes(body)
    return body


def test_stalled_downloads_are_closed_for_a_fresh_client(limited, tmp_path, fresh_file):
    for i in range(120):
        with open(tmp_path / f"big{i}.bin", "wb") as f:
            f.truncate(64 << 20)
    server = limited("-s")
    crowd = []
    stop = threading.Event()
    reader = None
    try:
        for i in range(120):
            s = connect(server.port, rcvbuf=4096)
            s.setblocking(False)
            s.send(get_request(f"/big{i}.bin"))
            crowd.append(s)
        time.sleep(0.5)
        # Each takes 4 KiB every 20 s: a trickle, stalled in between.
        reader = threading.Thread(target=trickle,
                                  args=(crowd, lambda s: s.recv(4096), 20, stop))
        reader.start()
        time.sleep(0.5)
        held = descriptors(server.proc.pid)
        print(f"stalled downloads: the server holds {held}")
        assert held > LIMIT * 2 // 3
        time.sleep(STALLED + 1)
        assert_fresh_clients_served(server.port, fresh_file, "beside stalled downloads")
    finally:
        stop.set()
        if reader:
            reader.join()
        for s in crowd:
            s.close()
    assert server.proc.poll() is None


def test_stalled_upload_bodies_are_closed_for_a_fresh_client(limited, tmp_path, fresh_file):
    (tmp_path / "up").mkdir()
    server = limited("-s", "-u")
    crowd = []
    stop = threading.Event()
    sender = None
    try:
        for i in range(90):
            s = connect(server.port)
            s.setblocking(False)
            head = part_head(f"slow{i}.bin")
            s.send(upload_head(len(head) + 100_000 + len(PART_END)) + head + b"u")
            crowd.append(s)
        time.sleep(0.5)
        # Each sends 1 byte every 20 s.
        sender = threading.Thread(target=trickle, args=(crowd, lambda s: s.send(b"u"), 20, stop))
        sender.start()
        held = descriptors(server.proc.pid)
        print(f"stalled upload bodies: the server holds {held}")
        assert held > LIMIT * 2 // 3
        time.sleep(STALLED + 1.5)
        assert_fresh_clients_served(server.port, fresh_file, "beside stalled upload bodies")
    finally:
        stop.set()
        if sender:
            sender.join()
        for s in crowd:
            s.close()
    assert server.proc.poll() is None
    # Nothing of the unfinished uploads stays behind.
    await_temporaries_removed(tmp_path / "up")
    assert os.listdir(tmp_path / "up") == []


# ---- the rate floor ------------------------------------------------------------------------

# The floor is judged over a minute, once a transfer has lasted that long.
WINDOW = 60
# Bytes a second, well below the floor and well above it. A slow reader takes its bytes in
# pieces (3 KiB every 10 s): a trickle read a little at a time would open no room in its
# receive window for long, and the write limit (30 s without progress) would end it first.
SLOW_RATE = 300
STEADY_RATE = 10 * 1024
PACE = 0.25  # seconds between a paced client's sends, or a steady reader's reads


def server_has_open(pid, name):
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}").endswith("/" + name):
                return True
        except FileNotFoundError:
            pass
    return False


def paced_download(port, pid, name, piece, every, seconds, results):
    """Reads `name` a `piece` every `every` seconds for `seconds`, noting at the checkpoints
    whether the server still has the file open (its answer under way), then reads what else
    comes at full speed. Gives the body received and the notes in results[name]."""
    notes = {}
    try:
        with connect(port, rcvbuf=4096, timeout=10) as s:
            s.sendall(get_request("/" + name))
            head, body = read_head(s)
            assert head.startswith(b"HTTP/1.1 200"), head[:100]
            started, pieces = time.monotonic(), 0
            checkpoints = [WINDOW - 5, WINDOW + 12]
            s.settimeout(PACE)
            while (elapsed := time.monotonic() - started) < seconds:
                if checkpoints and elapsed >= checkpoints[0]:
                    notes[checkpoints.pop(0)] = server_has_open(pid, name)
                if elapsed >= pieces * every:
                    pieces += 1
                    want = piece
                    try:
                        while want > 0 and (chunk := s.recv(want)):
                            body += chunk
                            want -= len(chunk)
                    except socket.timeout:
                        pass
                time.sleep(min(PACE, every / 4))
            # The rest, for a bounded time: a connection the server ended delivers what was
            # queued for it, then its end.
            drain_until = time.monotonic() + 20
            s.settimeout(5)
            try:
                while time.monotonic() < drain_until and (chunk := s.recv(1 << 20)):
                    body += chunk
            except (ConnectionError, socket.timeout):
                pass
        results[name] = (body, notes)
    except Exception as error:  # reported by the test's own assertion
        results[name] = error


def paced_upload(port, name, content, rate, seconds, results):
    """Sends an upload of `content` at `rate` bytes a second, for `seconds` at most; gives the
    time from the start of the body at which the server closed or answered (or the sending
    stopped), and the answer's status or None."""
    body = part_head(name) + content + PART_END
    started = time.monotonic()
    data = b""
    try:
        with connect(port, timeout=10) as s:
            s.sendall(upload_head(len(body)))
            started, sent = time.monotonic(), 0
            s.setblocking(False)
            while sent < len(body) and time.monotonic() - started < seconds:
                try:
                    data = s.recv(65536)
                    break  # the server answered early, or closed
                except BlockingIOError:
                    pass
                want = min(len(body), int(rate * (time.monotonic() - started + PACE)))
                if want > sent:
                    sent += s.send(body[sent:want])
                time.sleep(PACE)
            ended = time.monotonic() - started
            s.settimeout(10)
            try:
                while chunk := s.recv(65536):
                    data += chunk
            except (ConnectionError, socket.timeout):
                pass
        status = parse_response(data).status if b"\r\n\r\n" in data else None
        results[name] = (ended, status)
    except (BrokenPipeError, ConnectionResetError):
        results[name] = (time.monotonic() - started, None)
    except Exception as error:  # reported by the test's own assertion
        results[name] = error


def test_transfers_below_the_rate_floor_end_while_steady_ones_complete(serve, tmp_path):
    """Side by side: a download and an upload at 300 B/s are ended after about a minute; a
    download and an upload at 10 KiB/s, each under way well past the minute, complete."""
    with open(tmp_path / "slow.bin", "wb") as f:
        f.truncate(64 << 20)
    # Larger than what the socket buffers of both ends hold after 80 s at the steady rate.
    steady = os.urandom(8 << 20)
    (tmp_path / "steady.bin").write_bytes(steady)
    (tmp_path / "up").mkdir()
    uploaded = os.urandom(STEADY_RATE * (WINDOW + 15))
    server = serve("-s", "-u")
    pid = server.proc.pid
    results = {}
    clients = [
        threading.Thread(target=paced_download,
                         args=(server.port, pid, "slow.bin", 3072, 10, WINDOW + 15, results)),
        threading.Thread(target=paced_download,
                         args=(server.port, pid, "steady.bin", int(STEADY_RATE * PACE), PACE,
                               WINDOW + 15, results)),
        threading.Thread(target=paced_upload,
                         args=(server.port, "slow-up.bin", b"s" * 100_000, SLOW_RATE, WINDOW + 15,
                               results)),
        threading.Thread(target=paced_upload,
                         args=(server.port, "steady-up.bin", uploaded, STEADY_RATE, WINDOW + 30,
                               results)),
    ]
    for client in clients:
        client.start()
    for client in clients:
        client.join(WINDOW + 60)
        assert not client.is_alive()
    for result in results.values():
        assert not isinstance(result, Exception), result

    slow, notes = results["slow.bin"]
    print(f"slow download: {len(slow)} bytes; the server held the file: {notes}")
    if not FALLBACKS:  # without the socket's counts there is no floor: only the write limit
        assert notes == {WINDOW - 5: True, WINDOW + 12: False}, "not ended a minute or so in"
    assert len(slow) < 64 << 20

    body, notes = results["steady.bin"]
    print(f"steady download: {len(body)} bytes; the server held the file: {notes}")
    assert notes[WINDOW + 12], "the steady download was over before it could be judged"
    assert len(body) == len(steady) and hashlib.sha256(body).digest() == \
        hashlib.sha256(steady).digest()

    ended, status = results["slow-up.bin"]
    print(f"slow upload: ended after {ended:.1f} s, answer {status}")
    if not FALLBACKS:
        assert WINDOW - 5 < ended < WINDOW + 12
    assert status != 302

    ended, status = results["steady-up.bin"]
    print(f"steady upload: done after {ended:.1f} s, answer {status}")
    assert status == 302 and ended > WINDOW
    assert (tmp_path / "up" / "steady-up.bin").read_bytes() == uploaded
    await_temporaries_removed(tmp_path / "up")
    assert sorted(os.listdir(tmp_path / "up")) == ["steady-up.bin"]
