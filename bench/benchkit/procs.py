"""Processes the benchmark starts: a registry that ends each of them by PID, process-tree
CPU time and resident memory read from /proc, and a background memory sampler."""

import os
import signal
import subprocess
import threading
import time
from pathlib import Path

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def _stat_fields(pid):
    """Fields of /proc/<pid>/stat after the command name, or None if the process is gone."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    return text[text.rindex(")") + 2:].split()


def start_time(pid):
    fields = _stat_fields(pid)
    return int(fields[19]) if fields else None


def process_tree(root):
    """PIDs of root and all its descendants."""
    children = {}
    for entry in os.scandir("/proc"):
        if entry.name.isdigit():
            fields = _stat_fields(entry.name)
            if fields:
                children.setdefault(int(fields[1]), []).append(int(entry.name))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def cpu_seconds(pids):
    """User plus system CPU time of the given processes (all their threads)."""
    total = 0
    for pid in pids:
        fields = _stat_fields(pid)
        if fields:
            total += int(fields[11]) + int(fields[12])
    return total / CLOCK_TICKS


def cpus_busy_seconds(cpus):
    """CPU seconds the given CPUs spent running tasks (user, nice, system) since boot."""
    wanted = {f"cpu{c}" for c in cpus}
    total = 0
    with open("/proc/stat") as f:
        for line in f:
            fields = line.split()
            if fields[0] in wanted:
                total += int(fields[1]) + int(fields[2]) + int(fields[3])
    return total / CLOCK_TICKS


def status_kib(pid, field):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_kib(pid):
    """Proportional set size: resident pages, shared ones divided among their sharers."""
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


class MemorySampler:
    """Samples the summed VmRSS (and PSS) of a process tree every `interval` seconds in a
    thread. The tree is re-read every second so that forked workers are counted."""

    def __init__(self, root, interval=0.05):
        self.root, self.interval = root, interval
        self.peak_kib = 0
        self.peak_pss_kib = 0
        self.hwm_kib = {}
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def _run(self):
        pids, rescan = [], 0.0
        while True:
            now = time.monotonic()
            if now >= rescan:
                pids, rescan = process_tree(self.root), now + 1.0
            self.peak_kib = max(self.peak_kib, sum(status_kib(p, "VmRSS") for p in pids))
            self.peak_pss_kib = max(self.peak_pss_kib, sum(pss_kib(p) for p in pids))
            for p in pids:
                self.hwm_kib[p] = max(self.hwm_kib.get(p, 0), status_kib(p, "VmHWM"))
            if self._stop.wait(self.interval):
                return

    @property
    def peak_mib(self):
        return self.peak_kib / 1024

    @property
    def peak_pss_mib(self):
        return self.peak_pss_kib / 1024

    @property
    def hwm_sum_mib(self):
        """Sum of the per-process high-water marks: an upper bound of the summed peak."""
        return sum(self.hwm_kib.values()) / 1024


def rss_mib(root):
    return sum(status_kib(p, "VmRSS") for p in process_tree(root)) / 1024


class ProcessRegistry:
    """Every process the benchmark starts is recorded here and ended by its PID: at stop(),
    and for whatever is still running at close() (called on exit and on signals)."""

    def __init__(self):
        self._live = {}  # pid -> (Popen, start time)

    def start(self, argv, cpus=None, **popen_args):
        if cpus:
            argv = ["taskset", "-c", ",".join(map(str, sorted(cpus))), *argv]
        popen_args.setdefault("stdin", subprocess.DEVNULL)
        proc = subprocess.Popen(argv, start_new_session=True, **popen_args)
        self._live[proc.pid] = (proc, start_time(proc.pid))
        return proc

    def stop(self, proc, grace=5.0):
        """Ends proc and every descendant it left, each by its PID."""
        entry = self._live.pop(proc.pid, None)
        if entry is None or proc.poll() is not None:
            return
        tree = [(p, start_time(p)) for p in process_tree(proc.pid)]
        _signal(proc.pid, entry[1], signal.SIGTERM)
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            _signal(proc.pid, entry[1], signal.SIGKILL)
            proc.wait(timeout=grace)
        for pid, started in tree[1:]:
            _signal(pid, started, signal.SIGKILL)

    def close(self):
        for proc, _ in list(self._live.values()):
            try:
                self.stop(proc, grace=2.0)
            except Exception:  # noqa: BLE001 - best effort on the way out
                pass


def _signal(pid, started, sig):
    """Signals pid only if it is still the process we started (same start time)."""
    if started is not None and start_time(pid) == started:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass
