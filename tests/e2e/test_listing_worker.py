"""A large directory is read, sorted and written out away from the worker's event loop: while
its listing is being produced, the other connections of the same worker are answered."""

import select
import socket
import time

import pytest

from conftest import get, make_empty_files, read_head

ENTRIES = 100_000
# The most a small GET may wait while a listing is produced on the same (only) worker.
SMALL_ANSWER_LIMIT = 0.1
# Small GETs that have to be answered while the listings are in production for the test to
# show anything.
FEWEST_SMALL_GETS = 5
LISTINGS = 2
LISTING_WAIT = 120


@pytest.fixture(scope="module")
def large_tree(tmp_path_factory):
    root = tmp_path_factory.mktemp("tree")
    (root / "big").mkdir()
    make_empty_files(root / "big", ENTRIES, 16)
    (root / "small.txt").write_bytes(b"small\n")
    return root


def test_small_gets_are_answered_while_a_large_listing_is_produced(serve, large_tree):
    server = serve("-t", "1", "-s", cwd=large_tree)
    assert get(server.port, "/small.txt").body == b"small\n"
    listings = []
    try:
        for _ in range(LISTINGS):
            s = socket.create_connection(("127.0.0.1", server.port), timeout=LISTING_WAIT)
            s.sendall(f"GET /big/ HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\n\r\n".encode())
            listings.append(s)
        waits = []
        deadline = time.monotonic() + LISTING_WAIT
        # Small GETs, one after another, until every listing has begun to arrive: its head is
        # sent once the page is ready.
        pending = list(listings)
        while pending:
            assert time.monotonic() < deadline, f"the listings did not begin in {LISTING_WAIT} s"
            started = time.monotonic()
            small = get(server.port, "/small.txt", timeout=LISTING_WAIT)
            waits.append(time.monotonic() - started)
            assert small.status == 200 and small.body == b"small\n"
            ready, _, _ = select.select(pending, [], [], 0)
            pending = [s for s in pending if s not in ready]
        for s in listings:
            head, _ = read_head(s)
            assert head.startswith(b"HTTP/1.1 200 "), head
    finally:
        for s in listings:
            s.close()
    print(f"\n{len(waits)} small GETs during the listings, slowest {max(waits) * 1000:.1f} ms")
    assert max(waits) < SMALL_ANSWER_LIMIT
    assert len(waits) >= FEWEST_SMALL_GETS, "the listings were ready before any wait was seen"
    # And the worker still lists the directory in full.
    page = get(server.port, "/big/", timeout=LISTING_WAIT)
    assert page.body.count(b"<tr>") == ENTRIES + 3
