#!/usr/bin/python3
"""Upload throughput of `curl -F` into quernix -u on 127.0.0.1.

Usage: bench/upload_curl.py [--quernix BIN ...] [--size-mib 1024] [--runs 3] [--dir DIR]
                            [--fsync-times]

For each binary: starts it with -s -u in a fresh directory under DIR (default: a temporary
directory beside this repository, on its disk), uploads one file of --size-mib MiB with
`curl -F files=@file` --runs times, checks the answer (302) and the saved file's size, and
prints MB/s (10^6 bytes of the file per second of curl's total time) per run, best and
median. With --fsync-times the server runs under strace (seccomp filtered, so only the
flushes stop it) and the time spent in fsync/fdatasync per upload is printed as well."""

import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from benchkit.harness import wait_listening
from benchkit.servers import free_port

HERE = Path(__file__).resolve().parent
BLOCK = 4 << 20


def make_file(path, size):
    block = os.urandom(BLOCK)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, BLOCK)
            f.write(block[:n])
            left -= n


def traced_pid(strace_pid):
    with open(f"/proc/{strace_pid}/task/{strace_pid}/children") as f:
        children = f.read().split()
    return int(children[0]) if children else None


def fsync_seconds(trace):
    """Seconds spent in each completed fsync/fdatasync of the trace, in order."""
    times = []
    for line in Path(trace).read_text(errors="replace").splitlines():
        m = re.search(r"(fsync|fdatasync)(\(| resumed).*= 0 <([\d.]+)>$", line)
        if m:
            times.append(float(m.group(3)))
    return times


def bench_binary(binary, args, workdir, source, size):
    root = Path(tempfile.mkdtemp(prefix="upload-root-", dir=workdir))
    port = free_port()
    trace = root.parent / (root.name + ".trace")
    argv = [binary, "-s", "-u", "-l", str(size + 1), "--ip", "127.0.0.1", "-p", str(port), "."]
    if args.fsync_times:
        argv = ["strace", "-f", "--seccomp-bpf", "-T", "-e", "trace=fsync,fdatasync", "-o",
                str(trace)] + argv
    proc = subprocess.Popen(argv, cwd=root, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rates = []
    try:
        wait_listening(proc, port)
        for run in range(args.runs):
            subprocess.run(["sync"], timeout=300)  # earlier runs' dirty pages are not ours
            done = subprocess.run(
                ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{time_total}",
                 "-F", f"files=@{source}", f"http://127.0.0.1:{port}/"],
                capture_output=True, text=True, timeout=600)
            code, seconds = done.stdout.split()
            saved = root / source.name
            if code != "302" or not saved.exists() or saved.stat().st_size != size:
                print(f"  run {run + 1}: failed (answer {code})")
                return
            saved.unlink()
            rates.append(size / float(seconds) / 1e6)
            print(f"  run {run + 1}: {rates[-1]:,.0f} MB/s ({float(seconds):.2f} s)")
    finally:
        if args.fsync_times and proc.poll() is None:
            pid = traced_pid(proc.pid)
            if pid:
                os.kill(pid, signal.SIGTERM)
        else:
            proc.terminate()
        proc.wait(timeout=30)
        for p in root.iterdir():
            p.unlink()
        root.rmdir()
    print(f"  best {max(rates):,.0f} MB/s, median {statistics.median(rates):,.0f} MB/s")
    if args.fsync_times:
        times = fsync_seconds(trace)
        trace.unlink()
        print(f"  fsync/fdatasync calls: {len(times)}, total {sum(times):.2f} s, "
              f"per upload {sum(times) / len(rates):.2f} s")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--quernix", action="append",
                   help="binary to measure (repeatable; default build/release/quernix)")
    p.add_argument("--size-mib", type=int, default=1024)
    p.add_argument("--runs", type=int, default=3, choices=range(1, 11), metavar="1..10")
    p.add_argument("--dir", default=str(HERE.parent / "build"),
                   help="where the served directory and the source file go")
    p.add_argument("--fsync-times", action="store_true")
    args = p.parse_args()
    binaries = args.quernix or [str(HERE.parent / "build" / "release" / "quernix")]
    size = args.size_mib << 20
    os.makedirs(args.dir, exist_ok=True)
    workdir = tempfile.mkdtemp(prefix="upload-bench-", dir=args.dir)
    source = Path(workdir) / "big.bin"
    try:
        make_file(source, size)
        for binary in binaries:
            print(f"{binary}: {args.size_mib} MiB with curl -F, {args.runs} runs")
            bench_binary(binary, args, workdir, source, size)
    finally:
        source.unlink(missing_ok=True)
        os.rmdir(workdir)


if __name__ == "__main__":
    sys.exit(main())
