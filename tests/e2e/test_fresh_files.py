"""A file changed between two requests is served as it is now, never as an earlier request saw it.

Requests for the same file answered together may share one open of it; none may see the file
as it was before it arrived. Each request here is sent after the file's last change and
answered before the next one, so its body and length must be exactly the current content.
"""

import os
import socket
import threading

import pytest

from conftest import read_head

# Sizes alternate between an answer written with its head and one sent from the file.
SMALL, LARGE = 300, 80 * 1024
TIMEOUT = 10.0


def content(version):
    """Version `version` of the file: its number first, then filler to its size."""
    size = SMALL + version % 5 if version % 2 == 0 else LARGE + version % 5
    mark = f"version {version}\n".encode()
    return mark + bytes((version + i) % 251 for i in range(size - len(mark)))


def rename_over(path, data):
    new = path.with_name(path.name + ".new")
    new.write_bytes(data)
    os.replace(new, path)


def overwrite_in_place(path, data):
    inode = path.stat().st_ino
    with open(path, "r+b") as f:
        f.truncate(0)
        f.write(data)
    assert path.stat().st_ino == inode


CHANGES = {"renamed over": rename_over, "overwritten in place": overwrite_in_place}


class KeptConnection:
    """One kept-alive connection that sends GETs one at a time."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.request = f"GET /file.bin HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()

    def get(self):
        self.sock.sendall(self.request)
        head, body = read_head(self.sock)
        status = head.split(b"\r\n", 1)[0]
        assert status == b"HTTP/1.1 200 OK", head
        lengths = [int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")[1:]
                   if line.lower().startswith(b"content-length:")]
        assert len(lengths) == 1, head
        while len(body) < lengths[0]:
            chunk = self.sock.recv(1 << 20)
            assert chunk, "connection closed within the body"
            body += chunk
        assert len(body) == lengths[0], "more bytes than the announced length"
        return body

    def close(self):
        self.sock.close()


def first_line(data):
    return data.split(b"\n", 1)[0].decode(errors="replace")


@pytest.mark.parametrize("threads", ["1", "4"])
@pytest.mark.parametrize("change", CHANGES)
def test_serial_requests_see_every_change(serve, tmp_path, change, threads):
    path = tmp_path / "file.bin"
    path.write_bytes(content(0))
    server = serve("-s", "--threads", threads)
    conn = KeptConnection(server.port)
    try:
        stale = []
        for version in range(1, 201):
            CHANGES[change](path, content(version))
            body = conn.get()
            if body != content(version):
                stale.append((version, first_line(body), len(body)))
        assert stale == [], f"{len(stale)} of 200 answers were not the current file: {stale[:5]}"
    finally:
        conn.close()


@pytest.mark.parametrize("threads", ["1", "4"])
@pytest.mark.parametrize("change", CHANGES)
def test_concurrent_requests_see_every_change(serve, tmp_path, change, threads):
    """32 connections ask together, round by round; the file changes between the rounds."""
    connections, rounds, per_round = 32, 25, 3
    path = tmp_path / "file.bin"
    path.write_bytes(content(0))
    server = serve("-s", "--threads", threads)
    current = {"version": 0}

    def next_version():
        current["version"] += 1
        CHANGES[change](path, content(current["version"]))

    # The change runs once all connections have their answers, before any asks again.
    barrier = threading.Barrier(connections, action=next_version, timeout=30)
    faults = []

    def client():
        conn = None
        try:
            conn = KeptConnection(server.port)
            for _ in range(rounds):
                barrier.wait()
                expected = content(current["version"])
                for _ in range(per_round):
                    body = conn.get()
                    if body != expected:
                        faults.append((current["version"], first_line(body), len(body)))
        except Exception as e:  # noqa: BLE001 - reported below, with the others
            faults.append(repr(e))
            barrier.abort()
        finally:
            if conn:
                conn.close()

    workers = [threading.Thread(target=client) for _ in range(connections)]
    for w in workers:
        w.start()
    for w in workers:
        w.join(timeout=120)
    assert not any(w.is_alive() for w in workers), "clients did not finish in time"
    assert faults == [], f"{len(faults)} faults, first: {faults[:5]}"
    assert current["version"] == rounds
