#!/usr/bin/python3
"""Peak resident memory of quernix while it serves large downloads and idle connections.

Usage: bench/memory.py [path/to/quernix]   (default: build/release/quernix)
Prints the server's VmHWM/VmRSS in MiB for each scenario.
"""

import os
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
BINARY = sys.argv[1] if len(sys.argv) > 1 else str(REPO / "build" / "release" / "quernix")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def memory_kib(pid, field):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def start(root, *args):
    port = free_port()
    proc = subprocess.Popen([BINARY, "-s", "--ip", "127.0.0.1", "-p", str(port), *args, str(root)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
            return proc, port
        except OSError:
            time.sleep(0.02)
    raise RuntimeError("server did not start")


def downloads(port, name, count):
    clients = [subprocess.Popen(["curl", "-s", "-o", "/dev/null", f"http://127.0.0.1:{port}/{name}"])
               for _ in range(count)]
    started = time.monotonic()
    for c in clients:
        c.wait(timeout=300)
    return time.monotonic() - started


def idle_connections(port, count):
    socks = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"GET /small HTTP/1.1\r\nHost: x\r\n\r\n")
        s.recv(4096)
        socks.append(s)
    return socks


def main():
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        with open(root / "big", "wb") as f:
            chunk = os.urandom(1 << 20)
            for _ in range(1024):
                f.write(chunk)
        (root / "small").write_bytes(b"x" * 1024)
        proc, port = start(root)
        try:
            base = memory_kib(proc.pid, "VmRSS")
            seconds = downloads(port, "big", 1)
            print(f"one 1 GiB download: {seconds:.2f} s, {1024 / seconds:.0f} MiB/s, "
                  f"peak RSS {memory_kib(proc.pid, 'VmHWM') / 1024:.1f} MiB "
                  f"(at start {base / 1024:.1f} MiB)")
            seconds = downloads(port, "big", 16)
            print(f"16 parallel 1 GiB downloads: {seconds:.2f} s, "
                  f"peak RSS {memory_kib(proc.pid, 'VmHWM') / 1024:.1f} MiB")
            socks = idle_connections(port, 200)
            time.sleep(0.5)
            print(f"200 idle keep-alive connections: RSS {memory_kib(proc.pid, 'VmRSS') / 1024:.1f} MiB")
            for s in socks:
                s.close()
        finally:
            proc.terminate()
            proc.wait()


if __name__ == "__main__":
    main()
