"""Framing that never ends is bounded: a chunk-size line, a chunk extension or a trailer
field that goes on forever costs the server no more than a head would, and a request head
trickled in must still arrive whole within 30 s of its first byte."""

import select
import socket
import threading
import time

from conftest import process_status, raw_request

UPLOAD_HEAD = (b"POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n"
               b"Content-Type: multipart/form-data; boundary=xyz\r\n\r\n")

# What follows the head, then the byte that is repeated without end.
ENDLESS_FRAMING = {
    "chunk extension": (b"5;name=", b"v"),
    "trailer field": (b"0\r\nX-Trailer: ", b"t"),
    "chunk size": (b"", b"0"),
}
SEND_FOR = 3.0  # seconds each sender keeps going at full speed unless cut off
HEAD_LIMIT = 30


def memory_peak(pid):
    """The process's highest resident set size so far, in bytes."""
    return process_status(pid, "VmHWM")


def send_endlessly(port, start, repeated, outcome, key):
    """Sends the framing and then the repeated byte until the server cuts the connection or
    SEND_FOR passes; records (bytes sent, whether the server cut it)."""
    piece = repeated * 65536
    sent = 0
    cut = False
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(UPLOAD_HEAD + start)
        end = time.monotonic() + SEND_FOR
        try:
            while time.monotonic() < end:
                s.sendall(piece)
                sent += len(piece)
        except OSError:
            cut = True
        if not cut:
            # Still open after the sending: an answer may be on its way, then the close.
            try:
                while s.recv(65536):
                    pass
                cut = True
            except ConnectionError:
                cut = True
            except socket.timeout:
                pass
    outcome[key] = (sent, cut)


def test_endless_chunk_framing_is_bounded_and_closed(serve, tmp_path):
    server = serve("-s", "-u")
    assert b"200 OK" in raw_request(server.port, b"GET / HTTP/1.1\r\nHost: x\r\n"
                                                 b"Connection: close\r\n\r\n")
    before = memory_peak(server.proc.pid)
    outcome = {}
    senders = [threading.Thread(target=send_endlessly, args=(server.port, start, repeated,
                                                             outcome, name))
               for name, (start, repeated) in ENDLESS_FRAMING.items()]
    for sender in senders:
        sender.start()
    for sender in senders:
        sender.join(SEND_FOR + 15)
    growth = memory_peak(server.proc.pid) - before

    assert set(outcome) == set(ENDLESS_FRAMING)
    for name, (sent, cut) in outcome.items():
        assert cut, f"{name}: the connection stayed open after {sent} bytes"
    assert growth < len(ENDLESS_FRAMING) << 20, f"resident memory grew by {growth} bytes"
    assert list(tmp_path.iterdir()) == [], "an upload left something behind"


def test_head_trickled_in_is_closed_at_the_head_limit(serve):
    """One byte a second keeps every read well inside its own limit; the head as a whole
    still runs out 30 s after its first byte."""
    server = serve("-s")
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as s:
        s.sendall(b"G")
        started = time.monotonic()
        closed_after = None
        for byte in b"ET / HTTP/1.1\r\nX-Slow: " + b"a" * (HEAD_LIMIT + 10):
            readable, _, _ = select.select([s], [], [], 1.0)
            if readable:
                try:
                    data = s.recv(4096)
                except ConnectionError:
                    data = b""
                assert data == b"", f"an answer to a head that never ended: {data[:100]!r}"
                closed_after = time.monotonic() - started
                break
            try:
                s.sendall(bytes([byte]))
            except ConnectionError:
                closed_after = time.monotonic() - started
                break
    assert closed_after is not None, "the trickled head was never closed"
    assert HEAD_LIMIT - 0.5 < closed_after < HEAD_LIMIT + 2.5
