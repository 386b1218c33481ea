"""Starting one server variant, waiting until it listens, and ending it."""

import os
import socket
import subprocess
import time
from contextlib import contextmanager


class StartError(Exception):
    pass


@contextmanager
def running(registry, server, variant, ctx, cpus):
    """Runs server's variant pinned to cpus and yields (launch, proc) once it accepts."""
    launch = server.prepare(variant, ctx)
    env = dict(os.environ, **launch.env)
    out = open(launch.stdout_path, "wb") if launch.stdout_path else subprocess.DEVNULL
    err = open(launch.stderr_path, "wb") if launch.stderr_path else subprocess.DEVNULL
    proc = registry.start(launch.argv, cpus=cpus, env=env, stdout=out, stderr=err,
                          cwd=str(ctx.tmp))
    try:
        wait_listening(proc, launch.port, launch.stderr_path)
        yield launch, proc
    finally:
        registry.stop(proc)
        for f in (out, err):
            if f is not subprocess.DEVNULL:
                f.close()


def wait_listening(proc, port, stderr_path=None, timeout=15.0):
    """Waits until port accepts a connection; fails if proc exits first."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise StartError(f"exited with status {proc.returncode} at start"
                             + _tail(stderr_path))
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            time.sleep(0.1)  # let multi-process servers finish forking their workers
            return
        except OSError:
            time.sleep(0.05)
    raise StartError("did not listen within 15 s" + _tail(stderr_path))


def wait_listen_state(proc, port, timeout=15.0):
    """Waits until a socket listens on 127.0.0.1:port without connecting to it (for
    receivers that serve a single connection)."""
    needle = f"0100007F:{port:04X} 00000000:0000 0A"
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise StartError(f"exited with status {proc.returncode} at start")
        with open("/proc/net/tcp") as f:
            if any(needle in line for line in f):
                return
        time.sleep(0.02)
    raise StartError("did not listen within 15 s")


def _tail(path):
    try:
        text = path.read_text(errors="replace").strip() if path else ""
    except OSError:
        return ""
    return (": " + text.splitlines()[-1][:300]) if text else ""
