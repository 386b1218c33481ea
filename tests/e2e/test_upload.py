"""Uploads: multipart/form-data POSTs stored into the directory the request names."""

import hashlib
import os
import socket
import subprocess
import time

import pytest
import requests

from conftest import (FALLBACKS, await_temporaries_removed, parse_response, raw_request,
                      upload_temporaries, visible_names)

BOUNDARY = "----qx7e2eBoundary"
TEMP_PREFIX = ".quernix-upload-"


def file_part(filename, content, name="files"):
    return (f'Content-Disposition: form-data; name="{name}"; filename="{filename}"\r\n'
            "Content-Type: application/octet-stream", content)


def field_part(name, value):
    return (f'Content-Disposition: form-data; name="{name}"', value)


def multipart(*parts, close=True):
    out = b""
    for headers, content in parts:
        if isinstance(headers, str):
            headers = headers.encode()
        out += f"--{BOUNDARY}\r\n".encode() + headers + b"\r\n\r\n" + content + b"\r\n"
    return out + (f"--{BOUNDARY}--\r\n".encode() if close else b"")


def post_head(port, path, length=None, content_type=f"multipart/form-data; boundary={BOUNDARY}",
              extra=()):
    lines = [f"POST {path} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Connection: close"]
    if content_type is not None:
        lines.append(f"Content-Type: {content_type}")
    if length is not None:
        lines.append(f"Content-Length: {length}")
    lines.extend(extra)
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def post(port, path, body, **kwargs):
    return parse_response(raw_request(port, post_head(port, path, len(body), **kwargs) + body))


def error_line(status, message):
    return f"<div>[<strong style=color:red;>ERROR {status}</strong>]: {message}</div>".encode()


def names(directory):
    return sorted(os.listdir(directory))


@pytest.fixture
def root(tmp_path):
    """root/ with a docs/ directory and a file; a directory outside the root beside it."""
    root = tmp_path / "root"
    (root / "docs").mkdir(parents=True)
    (root / "file.txt").write_bytes(b"a file")
    (tmp_path / "outside").mkdir()
    return root


def test_curl_uploads_one_and_several_files(serve, root, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"alpha\n")
    (tmp_path / "b.txt").write_bytes(b"beta\n")
    server = serve("-u", cwd=root)

    def curl(path, *forms):
        args = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{redirect_url}"]
        for form in forms:
            args += ["-F", form]
        done = subprocess.run(args + [server.base + path], cwd=tmp_path, capture_output=True,
                              timeout=30)
        return done.stdout.decode()

    assert curl("/", "files=@a.txt") == f"302 {server.base}/"
    assert curl("/docs", "files=@a.txt", "files=@b.txt") == f"302 {server.base}/docs"
    assert (root / "a.txt").read_bytes() == b"alpha\n"
    assert (root / "docs" / "a.txt").read_bytes() == b"alpha\n"
    assert (root / "docs" / "b.txt").read_bytes() == b"beta\n"
    assert names(root / "docs") == ["a.txt", "b.txt"]
    out, _ = server.stop()
    lines = out.decode().splitlines()
    assert lines.count("  >> File saved: a.txt") == 2
    assert lines.count("  >> File saved: b.txt") == 1


def test_curl_file_names_are_saved_as_written(serve, root, tmp_path):
    """curl, like browsers, writes a double quote as %22 and a backslash as it is; only "/"
    separates path components."""
    (tmp_path / 'dq"uote.txt').write_bytes(b"quote")
    (tmp_path / "back\\slash.txt").write_bytes(b"slash")
    server = serve("-s", "-u", cwd=root)
    forms = ['files=@dq"uote.txt', "files=@back\\slash.txt",
             "files=@back\\slash.txt;filename=C:\\Users\\me\\a.txt"]
    args = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}"]
    for form in forms:
        args += ["-F", form]
    done = subprocess.run(args + [server.base + "/docs"], cwd=tmp_path, capture_output=True,
                          timeout=30)
    assert done.stdout == b"302"
    assert names(root / "docs") == sorted(['dq"uote.txt', "back\\slash.txt",
                                           "C:\\Users\\me\\a.txt"])
    assert (root / "docs" / 'dq"uote.txt').read_bytes() == b"quote"
    assert (root / "docs" / "C:\\Users\\me\\a.txt").read_bytes() == b"slash"


def test_requests_files_with_a_large_file(serve, root):
    big = os.urandom(3 * 1024 * 1024 + 5)
    server = serve("-s", "-u", cwd=root)
    url = server.base + "/docs?sort=name"
    answer = requests.post(url, files=[("files", ("small.txt", b"small")),
                                       ("files", ("big.bin", big))],
                           data={"comment": "a plain field"}, allow_redirects=False, timeout=30)
    assert answer.status_code == 302
    assert answer.headers["Location"] == url
    assert answer.content == b""
    assert (root / "docs" / "small.txt").read_bytes() == b"small"
    assert hashlib.sha256((root / "docs" / "big.bin").read_bytes()).digest() == \
        hashlib.sha256(big).digest()
    assert names(root / "docs") == ["big.bin", "small.txt"]


def test_upload_replaces_an_existing_file(serve, root):
    (root / "docs" / "a.txt").write_bytes(b"old content, longer than the new one")
    server = serve("-s", "-u", cwd=root)
    answer = post(server.port, "/docs", multipart(file_part("a.txt", b"new")))
    assert answer.status == 302
    assert (root / "docs" / "a.txt").read_bytes() == b"new"


def test_symlink_in_the_destination_is_replaced_not_followed(serve, root, tmp_path):
    target = tmp_path / "outside" / "target.txt"
    target.write_bytes(b"target")
    (root / "docs" / "link.txt").symlink_to(target)
    server = serve("-s", "-u", cwd=root)
    answer = post(server.port, "/docs", multipart(file_part("link.txt", b"uploaded")))
    assert answer.status == 302
    assert not (root / "docs" / "link.txt").is_symlink()
    assert (root / "docs" / "link.txt").read_bytes() == b"uploaded"
    assert target.read_bytes() == b"target"


def test_multipart_body_without_parts_saves_nothing(serve, root):
    server = serve("-s", "-u", cwd=root)
    answer = post(server.port, "/docs", multipart())
    assert answer.status == 302
    assert answer.header("Location") == f"{server.base}/docs"
    assert names(root / "docs") == []


@pytest.mark.parametrize("content_type", [
    "application/x-www-form-urlencoded",
    "multipart/form-data",
    None,
])
def test_body_that_is_not_multipart_gives_400(serve, root, content_type):
    server = serve("-s", "-u", cwd=root)
    answer = post(server.port, "/docs", b"files=a.txt", content_type=content_type)
    assert answer.status == 400
    assert answer.header("Content-Type") == "text/html; charset=utf-8"
    assert error_line(400, "The request is not multipart") in answer.body
    assert names(root / "docs") == []


def test_malformed_body_gives_400_and_saves_nothing(serve, root):
    server = serve("-s", "-u", cwd=root)
    body = multipart(file_part("a.txt", b"no closing boundary"), close=False)
    answer = post(server.port, "/docs", body)
    assert answer.status == 400
    assert error_line(400, "Malformed multipart body: the body ends before its closing boundary") \
        in answer.body
    assert names(root / "docs") == []


def test_file_names_are_reduced_to_their_last_component(serve, root, tmp_path):
    server = serve("-s", "-u", cwd=root)
    answer = post(server.port, "/docs", multipart(file_part("../../x.txt", b"x"),
                                                  file_part("/etc/y.txt", b"y")))
    assert answer.status == 302
    assert names(root / "docs") == ["x.txt", "y.txt"]
    assert names(tmp_path) == ["outside", "root"]
    assert names(root) == ["docs", "file.txt"]


def test_extended_file_name_is_preferred(serve, root):
    server = serve("-s", "-u", cwd=root)
    headers = ("Content-Disposition: form-data; name=\"files\"; filename=\"fallback.txt\"; "
               "filename*=UTF-8''%E2%82%AC%20rates.txt")
    answer = post(server.port, "/docs", multipart((headers, b"euro")))
    assert answer.status == 302
    assert names(root / "docs") == ["\u20ac rates.txt"]


@pytest.mark.parametrize("filename", [".", "..", "", "dir/.."])
def test_name_of_no_file_gives_copy_failed(serve, root, filename):
    server = serve("-s", "-u", cwd=root)
    answer = post(server.port, "/docs", multipart(file_part(filename, b"data")))
    assert answer.status == 500
    assert b"Copy file failed: " in answer.body
    assert names(root / "docs") == []
    assert names(root) == ["docs", "file.txt"]


@pytest.mark.parametrize("path,os_text", [
    ("/missing", "No such file or directory (os error 2)"),
    ("/file.txt", "Not a directory (os error 20)"),
])
def test_destination_that_is_no_directory_gives_copy_failed(serve, root, path, os_text):
    server = serve("-s", "-u", cwd=root)
    answer = post(server.port, path, multipart(file_part("a.txt", b"data")))
    assert answer.status == 500
    assert error_line(500, "Copy file failed: " + os_text) in answer.body
    assert names(root) == ["docs", "file.txt"]
    assert (root / "file.txt").read_bytes() == b"a file"


def test_post_outside_the_root_gives_403_and_stores_nothing(serve, root, tmp_path):
    server = serve("-u", cwd=root)
    for path in ("/..%2Foutside", "/..%2F", "/%2Ftmp"):
        answer = post(server.port, path, multipart(file_part("x.txt", b"escaped")))
        assert answer.status == 403, path
        assert error_line(403, "Permission Denied") in answer.body
    assert names(tmp_path / "outside") == []
    assert names(tmp_path) == ["outside", "root"]


def test_post_with_uploads_off_is_no_upload(serve, root):
    server = serve("-s", cwd=root)
    body = multipart(file_part("a.txt", b"data"))
    assert post(server.port, "/file.txt", body).status == 405
    listing = post(server.port, "/docs", body)
    assert listing.status == 200
    assert names(root / "docs") == []


def test_size_limit_gives_413_and_saves_nothing(serve, root):
    (root / "docs" / "keep.txt").write_bytes(b"kept")
    server = serve("-s", "-u", "-l", "100", cwd=root)
    too_big = multipart(file_part("new.txt", b"n"), file_part("keep.txt", b"x" * 101))
    answer = post(server.port, "/docs", too_big)
    assert answer.status == 413
    assert error_line(413, "Upload size limit exceeded: 100 bytes") in answer.body
    assert names(root / "docs") == ["keep.txt"]
    assert (root / "docs" / "keep.txt").read_bytes() == b"kept"

    exact = multipart(file_part("keep.txt", b"y" * 100))
    assert post(server.port, "/docs", exact).status == 302
    assert (root / "docs" / "keep.txt").read_bytes() == b"y" * 100


def test_part_limit_is_256(serve, root):
    server = serve("-s", "-u", cwd=root)
    fields = [field_part(f"f{i}", b"v") for i in range(255)]
    answer = post(server.port, "/docs", multipart(*fields, file_part("a.txt", b"a"),
                                                  file_part("b.txt", b"b")))
    assert answer.status == 413
    assert error_line(413, "Too many parts: at most 256") in answer.body
    assert names(root / "docs") == []

    answer = post(server.port, "/docs", multipart(*fields, file_part("a.txt", b"a")))
    assert answer.status == 302
    assert names(root / "docs") == ["a.txt"]


def wait_for(condition, what):
    deadline = time.monotonic() + 10
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.01)


def temporaries(directory):
    return [n for n in os.listdir(directory) if n.startswith(TEMP_PREFIX)]


def upload_files(pid, directory):
    """The files below directory that process pid holds open, also those without a name
    there: an upload's anonymous file reads as "directory/#inode (deleted)"."""
    prefix = str(directory) + "/"
    found = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith(prefix):
            found.append(target)
    return found


def start_cut_off_upload(server, docs):
    """Starts an upload that replaces keep.txt, sends part of it, and waits until the server
    writes it."""
    body = multipart(file_part("keep.txt", b"x" * 4_000_000))
    s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
    s.sendall(post_head(server.port, "/docs", len(body)) + body[:1_500_000])
    wait_for(lambda: upload_files(server.proc.pid, docs), "the upload's file did not appear")
    return s


def test_cut_off_upload_leaves_the_old_file_and_no_temporary(serve, root):
    docs = root / "docs"
    (docs / "keep.txt").write_bytes(b"kept")
    server = serve("-s", "-u", cwd=root)

    # The client stops sending and waits for the answer.
    with start_cut_off_upload(server, docs) as s:
        if FALLBACKS:
            assert visible_names(docs) == ["keep.txt"] and len(upload_temporaries(docs)) == 1
        else:
            assert names(docs) == ["keep.txt"]
        s.shutdown(socket.SHUT_WR)
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    assert parse_response(data).status == 500
    await_temporaries_removed(docs)
    assert names(docs) == ["keep.txt"]
    assert (docs / "keep.txt").read_bytes() == b"kept"

    # The client goes away altogether.
    start_cut_off_upload(server, docs).close()
    wait_for(lambda: not upload_files(server.proc.pid, docs), "the upload's file stayed open")
    assert names(docs) == ["keep.txt"]
    assert not temporaries(docs)
    assert (docs / "keep.txt").read_bytes() == b"kept"


def test_silent_still_prints_the_saved_line(serve, root):
    server = serve("-s", "-u", cwd=root)
    assert post(server.port, "/docs", multipart(file_part("../a b.txt", b"x"))).status == 302
    out, _ = server.stop()
    assert out == b"  >> File saved: a b.txt\n"


def test_saved_line_shows_control_bytes_escaped(serve, root):
    server = serve("-s", "-u", cwd=root)
    assert post(server.port, "/docs", multipart(file_part("e\x1b[2Jx.txt", b"x"))).status == 302
    out, _ = server.stop()
    assert out == b"  >> File saved: e\\x1b[2Jx.txt\n"
    assert (root / "docs" / "e\x1b[2Jx.txt").read_bytes() == b"x"


def test_saved_line_shows_c1_controls_and_raw_bytes_escaped(serve, root):
    """CSI (U+009B) and OSC (U+009D) in UTF-8, and a raw 0x9B byte, which is not UTF-8: none
    reaches the console as it came."""
    server = serve("-s", "-u", cwd=root)
    name = b"c\xc2\x9b2Jo\xc2\x9d0;t\x07r\x9b2J.txt"
    headers = b'Content-Disposition: form-data; name="files"; filename="' + name + b'"'
    body = multipart((headers, b"x"))
    assert post(server.port, "/docs", body).status == 302
    out, _ = server.stop()
    assert out == (b"  >> File saved: c\\xc2\\x9b2Jo\\xc2\\x9d0;t\\x07r\xef\xbf\xbd2J.txt\n")
    assert (root / "docs" / os.fsdecode(name)).read_bytes() == b"x"


def test_chunked_request_body(serve, root):
    server = serve("-s", "-u", cwd=root)
    body = multipart(file_part("chunked.txt", b"sent in chunks"))
    chunked = b""
    for i in range(0, len(body), 50):
        piece = body[i:i + 50]
        chunked += f"{len(piece):x}\r\n".encode() + piece + b"\r\n"
    chunked += b"0\r\n\r\n"
    head = post_head(server.port, "/docs", extra=["Transfer-Encoding: chunked"])
    answer = parse_response(raw_request(server.port, head + chunked))
    assert answer.status == 302
    assert (root / "docs" / "chunked.txt").read_bytes() == b"sent in chunks"


def expect_continue_answer(port, path, content_type=f"multipart/form-data; boundary={BOUNDARY}"):
    head = post_head(port, path, 1000, content_type=content_type,
                     extra=["Expect: 100-continue"])
    return raw_request(port, head, read_until_close=False)


def test_refused_upload_never_asks_for_the_body(serve, root, tmp_path):
    server = serve("-s", "-u", cwd=root)
    outside = expect_continue_answer(server.port, "/..%2Foutside")
    assert outside.startswith(b"HTTP/1.1 403 ")
    assert b"100 Continue" not in outside
    not_multipart = expect_continue_answer(server.port, "/docs", "text/plain")
    assert not_multipart.startswith(b"HTTP/1.1 400 ")
    assert b"100 Continue" not in not_multipart
    assert names(tmp_path / "outside") == []


def test_accepted_upload_asks_for_the_body(serve, root):
    server = serve("-s", "-u", cwd=root)
    body = multipart(file_part("late.txt", b"sent after 100"))
    head = post_head(server.port, "/docs", len(body), extra=["Expect: 100-continue"])
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
        s.sendall(head)
        interim = b""
        while b"\r\n\r\n" not in interim:
            chunk = s.recv(65536)
            assert chunk, "connection closed before 100 Continue"
            interim += chunk
        assert interim.startswith(b"HTTP/1.1 100 Continue\r\n\r\n")
        s.sendall(body)
        data = interim[len(b"HTTP/1.1 100 Continue\r\n\r\n"):]
        while chunk := s.recv(65536):
            data += chunk
    assert parse_response(data).status == 302
    assert (root / "docs" / "late.txt").read_bytes() == b"sent after 100"
