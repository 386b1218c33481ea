"""Load generators: wrk for request rates (with the server's and wrk's own CPU use), h2load
for request rates over HTTP/2, curl for single and parallel downloads."""

import collections
import json
import os
import re
import subprocess
import tempfile
import time
from dataclasses import dataclass, asdict
from pathlib import Path

from . import procs

LUA = Path(__file__).resolve().parents[1] / "wrk_report.lua"


@dataclass
class WrkResult:
    requests: int
    seconds: float
    rps: float
    p50_ms: float
    p99_ms: float
    bytes_per_request: float
    status_errors: int
    socket_errors: int
    wrk_busy: float          # wrk's CPU time over (wall time x its threads), 0..1
    server_cores: float      # CPU cores the server's processes used during the run
    foreign_cores: float     # cores of the server's CPUs that other processes used meanwhile
    threads: int
    connections: int
    warmup_requests: int = 0     # requests of the runs around it that were not kept
    all_rps: list = None         # req/s of each measured run when the best was kept

    def as_dict(self):
        return asdict(self)


def _measured(argv, tree, server_cpus, seconds):
    """Runs a load generator for `seconds` (with time to spare) and gives its exit status,
    its own CPU time, the wall time, the CPU time of the server's process `tree`, the busy
    time of the server's CPUs, and what it printed."""
    with tempfile.TemporaryFile() as out:
        cpu_before, started = procs.cpu_seconds(tree), time.monotonic()
        busy_before = procs.cpus_busy_seconds(server_cpus) if server_cpus else 0.0
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT)
        status, usage = _wait_with_usage(proc, seconds + 30)
        wall = time.monotonic() - started
        cpu_server = procs.cpu_seconds(tree) - cpu_before
        busy = procs.cpus_busy_seconds(server_cpus) - busy_before if server_cpus else 0.0
        out.seek(0)
        text = out.read().decode(errors="replace")
    return status, usage, wall, cpu_server, busy, text


def wrk(url, connections, threads, seconds, server_pid, server_cpus, headers=(),
        timeout_s=5):
    """One wrk run against url; CPU use is read for the server tree and for wrk itself."""
    argv = ["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{seconds}s",
            "--timeout", f"{timeout_s}s", "-s", str(LUA)]
    for h in headers:
        argv += ["-H", h]
    argv.append(url)
    status, usage, wall, cpu_server, busy, text = _measured(
        argv, procs.process_tree(server_pid), server_cpus, seconds)
    line = next((l for l in text.splitlines() if l.startswith("WRKJSON ")), None)
    if line is None:
        raise RuntimeError(f"wrk gave no report (status {status}): {text.strip()[-300:]}")
    r = json.loads(line[len("WRKJSON "):])
    secs = r["duration_us"] / 1e6
    return WrkResult(
        requests=r["requests"], seconds=secs, rps=r["requests"] / secs,
        p50_ms=r["p50_us"] / 1000, p99_ms=r["p99_us"] / 1000,
        bytes_per_request=r["bytes"] / max(r["requests"], 1),
        status_errors=r["status"],
        socket_errors=r["connect"] + r["read"] + r["write"] + r["timeout"],
        wrk_busy=usage / (wall * threads), server_cores=cpu_server / wall,
        foreign_cores=max(0.0, busy - cpu_server) / wall, threads=threads,
        connections=connections)


@dataclass
class H2loadResult:
    protocol: str            # the application protocol h2load reports ("h2", "http/1.1", "")
    requests: int            # requests done in the measured time
    started: int
    succeeded: int
    failed: int              # failed, errored and timed out, as h2load counts them
    status_2xx: int
    status_other: int        # 3xx, 4xx and 5xx
    logged: int              # lines of the per-request log (0 without one)
    logged_not_2xx: int
    data_bytes: int          # body bytes received (DATA frames under HTTP/2)
    seconds: float
    rps: float
    p50_ms: float
    p99_ms: float
    client_busy: float       # h2load's CPU time over (wall time x its threads), 0..1
    server_cores: float
    foreign_cores: float
    threads: int
    connections: int
    streams: int             # concurrent requests per connection (-m)
    warmup_requests: int = 0
    all_rps: list = None
    log_kept: bool = True    # the run kept the per-request log (and has p50 and p99)

    def as_dict(self):
        return asdict(self)


def h2load(url, connections, streams, threads, seconds, server_pid, server_cpus, log=True):
    """One timed h2load run (-D) against url. h2load's summary gives no percentile, so with
    `log` p50 and p99 come from its per-request log (--log-file: start, status, duration in
    us), which also gives each request's status. The log costs h2load a write per request,
    made by all its threads to one file, which makes h2load the limit of a fast server: runs
    that measure the rate go without it (p50 and p99 are then 0)."""
    tree = procs.process_tree(server_pid)
    with tempfile.TemporaryDirectory() as d:
        path = Path(d) / "requests.log"
        argv = ["h2load", "-c", str(connections), "-m", str(streams), "-t", str(threads),
                "-D", str(seconds)] + (["--log-file", str(path)] if log else []) + [url]
        status, usage, wall, cpu_server, busy, text = _measured(argv, tree, server_cpus, seconds)
        durations, logged, not_2xx = _request_log(path) if log else ({}, 0, 0)
    summary = _h2load_summary(text)
    if summary is None:
        raise RuntimeError(f"h2load gave no summary (status {status}): {text.strip()[-300:]}")
    return H2loadResult(
        protocol=summary["protocol"], requests=summary["done"], started=summary["started"],
        succeeded=summary["succeeded"],
        failed=summary["failed"] + summary["errored"] + summary["timeout"],
        status_2xx=summary["2xx"], status_other=summary["3xx"] + summary["4xx"] +
        summary["5xx"], logged=logged, logged_not_2xx=not_2xx,
        data_bytes=summary["data"], seconds=summary["seconds"], rps=summary["rps"],
        p50_ms=_percentile(durations, logged, 0.50) / 1000,
        p99_ms=_percentile(durations, logged, 0.99) / 1000, client_busy=usage / (wall * threads),
        server_cores=cpu_server / wall, foreign_cores=max(0.0, busy - cpu_server) / wall,
        threads=threads, connections=connections, streams=streams, log_kept=log)


def _request_log(path):
    """From h2load's log: how many requests took each duration (us), how many requests it
    holds and how many had a status other than 2xx. Counted, not listed: a run logs millions."""
    durations, logged, not_2xx = collections.Counter(), 0, 0
    try:
        with open(path, "rb") as f:
            for line in f:
                fields = line.split(b"\t")
                if len(fields) < 3:
                    continue
                logged += 1
                if not fields[1].startswith(b"2"):
                    not_2xx += 1
                durations[int(fields[2])] += 1
    except FileNotFoundError:
        pass
    return durations, logged, not_2xx


def _percentile(counts, total, q):
    """The q quantile of the durations counted in counts (value -> how many), 0 if none."""
    rank, seen = int(q * total), 0
    for value in sorted(counts):
        seen += counts[value]
        if seen > rank:
            return value
    return 0


_SUMMARY = {
    "finished": re.compile(r"^finished in ([\d.]+)s, ([\d.]+) req/s", re.M),
    "requests": re.compile(r"^requests: (\d+) total, (\d+) started, (\d+) done, (\d+) "
                           r"succeeded, (\d+) failed, (\d+) errored, (\d+) timeout", re.M),
    "status": re.compile(r"^status codes: (\d+) 2xx, (\d+) 3xx, (\d+) 4xx, (\d+) 5xx", re.M),
    "traffic": re.compile(r"^traffic: .*, [^,]*\((\d+)\) data", re.M),
    "protocol": re.compile(r"^Application protocol: (\S+)", re.M),
}


def _h2load_summary(text):
    found = {k: r.search(text) for k, r in _SUMMARY.items()}
    if not all(found[k] for k in ("finished", "requests", "status", "traffic")):
        return None
    seconds, rps = found["finished"].groups()
    total, started, done, succeeded, failed, errored, timeout = \
        map(int, found["requests"].groups())
    s2, s3, s4, s5 = map(int, found["status"].groups())
    return {"seconds": float(seconds), "rps": float(rps), "started": started, "done": done,
            "succeeded": succeeded, "failed": failed, "errored": errored, "timeout": timeout,
            "2xx": s2, "3xx": s3, "4xx": s4, "5xx": s5,
            "data": int(found["traffic"].group(1)),
            "protocol": found["protocol"].group(1) if found["protocol"] else ""}


def _wait_with_usage(proc, timeout):
    """Reaps proc with wait4 to get its CPU time (user + system). Kills it (by its PID) past
    timeout, or when the wait is interrupted, so that no client outlives the benchmark."""
    deadline = time.monotonic() + timeout
    try:
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                proc.returncode = os.waitstatus_to_exitcode(status)
                return proc.returncode, usage.ru_utime + usage.ru_stime
            if time.monotonic() > deadline:
                proc.kill()
            time.sleep(0.02)
    except BaseException:
        if proc.returncode is None:
            proc.kill()
            os.waitpid(proc.pid, 0)
            proc.returncode = -9
        raise


@dataclass
class Download:
    ok: bool
    seconds: float
    bytes: int
    status: int
    client_busy: float
    reason: str = ""

    @property
    def mb_per_s(self):
        return self.bytes / self.seconds / 1e6 if self.seconds else 0.0


def curl_downloads(url, count, expected_size, timeout=120):
    """count parallel `curl -o /dev/null` downloads; gives one Download per client, each with
    the share of one core that its curl used (near 1.0 means the client may be the limit)."""
    fmt = "%{http_code} %{size_download} %{time_total}"
    clients = [subprocess.Popen(["curl", "-s", "-k", "--max-time", str(timeout), "-o",
                                 os.devnull, "-w", fmt, url],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
               for _ in range(count)]
    results = []
    try:
        for c in clients:
            results.append(_curl_result(c, timeout, expected_size))
    except BaseException:
        for c in clients:
            if c.returncode is None:
                c.kill()
                c.wait()
        raise
    return results


def _curl_result(c, timeout, expected_size):
    status, cpu = _wait_with_usage(c, timeout + 10)
    out = c.stdout.read().decode()
    c.stdout.close()
    try:
        code, size, total = out.split()
        code, size, total = int(code), int(size), float(total)
    except ValueError:
        return Download(False, 0.0, 0, 0, 0.0, f"curl exit {status}")
    ok = code == 200 and size == expected_size
    reason = "" if ok else f"status {code}, {size} bytes"
    return Download(ok, total, size, code, cpu / total if total else 0.0, reason)
