"""Large transfers: (c) one 256 MiB download, (g) memory during 16 parallel downloads of it,
(h) a 1 GiB multipart upload into quernix beside the plain socket-to-file rate, (k) one
HTTPS download of the 256 MiB file."""

import shutil
import subprocess
import sys
from pathlib import Path

from . import harness, load, probe, procs, splice_get, upload
from .fixtures import LARGE
from .results import Figure, Row, Table
from .servers import free_port

HERE = Path(__file__).resolve().parent
UPLOAD_SIZE = 1 << 30
TRIES = 3
TLS_TRIES = 5          # HTTPS downloads take a third of a second: more of them


def single_download(run):
    fx = run.ctx.fx
    t = Table("c", f"one connection downloading the 256 MiB file, best of {TRIES} for each "
              f"client", [Figure("mb_s", "MB/s"), Figure("curl_mb_s", "MB/s curl"),
                          Figure("peak_rss_mib", "peak RSS MiB", "{:.1f}",
                                 higher_is_better=False)],
              notes=["MB = 10^6 bytes",
                     "MB/s: a client that splices the body into /dev/null (no copy into user "
                     "space), so that the server rather than the client sets the rate; "
                     "MB/s curl: curl -o /dev/null, which copies every byte and can be the "
                     "limit",
                     "sendfile-reference: a few lines of Python that answer with one "
                     "sendfile(2) call for the whole file: a plain point of reference, not a "
                     "ceiling"])
    for server, _ in run.each("plain"):
        row = Row(server.name)
        try:
            with run.serve(server, "plain") as (launch, proc):
                _downloads(run, row, proc.pid, launch.port, fx.large)
        except (harness.StartError, OSError, subprocess.SubprocessError) as e:
            row.counted, row.note = False, f"failed: {e}"
        run.progress(f"(c) {server.name}: {row.values.get('mb_s', 0):,.0f} MB/s {row.note}")
        t.add(row)
    row = Row("sendfile-reference")
    try:
        proc, port = _reference_sender(run)
        try:
            _downloads(run, row, proc.pid, port, fx.large)
        finally:
            run.registry.stop(proc)
    except (harness.StartError, OSError) as e:
        row.counted, row.note = False, f"failed: {e}"
    t.add(row)
    return t


def https_download(run):
    fx = run.ctx.fx
    t = Table("k", f"HTTPS: one connection downloading the 256 MiB file with curl, best of "
              f"{TLS_TRIES} (RSA 2048 key, same certificate as (i))",
              [Figure("mb_s", "MB/s"), Figure("server_cores", "srv cores", "{:.2f}",
                                               ratio=False),
               Figure("client_busy", "curl busy", "{:.0%}", ratio=False),
               Figure("peak_rss_mib", "peak RSS MiB", "{:.1f}", higher_is_better=False)],
              notes=["MB = 10^6 bytes; curl -k -o /dev/null decrypts and copies every byte, "
                     "so near 100 % curl busy it may be the limit",
                     "srv cores: CPU cores the server's processes used during the best "
                     "download; peak RSS: summed VmRSS of the server's processes, sampled "
                     "every 50 ms over all downloads",
                     "quernix reads a PKCS#12 made by openssl from the same key and "
                     "certificate"])
    for server, na in run.each("tls"):
        if na:
            t.add(Row(server.name, counted=False, note=na))
            continue
        row = Row(server.name)
        try:
            with run.serve(server, "tls") as (launch, proc):
                _tls_downloads(run, row, proc.pid, run.url(launch, fx.large))
                if row.counted:
                    row.note = probe.tls_parameters(launch.port)
                    if row.values["client_busy"] >= 0.85:
                        row.note += (f"; curl busy {row.values['client_busy']:.0%}: it may "
                                     f"be the limit")
        except (harness.StartError, OSError, subprocess.SubprocessError) as e:
            row.counted, row.note = False, f"failed: {e}"
        run.progress(f"(k) {server.name}: {row.values.get('mb_s', 0):,.0f} MB/s {row.note}")
        t.add(row)
    return t


def _tls_downloads(run, row, pid, url):
    """Best of TLS_TRIES curl downloads over HTTPS, with the server's CPU use and peak
    memory."""
    best, tree = None, procs.process_tree(pid)
    with procs.MemorySampler(pid) as mem:
        for _ in range(TLS_TRIES):
            cpu_before = procs.cpu_seconds(tree)
            d = load.curl_downloads(url, 1, LARGE)[0]
            cores = (procs.cpu_seconds(tree) - cpu_before) / d.seconds if d.seconds else 0.0
            if not d.ok:
                row.counted, row.note = False, f"wrong answer: {d.reason}"
                return
            if best is None or d.mb_per_s > best[0].mb_per_s:
                best = (d, cores)
    row.values["mb_s"] = best[0].mb_per_s
    row.values["server_cores"] = best[1]
    row.values["client_busy"] = best[0].client_busy
    row.values["peak_rss_mib"] = mem.peak_mib


def parallel_downloads(run):
    fx = run.ctx.fx
    t = Table("g", "16 parallel downloads of the 256 MiB file: resident memory of all the "
              "server's processes",
              [Figure("peak_rss_mib", "peak RSS MiB", "{:.1f}", higher_is_better=False),
               Figure("peak_pss_mib", "peak PSS MiB", "{:.1f}", higher_is_better=False),
               Figure("hwm_sum_mib", "sum VmHWM MiB", "{:.1f}", higher_is_better=False,
                      ratio=False),
               Figure("rss_before_mib", "RSS before", "{:.1f}", higher_is_better=False,
                      ratio=False),
               Figure("mb_s", "total MB/s", ratio=False),
               Figure("processes", "procs", "{:.0f}", ratio=False)],
              notes=["peak RSS: the largest sum of VmRSS over the server's processes, "
                     "sampled every 50 ms; this counts pages shared between a server's "
                     "processes once per process. peak PSS: the same with shared pages "
                     "divided among their sharers (smaps_rollup). sum VmHWM: the processes' "
                     "own high-water marks added up (an upper bound)",
                     "h2o's process tree includes its crash-handler helper (perl)"])
    for server, _ in run.each("plain"):
        row = Row(server.name)
        try:
            with run.serve(server, "plain") as (launch, proc):
                row.values["rss_before_mib"] = procs.rss_mib(proc.pid)
                row.values["processes"] = len(procs.process_tree(proc.pid))
                with procs.MemorySampler(proc.pid) as mem:
                    results = load.curl_downloads(run.url(launch, fx.large), 16, LARGE)
                row.values["peak_rss_mib"] = mem.peak_mib
                row.values["peak_pss_mib"] = mem.peak_pss_mib
                row.values["hwm_sum_mib"] = mem.hwm_sum_mib
                slowest = max(r.seconds for r in results)
                row.values["mb_s"] = sum(r.bytes for r in results) / slowest / 1e6
                bad = [r.reason for r in results if not r.ok]
                if bad:
                    row.counted = False
                    row.note = f"not counted: {len(bad)} of 16 wrong ({bad[0]})"
        except (harness.StartError, OSError, subprocess.SubprocessError) as e:
            row.counted, row.note = False, f"failed: {e}"
        run.progress(f"(g) {server.name}: {row.values.get('peak_rss_mib', 0):.1f} MiB "
                     f"{row.note}")
        t.add(row)
    return t


def _downloads(run, row, pid, port, path):
    """Best of TRIES downloads with each client, with the server's peak memory meanwhile."""
    best = {}
    with procs.MemorySampler(pid) as mem:
        for _ in range(TRIES):
            for client, get in (("mb_s", lambda: splice_get.download(port, path, LARGE)),
                                ("curl_mb_s", lambda: load.curl_downloads(
                                    f"http://127.0.0.1:{port}{path}", 1, LARGE)[0])):
                d = get()
                if not d.ok:
                    row.counted, row.note = False, f"wrong answer: {d.reason}"
                    return
                if client not in best or d.mb_per_s > best[client].mb_per_s:
                    best[client] = d
    for client, d in best.items():
        row.values[client] = d.mb_per_s
        row.detail[f"{client}_client_busy"] = d.client_busy
    row.values["peak_rss_mib"] = mem.peak_mib
    if best["mb_s"].client_busy >= 0.85:
        row.note = f"splice client busy {best['mb_s'].client_busy:.0%}: it may be the limit"


def _reference_sender(run):
    port = free_port()
    proc = run.registry.start([sys.executable, str(HERE / "sendfile_server.py"), str(port),
                               str(run.ctx.fx.root / run.ctx.fx.large.lstrip("/"))],
                              cpus=run.server_cpus)
    harness.wait_listening(proc, port)
    return proc, port


def upload_1g(run):
    fx = run.ctx.fx
    t = Table("h", "1 GiB multipart upload over one connection (streaming client, "
              "best of 2) into quernix -u, beside loopback socket -> file",
              [Figure("mb_s", "MB/s"), Figure("peak_rss_mib", "peak RSS MiB", "{:.1f}",
                                              higher_is_better=False, ratio=False),
               Figure("rss_before_mib", "RSS before", "{:.1f}", ratio=False)],
              reference="socat->file",
              notes=["MB/s counts the file's 2^30 bytes; the destination is in the served "
                     "tree on the same disk as the references' files",
                     "socat->file: socat -u -b 1048576 TCP-LISTEN -> OPEN; python->file: "
                     "recv_into 1 MiB + write; neither syncs to disk, nor does quernix"])
    quernix = next((s for s in run.servers if s.name == "quernix"), None)
    dest = fx.root / fx.upload_dir.strip("/")
    row = Row("quernix")
    if quernix is None:
        row.counted, row.note = False, "not chosen"
    else:
        _upload_row(run, quernix, row, dest)
    t.add(row)
    sinks = [("python->file", lambda port, out: [sys.executable, str(HERE / "sink_server.py"),
                                                 str(port), str(out)])]
    if shutil.which("socat"):
        sinks.insert(0, ("socat->file", lambda port, out: [
            "socat", "-u", "-b", "1048576", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr",
            f"OPEN:{out},creat,trunc"]))
    else:
        t.reference = "python->file"
    for name, argv in sinks:
        t.add(_sink_row(run, name, argv, dest / "sink.bin"))
    return t


def _upload_row(run, quernix, row, dest):
    fx = run.ctx.fx
    try:
        with run.serve(quernix, "upload") as (launch, proc):
            row.values["rss_before_mib"] = procs.rss_mib(proc.pid)
            best = None
            with procs.MemorySampler(proc.pid) as mem:
                for _ in range(2):
                    r = upload.multipart_upload(launch.port, fx.upload_dir, "up.bin",
                                                UPLOAD_SIZE)
                    saved = dest / "up.bin"
                    if r.ok and not upload.saved_correctly(saved, UPLOAD_SIZE):
                        r.ok, r.reason = False, "the saved file differs from the upload"
                    saved.unlink(missing_ok=True)
                    if not r.ok:
                        row.counted, row.note = False, f"wrong answer: {r.reason}"
                        break
                    if best is None or r.mb_per_s > best.mb_per_s:
                        best = r
            if best:
                row.values["mb_s"] = best.mb_per_s
            row.values["peak_rss_mib"] = mem.peak_mib
    except (harness.StartError, OSError, subprocess.SubprocessError) as e:
        row.counted, row.note = False, f"failed: {e}"
    run.progress(f"(h) quernix: {row.values.get('mb_s', 0):,.0f} MB/s {row.note}")


def _sink_row(run, name, argv, out):
    row, best = Row(name), None
    try:
        for _ in range(2):
            port = free_port()
            proc = run.registry.start(argv(port, out), cpus=run.server_cpus,
                                      stderr=subprocess.DEVNULL)
            try:
                harness.wait_listen_state(proc, port)
                r = upload.raw_send(port, "up.bin", UPLOAD_SIZE)
                proc.wait(timeout=60)
                size = out.stat().st_size
            finally:
                run.registry.stop(proc)
                out.unlink(missing_ok=True)
            expected = UPLOAD_SIZE + sum(map(len, upload.multipart_edges("up.bin")))
            if size != expected:
                row.counted, row.note = False, f"wrote {size} bytes of {expected}"
                return row
            if best is None or r.mb_per_s > best.mb_per_s:
                best = r
        row.values["mb_s"] = best.mb_per_s
    except (harness.StartError, OSError, subprocess.SubprocessError) as e:
        row.counted, row.note = False, f"failed: {e}"
    run.progress(f"(h) {name}: {row.values.get('mb_s', 0):,.0f} MB/s {row.note}")
    return row
