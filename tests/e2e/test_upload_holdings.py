"""What an upload holds while it runs: a few descriptors whatever its number of parts, and no
worker thread while its files are flushed to a slow disk."""

import shutil
import socket
import threading
import time

import pytest

from conftest import (FALLBACKS, StraceServer, await_temporaries_removed,
                      descriptor_limit_raised, fd_count, nofile_limit, parse_response, raw_request,
                      timed_get, upload_temporaries, visible_names)
from test_upload import file_part, multipart, names, post, post_head

PROMPT = 1.0


@pytest.fixture(autouse=True, scope="module")
def enough_descriptors():
    with descriptor_limit_raised(2048):
        yield


@pytest.fixture
def site(tmp_path):
    """root/ with a small file to fetch and an empty docs/ to upload into."""
    root = tmp_path / "root"
    (root / "docs").mkdir(parents=True)
    (root / "a.txt").write_bytes(b"prompt")
    return root




def settled(measure, seconds=5.0):
    """What `measure` gives once it has held still for half a second."""
    last, since = measure(), time.monotonic()
    deadline = since + seconds
    while time.monotonic() < deadline and time.monotonic() - since < 0.5:
        time.sleep(0.05)
        now = measure()
        if now != last:
            last, since = now, time.monotonic()
    return last




def test_held_uploads_of_many_empty_parts_leave_descriptors_for_others(serve, site):
    # Four uploads of 255 empty file parts each, their closing boundary held back: each part
    # once kept a descriptor until the end of the body, which took all of 1,024.
    server = serve("-u", "-s", cwd=site, wrapper=nofile_limit(1024))
    pid = server.proc.pid
    before = settled(lambda: fd_count(pid))
    parts = [file_part(f"f{i}.txt", b"") for i in range(255)]
    body = multipart(*parts, close=False)
    uploads = []
    try:
        for _ in range(4):
            s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
            s.sendall(post_head(server.port, "/docs", len(body) + 100) + body)
            uploads.append(s)
        held = settled(lambda: fd_count(pid)) - before
        # Each upload: its connection, the directory and the first part's file.
        assert held <= 4 * 4, f"four held uploads hold {held} descriptors"
        answer, took = timed_get(server.port, "/a.txt", PROMPT * 5)
        assert answer and answer.status == 200 and answer.body == b"prompt"
        assert took < PROMPT
        if FALLBACKS:
            assert visible_names(site / "docs") == []
            assert len(upload_temporaries(site / "docs")) == 4
        else:
            assert names(site / "docs") == []
    finally:
        for s in uploads:
            s.close()
    assert settled(lambda: fd_count(pid)) <= before
    await_temporaries_removed(site / "docs")
    assert names(site / "docs") == []


def test_upload_of_more_parts_than_free_descriptors_is_saved_whole(serve, site):
    # Parts of every size: empty, small, around the size held in memory, and large.
    sizes = [0, 1, 100, 10240, 10241, 70000, 300000]
    contents = {f"p{i:03}.bin": bytes([i % 251]) * sizes[i % len(sizes)] + f"#{i}".encode()
                for i in range(255)}
    server = serve("-u", "-s", cwd=site, wrapper=nofile_limit(200))
    answer = post(server.port, "/docs",
                  multipart(*(file_part(name, data) for name, data in contents.items())))
    assert answer.status == 302
    assert names(site / "docs") == sorted(contents)
    for name, data in contents.items():
        assert (site / "docs" / name).read_bytes() == data, name
    out, _ = server.stop()
    saved = [line.removeprefix("  >> File saved: ") for line in out.decode().splitlines()]
    assert saved == list(contents)


def test_slow_flushes_do_not_stall_the_uploads_worker(site):
    # Every fsync takes 20 ms, as on a disk that flushes slowly; an upload of 255 parts
    # flushes 256 times. Small GETs on the same (only) worker meanwhile are answered at once.
    if shutil.which("strace") is None:
        pytest.skip("strace is not installed")
    slow = ["-qq", "--seccomp-bpf", "-e", "trace=fsync", "-e", "inject=fsync:delay_exit=20000",
            "-o", "/dev/null"]
    try:
        server = StraceServer(["-u", "-s", "-t", "1"], site, slow)
    except RuntimeError as e:
        pytest.skip(f"quernix does not start under strace: {e}")
    try:
        body = multipart(*(file_part(f"f{i}.txt", b"x") for i in range(255)))
        result = {}

        def upload():
            started = time.monotonic()
            data = raw_request(server.port, post_head(server.port, "/docs", len(body)) + body,
                               timeout=30)
            result["answer"] = parse_response(data)
            result["took"] = time.monotonic() - started

        uploader = threading.Thread(target=upload)
        uploader.start()
        worst, made = 0.0, 0
        time.sleep(0.3)  # the body is in and the flushes under way
        while uploader.is_alive() and made < 200:
            answer, took = timed_get(server.port, "/a.txt", PROMPT * 5)
            assert answer and answer.status == 200 and answer.body == b"prompt"
            worst, made = max(worst, took), made + 1
            time.sleep(0.02)
        uploader.join()
    finally:
        server.stop()
    print(f"upload of 255 parts took {result['took']:.1f} s; worst of {made} GETs meanwhile "
          f"{worst * 1000:.1f} ms")
    assert result["answer"].status == 302
    # The flushes did take their time, and the GETs were made while they did.
    assert result["took"] > 2.0 and made >= 20
    assert worst < 0.1, f"a GET waited {worst * 1000:.0f} ms behind the upload's flushes"
    assert len(names(site / "docs")) == 255
