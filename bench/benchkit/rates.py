"""Request-rate scenarios driven by wrk: (a) 1 KiB, (b) 100 KiB, (d) listing beside the
listing floor, (e) gzip, (f) 1 KiB with idle connections held open, (i) HTTPS, (j) request
log on, (l) 1 KiB over 10,000 keep-alive connections, (m) 1 KiB with a browser's header
fields; and by h2load: (n) HTTPS 1 KiB over HTTP/2."""

import json
import resource
import select
import subprocess
import sys
import time
from pathlib import Path

from . import floor, harness, load, probe, procs
from .browser import NAVIGATION_FIELDS
from .results import Figure, Row, Table

RPS = Figure("rps", "req/s")
P99 = Figure("p99_ms", "p99 ms", "{:.2f}", higher_is_better=False)
CORES = Figure("server_cores", "srv cores", "{:.2f}", ratio=False)
HOLDER = Path(__file__).resolve().parent / "idle_holder.py"
IDLE_COUNT = 1000


def _verdict(result, wire_bytes):
    """Why a wrk run must not be counted, or ''; and a note on the load generator."""
    if result.requests == 0:
        return "no answers", ""
    if result.status_errors:
        return f"{result.status_errors} answers with status >= 400", ""
    if result.socket_errors > result.requests / 1000:
        return f"{result.socket_errors} socket errors", ""
    # Chunk framing and one-off header differences stay within this margin.
    if abs(result.bytes_per_request - wire_bytes) > max(64, 0.03 * wire_bytes):
        return (f"{result.bytes_per_request:.0f} bytes per answer under load, "
                f"{wire_bytes} in the probe"), ""
    notes = []
    if result.wrk_busy >= 0.85:
        notes.append(f"wrk busy {result.wrk_busy:.0%}: load generator may be the limit")
    if result.foreign_cores >= 0.25:
        notes.append(f"other processes took {result.foreign_cores:.1f} cores of the "
                     f"server's CPUs")
    note = "; ".join(notes)
    if result.socket_errors:
        note = (note + "; " if note else "") + f"{result.socket_errors} socket errors"
    return "", note


EXTRA_RUNS = 2          # further runs while other processes disturb the best one
DISTURBED_CORES = 0.5


def _measure(run, url, connections, server_pid, headers=(), repeat=None):
    """A warm-up run, then the best of `repeat` measured runs (runs are short and the machine
    may be shared, so the best run is the one least disturbed). While other processes took
    a good share of the server's CPUs during the best run, up to EXTRA_RUNS more are made."""
    threads = run.threads_for(connections)
    cpus = run.server_cpus
    warm = load.wrk(url, connections, threads, run.warmup, server_pid, cpus, headers)

    def once():
        return load.wrk(url, connections, threads, run.duration, server_pid, cpus, headers)
    runs = [once() for _ in range(repeat or run.repeat)]
    best = max(runs, key=lambda r: r.rps)
    for _ in range(EXTRA_RUNS):
        if best.foreign_cores < DISTURBED_CORES:
            break
        runs.append(once())
        best = max(runs, key=lambda r: (r.foreign_cores < DISTURBED_CORES, r.rps))
    best.warmup_requests = warm.requests + sum(r.requests for r in runs if r is not best)
    best.all_rps = [r.rps for r in runs]
    return best


def _rate_row(run, table, server, variant, path, connections, check, headers=(),
              figures=("rps",), after=None, before=None, during=None):
    """One server's wrk figures; before(row, proc) runs once the server answers, during(row,
    proc) after the measured runs while it still runs, after(row, launch, result) once it has
    ended."""
    row = Row(server.name)
    try:
        with run.serve(server, variant) as (launch, proc):
            url = run.url(launch, path)
            pr = check(url)
            row.detail["probe"] = pr.__dict__
            if not pr.ok:
                row.counted, row.note = False, f"wrong answer: {pr.reason}"
                return table.add(row)
            if launch.scheme == "https":
                row.detail["tls"] = probe.tls_parameters(launch.port)
            if before:
                before(row, proc)
            result = _measure(run, url, connections, proc.pid, headers)
            if during:
                during(row, proc)
            row.detail["wrk"] = result.as_dict()
            for key in figures:
                row.values[key] = getattr(result, key)
            row.values["server_cores"] = result.server_cores
            bad, row.note = _verdict(result, pr.wire_bytes)
            if bad:
                row.counted, row.note = False, f"not counted: {bad}"
        if after:
            after(row, launch, result)
    except (harness.StartError, RuntimeError, OSError, subprocess.SubprocessError) as e:
        row.counted, row.note = False, f"failed: {e}"
    run.progress(f"({table.key}) {server.name}: {row.values.get('rps', 0):,.0f} req/s "
                 f"{row.note}")
    return table.add(row)


def _na(table, server, reason):
    table.add(Row(server.name, counted=False, note=reason))


def _file_check(run, path):
    expected = (run.ctx.fx.root / path.lstrip("/")).read_bytes()
    return lambda url: probe.check_file(url, expected)


def small_file(run, key="a", variant="plain", title=None, after=None, headers=()):
    fx = run.ctx.fx
    t = Table(key, title or f"1 KiB file, 64 keep-alive connections, {run.duration} s",
              [RPS, P99, CORES])
    for server, na in run.each(variant):
        if na:
            _na(t, server, na)
            continue
        _rate_row(run, t, server, variant, fx.small, 64, _file_check(run, fx.small),
                  headers=headers, figures=("rps", "p99_ms"), after=after)
    return t


def browser_fields(run):
    t = small_file(run, key="m",
                   title=f"1 KiB file with a browser's header fields, 64 keep-alive "
                         f"connections, {run.duration} s",
                   headers=NAVIGATION_FIELDS)
    t.notes.append(f"each GET carries Host and the {len(NAVIGATION_FIELDS)} fields of a Chrome "
                   f"120 page navigation (wrk -H), about "
                   f"{sum(len(f) + 2 for f in NAVIGATION_FIELDS)} bytes of them")
    return t


def medium_file(run):
    fx = run.ctx.fx
    t = Table("b", f"100 KiB file, 16 keep-alive connections, {run.duration} s",
              [RPS, Figure("mb_s", "MB/s", "{:,.0f}"), CORES])

    def mbs(row, launch, result):
        if "rps" in row.values:
            row.values["mb_s"] = row.values["rps"] * 100 * 1024 / 1e6
    for server, na in run.each("plain"):
        if na:
            _na(t, server, na)
            continue
        _rate_row(run, t, server, "plain", fx.medium, 16, _file_check(run, fx.medium),
                  after=mbs)
    return t


def listing(run):
    fx = run.ctx.fx
    t = Table("d", f"listing of a 10,000-entry directory, 4 keep-alive connections, "
              f"{run.duration} s", [RPS, Figure("page_kib", "page KiB", "{:,.0f}",
                                                higher_is_better=False, ratio=False), CORES,
                                    LISTING_MS, FLOOR_RATIO],
              notes=["each server's page has its own markup, so page sizes differ",
                     "ms/listing: the server's CPU time per listing (srv cores / req/s), "
                     "which is 1 / (req/s per busy worker) and stays right when fewer "
                     "workers than W are busy; it counts all the server does for a page "
                     "(reading, sorting, markup, sending). listing-floor: "
                     "bench/floor/listing_floor.cpp (one thread) on the servers' CPUs: CPU time "
                     "per listing that only opens the directory, reads it and fstatat()s "
                     "every entry (median of its runs); x floor: ms/listing over that"])

    def size(row, launch, result):
        row.values["page_kib"] = row.detail["probe"]["body_bytes"] / 1024
    for server, na in run.each("plain"):
        if na:
            _na(t, server, na)
            continue
        _rate_row(run, t, server, "plain", fx.listing, 4,
                  lambda url: probe.check_listing(url, fx.listing_first, fx.listing_last),
                  after=size)
    _add_floor(run, t)
    return t


LISTING_MS = Figure("listing_ms", "ms/listing", "{:.2f}", higher_is_better=False, ratio=False)
FLOOR_RATIO = Figure("x_floor", "x floor", "{:.2f}", higher_is_better=False, ratio=False)


def _add_floor(run, table):
    """Each server's CPU time per listing, the floor's row and each server's ratio to it."""
    for row in table.rows:
        rps, cores = row.values.get("rps"), row.values.get("server_cores")
        if rps and cores:
            row.values["listing_ms"] = cores / rps * 1000
    row = Row("listing-floor")
    try:
        found = floor.measure(run, run.ctx.fx.root / run.ctx.fx.listing.strip("/"))
    except (RuntimeError, OSError, subprocess.SubprocessError) as e:
        row.counted, row.note = False, f"failed: {e}"
        return table.add(row)
    row.values["listing_ms"] = found.cpu_median_ms
    row.values["x_floor"] = 1.0
    row.detail["floor"] = found.__dict__
    row.note = (f"{found.entries:,} entries, {found.runs} listings; wall median "
                f"{found.median_ms:.2f} ms, best {found.best_ms:.2f} ms")
    for other in table.rows:
        if "listing_ms" in other.values and found.cpu_median_ms:
            other.values["x_floor"] = other.values["listing_ms"] / found.cpu_median_ms
    run.progress(f"(d) listing-floor: {found.cpu_median_ms:.2f} ms per listing")
    return table.add(row)


def gzip_js(run):
    fx = run.ctx.fx
    t = Table("e", f"300 KiB JavaScript file gzip-compressed at level 6 "
              f"(Accept-Encoding: gzip), 16 keep-alive connections, {run.duration} s",
              [RPS, Figure("gzip_bytes", "gzip bytes", "{:,.0f}", higher_is_better=False),
               CORES],
              notes=[f"file {len(fx.js_bytes):,} bytes; zlib level 6 makes "
                     f"{fx.js_gzip6_size:,} bytes of it",
                     "quernix runs with -c js; python-http has no on-the-fly compression"])

    def size(row, launch, result):
        row.values["gzip_bytes"] = row.detail["probe"]["body_bytes"]
    for server, na in run.each("gzip"):
        if na:
            _na(t, server, "n/a: no on-the-fly gzip")
            continue
        _rate_row(run, t, server, "gzip", fx.js, 16,
                  lambda url: probe.check_gzip(url, fx.js_bytes),
                  headers=("Accept-Encoding: gzip",), after=size)
    return t


def https_small(run):
    t = small_file(run, key="i", variant="tls",
                   title=f"HTTPS, 1 KiB file, 64 keep-alive connections, {run.duration} s "
                         f"(RSA 2048 key, same certificate for all)")

    for row in t.rows:
        tls = row.detail.get("tls")
        if tls and row.counted:
            row.note = (row.note + "; " if row.note else "") + tls
    t.notes.append("quernix reads a PKCS#12 made by openssl from the same key and certificate")
    return t


def logging_on(run):
    def lines(row, launch, result):
        if launch.log_path and launch.log_path.exists():
            with open(launch.log_path, "rb") as f:
                count = sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 20), b""))
            row.values["log_lines"] = count
            row.detail["log_bytes"] = launch.log_path.stat().st_size
            launch.log_path.unlink()
    t = small_file(run, key="j", variant="log",
                   title=f"request log on, 1 KiB file, 64 keep-alive connections, "
                         f"{run.duration} s", after=lines)
    for row in t.rows:
        wrk = row.detail.get("wrk")
        if wrk and "log_lines" in row.values:
            # The probe, the warm-up run and the measured run are all logged.
            row.values["lines_per_req"] = row.values["log_lines"] / (
                1 + wrk["warmup_requests"] + wrk["requests"])
    t.notes += ["quernix without -s, standard output to a file; nginx access_log, lighttpd "
                "mod_accesslog, caddy log, h2o access-log to a file; python-http logs to "
                "standard error, kept in a file",
                "lines/req: log lines over requests answered (probe, warm-up and "
                "measured runs), 1.00 when every request was logged"]
    t.figures.insert(2, Figure("lines_per_req", "lines/req", "{:.2f}", ratio=False))
    return t


MANY = 10_000


def many_connections(run):
    fx = run.ctx.fx
    limit = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    t = Table("l", f"1 KiB file, {MANY:,} concurrent keep-alive connections, {run.duration} s",
              [RPS, P99, Figure("peak_rss_mib", "peak RSS MiB", "{:.1f}",
                                higher_is_better=False),
               Figure("rss_before_mib", "RSS before", "{:.1f}", higher_is_better=False,
                      ratio=False),
               Figure("processes", "procs", "{:.0f}", ratio=False), CORES],
              notes=[f"wrk -c {MANY} -t {run.threads_for(MANY)}; every run opens its "
                     f"connections anew, and the time that takes is part of the run",
                     "peak RSS: VmHWM (each process's own high-water mark) summed over the "
                     "server's processes (master and workers), read after the measured runs; "
                     "RSS before: summed VmRSS once it answers, before any load",
                     f"descriptor limits: the bench raises its RLIMIT_NOFILE (here {limit}), "
                     f"which wrk and the servers inherit; nginx worker_connections 16384 "
                     f"and worker_rlimit_nofile {limit}, lighttpd max-fds {limit} and "
                     f"max-connections 20000, h2o max-connections 20000; listen backlog "
                     f"4096 where a server sets its own"])
    if limit < MANY + 200:
        t.notes.append(f"RLIMIT_NOFILE is {limit}, too low for {MANY} connections: rows are "
                       f"not counted")

    def before(row, proc):
        row.values["rss_before_mib"] = procs.rss_mib(proc.pid)

    def during(row, proc):
        tree = procs.process_tree(proc.pid)
        row.values["processes"] = len(tree)
        row.values["peak_rss_mib"] = sum(procs.status_kib(p, "VmHWM") for p in tree) / 1024
    for server, na in run.each("many"):
        if na:
            _na(t, server, na)
            continue
        row = _rate_row(run, t, server, "many", fx.small, MANY, _file_check(run, fx.small),
                        figures=("rps", "p99_ms"), before=before, during=during)
        if limit < MANY + 200 and row.counted:
            row.counted, row.note = False, f"not counted: RLIMIT_NOFILE {limit}"
    return t


def idle_connections(run):
    fx = run.ctx.fx
    t = Table("f", f"1 KiB file, 64 keep-alive connections, {run.duration} s, while "
              f"{IDLE_COUNT} idle keep-alive connections are held open",
              [Figure("rps_alone", "req/s alone"), Figure("rps", "req/s idle held"),
               Figure("own_ratio", "x own", "{:.2f}", ratio=False),
               Figure("rss_alone_mib", "RSS MiB", "{:.1f}", higher_is_better=False,
                      ratio=False),
               Figure("rss_idle_mib", "RSS MiB idle held", "{:.1f}", higher_is_better=False),
               CORES],
              notes=[f"the helper process repeats a GET on each idle connection every "
                     f"1.5 to 3 s (about {IDLE_COUNT // 2} req/s in all) so that servers "
                     f"with a short idle timeout keep them",
                     "req/s alone: mean of the runs just before and just after, same process; "
                     "x own: req/s with the idle connections over req/s alone"])
    for server, na in run.each("plain"):
        if na:
            _na(t, server, na)
            continue
        row = Row(server.name)
        try:
            with run.serve(server, "plain") as (launch, proc):
                url = run.url(launch, fx.small)
                pr = _file_check(run, fx.small)(url)
                if not pr.ok:
                    row.counted, row.note = False, f"wrong answer: {pr.reason}"
                    t.add(row)
                    continue
                before = _measure(run, url, 64, proc.pid, repeat=1)
                row.values["rss_alone_mib"] = procs.rss_mib(proc.pid)
                holder, stats = _hold_idle(run, launch.port, fx.small)
                try:
                    row.values["rss_idle_mib"] = procs.rss_mib(proc.pid)
                    held = _measure(run, url, 64, proc.pid, repeat=1)
                finally:
                    stats.update(_release(run, holder))
                after = _measure(run, url, 64, proc.pid, repeat=1)
                alone = (before.rps + after.rps) / 2
                row.values["rps_alone"] = alone
                row.values["rps"] = held.rps
                row.values["own_ratio"] = held.rps / alone if alone else None
                row.values["server_cores"] = held.server_cores
                row.detail.update(wrk_before=before.as_dict(), wrk=held.as_dict(),
                                  wrk_after=after.as_dict(), holder=stats)
                bad, row.note = _verdict(held, pr.wire_bytes)
                bad = bad or _verdict(before, pr.wire_bytes)[0] or \
                    _verdict(after, pr.wire_bytes)[0]
                if stats.get("answered_at_start", 0) < IDLE_COUNT:
                    bad = (f"only {stats.get('answered_at_start')} of {IDLE_COUNT} idle "
                           f"connections answered within 30 s")
                if bad:
                    row.counted, row.note = False, f"not counted: {bad}"
                elif stats.get("reopened"):
                    row.note = (row.note + "; " if row.note else "") + \
                        f"server closed {stats['reopened']} idle connections (reopened)"
        except (harness.StartError, RuntimeError, OSError, subprocess.SubprocessError) as e:
            row.counted, row.note = False, f"failed: {e}"
        run.progress(f"(f) {server.name}: {row.values.get('rps', 0):,.0f} req/s {row.note}")
        t.add(row)
    return t


def _hold_idle(run, port, path):
    holder = run.registry.start(
        [sys.executable, str(HOLDER), "127.0.0.1", str(port), path, str(IDLE_COUNT), "3"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    ready, _, _ = select.select([holder.stdout], [], [], 60)
    line = holder.stdout.readline() if ready else ""
    if not line.startswith("READY"):
        run.registry.stop(holder)
        raise RuntimeError(f"idle connection helper failed: {holder.stderr.read()[-300:]}")
    time.sleep(0.5)
    _, answered, seconds = line.split()
    return holder, {"answered_at_start": int(answered), "opened_in_s": float(seconds)}


def _release(run, holder):
    holder.terminate()
    try:
        out, _ = holder.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        run.registry.stop(holder)
        return {}
    run.registry.stop(holder)
    line = next((l for l in out.splitlines() if l.startswith("STATS ")), None)
    return json.loads(line[6:]) if line else {}


H2_CONNECTIONS, H2_STREAMS = 16, 32


def _h2_verdict(result, size):
    """Why an h2load run must not be counted, or ''; and a note on the load generator."""
    if result.protocol != "h2":
        return f"h2load negotiated {result.protocol or 'no protocol'}, not h2", ""
    if result.requests == 0:
        return "no answers", ""
    if result.failed or result.status_other or result.logged_not_2xx:
        return (f"{result.failed} failed requests, {result.status_other + result.logged_not_2xx}"
                f" answers not 2xx"), ""
    # h2load counts a status as soon as the head arrives: streams still open at the end have
    # theirs and part of their body counted, but are not done.
    if result.status_2xx < result.requests or (result.log_kept and
                                               result.logged != result.requests):
        return (f"{result.status_2xx} 2xx of {result.requests} requests done, "
                f"{result.logged} logged"), ""
    low, high = result.requests * size, result.started * size
    if not 0.97 * low <= result.data_bytes <= 1.03 * high:
        return (f"{result.data_bytes / result.requests:.0f} body bytes per answer, "
                f"{size} expected"), ""
    notes = []
    if result.client_busy >= 0.85:
        notes.append(f"h2load busy {result.client_busy:.0%}: load generator may be the limit")
    if result.foreign_cores >= 0.25:
        notes.append(f"other processes took {result.foreign_cores:.1f} cores of the "
                     f"server's CPUs")
    return "", "; ".join(notes)


def _measure_h2(run, url, server_pid):
    """Like _measure for h2load: a warm-up run, the best of run.repeat measured runs, and up
    to EXTRA_RUNS more while other processes disturbed the best one, all without h2load's
    per-request log; then one run with the log for the latencies."""
    threads = max(1, min(len(run.load_cpus), H2_CONNECTIONS))
    cpus = run.server_cpus

    def once(seconds, log=False):
        return load.h2load(url, H2_CONNECTIONS, H2_STREAMS, threads, seconds, server_pid, cpus,
                           log=log)
    warm = once(run.warmup)
    runs = [once(run.duration) for _ in range(run.repeat)]
    best = max(runs, key=lambda r: r.rps)
    for _ in range(EXTRA_RUNS):
        if best.foreign_cores < DISTURBED_CORES:
            break
        runs.append(once(run.duration))
        best = max(runs, key=lambda r: (r.foreign_cores < DISTURBED_CORES, r.rps))
    best.warmup_requests = warm.requests + sum(r.requests for r in runs if r is not best)
    best.all_rps = [r.rps for r in runs]
    return best, warm, once(run.duration, log=True)


def https_h2(run):
    fx = run.ctx.fx
    expected = (fx.root / fx.small.lstrip("/")).read_bytes()
    t = Table("n", f"HTTPS over HTTP/2, 1 KiB file, {H2_CONNECTIONS} connections x "
              f"{H2_STREAMS} concurrent streams, {run.duration} s (RSA 2048 key, same "
              f"certificate as (i))", [RPS, P99, CORES],
              notes=[f"h2load -c {H2_CONNECTIONS} -m {H2_STREAMS} -t T -D {run.duration}, "
                     f"T = min(load CPUs, {H2_CONNECTIONS}); h2load offers h2 and http/1.1 "
                     f"over ALPN; a server that answers curl --http2 over HTTP/1.1 is n/a, "
                     f"and a run counts only when h2load reports h2, every request done "
                     f"answered 2xx and the body bytes come to 1 KiB per request",
                     "req/s and srv cores: runs without h2load's per-request log, which costs "
                     "h2load a write per request to one file shared by its threads and made it "
                     "the limit of every server",
                     "p99: of the per-request times in h2load's --log-file (its summary has "
                     "no percentiles), from one more run, whose rate is not counted",
                     "HTTP/2 on: nginx listen ... ssl http2; lighttpd server.h2proto, caddy "
                     "protocols h1 h2, h2o and quernix with no setting (their TLS listeners "
                     "offer h2)"])
    for server, na in run.each("h2"):
        if na:
            _na(t, server, na)
            continue
        row = Row(server.name)
        try:
            with run.serve(server, "h2") as (launch, proc):
                url = run.url(launch, fx.small)
                pr = probe.check_file(url, expected, http2=True)
                row.detail["probe"] = pr.__dict__
                row.detail["tls"] = probe.tls_parameters(launch.port, ("h2", "http/1.1"))
                if not pr.ok:
                    row.counted, row.note = False, f"wrong answer: {pr.reason}"
                elif pr.http_version != "2":
                    row.counted = False
                    row.note = (f"n/a: answered over HTTP/{pr.http_version} when offered h2 "
                                f"({row.detail['tls']})")
                else:
                    result, warm, timed = _measure_h2(run, url, proc.pid)
                    row.detail["h2load"] = result.as_dict()
                    row.detail["h2load_logged"] = timed.as_dict()
                    row.values.update(rps=result.rps, p99_ms=timed.p99_ms,
                                      server_cores=result.server_cores)
                    bad, row.note = _h2_verdict(result, len(expected))
                    bad = (bad or _h2_verdict(warm, len(expected))[0] or
                           _h2_verdict(timed, len(expected))[0])
                    if bad:
                        row.counted, row.note = False, f"not counted: {bad}"
                    else:
                        row.note = "; ".join(n for n in (row.note, row.detail["tls"]) if n)
        except (harness.StartError, RuntimeError, OSError, subprocess.SubprocessError) as e:
            row.counted, row.note = False, f"failed: {e}"
        run.progress(f"(n) {server.name}: {row.values.get('rps', 0):,.0f} req/s {row.note}")
        t.add(row)
    return t
