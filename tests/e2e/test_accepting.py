"""Who accepts new connections, and what happens when descriptors run out. A worker busy with a
large listing must not keep new clients waiting while other workers are free; a crowd of slow
heads or idle kept connections that fills every descriptor the server may open must not keep a
fresh client from being served."""

import os
import socket
import threading
import time

import pytest

from conftest import descriptor_limit_raised, nofile_limit, parse_response, timed_get

# Generous: functional checks that a new client gets through, not measurements of speed.
PROMPT = 1.0
# With every descriptor taken, a new client first waits for the server to make room.
MAKES_ROOM = 2.0
# A descriptor limit small enough for a test to exhaust: the server raises soft to hard only.
LIMIT = 512
CROWD = 600


@pytest.fixture(autouse=True, scope="module")
def enough_descriptors():
    with descriptor_limit_raised(4 * CROWD):
        yield


@pytest.fixture
def limited(serve):
    """Starts quernix with both descriptor limits lowered to LIMIT."""
    return lambda *args: serve(*args, wrapper=nofile_limit(LIMIT))




def fresh_clients(port, tries, limit, spacing):
    """The latencies of `tries` fresh clients asking for /a.txt; each must be answered in full
    within `limit` seconds."""
    latencies = []
    for _ in range(tries):
        answer, took = timed_get(port, "/a.txt", limit)
        latencies.append(took)
        assert answer is not None, f"no full answer within {limit} s (latencies {latencies})"
        assert answer.status == 200 and answer.body == b"fresh"
        time.sleep(spacing)
    return latencies


def report(label, latencies):
    print(f"{label}: fresh clients answered in "
          + ", ".join(f"{t * 1000:.0f}" for t in latencies) + " ms")


@pytest.fixture(scope="module")
def big_tree(tmp_path_factory):
    root = tmp_path_factory.mktemp("big")
    (root / "a.txt").write_bytes(b"fresh")
    big = root / "big"
    big.mkdir()
    flags = os.O_CREAT | os.O_WRONLY
    for i in range(100_000):
        os.close(os.open(big / f"f{i:05d}", flags, 0o644))
    return root


def list_in_batches(port, stop, batches, pages):
    """Asks for the large listing `pages` times at once on one kept connection, batch after
    batch: a HEAD computes the whole page and answers at once, so the worker serving this
    connection stays busy for the whole batch. Gives whether every answer was right."""
    ok = True
    request = b"HEAD /big/ HTTP/1.1\r\nHost: x\r\n\r\n"
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        for _ in range(batches):
            if stop.is_set():
                break
            s.sendall(request * pages)
            data = b""
            while data.count(b"\r\n\r\n") < pages:
                chunk = s.recv(65536)
                assert chunk, "the listing connection closed"
                data += chunk
            ok = ok and data.count(b"HTTP/1.1 200 ") == pages
    return ok


def test_new_clients_are_accepted_while_workers_build_large_listings(serve, big_tree):
    # Two of three workers busy: a new client must go to the free one, wherever the busy
    # ones stand in the order of accepting.
    server = serve("-s", "-t", "3", cwd=big_tree)
    stop = threading.Event()
    results = []

    def lister():
        results.append(list_in_batches(server.port, stop, batches=20, pages=6))

    listers = [threading.Thread(target=lister) for _ in range(2)]
    for thread in listers:
        thread.start()
    try:
        time.sleep(0.5)  # the listings are under way
        latencies = fresh_clients(server.port, 12, PROMPT, 0.15)
    finally:
        stop.set()
        for thread in listers:
            thread.join()
    report("beside large listings", latencies)
    assert results == [True, True]


def trickle(port, count, stop, opened):
    """Holds `count` connections that each sent part of a head, sending one more byte of it
    every few seconds; a connection the server closes is opened again. Bounded by `stop` and
    by a number of rounds."""
    head = b"GET /a.txt HTTP/1.1\r\nHost: x\r\nX-Slow: "

    def open_one():
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        return s

    crowd = [open_one() for _ in range(count)]
    time.sleep(0.2)
    for s in crowd:
        try:
            s.send(head)
        except OSError:
            pass
    opened.set()
    for _ in range(100):
        if stop.wait(2.0):
            break
        for i, s in enumerate(crowd):
            try:
                if s.send(b"a") != 1:
                    raise OSError
            except OSError:
                s.close()
                crowd[i] = open_one()
    for s in crowd:
        s.close()


def test_slow_heads_filling_every_descriptor_do_not_shut_out_a_fresh_client(limited, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"fresh")
    server = limited("-s")
    stop, opened = threading.Event(), threading.Event()
    attacker = threading.Thread(target=trickle, args=(server.port, CROWD, stop, opened))
    attacker.start()
    try:
        assert opened.wait(30)
        time.sleep(1.0)  # the server has taken what it can
        latencies = fresh_clients(server.port, 6, MAKES_ROOM, 0.5)
    finally:
        stop.set()
        attacker.join()
    report("beside trickling heads", latencies)
    assert server.proc.poll() is None


def test_idle_kept_connections_filling_every_descriptor_do_not_shut_out_a_fresh_client(
        limited, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"fresh")
    server = limited("-s")
    request = b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"
    crowd = []
    try:
        for _ in range(CROWD):
            s = socket.create_connection(("127.0.0.1", server.port))
            s.sendall(request)
            crowd.append(s)
        # Take the answers that came (the server may close the oldest idle connections to make
        # room for the others); then each connection stays open and idle.
        answered = 0
        deadline = time.monotonic() + 1.0
        for s in crowd:
            s.settimeout(max(0.001, deadline - time.monotonic()))
            try:
                if s.recv(4096).startswith(b"HTTP/1.1 200"):
                    answered += 1
            except (socket.timeout, ConnectionError):
                pass
        # Well within the keep-alive limit: the idle connections still hold their descriptors.
        latencies = fresh_clients(server.port, 4, MAKES_ROOM, 0.2)
    finally:
        for s in crowd:
            s.close()
    report(f"beside {answered} idle kept connections", latencies)
    assert answered > LIMIT // 2


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def test_without_descriptors_or_anything_to_close_the_server_waits_without_spinning(
        limited, tmp_path):
    # Uploads under way are at work, not waiting for their client: nothing may be closed to
    # make room. The server must neither spin on the failing accept nor give it up.
    (tmp_path / "a.txt").write_bytes(b"fresh")
    (tmp_path / "up").mkdir()
    server = limited("-s", "-u")
    boundary = "acceptingBoundary"
    part = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"files\"; "
            f"filename=\"held.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n").encode()
    head = (f"POST /up/ HTTP/1.1\r\nHost: x\r\nContent-Length: {len(part) + 100000}\r\n"
            f"Content-Type: multipart/form-data; boundary={boundary}\r\n\r\n").encode()
    crowd = []
    waiting = None
    try:
        for _ in range(CROWD):
            s = socket.create_connection(("127.0.0.1", server.port))
            s.sendall(head)  # the body is awaited: the connection is at work
            crowd.append(s)
        # The server holds what its limit allows; the rest, and a fresh client, wait to be
        # accepted.
        time.sleep(1.0)
        waiting = socket.create_connection(("127.0.0.1", server.port))
        waiting.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        waiting.settimeout(0.5)
        with pytest.raises(socket.timeout):
            waiting.recv(4096)
        before = cpu_ticks(server.proc.pid)
        time.sleep(2.0)
        used = cpu_ticks(server.proc.pid) - before
        print(f"CPU while out of descriptors: {used} ticks in 2 s")
        assert used < 50, "the server spins on accepts that fail"
    finally:
        for s in crowd:
            s.close()
    # Room again: the client that waited is now accepted and answered.
    waiting.settimeout(MAKES_ROOM + 3.0)
    data = b""
    while chunk := waiting.recv(65536):
        data += chunk
    waiting.close()
    answer = parse_response(data)
    assert answer.status == 200 and answer.body == b"fresh"
