"""A download client that is not the limit: after the response head it moves the body from
the socket into /dev/null with splice(2), so no byte is copied into user space."""

import fcntl
import os
import socket
import time

from .load import Download


def download(port, path, expected_size, timeout=60):
    """GET path over one new connection; the body must be exactly expected_size bytes."""
    started_cpu, started = time.thread_time(), time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = sock.recv(65536)
            if not chunk:
                return Download(False, 0.0, 0, 0, 0.0, "connection closed in the head")
            head += chunk
        head, _, body = head.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        length = next((int(l.split(":", 1)[1]) for l in lines[1:]
                       if l.lower().startswith("content-length:")), None)
        if status != 200 or length != expected_size:
            return Download(False, 0.0, 0, status, 0.0,
                            f"status {status}, Content-Length {length}")
        got = len(body)
        sock.settimeout(None)  # splice needs a blocking socket
        r, w = os.pipe()
        fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 1 << 20)
        null = os.open(os.devnull, os.O_WRONLY)
        try:
            while got < length:
                n = os.splice(sock.fileno(), w, min(1 << 20, length - got))
                if n == 0:
                    break
                got += n
                while n:
                    n -= os.splice(r, null, n)
        finally:
            for fd in (r, w, null):
                os.close(fd)
    seconds = time.monotonic() - started
    busy = (time.thread_time() - started_cpu) / seconds if seconds else 0.0
    ok = got == expected_size
    return Download(ok, seconds, got, status, busy, "" if ok else f"body of {got} bytes")
