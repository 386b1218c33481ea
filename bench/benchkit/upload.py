"""A streaming multipart/form-data upload client that never holds the body in memory: it
sends one random 4 MiB block over and over. The same bytes can be sent raw to a reference
receiver, for the rate at which they go from a loopback socket into a file."""

import os
import socket
import time
from dataclasses import dataclass

BLOCK = 4 << 20
BOUNDARY = "----quernix-bench-" + os.urandom(12).hex()
_DATA = []  # the random block, made once


def data_block():
    if not _DATA:
        _DATA.append(memoryview(os.urandom(BLOCK)))
    return _DATA[0]


def saved_correctly(path, total):
    """Whether the file at path holds the uploaded data: its size, and its first and last
    blocks (the data repeats one block, so these two stand for the rest)."""
    if not path.exists() or path.stat().st_size != total:
        return False
    block = data_block()
    with open(path, "rb") as f:
        first = f.read(BLOCK)
        f.seek(total - BLOCK)
        last = f.read(BLOCK)
    return first == block and last == block


@dataclass
class UploadResult:
    ok: bool
    seconds: float
    bytes: int            # bytes of the file's data (the part body)
    reason: str = ""

    @property
    def mb_per_s(self):
        return self.bytes / self.seconds / 1e6 if self.seconds else 0.0


def multipart_edges(filename):
    head = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"files\"; "
            f"filename=\"{filename}\"\r\nContent-Type: application/octet-stream\r\n\r\n").encode()
    tail = f"\r\n--{BOUNDARY}--\r\n".encode()
    return head, tail


def _send_data(sock, total):
    block = data_block()
    left = total
    while left:
        n = min(left, BLOCK)
        sock.sendall(block[:n])
        left -= n


def multipart_upload(port, url_path, filename, total):
    """POSTs a form with one file of `total` bytes; success is a 302 answer."""
    head, tail = multipart_edges(filename)
    length = len(head) + total + len(tail)
    request = (f"POST {url_path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
               f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
               f"Content-Length: {length}\r\n\r\n").encode()
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=120) as sock:
        sock.sendall(request + head)
        _send_data(sock, total)
        sock.sendall(tail)
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = sock.recv(65536)
            if not chunk:
                break
            answer += chunk
    seconds = time.monotonic() - started
    status_line = answer.split(b"\r\n", 1)[0].decode(errors="replace")
    ok = status_line.startswith("HTTP/1.1 302")
    return UploadResult(ok, seconds, total, "" if ok else f"answer {status_line!r}")


def raw_send(port, filename, total):
    """Sends the same multipart bytes without HTTP and waits until the receiver has closed."""
    head, tail = multipart_edges(filename)
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=120) as sock:
        sock.sendall(head)
        _send_data(sock, total)
        sock.sendall(tail)
        sock.shutdown(socket.SHUT_WR)
        while sock.recv(65536):
            pass
    return UploadResult(True, time.monotonic() - started, total)
