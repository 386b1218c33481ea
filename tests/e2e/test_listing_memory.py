"""A listing page of a large directory is written out to an unnamed temporary file and sent
from there: readers that are slow or stalled hold neither its entries nor the page, and the page
that arrives is complete and exactly as long as announced."""

import concurrent.futures
import hashlib
import select
import socket
import time
import zlib

import pytest

from conftest import descriptor_limit_raised, get, make_empty_files, process_status, sanitized

ENTRIES = 100_000
NAME_LENGTH = 150
SLOW_CLIENTS = 20
# What the entries of one listing take in memory: every name and its metadata record.
ENTRIES_BYTES = ENTRIES * (NAME_LENGTH + 40)
# Growth allowed per listing in flight: the buffers of one connection and a share of what the
# threads' allocators keep beyond what one warm-up left; a listing that held its entries or its
# page (~42 MB) would be well above it.
PER_LISTING_LIMIT = ENTRIES_BYTES // 4
# Each slow reader takes at most READ_PIECE bytes every READ_PAUSE seconds.
READ_PIECE = 64 * 1024
READ_PAUSE = 0.02
# How long a request for the large listing may wait for bytes: reading and sorting it takes
# seconds under a sanitizer on a small machine.
LISTING_WAIT = 60
PAGE_END = b"\n  </table>\n</body>\n</html>\n"


@pytest.fixture(scope="module")
def big_dir(tmp_path_factory):
    directory = tmp_path_factory.mktemp("big")
    make_empty_files(directory, ENTRIES, NAME_LENGTH)
    return directory


def warm_up(server):
    """A few listings at once, read whole as the readers' will be, so that what the threads
    that read directories and write pages keep in their allocators' arenas is resident before
    the readers come, not counted as held by them; gives the answer to one of them."""
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        return list(pool.map(lambda _: get(server.port, "/", timeout=LISTING_WAIT), range(4)))[0]


def resident_bytes(pid):
    return process_status(pid, "VmRSS")


class SlowReader:
    """A connection with a small receive buffer that asked for the listing and takes its answer
    a piece at a time, keeping only a digest of the body, its length and its last bytes."""

    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        self.sock.settimeout(10)
        self.sock.connect(("127.0.0.1", port))
        self.sock.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        self.sock.setblocking(False)
        self.head, self.length, self.received, self.tail = b"", None, 0, b""
        self.digest = hashlib.sha256()
        self.closed = False

    def done(self):
        return self.closed or (self.length is not None and self.received >= self.length)

    def nibble(self, limit):
        """Reads at most limit bytes of what has arrived."""
        try:
            data = self.sock.recv(limit)
        except BlockingIOError:
            return
        if not data:
            self.closed = True
            return
        if self.length is None:
            self.head += data
            if b"\r\n\r\n" not in self.head:
                return
            self.head, _, data = self.head.partition(b"\r\n\r\n")
            for line in self.head.decode("latin-1").split("\r\n")[1:]:
                name, _, value = line.partition(": ")
                if name.lower() == "content-length":
                    self.length = int(value)
            assert self.length is not None, self.head
        self.received += len(data)
        self.digest.update(data)
        self.tail = (self.tail + data)[-len(PAGE_END):]


def nibble_all(readers):
    for r in readers:
        if not r.done():
            r.nibble(READ_PIECE)
    time.sleep(READ_PAUSE)


def test_slow_readers_get_whole_pages_in_little_memory(serve, big_dir):
    server = serve("-t", "3", "-s", cwd=big_dir)
    pid = server.proc.pid
    warm_up(server)
    before = resident_bytes(pid)

    readers = [SlowReader(server.port) for _ in range(SLOW_CLIENTS)]
    try:
        # Each reader takes at most about 3 MB/s, so a page lasts many seconds and the
        # listings are all in flight together once every head has arrived (a listing has
        # been read, sorted and measured when its head is sent).
        deadline = time.monotonic() + 120
        peak = 0
        while not all(r.length is not None or r.closed for r in readers):
            assert time.monotonic() < deadline, "not every listing began within 120 s"
            nibble_all(readers)
        for _ in range(10):
            peak = max(peak, resident_bytes(pid))
            nibble_all(readers)
        in_flight = sum(not r.done() for r in readers)
        per_listing = (peak - before) / SLOW_CLIENTS
        print(f"\nresident before {before / 1e6:.1f} MB, with {in_flight} listings in flight "
              f"{peak / 1e6:.1f} MB: {per_listing / 1e6:.1f} MB per listing "
              f"(entries {ENTRIES_BYTES / 1e6:.1f} MB, page {readers[0].length / 1e6:.1f} MB)")
        if sanitized(pid):
            print("memory bound not checked: a sanitizer's allocator adds to every allocation")
        else:
            assert in_flight == SLOW_CLIENTS, "a listing ended before the memory was measured"
            assert per_listing < PER_LISTING_LIMIT

        # Then every page to its end, now as fast as it comes.
        while busy := [r for r in readers if not r.done()]:
            assert time.monotonic() < deadline, "the pages were not read within 120 s"
            ready, _, _ = select.select([r.sock for r in busy], [], [], 1.0)
            for r in busy:
                if r.sock in ready:
                    r.nibble(1 << 20)
    finally:
        for r in readers:
            r.sock.close()
    for r in readers:
        assert r.head.startswith(b"HTTP/1.1 200 "), r.head
        assert r.received == r.length > ENTRIES * 2 * NAME_LENGTH, f"{r.received} of {r.length}"
        assert r.tail == PAGE_END

    # The same page in one go, and the length that HEAD announces.
    page = get(server.port, "/", timeout=LISTING_WAIT)
    assert len(page.body) == int(page.header("Content-Length")) == readers[0].length
    assert hashlib.sha256(page.body).digest() == readers[0].digest.digest()
    # The header and separator rows, the spacer row of the root, and one row per entry.
    assert page.body.count(b"<tr>") == ENTRIES + 3
    head = get(server.port, "/", method="HEAD", timeout=LISTING_WAIT)
    assert head.header("Content-Length") == str(readers[0].length)


def test_compressed_large_listing_is_the_plain_page(serve, big_dir):
    server = serve("-s", "-c", "js", cwd=big_dir)
    plain = get(server.port, "/?sort=name&order=asc", timeout=LISTING_WAIT)
    packed = get(server.port, "/?sort=name&order=asc", headers=["Accept-Encoding: gzip"],
                 timeout=LISTING_WAIT)
    assert packed.header("Content-Encoding") == "gzip"
    assert packed.header("Content-Length") is None
    assert zlib.decompress(packed.body, 16 + zlib.MAX_WBITS) == plain.body
    assert len(plain.body) == int(plain.header("Content-Length"))
    assert plain.body.endswith(PAGE_END)


STALLED_READERS = 100
# What the stalled readers together may add to the server's resident memory: each holds a
# descriptor of its page's file and the buffers of one connection, never its entries
# (~19 MB each here) nor its page.
STALLED_LIMIT = 50_000_000


def test_stalled_readers_hold_neither_entries_nor_page(serve, big_dir):
    server = serve("-t", "3", "-s", cwd=big_dir)
    pid = server.proc.pid
    expected = warm_up(server)
    before = resident_bytes(pid)

    with descriptor_limit_raised(2 * STALLED_READERS + 64):
        readers = [SlowReader(server.port) for _ in range(STALLED_READERS)]
        try:
            # They take nothing but their heads: a head is sent once its page is ready.
            deadline = time.monotonic() + 300
            while not all(r.length is not None or r.closed for r in readers):
                assert time.monotonic() < deadline, "not every listing began within 300 s"
                ready, _, _ = select.select(
                    [r.sock for r in readers if r.length is None and not r.closed], [], [], 1.0)
                for r in readers:
                    if r.sock in ready:
                        r.nibble(4096)
            time.sleep(0.5)
            grown = resident_bytes(pid) - before
            print(f"\n{STALLED_READERS} stalled listings add {grown / 1e6:.1f} MB "
                  f"(page {readers[0].length / 1e6:.1f} MB each)")
            for r in readers:
                assert r.head.startswith(b"HTTP/1.1 200 "), r.head
                assert r.length == int(expected.header("Content-Length"))
            if sanitized(pid):
                print("memory bound not checked: a sanitizer's allocator adds to every allocation")
            else:
                assert grown < STALLED_LIMIT
        finally:
            for r in readers:
                r.sock.close()
    # The server goes on answering once they are gone.
    assert get(server.port, "/", method="HEAD", timeout=LISTING_WAIT).status == 200
