#!/usr/bin/python3
"""Holds COUNT keep-alive connections open to a server while another load runs.

Usage: idle_holder.py HOST PORT PATH COUNT INTERVAL

Each connection makes one GET of PATH and then stays idle; every INTERVAL seconds or a
little less it repeats the GET, so that servers which close idle connections after a few
seconds keep them. A connection the server closed is opened again and counted. Prints
"READY <answered> <seconds>" once every connection has had its first answer (or after 30 s
with fewer), and "STATS {...}" when it gets SIGTERM."""

import errno
import json
import random
import selectors
import signal
import socket
import sys
import time

READY_WITHIN = 30.0


class Conn:
    def __init__(self, addr, request):
        self.addr, self.request = addr, request
        self.sock, self.buf = None, b""
        self.state = "closed"       # connecting, waiting (request sent), idle
        self.due = 0.0
        self.answers = 0

    def answered(self):
        """True once a whole response (head plus Content-Length body) is in the buffer."""
        head_end = self.buf.find(b"\r\n\r\n")
        if head_end < 0:
            return False
        length = 0
        for line in self.buf[:head_end].split(b"\r\n")[1:]:
            key, _, value = line.partition(b":")
            if key.strip().lower() == b"content-length":
                length = int(value)
        if len(self.buf) < head_end + 4 + length:
            return False
        self.buf = self.buf[head_end + 4 + length:]
        return True


def main():
    host, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    count, interval = int(sys.argv[4]), float(sys.argv[5])
    request = f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n".encode()
    sel = selectors.DefaultSelector()
    conns = [Conn((host, port), request) for _ in range(count)]
    stats = {"held": count, "reopened": 0, "requests": 0, "errors": 0}
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))

    def connect(c):
        c.sock = socket.socket()
        c.sock.setblocking(False)
        c.buf = b""
        err = c.sock.connect_ex(c.addr)
        if err not in (0, errno.EINPROGRESS):
            stats["errors"] += 1
        c.state = "connecting"
        sel.register(c.sock, selectors.EVENT_WRITE, c)

    def send(c):
        try:
            c.sock.send(c.request)  # a few dozen bytes: goes out whole or fails
            c.state = "waiting"
        except OSError:
            reopen(c)

    def reopen(c):
        sel.unregister(c.sock)
        c.sock.close()
        stats["reopened"] += 1
        connect(c)

    for c in conns:
        connect(c)
    started, ready = time.monotonic(), False
    while not stopping:
        now = time.monotonic()
        for key, _ in sel.select(timeout=0.05):
            c = key.data
            if c.state == "connecting":
                if c.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                    stats["errors"] += 1
                    reopen(c)
                    continue
                sel.modify(c.sock, selectors.EVENT_READ, c)
                send(c)
                continue
            try:
                data = c.sock.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                reopen(c)
                continue
            c.buf += data
            if c.state == "waiting" and c.answered():
                c.state, c.answers = "idle", c.answers + 1
                stats["requests"] += 1
                c.due = now + interval * random.uniform(0.5, 1.0)
        if not ready:
            answered = sum(1 for c in conns if c.answers)
            if answered == count or now - started > READY_WITHIN:
                ready = True
                print(f"READY {answered} {now - started:.2f}", flush=True)
        for c in conns:
            if c.state == "idle" and c.due <= now:
                send(c)
    stats["open_at_end"] = sum(1 for c in conns if c.state in ("idle", "waiting"))
    print("STATS " + json.dumps(stats), flush=True)
    for c in conns:
        c.sock.close()


if __name__ == "__main__":
    main()
