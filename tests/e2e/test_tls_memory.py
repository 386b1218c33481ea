"""What TLS connections cost the server's memory: a connection that has not yet spoken holds
no session and no buffers, a crowd of them is cheap, the memory of crowds that have gone is
used again or given back rather than added to with each wave, and silent connections that the
server closes to make room leave it serving others."""

import socket
import ssl
import time

import pytest

from conftest import (LimitedServer, descriptor_limit_raised, fd_count, make_pkcs12,
                      process_status, sanitized, wait_until)

CROWD = 3000
# Bounds of the task: what a crowd of silent connections may add, and how far the memory
# after the last of several waves may be above that after the first.
CROWD_ADDS = 20 << 20
WAVES = 8
WAVE_GROWTH = 0.20


@pytest.fixture(autouse=True, scope="module")
def enough_descriptors():
    with descriptor_limit_raised(CROWD + 200):
        yield


@pytest.fixture(scope="module")
def identity(tmp_path_factory):
    return make_pkcs12(tmp_path_factory.mktemp("tls"), "pw")


def tls_get(port, path, timeout=5.0):
    """One GET over a fresh TLS connection; the raw answer."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as raw:
        with context.wrap_socket(raw, server_hostname="localhost") as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
            data = b""
            while chunk := s.recv(65536):
                data += chunk
            return data






def rss(pid):
    return process_status(pid, "VmRSS")


def silent_crowd(port, count):
    """`count` TCP connections that never send a byte."""
    return [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]


def open_and_close_wave(server, base_fds):
    """Opens a silent crowd, waits until the server holds all of it, closes it and waits
    until the server has closed its side; gives the server's RSS while it was held."""
    pid = server.proc.pid
    crowd = silent_crowd(server.port, CROWD)
    try:
        assert wait_until(lambda: fd_count(pid) >= base_fds + CROWD, 10), "not all were accepted"
        held = rss(pid)
    finally:
        for s in crowd:
            s.close()
    assert wait_until(lambda: fd_count(pid) <= base_fds + 2, 10), "closed ones were kept"
    return held


def test_a_crowd_of_silent_tls_connections_costs_little(serve, tmp_path, identity):
    (tmp_path / "a.txt").write_bytes(b"served")
    server = serve("-s", "--cert", str(identity), "--certpass", "pw")
    pid = server.proc.pid
    assert b"served" in tls_get(server.port, "/a.txt")  # the context and a session are warm
    base_fds, before = fd_count(pid), rss(pid)
    crowd = silent_crowd(server.port, CROWD)
    try:
        assert wait_until(lambda: fd_count(pid) >= base_fds + CROWD, 10), "not all were accepted"
        time.sleep(0.2)
        added = rss(pid) - before
        print(f"{CROWD} silent TLS connections add {added >> 10} KiB of VmRSS "
              f"({added / CROWD:.0f} bytes each)")
        if sanitized(pid):
            print("memory bound not checked: a sanitizer's allocator pads and keeps memory")
        else:
            assert added < CROWD_ADDS
        # The crowd does not stand in the way of a client that speaks.
        assert b"served" in tls_get(server.port, "/a.txt")
    finally:
        for s in crowd:
            s.close()
    assert wait_until(lambda: fd_count(pid) <= base_fds + 2, 10), "closed ones were kept"
    assert b"served" in tls_get(server.port, "/a.txt")


def test_waves_of_silent_tls_connections_do_not_grow_the_server(serve, tmp_path, identity):
    """Three workers, as by default: each wave must spread over them as the first did, or a
    worker's allocator arena grows for a crowd the others had room for, and keeps it."""
    (tmp_path / "a.txt").write_bytes(b"served")
    server = serve("-s", "-t", "3", "--cert", str(identity), "--certpass", "pw")
    pid = server.proc.pid
    assert b"served" in tls_get(server.port, "/a.txt")
    base_fds = fd_count(pid)
    afters = []
    for _ in range(WAVES):
        open_and_close_wave(server, base_fds)
        time.sleep(0.3)
        afters.append(rss(pid))
    print("VmRSS after each wave (KiB):", [a >> 10 for a in afters])
    if sanitized(pid):
        print("memory bound not checked: a sanitizer's allocator keeps freed memory")
    else:
        bound = afters[0] * (1 + WAVE_GROWTH)
        assert wait_until(lambda: rss(pid) <= bound, 3), \
            f"VmRSS went from {afters[0] >> 10} KiB after the first wave to {rss(pid) >> 10} KiB"
    assert b"served" in tls_get(server.port, "/a.txt")


def test_silent_tls_connections_closed_to_make_room_end_cleanly(tmp_path, identity):
    """More silent connections than the server has descriptors for: it closes the ones that
    have waited longest, before they have a session, each with an orderly end, and a client
    that speaks is served."""
    (tmp_path / "a.txt").write_bytes(b"served")
    server = LimitedServer(["-s", "--cert", str(identity), "--certpass", "pw"], tmp_path, 256)
    crowd = []
    try:
        crowd = silent_crowd(server.port, 400)
        time.sleep(1.5)  # the first ones have waited long enough to be closed for room
        answer = None
        deadline = time.monotonic() + 10
        while answer is None and time.monotonic() < deadline:
            try:
                answer = tls_get(server.port, "/a.txt", timeout=2.0)
            except (OSError, ssl.SSLError):
                time.sleep(0.2)
        assert answer is not None and b"served" in answer
        ended = 0
        for s in crowd[:100]:
            s.settimeout(0.01)
            try:
                ended += s.recv(1) == b""
            except (socket.timeout, BlockingIOError):
                pass
        print(f"{ended} of the 100 oldest silent connections were closed for room")
        assert ended > 0
        assert server.proc.poll() is None
    finally:
        for s in crowd:
            s.close()
        _, err = server.stop()
    assert b"AddressSanitizer" not in err and b"runtime error" not in err
