#!/usr/bin/env python3
"""The cost of one answer to a kept-alive GET of a small file, on loopback.

  per_answer_cost.py instructions BINARY
      One worker under callgrind, one kept-alive connection, serial GETs of a 1 KiB file: the
      instructions of a run of 3000 requests minus those of a run of 1000, divided by 2000, so
      that start-up and the end cancel out.
  per_answer_cost.py syscalls BINARY [--threads N] [--seconds S] [--connections C]
                    [--tracer strace|perf]
      The server under `strace -c -f` while wrk holds C connections for S seconds: the system
      calls per answer, by name. strace slows the server so much that its passes differ from
      those of a server at full speed; `--tracer perf` counts with the kernel's syscall
      tracepoints instead (perf stat attached to the running server), which barely slows it,
      and also counts the receives that found nothing (EAGAIN).
"""
import argparse
import os
import pathlib
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

HOST = "127.0.0.1"


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, limit=60.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if proc.poll() is not None:
            sys.exit(f"server exited with {proc.returncode}")
        try:
            socket.create_connection((HOST, port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    sys.exit("server did not start")


def make_root(directory):
    root = pathlib.Path(directory)
    root.mkdir()
    (root / "1k.bin").write_bytes(bytes(range(256)) * 4)
    return root


def serial_gets(port, count):
    request = f"GET /1k.bin HTTP/1.1\r\nHost: {HOST}:{port}\r\n\r\n".encode()
    with socket.create_connection((HOST, port), timeout=30) as s:
        for _ in range(count):
            s.sendall(request)
            data = b""
            while b"\r\n\r\n" not in data:
                data += s.recv(65536)
            head, _, body = data.partition(b"\r\n\r\n")
            length = int(re.search(rb"(?i)content-length: *(\d+)", head).group(1))
            while len(body) < length:
                body += s.recv(65536)
            if not head.startswith(b"HTTP/1.1 200") or len(body) != 1024:
                sys.exit("unexpected answer")


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def callgrind_total(binary, root, count, out_dir):
    port = free_port()
    out = pathlib.Path(out_dir) / f"callgrind.{count}"
    proc = subprocess.Popen(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                             binary, "-s", "--threads", "1", "--ip", HOST, "-p", str(port),
                             str(root)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_port(port, proc)
        serial_gets(port, count)
    finally:
        stop(proc)
    for line in out.read_text().splitlines():
        if line.startswith(("summary:", "totals:")):
            return int(line.split()[1])
    sys.exit("no totals in the callgrind output")


def instructions(args, root, tmp):
    small = callgrind_total(args.binary, root, 1000, tmp)
    large = callgrind_total(args.binary, root, 3000, tmp)
    print(f"instructions: 1000 requests {small}, 3000 requests {large}, "
          f"per answer {(large - small) / 2000:.0f}")


def run_wrk(args, port):
    threads = min(2, args.connections)
    wrk = subprocess.run(["wrk", "-t", str(threads), "-c", str(args.connections), "-d",
                          f"{args.seconds}s", f"http://{HOST}:{port}/1k.bin"],
                         capture_output=True, text=True, timeout=args.seconds + 60)
    m = re.search(r"(\d+) requests in", wrk.stdout)
    if not m:
        sys.exit("wrk gave no count:\n" + wrk.stdout + wrk.stderr)
    return int(m.group(1))


def syscalls_perf(args, root, tmp):
    port = free_port()
    counts = pathlib.Path(tmp) / "perf.txt"
    proc = subprocess.Popen([args.binary, "-s", "--threads", str(args.threads), "--ip", HOST,
                             "-p", str(port), str(root)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_port(port, proc)
        # The worker threads exist once the server listens; perf counts each of them.
        perf = subprocess.Popen(["perf", "stat", "-x", ",", "-o", str(counts),
                                 "-e", "syscalls:sys_enter_*", "-e", "syscalls:sys_exit_recvfrom",
                                 "--filter", "ret == -11", "-p", str(proc.pid)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        try:
            answers = run_wrk(args, port)
        finally:
            perf.send_signal(signal.SIGINT)
            perf.wait(timeout=60)
    finally:
        stop(proc)
    print(f"answers: {answers}")
    total = 0
    for line in counts.read_text().splitlines():
        cols = line.split(",")
        if len(cols) < 3 or not cols[0].isdigit() or int(cols[0]) == 0:
            continue
        count, event = int(cols[0]), cols[2]
        if event == "syscalls:sys_exit_recvfrom":
            name = "recvfrom EAGAIN"
        else:
            name = event.removeprefix("syscalls:sys_enter_")
            total += count
        print(f"{name:<16} {count:>9} {count / answers:8.3f} per answer")
    print(f"{'all':<16} {total:>9} {total / answers:8.3f} per answer")


def syscalls(args, root, tmp):
    if args.tracer == "perf":
        return syscalls_perf(args, root, tmp)
    port = free_port()
    trace = pathlib.Path(tmp) / "strace.txt"
    proc = subprocess.Popen(["strace", "-c", "-f", "-o", str(trace), args.binary, "-s",
                             "--threads", str(args.threads), "--ip", HOST, "-p", str(port),
                             str(root)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_port(port, proc)
        wrk = subprocess.run(["wrk", "-t", "2", "-c", str(args.connections), "-d",
                              f"{args.seconds}s", f"http://{HOST}:{port}/1k.bin"],
                             capture_output=True, text=True, timeout=args.seconds + 60)
    finally:
        # strace detaches from a server it is told to stop: stop the server, strace then ends.
        traced = pathlib.Path(f"/proc/{proc.pid}/task/{proc.pid}/children").read_text().split()
        for pid in traced:
            os.kill(int(pid), signal.SIGTERM)
        proc.wait(timeout=60)
    m = re.search(r"(\d+) requests in", wrk.stdout)
    if not m:
        sys.exit("wrk gave no count:\n" + wrk.stdout + wrk.stderr)
    answers = int(m.group(1))
    print(f"answers: {answers} (+ the probe connection at start)")
    for line in trace.read_text().splitlines():
        cols = line.split()
        if len(cols) >= 5 and cols[-1].isidentifier() and cols[3].isdigit():
            print(f"{cols[-1]:<16} {int(cols[3]):>9} {int(cols[3]) / answers:8.3f} per answer")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mode", choices=["instructions", "syscalls"])
    parser.add_argument("binary")
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--tracer", choices=["strace", "perf"], default="strace")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        root = make_root(os.path.join(tmp, "root"))
        (instructions if args.mode == "instructions" else syscalls)(args, root, tmp)


if __name__ == "__main__":
    main()
