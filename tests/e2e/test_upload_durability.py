"""Uploads that are stopped, raced or starved of disk, and the order in which a saved upload
reaches the disk: the directory shows an upload only once it is complete and flushed."""

import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import time

import pytest
import requests

from conftest import (FALLBACKS, StraceServer, await_temporaries_removed, get, parse_response,
                      upload_temporaries, visible_names)
from test_upload import file_part, multipart, names, post, post_head, wait_for

BIG = 20_000_000


def snapshot(directory):
    """Every name in directory with a digest of its content."""
    return {name: hashlib.sha256((directory / name).read_bytes()).hexdigest()
            for name in os.listdir(directory)}


def without_temporaries(snapshot):
    return {name: digest for name, digest in snapshot.items()
            if not name.startswith(".quernix-upload-")}


def send_partly(server, path, body, sent, dest):
    """Opens an upload of body, sends its first `sent` bytes, and waits until the server has
    written into a file below dest."""
    s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
    s.sendall(post_head(server.port, path, len(body)) + body[:sent])
    wait_for(lambda: any(os.stat(f"/proc/{server.proc.pid}/fd/{fd}").st_size > 0
                         for fd in open_fds_below(server.proc.pid, dest)),
             "the server wrote nothing of the upload")
    return s


def open_fds_below(pid, directory):
    prefix = str(directory) + "/"
    fds = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}").startswith(prefix):
                fds.append(fd)
        except OSError:
            pass
    return fds


def answer_of(s):
    data = b""
    while chunk := s.recv(65536):
        data += chunk
    return parse_response(data)


@pytest.fixture
def docs(tmp_path):
    """root/docs/ holding keep.txt and other.bin."""
    docs = tmp_path / "root" / "docs"
    docs.mkdir(parents=True)
    (docs / "keep.txt").write_bytes(b"the old keep.txt")
    (docs / "other.bin").write_bytes(os.urandom(1000))
    return docs


@pytest.mark.parametrize("sig", [signal.SIGKILL, signal.SIGTERM, signal.SIGINT],
                         ids=["SIGKILL", "SIGTERM", "SIGINT"])
def test_server_stopped_mid_upload_leaves_the_directory_as_it_was(serve, docs, sig):
    before = snapshot(docs)
    server = serve("-s", "-u", cwd=docs.parent)
    # A complete small part, then a large one replacing keep.txt, cut a few MB in.
    body = multipart(file_part("new.txt", b"complete part"),
                     file_part("keep.txt", os.urandom(BIG)))
    with send_partly(server, "/docs", body, 3_000_000, docs):
        if FALLBACKS:
            assert len(upload_temporaries(docs)) == 1
            assert without_temporaries(snapshot(docs)) == before
        else:
            assert snapshot(docs) == before
        listing = get(server.port, "/docs/")
        assert listing.status == 200
        assert b"keep.txt" in listing.body
        assert b"new.txt" not in listing.body
        assert b".quernix-upload-" not in listing.body
        server.proc.send_signal(sig)
        server.proc.wait(timeout=10)
    if FALLBACKS:
        # A killed process removes nothing: its hidden file stays, the only change, and no
        # listing of a server started afresh shows it.
        assert len(upload_temporaries(docs)) <= 1
        assert without_temporaries(snapshot(docs)) == before
        listing = get(serve("-s", cwd=docs.parent).port, "/docs/")
        assert listing.status == 200 and b".quernix-upload-" not in listing.body
    else:
        assert snapshot(docs) == before


def test_hidden_upload_names_cannot_be_claimed_by_another_client(serve, docs):
    server = serve("-s", "-u", "-l", str(2 * BIG), cwd=docs.parent)
    a_bytes = os.urandom(BIG)
    body = multipart(file_part("a.txt", a_bytes))
    with send_partly(server, "/docs", body, 5_000_000, docs) as a:
        # Nothing of A's upload can be seen to aim at.
        listing = get(server.port, "/docs/")
        assert b"a.txt" not in listing.body and b".quernix-upload-" not in listing.body
        if FALLBACKS:
            assert visible_names(docs) == ["keep.txt", "other.bin"]
            assert len(upload_temporaries(docs)) == 1
        else:
            assert names(docs) == ["keep.txt", "other.bin"]
        for name in [".quernix-upload-0123456789ab", "../.quernix-upload-zz", ".quernix-upload-"]:
            answer = post(server.port, "/docs", multipart(file_part(name, b"B's bytes")))
            assert answer.status == 500, name
            assert b"Copy file failed: Invalid file name" in answer.body
        a.sendall(body[5_000_000:])
        assert answer_of(a).status == 302
    assert (docs / "a.txt").read_bytes() == a_bytes
    assert names(docs) == ["a.txt", "keep.txt", "other.bin"]


@pytest.fixture
def small_disk(tmp_path):
    """A 64 MiB tmpfs, unmounted afterwards."""
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    mount = tmp_path / "disk"
    mount.mkdir()
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", str(mount)],
                          capture_output=True, timeout=10)
    if done.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs: {done.stderr.decode().strip()}")
    yield mount
    subprocess.run(["umount", "-l", str(mount)], capture_output=True, timeout=10)


def test_idle_uploads_announcing_much_do_not_fill_the_disk(serve, small_disk):
    server = serve("-s", "-u", cwd=small_disk)
    start = multipart(file_part("idle.bin", b"x" * 8_000_000))[:300]
    idle = []
    try:
        for _ in range(8):
            s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
            s.sendall(post_head(server.port, "/", 8_000_000) + start)
            idle.append(s)
        wait_for(lambda: len(open_fds_below(server.proc.pid, small_disk)) == 8,
                 "the idle uploads did not all reach the server's files")
        real = os.urandom(4_000_000)
        answer = requests.post(server.base + "/", files=[("files", ("real.bin", real))],
                               allow_redirects=False, timeout=30)
        assert answer.status_code == 302, answer.text
        assert hashlib.sha256((small_disk / "real.bin").read_bytes()).digest() == \
            hashlib.sha256(real).digest()
    finally:
        for s in idle:
            s.close()
    await_temporaries_removed(small_disk)
    assert names(small_disk) == ["real.bin"]


class TracedServer(StraceServer):
    """quernix run under strace, writing the system calls that order an upload's save."""

    def __init__(self, args, cwd, trace, wrapper=()):
        calls = "openat,open,linkat,renameat,renameat2,fsync,fdatasync,sendto,sendmsg,write,writev"
        super().__init__(args, cwd, ["-s", "120", "-e", f"trace={calls}", "-o", str(trace)],
                         wrapper)


def first_index(lines, pattern, start=0):
    for i in range(start, len(lines)):
        if re.search(pattern, lines[i]):
            return i
    raise AssertionError(f"no line matches {pattern!r} after line {start}:\n" +
                         "\n".join(lines[start:]))


# Linking an anonymous file by its descriptor needs CAP_DAC_READ_SEARCH on kernels before
# 6.10 (later ones allow it for a file the caller opened); without it the file is linked
# through its /proc path. Either way the save goes through, in the same order.
NO_DAC_READ_SEARCH = ("setpriv", "--inh-caps=-dac_read_search", "--bounding-set=-dac_read_search")
BY_DESCRIPTOR = r"linkat\(\d+, \"\", \d+, \"\.quernix-upload-[0-9a-z]+\", AT_EMPTY_PATH\) = 0$"
BY_PROC_PATH = (r"linkat\(AT_FDCWD, \"/proc/self/fd/\d+\", \d+, \"\.quernix-upload-[0-9a-z]+\", "
                r"AT_SYMLINK_FOLLOW\) = 0$")
LINK_WAYS = [((), BY_DESCRIPTOR), (NO_DAC_READ_SEARCH, f"{BY_DESCRIPTOR}|{BY_PROC_PATH}")]


def assert_reported_after_directory_flush(lines, dir_fd, after):
    """After the line `after`: the directory flushed, and only then the save reported on the
    console (with the other lines of the worker's pass, when the pass ends) and the 302
    sent."""
    dir_sync = first_index(lines, rf"fsync\({dir_fd}\) += 0", after)
    first_index(lines, r"write\(1, \"  >> File saved: up.txt\\n", dir_sync)
    first_index(lines, r"(sendto|sendmsg|write|writev)\(\d+, .*HTTP/1\.1 302 ", dir_sync)


@pytest.mark.parametrize("wrapper,link_call", LINK_WAYS, ids=["root", "without-dac-read-search"])
def test_saved_upload_is_on_disk_before_it_is_reported(tmp_path, docs, wrapper, link_call):
    if shutil.which("strace") is None:
        pytest.skip("strace is not installed")
    if wrapper and (os.geteuid() != 0 or shutil.which(wrapper[0]) is None):
        pytest.skip("dropping CAP_DAC_READ_SEARCH needs root and setpriv")
    trace = tmp_path / "trace.txt"
    try:
        server = TracedServer(["-s", "-u", "-t", "1"], docs.parent, trace, wrapper)
    except RuntimeError as e:
        pytest.skip(f"quernix does not start under strace: {e}")
    try:
        # The first part is written into its own file as it arrives; the second, larger than
        # what is kept in memory, waits in the spool and gets its file at commit.
        body = multipart(file_part("up.txt", b"durable bytes"),
                         file_part("late.bin", os.urandom(20000)))
        assert post(server.port, "/docs", body).status == 302
        # The answer has been read: the trace holds everything up to its sending.
        time.sleep(0.2)
    finally:
        out, _ = server.stop()
    assert out == b"  >> File saved: up.txt\n  >> File saved: late.bin\n"
    lines = trace.read_text(errors="replace").splitlines()
    if FALLBACKS:
        return assert_named_saves_in_order(lines)

    opened = first_index(lines, r"openat\(\d+, \"\.\", O_WRONLY\|O_CLOEXEC\|O_TMPFILE.* = \d+$")
    data_fd = re.search(r"= (\d+)$", lines[opened]).group(1)
    data_sync = first_index(lines, rf"fsync\({data_fd}\) += 0", opened)
    link = first_index(lines, link_call, data_sync)
    hidden = re.search(r"\"(\.quernix-upload-[0-9a-z]+)\"", lines[link]).group(1)
    rename = first_index(lines, rf"renameat2?\((\d+), \"{hidden}\", \1, \"up.txt\".* = 0$", link)
    dir_fd = re.search(r"renameat2?\((\d+),", lines[rename]).group(1)

    late = first_index(lines, r"openat\(\d+, \"\.\", O_WRONLY\|O_CLOEXEC\|O_TMPFILE.* = \d+$",
                       rename)
    late_fd = re.search(r"= (\d+)$", lines[late]).group(1)
    late_sync = first_index(lines, rf"fsync\({late_fd}\) += 0", late)
    late_link = first_index(lines, link_call, late_sync)
    late_hidden = re.search(r"\"(\.quernix-upload-[0-9a-z]+)\"", lines[late_link]).group(1)
    late_rename = first_index(
        lines, rf"renameat2?\({dir_fd}, \"{late_hidden}\", {dir_fd}, \"late.bin\".* = 0$",
        late_link)

    assert_reported_after_directory_flush(lines, dir_fd, late_rename)


NAMED = (r"openat\((\d+), \"(\.quernix-upload-[0-9a-z]+)\", "
         r"O_WRONLY\|O_CREAT\|O_EXCL\|O_NOFOLLOW\|O_CLOEXEC, 0666\) = (\d+)$")


def assert_named_saves_in_order(lines):
    """The fallback build's save: each part written under a hidden name created exclusively,
    flushed, renamed into place; then the directory flushed, and only then reported."""
    opened = first_index(lines, NAMED)
    dir_fd, hidden, data_fd = re.search(NAMED, lines[opened]).groups()
    data_sync = first_index(lines, rf"fsync\({data_fd}\) += 0", opened)
    rename = first_index(lines, rf"renameat2?\({dir_fd}, \"{hidden}\", {dir_fd}, \"up.txt\".* = 0$",
                         data_sync)
    late = first_index(lines, NAMED, rename)
    _, late_hidden, late_fd = re.search(NAMED, lines[late]).groups()
    late_sync = first_index(lines, rf"fsync\({late_fd}\) += 0", late)
    late_rename = first_index(
        lines, rf"renameat2?\({dir_fd}, \"{late_hidden}\", {dir_fd}, \"late.bin\".* = 0$",
        late_sync)
    assert_reported_after_directory_flush(lines, dir_fd, late_rename)
