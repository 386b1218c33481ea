"""The listing floor: bench/floor/listing_floor.cpp, compiled here with the system's C++
compiler, reads and stats the listing directory with nothing else and reports the time
per listing that a server's listing is set beside in scenario (d)."""

import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1] / "floor" / "listing_floor.cpp"
RUNS = 300          # listings timed; the program also stops after MAX_SECONDS
MAX_SECONDS = 20


@dataclass
class Floor:
    entries: int
    runs: int
    median_ms: float        # wall time per listing
    best_ms: float
    cpu_median_ms: float    # CPU time per listing (one thread, so close to the wall time)


def build(tmp: Path):
    """Path of the compiled floor program, made once per run; raises RuntimeError."""
    out = tmp / "floor" / "listing_floor"
    if out.is_file():
        return out
    compiler = shutil.which("c++") or shutil.which("g++")
    if not compiler:
        raise RuntimeError("no C++ compiler (c++ or g++) to build the listing floor")
    out.parent.mkdir(parents=True, exist_ok=True)
    done = subprocess.run([compiler, "-std=c++20", "-O2", "-Wall", "-Wextra", "-Werror",
                           "-o", str(out), str(SOURCE)], capture_output=True, text=True,
                          timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"listing floor did not build: {done.stderr.strip()[-300:]}")
    return out


def measure(run, directory: Path):
    """Runs the floor on the servers' CPUs and gives its Floor; raises RuntimeError."""
    binary = build(run.ctx.tmp)
    proc = run.registry.start([str(binary), str(directory), str(RUNS), str(MAX_SECONDS)],
                              cpus=run.server_cpus, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    try:
        out, err = proc.communicate(timeout=MAX_SECONDS + 30)
    finally:
        run.registry.stop(proc)
    line = next((l for l in out.splitlines() if l.startswith("FLOOR ")), None)
    if proc.returncode != 0 or line is None:
        raise RuntimeError(f"listing floor failed (status {proc.returncode}): "
                           f"{err.strip()[-300:]}")
    fields = dict(item.split("=", 1) for item in line.split()[1:])
    return Floor(entries=int(fields["entries"]), runs=int(fields["runs"]),
                 median_ms=float(fields["median_us"]) / 1000,
                 best_ms=float(fields["best_us"]) / 1000,
                 cpu_median_ms=float(fields["cpu_median_us"]) / 1000)
