"""Request dispatch: redirect, path decoding, confinement to the root, lookups and fallbacks."""

import os

import pytest

from conftest import get, raw_request, parse_response

CANARY = b"CANARY-outside-the-root"


@pytest.fixture
def tree(tmp_path):
    """root/ with a few files; a canary file beside the root that must never be served."""
    root = tmp_path / "root"
    (root / "sub").mkdir(parents=True)
    (root / "file.txt").write_bytes(b"file at root")
    (root / "sub" / "inner.txt").write_bytes(b"inner")
    (root / "spa.html").write_bytes(b"<p>app</p>")
    (tmp_path / "canary.txt").write_bytes(CANARY)
    (tmp_path / "root2").mkdir()
    (tmp_path / "root2" / "x.txt").write_bytes(CANARY)
    return root


def test_redirect_answers_everything_with_308(serve, tree):
    server = serve("-s", "-u", "--redirect", "https://example.com:8443/a?b", cwd=tree)
    for method, path in (("GET", "/file.txt"), ("POST", "/missing"), ("HEAD", "/"),
                         ("DELETE", "/..%2F..")):
        answer = get(server.port, path, method=method)
        assert answer.status == 308, (method, path)
        assert answer.header("Location") == "https://example.com:8443/a?b"
        assert answer.body == b""


@pytest.mark.parametrize("path,body", [
    ("/file.txt", b"file at root"),
    ("//file.txt", b"file at root"),
    ("/sub//inner.txt", b"inner"),
    ("/sub/../file.txt", b"file at root"),
    ("/sub/%2E%2E/file.txt", b"file at root"),
    ("/file.txt/", b"file at root"),
    ("/su%62/inner.txt", b"inner"),
    ("/sub%2Finner.txt", b"inner"),
])
def test_paths_that_name_files_below_the_root(serve, tree, path, body):
    server = serve("-s", cwd=tree)
    answer = get(server.port, path)
    assert (answer.status, answer.body) == (200, body)


@pytest.mark.parametrize("path", [
    "/..%2Fcanary.txt",
    "/..%2F..%2F..%2F..%2Fetc%2Fpasswd",
    "/%2Fetc%2Fpasswd",
    "/sub/..%2F..%2Fcanary.txt",
    "/..%2froot2/x.txt",
    "/../canary.txt",
    "/%2e%2e/canary.txt",
    "/..%5Ccanary.txt",
    "/..\\canary.txt",
    "/%C0%AE%C0%AE/canary.txt",
    "/%00../canary.txt",
    "/sub/%2F..%2Fcanary.txt",
    "/%2F" + "%2E%2E%2F" * 8 + "etc/passwd",
])
def test_traversal_never_reaches_outside_the_root(serve, tree, path):
    server = serve("-s", cwd=tree)
    data = raw_request(server.port, f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                       .encode())
    assert CANARY not in data
    assert b"root:" not in data
    answer = parse_response(data)
    assert answer.status in (400, 403, 404, 500), (path, answer.status)


def test_confinement_messages(serve, tree):
    server = serve(cwd=tree)
    forbidden = get(server.port, "/..%2F..%2Fetc%2Fpasswd")
    assert forbidden.status == 403
    assert b"]: Permission Denied</div>" in forbidden.body
    absolute = get(server.port, "/%2Fetc%2Fpasswd")
    assert absolute.status == 403
    bad = get(server.port, "/%FF")
    assert bad.status == 400
    assert b"]: invalid path: %FF</div>" in bad.body
    nul = get(server.port, "/a%00b")
    assert nul.status == 500


def test_missing_paths_and_the_fallback(serve, tree):
    plain = serve(cwd=tree)
    missing = get(plain.port, "/nope.txt")
    assert missing.status == 404
    assert b"No such file or directory (os error 2)" in missing.body

    spa = serve("-s", "--try-file", "spa.html", cwd=tree)
    answer = get(spa.port, "/deep/route")
    assert (answer.status, answer.body) == (200, b"<p>app</p>")
    assert get(spa.port, "/sub/").status == 200  # existing directories are still listed

    # The fallback is checked when it is used: gone, or replaced by a directory.
    os.remove(tree / "spa.html")
    assert get(spa.port, "/missing").status == 404
    (tree / "spa.html").mkdir()
    assert get(spa.port, "/missing").status == 404


def test_directory_without_trailing_slash_is_listed(serve, tree):
    server = serve("-s", cwd=tree)
    answer = get(server.port, "/sub")
    assert answer.status == 200
    assert answer.header("Content-Type") == "text/html; charset=utf-8"
    assert b"inner.txt" in answer.body


def test_other_methods_on_files(serve, tree):
    server = serve("-s", cwd=tree)
    for method in ("PUT", "DELETE", "POST"):
        answer = get(server.port, "/file.txt", method=method)
        assert answer.status == 405 and answer.body == b""
