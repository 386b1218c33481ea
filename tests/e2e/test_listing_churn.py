"""A directory whose files are created and removed while it is listed: an entry that is gone by
the time its metadata is read is left out, and every listing is answered with a page."""

import os
import threading
import time

from conftest import get

STEADY = 2_000
LISTINGS = 150
CHURN = 200  # files the writer keeps turning over beside the steady ones
TIME_LIMIT = 120


def test_listings_survive_files_coming_and_going(serve, tmp_path):
    for i in range(STEADY):
        os.close(os.open(tmp_path / f"steady-{i:05d}", os.O_CREAT | os.O_WRONLY, 0o644))
    stop = threading.Event()
    turned = [0]

    def writer():
        # Creates a file and removes the one made CHURN steps before, as fast as it can.
        n = 0
        while not stop.is_set():
            os.close(os.open(tmp_path / f"churn-{n:08d}", os.O_CREAT | os.O_WRONLY, 0o644))
            if n >= CHURN:
                os.unlink(tmp_path / f"churn-{n - CHURN:08d}")
            n += 1
        turned[0] = n

    server = serve("-s", cwd=tmp_path)
    thread = threading.Thread(target=writer, daemon=True)
    thread.start()
    statuses = []
    try:
        deadline = time.monotonic() + TIME_LIMIT
        while len(statuses) < LISTINGS and time.monotonic() < deadline:
            page = get(server.port, "/", timeout=30)
            statuses.append(page.status)
            if page.status == 200:
                assert len(page.body) == int(page.header("Content-Length"))
                assert page.body.count(b"steady-") >= STEADY
    finally:
        stop.set()
        thread.join(timeout=10)
    assert len(statuses) == LISTINGS, f"{len(statuses)} listings in {TIME_LIMIT} s"
    assert turned[0] > CHURN, "the writer did not turn files over"
    failed = [s for s in statuses if s != 200]
    assert not failed, f"{len(failed)} of {LISTINGS} listings failed: {sorted(set(failed))}"
