#!/usr/bin/python3
"""Benchmarks quernix side by side with peer servers on 127.0.0.1.

Usage: bench/bench.py [--workers 3|8 ...] [--duration S] [--rounds N] [--only a,b,...]
                      [--servers ...]

Each server runs on its own W CPUs with W worker threads or processes; the load generators
(wrk, h2load, curl, headless Chromium and the helpers here) run on the remaining CPUs.
Prints one table per scenario and writes bench/results/<timestamp>-W<w>.json. bench/run.sh
installs what is missing and builds quernix first."""

import argparse
import datetime
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from benchkit import fixtures, pageload, procs, rates, results, servers, transfers  # noqa: E402
from benchkit.runner import Runner  # noqa: E402

SCENARIOS = {
    "a": rates.small_file,
    "b": rates.medium_file,
    "c": transfers.single_download,
    "d": rates.listing,
    "e": rates.gzip_js,
    "f": rates.idle_connections,
    "g": transfers.parallel_downloads,
    "h": transfers.upload_1g,
    "i": rates.https_small,
    "j": rates.logging_on,
    "k": transfers.https_download,
    "l": rates.many_connections,
    "m": rates.browser_fields,
    "n": rates.https_h2,
    "o": pageload.page_load,
}
# Descriptors wanted for the driver and everything it starts (wrk and the servers inherit
# the limit): 10,000 connections at each end of scenario (l) with room to spare.
NOFILE = 65536


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--workers", type=int, action="append", choices=range(1, 65),
                   metavar="W", help="worker threads/processes per server (default: 3 and 8)")
    p.add_argument("--duration", type=int, default=4, help="seconds per measured wrk run")
    p.add_argument("--repeat", type=int, default=2,
                   help="measured wrk runs per figure; the best is kept")
    p.add_argument("--warmup", type=int, default=1, help="seconds of wrk before the runs")
    p.add_argument("--rounds", type=int, default=1,
                   help="run each scenario this many times, every server in turn each time, "
                        "and keep each server's best round (steadier ratios on a shared "
                        "machine)")
    p.add_argument("--only", default="",
                   help="scenario letters to run, e.g. a,c,h (default: all): a 1 KiB file, "
                        "b 100 KiB file, c 256 MiB download, d 10,000-entry listing beside "
                        "the listing floor, e gzip, f idle connections held, g 16 parallel "
                        "downloads, h 1 GiB upload, i HTTPS 1 KiB, j request log on, "
                        "k HTTPS 256 MiB download, l 10,000 keep-alive connections, "
                        "m 1 KiB with a browser's 14 header fields, n HTTPS 1 KiB over "
                        "HTTP/2 (h2load), o page load of 150 images in headless Chromium "
                        "(nginx h2, quernix h2 and HTTP/1.1)")
    p.add_argument("--servers", default="", help="servers to run, e.g. quernix,nginx")
    p.add_argument("--quernix", default=str(HERE.parent / "build" / "release" / "quernix"))
    p.add_argument("--no-pin", action="store_true", help="do not split the CPUs")
    p.add_argument("--keep-tmp", action="store_true", help="keep the temporary directory")
    args = p.parse_args()
    unknown = [s for s in args.only.split(",") if s and s not in SCENARIOS]
    if unknown:
        p.error(f"unknown scenario {', '.join(unknown)}; known: {', '.join(SCENARIOS)}")
    return args


def split_cpus(cpus, workers, pin):
    if not pin or len(cpus) - workers < 2:
        return None, cpus, ("servers and load generators share all CPUs"
                            + ("" if not pin else f" (only {len(cpus)} CPUs for W={workers})"))
    return cpus[:workers], cpus[workers:], None


def git_revision():
    try:
        out = subprocess.run(["git", "-C", str(HERE.parent), "rev-parse", "--short", "HEAD"],
                             capture_output=True, text=True, timeout=10)
        dirty = subprocess.run(["git", "-C", str(HERE.parent), "status", "--porcelain",
                                "--untracked-files=no"], capture_output=True, text=True,
                               timeout=10).stdout.strip()
        return out.stdout.strip() + ("+changes" if dirty else "")
    except OSError:
        return ""


def others_busy(cpus, seconds=0.5):
    """Cores of these CPUs that other processes keep busy, sampled while nothing of the
    benchmark runs."""
    before = procs.cpus_busy_seconds(cpus)
    time.sleep(seconds)
    return (procs.cpus_busy_seconds(cpus) - before) / seconds


def run_for(workers, args, tmp, fx, chosen, skipped, registry, cpus, revision):
    server_cpus, load_cpus, cpu_note = split_cpus(cpus, workers, not args.no_pin)
    os.sched_setaffinity(0, load_cpus)  # the driver and every client it starts
    ctx = servers.Ctx(tmp=tmp, fx=fx, workers=workers)
    run = Runner(ctx=ctx, registry=registry, servers=chosen, skipped=skipped,
                 server_cpus=server_cpus, load_cpus=load_cpus, duration=args.duration,
                 warmup=args.warmup, repeat=args.repeat)
    letters = [s for s in args.only.split(",") if s] or list(SCENARIOS)
    started = time.monotonic()
    meta = {
        "timestamp": datetime.datetime.now().isoformat(timespec="seconds"),
        "workers": workers, "quernix": args.quernix, "quernix_revision": revision,
        "cpus": len(set(load_cpus) | set(server_cpus or [])), "server_cpus": server_cpus,
        "load_cpus": load_cpus,
        "cpu_note": cpu_note, "loadavg_at_start": os.getloadavg(),
        "note": "loadavg counts the benchmark's own processes too; others_cores_before in each "
                "scenario is the load of other processes measured while none of ours ran",
        "duration_s": args.duration, "warmup_s": args.warmup, "repeat": args.repeat,
        "rounds": args.rounds,
        "versions": {s.name: s.version() for s in chosen}, "skipped": skipped,
        "workers_meaning": {s.name: s.workers_note for s in chosen},
    }
    print(f"\n=== W={workers}: servers on CPUs {server_cpus or 'all'}, load generators on "
          f"{len(load_cpus)} CPUs; wrk figures are the best of {args.repeat} runs of "
          f"{args.duration} s after {args.warmup} s of warm-up"
          + (f", best of {args.rounds} rounds" if args.rounds > 1 else "") + " ===",
          flush=True)
    tables = []
    for letter in letters:
        print(f"-- scenario ({letter})", file=sys.stderr, flush=True)
        others = others_busy(cpus)
        table = results.best_of_rounds([SCENARIOS[letter](run) for _ in range(args.rounds)])
        table.others_cores_before = round(others, 2)
        if others >= 0.5:
            table.notes.append(f"machine shared: other processes kept {others:.1f} of "
                               f"{len(cpus)} cores busy just before this scenario; its "
                               f"figures are noisier")
        for name, reason in skipped.items():
            table.add(results.Row(name, counted=False, note=f"skipped: {reason}"))
        tables.append(table)
        print("\n" + table.render(), flush=True)
    meta["elapsed_s"] = round(time.monotonic() - started, 1)
    meta["loadavg_at_end"] = os.getloadavg()
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    out = HERE / "results" / f"{stamp}-W{workers}.json"
    results.write_json(out, meta, tables, run.configs)
    print(f"\nW={workers} took {meta['elapsed_s']:.0f} s; results in {out}", flush=True)
    notes = [f"{s.name}: {s.workers_note}" for s in chosen]
    print("workers: " + "; ".join(notes), flush=True)


def raise_descriptor_limit():
    """Raises RLIMIT_NOFILE to NOFILE where allowed (the hard limit too when privileged),
    else the soft limit to the hard one."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = max(hard, NOFILE) if hard != resource.RLIM_INFINITY else hard
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, want))
    except (ValueError, OSError):
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def main():
    args = parse_args()
    raise_descriptor_limit()
    if not Path(args.quernix).is_file():
        sys.exit(f"quernix binary not found at {args.quernix}; bench/run.sh builds it")
    args.quernix = str(Path(args.quernix).resolve())
    wanted = [s for s in args.servers.split(",") if s]
    chosen, skipped = [], {}
    for s in servers.all_servers(args.quernix):
        if wanted and s.name not in wanted:
            continue
        reason = s.missing()
        if reason:
            skipped[s.name] = reason
            print(f"note: {s.name} skipped: {reason}", file=sys.stderr)
        else:
            chosen.append(s)
    registry = procs.ProcessRegistry()

    def on_signal(signum, frame):
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    cpus = sorted(os.sched_getaffinity(0))  # before run_for narrows the driver's own set
    revision = git_revision()  # of the tree the binary was just built from, read once
    tmp = Path(tempfile.mkdtemp(prefix="quernix-bench-"))
    try:
        print(f"making fixtures in {tmp}", file=sys.stderr, flush=True)
        fx = fixtures.make(tmp)
        for workers in args.workers or [3, 8]:
            run_for(workers, args, tmp, fx, chosen, skipped, registry, cpus, revision)
    finally:
        registry.close()
        if not args.keep_tmp:
            subprocess.run(["rm", "-rf", "--one-file-system", str(tmp)], check=False)


if __name__ == "__main__":
    main()
