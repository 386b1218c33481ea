#!/usr/bin/env python3
"""The cost of one answer to a kept-alive GET of a small file, on loopback.

  per_answer_cost.py instructions BINARY [--tls] [--log FILE] [--browser-fields]
      One worker under callgrind, one kept-alive connection, serial GETs of a 1 KiB file: the
      instructions of a run of 3000 requests minus those of a run of 1000, divided by 2000, so
      that start-up and the end cancel out. Each GET carries Host alone, or with
      --browser-fields also the 14 fields of a browser's page navigation.
  per_answer_cost.py syscalls BINARY [--threads N] [--seconds S] [--connections C] [--tls]
                                     [--log FILE] [--tracer strace|perf]
      The server under `strace -c -f` while wrk holds C connections for S seconds: the system
      calls per answer, by name. strace slows the server so much that its passes differ from
      those of a server at full speed; `--tracer perf` counts with the kernel's syscall
      tracepoints instead (perf stat attached to the running server), which barely slows it,
      and also counts the receives that found nothing (EAGAIN).

  Without --log the server runs silent (-s). With --log it prints its request log, one line per
  answer, to FILE (/dev/null, or a file, which is truncated first and left behind).

  With --tls both go over HTTPS: the server gets a PKCS#12 identity made by openssl (RSA 2048,
  self-signed), and the serial client is a Python ssl socket. The instructions are then also
  split by where they are spent: OpenSSL's own code (libssl, libcrypto) and the rest, each
  exclusive, from callgrind_annotate by object file.
"""
import argparse
import os
import pathlib
import re
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time

from benchkit import fixtures
from benchkit.browser import NAVIGATION_FIELDS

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


def identity(directory):
    """The benchmark's PKCS#12 identity (RSA 2048, self-signed), made once in directory."""
    tls = pathlib.Path(directory) / "tls"
    if not tls.exists():
        fixtures.make_tls(tls)
    return tls / "id.p12"


def connect(port, tls):
    s = socket.create_connection((HOST, port), timeout=30)
    if not tls:
        return s
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context.wrap_socket(s, server_hostname="localhost")


def serial_gets(port, count, tls=False, fields=()):
    lines = ["GET /1k.bin HTTP/1.1", f"Host: {HOST}:{port}", *fields]
    request = ("\r\n".join(lines) + "\r\n\r\n").encode()
    with connect(port, tls) as s:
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


def server_command(args, root, port, threads, tmp):
    quiet = [] if args.log else ["-s"]
    tls = (["--cert", str(identity(tmp)), "--certpass", fixtures.P12_PASSWORD] if args.tls
           else [])
    return [args.binary, *quiet, "--threads", str(threads), "--ip", HOST, "-p", str(port), *tls,
            str(root)]


def open_log(args):
    """Where the server's standard output goes: its request log, or nowhere when silent."""
    return open(args.log, "wb") if args.log else subprocess.DEVNULL


# The OpenSSL calls the server makes per answer; their inclusive cost also counts what they
# call in other libraries (allocations, copies).
OPENSSL_CALLS = ("SSL_read_ex", "SSL_write_ex", "SSL_has_pending", "SSL_get_error",
                 "ERR_clear_error")


def by_object(out):
    """Exclusive instructions per object file (library or executable) of a callgrind run, and
    the inclusive instructions of OPENSSL_CALLS under the key "calls"."""
    totals = {}
    for inclusive in ("no", "yes"):
        text = subprocess.run(["callgrind_annotate", f"--inclusive={inclusive}",
                               "--threshold=100", str(out)],
                              capture_output=True, text=True, check=True).stdout
        for line in text.splitlines():
            m = re.match(r"\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(\S.*) \[(.+)\]\s*$", line)
            if not m:
                continue
            count = int(m.group(1).replace(",", ""))
            if inclusive == "no":
                name = pathlib.Path(m.group(3)).name
                totals[name] = totals.get(name, 0) + count
            elif m.group(2).rpartition(":")[2] in OPENSSL_CALLS:
                totals["calls"] = totals.get("calls", 0) + count
    return totals


def callgrind_run(args, root, count, out_dir):
    port = free_port()
    out = pathlib.Path(out_dir) / f"callgrind.{count}"
    log = open_log(args)
    try:
        proc = subprocess.Popen(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                                 *server_command(args, root, port, 1, out_dir)],
                                stdout=log, stderr=subprocess.DEVNULL)
        try:
            wait_for_port(port, proc)
            serial_gets(port, count, args.tls,
                        NAVIGATION_FIELDS if args.browser_fields else ())
        finally:
            stop(proc)
    finally:
        if log is not subprocess.DEVNULL:
            log.close()
    for line in out.read_text().splitlines():
        if line.startswith(("summary:", "totals:")):
            return int(line.split()[1]), by_object(out)
    sys.exit("no totals in the callgrind output")


def is_openssl(name):
    return name.startswith(("libssl", "libcrypto"))


def instructions(args, root, tmp):
    small, small_parts = callgrind_run(args, root, 1000, tmp)
    large, large_parts = callgrind_run(args, root, 3000, tmp)
    print(f"instructions: 1000 requests {small}, 3000 requests {large}, "
          f"per answer {(large - small) / 2000:.0f}")
    per = {name: (large_parts.get(name, 0) - small_parts.get(name, 0)) / 2000
           for name in set(small_parts) | set(large_parts)}
    calls = per.pop("calls", 0)
    for name, n in sorted(per.items(), key=lambda item: -item[1]):
        if abs(n) >= 1:
            print(f"  {name:<28} {n:10.0f} per answer")
    if args.tls:
        total = (large - small) / 2000
        openssl = sum(n for name, n in per.items() if is_openssl(name))
        print(f"OpenSSL's own code (libssl, libcrypto): {openssl:.0f} per answer; "
              f"outside it: {total - openssl:.0f} per answer")
        print(f"calls into OpenSSL, inclusive ({', '.join(OPENSSL_CALLS)}): {calls:.0f} per "
              f"answer; around them: {total - calls:.0f} per answer")


def run_wrk(args, port):
    threads = min(2, args.connections)
    scheme = "https" if args.tls else "http"
    wrk = subprocess.run(["wrk", "-t", str(threads), "-c", str(args.connections), "-d",
                          f"{args.seconds}s", f"{scheme}://{HOST}:{port}/1k.bin"],
                         capture_output=True, text=True, timeout=args.seconds + 60)
    m = re.search(r"(\d+) requests in", wrk.stdout)
    if not m:
        sys.exit("wrk gave no count:\n" + wrk.stdout + wrk.stderr)
    return int(m.group(1))


def syscalls_perf(args, root, tmp):
    port = free_port()
    counts = pathlib.Path(tmp) / "perf.txt"
    log = open_log(args)
    proc = subprocess.Popen(server_command(args, root, port, args.threads, tmp),
                            stdout=log, stderr=subprocess.DEVNULL)
    if log is not subprocess.DEVNULL:
        log.close()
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
    log = open_log(args)
    proc = subprocess.Popen(["strace", "-c", "-f", "-o", str(trace),
                             *server_command(args, root, port, args.threads, tmp)],
                            stdout=log, stderr=subprocess.DEVNULL)
    if log is not subprocess.DEVNULL:
        log.close()
    try:
        wait_for_port(port, proc)
        scheme = "https" if args.tls else "http"
        wrk = subprocess.run(["wrk", "-t", "2", "-c", str(args.connections), "-d",
                              f"{args.seconds}s", f"{scheme}://{HOST}:{port}/1k.bin"],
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
    parser.add_argument("--tls", action="store_true", help="HTTPS instead of plain HTTP")
    parser.add_argument("--log", metavar="FILE",
                        help="run with the request log on, written to FILE (e.g. /dev/null)")
    parser.add_argument("--tracer", choices=["strace", "perf"], default="strace")
    parser.add_argument("--browser-fields", action="store_true",
                        help="instructions: each GET also carries a browser's 14 navigation "
                             "fields")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        root = make_root(os.path.join(tmp, "root"))
        (instructions if args.mode == "instructions" else syscalls)(args, root, tmp)


if __name__ == "__main__":
    main()
