#!/usr/bin/python3
"""How quernix's worker threads share the answers to kept-alive connections on 127.0.0.1.

Usage: bench/worker_shares.py [--quernix PATH] [--workers W] [--runs N] [--seconds S]

The server runs with W workers on the first W CPUs of the affinity set, the clients on the
others, and serves a 1 KiB file. Three loads, each N times on a fresh server (which worker wins
a race is random): wrk -t4 -c64 for S seconds; a crowd of 4 kept-alive connections (wrk -t2
-c4) for S seconds; 6 connections opened 10 ms apart that ask once each and stay open. Each
worker thread's answers are counted from outside with perf (the sendmsg calls that carry them),
with the connections it accepted and its share of the server's CPU time (/proc/PID/task) beside
them; wrk's accepted connections include the one it opens and closes before its load. Prints
each run's shares and the worst run: the one whose least busy worker has the smallest share."""

import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from benchkit import harness, procs  # noqa: E402
from benchkit.servers import free_port  # noqa: E402

# A plain-HTTP answer to a small GET leaves in one sendmsg; accept counts the connections.
EVENTS = ["-e", "syscalls:sys_enter_sendmsg", "-e", "syscalls:sys_exit_accept",
          "--filter", "ret >= 0"]


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--quernix", default=str(HERE.parent / "build" / "release" / "quernix"))
    p.add_argument("--workers", type=int, default=3)
    p.add_argument("--runs", type=int, default=5, help="runs of each load")
    p.add_argument("--seconds", type=int, default=5, help="seconds of wrk per run")
    return p.parse_args()


def worker_threads(pid):
    """TIDs of the server's worker threads (named "worker N"), in worker order."""
    found = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        m = re.fullmatch(r"worker (\d+)", (task / "comm").read_text().strip())
        if m:
            found[int(m.group(1))] = int(task.name)
    return [found[i] for i in sorted(found)]


def cpu_ticks(pid, tid):
    fields = (Path(f"/proc/{pid}/task/{tid}/stat").read_text().rsplit(")", 1)[1].split())
    return int(fields[11]) + int(fields[12])


def perf_counts(path, tids):
    """{event: [count per worker]} from perf stat --per-thread -x, output."""
    counts = {}
    for line in path.read_text().splitlines():
        cols = line.split(",")
        if len(cols) < 4 or "-" not in cols[0]:
            continue
        tid = int(cols[0].rsplit("-", 1)[1])
        if tid in tids:
            n = int(cols[1]) if cols[1].isdigit() else 0
            event = cols[3].rsplit("_", 1)[1]  # sendmsg or accept
            counts.setdefault(event, [0] * len(tids))[tids.index(tid)] += n
    return counts


def wrk_load(threads, connections):
    def run(args, port):
        wrk = subprocess.run(["wrk", "-t", str(threads), "-c", str(connections), "-d",
                              f"{args.seconds}s", f"http://127.0.0.1:{port}/1k.bin"],
                             capture_output=True, text=True, timeout=args.seconds + 30)
        m = re.search(r"(\d+) requests in", wrk.stdout)
        return int(m.group(1)) if m else 0
    return run


def one_by_one(count, gap):
    """`count` connections opened `gap` seconds apart, as a browser's may come: each asks once
    and stays open until the last has its answer."""
    request = b"GET /1k.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"

    def run(args, port):
        held, answered = [], 0
        try:
            for _ in range(count):
                s = socket.create_connection(("127.0.0.1", port), timeout=5)
                held.append(s)
                s.sendall(request)
                data = b""
                while len(data) < 1024 + 100 and (chunk := s.recv(65536)):
                    data += chunk
                answered += data.startswith(b"HTTP/1.1 200")
                time.sleep(gap)
        finally:
            for s in held:
                s.close()
        return answered
    return run


# (label, connections, load)
LOADS = (("wrk -t4 -c64", 64, wrk_load(4, 64)),
         ("crowd of 4 (wrk -t2 -c4)", 4, wrk_load(2, 4)),
         ("6 connecting 10 ms apart, one GET each", 6, one_by_one(6, 0.01)))


def one_run(args, registry, root, cpus, load, tmp):
    port = free_port()
    argv = [args.quernix, "--ip", "127.0.0.1", "-p", str(port), "-t", str(args.workers), "-s",
            "--", str(root)]
    proc = registry.start(argv, cpus=cpus, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    try:
        harness.wait_listening(proc, port)
        tids = worker_threads(proc.pid)
        if len(tids) != args.workers:
            sys.exit(f"found {len(tids)} threads named \"worker N\", not {args.workers}")
        out = tmp / "perf.txt"
        perf = subprocess.Popen(["perf", "stat", "--per-thread", "-x", ",", "-o", str(out),
                                 *EVENTS, "-p", str(proc.pid)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)  # perf attached to every thread
        ticks = [cpu_ticks(proc.pid, t) for t in tids]
        answered = load(args, port)
        ticks = [cpu_ticks(proc.pid, t) - b for t, b in zip(tids, ticks)]
        perf.send_signal(signal.SIGINT)
        perf.wait(timeout=30)
    finally:
        registry.stop(proc)
    counts = perf_counts(out, tids)
    return {"client": answered, "answers": counts.get("sendmsg", []),
            "accepted": counts.get("accept", []), "ticks": ticks}


def shares(values):
    total = sum(values) or 1
    return [100 * v / total for v in values]


def show(label, run, connections):
    answers = shares(run["answers"])
    # Each kept-alive connection is answered at about the same rate.
    held = "/".join(str(round(s * connections / 100)) for s in answers)
    print(f"  {label}: answers " + " ".join(f"{s:5.1f}%" for s in answers)
          + f"  | connections ~{held} (accepted {'/'.join(map(str, run['accepted']))})"
          + "  | CPU " + " ".join(f"{s:3.0f}%" for s in shares(run["ticks"]))
          + f"  | {sum(run['answers'])} answers, client {run['client']}")


def main():
    args = parse_args()
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < args.workers + 2:
        sys.exit(f"needs {args.workers + 2} CPUs, has {len(cpus)}")
    server_cpus, load_cpus = cpus[:args.workers], cpus[args.workers:]
    os.sched_setaffinity(0, load_cpus)  # this driver and the clients and perf it starts
    registry = procs.ProcessRegistry()
    print(f"quernix {args.quernix}, {args.workers} workers on CPUs {server_cpus}; clients on "
          f"{load_cpus[0]}-{load_cpus[-1]}; {args.seconds} s a run; shares are per worker "
          f"0..{args.workers - 1}")
    try:
        with tempfile.TemporaryDirectory(prefix="quernix-shares-") as d:
            tmp = Path(d)
            root = tmp / "www"
            root.mkdir()
            (root / "1k.bin").write_bytes(os.urandom(1024))
            for label, connections, load in LOADS:
                print(label)
                runs = [one_run(args, registry, root, server_cpus, load, tmp)
                        for _ in range(args.runs)]
                for i, run in enumerate(runs):
                    show(f"run {i + 1}", run, connections)
                show("worst", min(runs, key=lambda r: min(shares(r["answers"]))), connections)
                idle = sum(min(shares(r["answers"])) < 5 for r in runs)
                print(f"  runs with a worker that answered (almost) nothing: {idle} of {len(runs)}")
    finally:
        registry.close()


if __name__ == "__main__":
    main()
