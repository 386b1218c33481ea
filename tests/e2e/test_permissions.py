"""Refusals by file permissions, which root is never given: every test here is marked
unprivileged, and the test command runs them again as an unprivileged user."""

import os
import subprocess

import pytest

from conftest import BINARY, free_port, get, run_quernix
from test_upload import error_line, file_part, multipart, post

pytestmark = pytest.mark.unprivileged

DENIED = "Permission denied (os error 13)"


@pytest.fixture
def tree(tmp_path):
    """root/ with one entry of each kind a refusal can meet, all open to their owner."""
    root = tmp_path / "root"
    (root / "locked" / "d").mkdir(parents=True)
    (root / "locked" / "d" / "f").write_text("x")
    (root / "secret.txt").write_text("secret")
    (root / "closed").mkdir()
    (root / "closed" / "a.txt").write_text("a")
    (root / "blind").mkdir()
    (root / "blind" / "a.txt").write_text("a")
    (root / "docs").mkdir()
    (root / "docs" / "kept.txt").write_text("kept")
    return root


def snapshot(root):
    """Every path below root with its size, to show that a refusal left nothing behind."""
    return sorted((os.path.relpath(os.path.join(d, n), root), os.lstat(os.path.join(d, n)).st_size)
                  for d, dirs, files in os.walk(root) for n in dirs + files)


@pytest.mark.parametrize("entry,mode,method,path,headers,status,message", [
    # A directory on the way without search permission: the lookup itself is refused.
    ("locked", 0, "GET", "/locked/d/f", (), 403, DENIED),
    ("secret.txt", 0, "GET", "/secret.txt", (), 403, DENIED),
    ("secret.txt", 0, "GET", "/secret.txt", ("Range: bytes=1-2",), 403, DENIED),
    # HEAD answers from the metadata and opens no file.
    ("secret.txt", 0, "HEAD", "/secret.txt", (), 200, None),
    # Searchable but not readable: its entries cannot be read.
    ("closed", 0o300, "GET", "/closed/", (), 403, DENIED),
    # Readable but not searchable: the names are read, their metadata is refused.
    ("blind", 0o400, "GET", "/blind/", (), 403, DENIED),
    ("docs", 0o500, "POST", "/docs", (), 500, "Copy file failed: " + DENIED),
], ids=["lookup-through-unsearchable-directory", "unreadable-file", "unreadable-file-range",
        "unreadable-file-head", "unreadable-directory-listing", "unsearchable-directory-listing",
        "unwritable-upload-directory"])
def test_refusal_by_permissions(serve, tree, entry, mode, method, path, headers, status, message):
    before = snapshot(tree)
    server = serve("-u", cwd=tree)
    original = (tree / entry).stat().st_mode
    (tree / entry).chmod(mode)
    try:
        if method == "POST":
            answer = post(server.port, path, multipart(file_part("new.txt", b"data")))
        else:
            answer = get(server.port, path, headers, method=method)
    finally:
        (tree / entry).chmod(original)
    assert answer.status == status
    if message is not None:
        assert error_line(status, message) in answer.body
    assert snapshot(tree) == before


@pytest.mark.parametrize("args,name", [
    (["{}"], "<root>"),
    (["--cert", "{}"], "--cert <cert>"),
    (["--try-file", "{}"], "--try-file <PATH>"),
], ids=["root", "cert", "try-file"])
def test_path_below_an_unsearchable_directory_is_refused_at_start(tmp_path, args, name):
    locked = tmp_path / "locked"
    (locked / "inside").mkdir(parents=True)
    locked.chmod(0)
    try:
        result = run_quernix(*(a.format(locked / "inside") for a in args), cwd=tmp_path)
    finally:
        locked.chmod(0o755)
    assert (result.returncode, result.stdout, result.stderr.decode()) == (
        1, b"", f"error: Invalid value for '{name}': {DENIED}\n")


def test_unreadable_identity_stops_before_listening(tmp_path):
    identity = tmp_path / "id.p12"
    identity.write_bytes(b"never read")
    identity.chmod(0)
    result = subprocess.run([BINARY, "--ip", "127.0.0.1", "-p", str(free_port()), "--cert",
                             str(identity)], cwd=tmp_path, capture_output=True, timeout=10)
    assert result.returncode != 0
    assert b"Address: " in result.stdout
    stderr = result.stderr.decode()
    assert stderr.startswith(f"Cannot load the TLS identity: cannot read {identity}: "), stderr
    assert stderr.endswith("Permission denied\n"), stderr
