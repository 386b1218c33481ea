#!/usr/bin/python3
"""A minimal reference sender: answers every GET on 127.0.0.1:PORT with FILE through
sendfile(2), one connection at a time, then closes. It shows what the loopback and the
client can carry, so that a server's download rate can be read against it.

Usage: sendfile_server.py PORT FILE"""

import os
import socket
import sys


def serve(conn, path, size):
    with conn, open(path, "rb") as f:
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = conn.recv(4096)
            if not chunk:
                return
            head += chunk
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                     b"Connection: close\r\nContent-Length: %d\r\n\r\n" % size)
        offset = 0
        while offset < size:
            sent = os.sendfile(conn.fileno(), f.fileno(), offset, size - offset)
            if sent == 0:
                return
            offset += sent


def main():
    port, path = int(sys.argv[1]), sys.argv[2]
    size = os.path.getsize(path)
    with socket.create_server(("127.0.0.1", port), backlog=64) as listener:
        while True:
            conn, _ = listener.accept()
            try:
                serve(conn, path, size)
            except OSError:
                pass  # the client went away; wait for the next one


if __name__ == "__main__":
    main()
