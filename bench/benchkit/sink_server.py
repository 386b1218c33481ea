#!/usr/bin/python3
"""Reference receiver for the upload figure: accepts one connection on 127.0.0.1:PORT and
writes everything it reads into FILE with 1 MiB reads, then closes the connection.

Usage: sink_server.py PORT FILE"""

import os
import socket
import sys


def main():
    port, path = int(sys.argv[1]), sys.argv[2]
    with socket.create_server(("127.0.0.1", port)) as listener:
        conn, _ = listener.accept()
        buf = bytearray(1 << 20)
        view = memoryview(buf)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            with conn:
                while True:
                    n = conn.recv_into(buf)
                    if n == 0:
                        break
                    done = 0
                    while done < n:
                        done += os.write(fd, view[done:n])
        finally:
            os.close(fd)


if __name__ == "__main__":
    main()
