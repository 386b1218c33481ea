"""Names of an upload's hidden files: no request reaches one, and no listing shows one."""

import pytest

from conftest import parse_response, raw_request

TEMP_PREFIX = ".quernix-upload-"
PARTIAL = b"partial bytes of an upload in progress"

# Each reaches a hidden name somewhere on its way: as itself, below a directory, percent-
# encoded, through a directory so named, or after a ".." that leaves it in place.
HIDDEN_TARGETS = [
    f"/{TEMP_PREFIX}abc123",
    f"/sub/{TEMP_PREFIX}x",
    "/%2Equernix-upload-abc123",
    "/sub/%2equernix%2Dupload-x",
    f"/sub/../{TEMP_PREFIX}abc123",
    f"/{TEMP_PREFIX}dir",
    f"/{TEMP_PREFIX}dir/",
    f"/{TEMP_PREFIX}dir/inner.txt",
    f"/{TEMP_PREFIX}abc123/below",
]


@pytest.fixture
def tree(tmp_path):
    (tmp_path / f"{TEMP_PREFIX}abc123").write_bytes(PARTIAL)
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / f"{TEMP_PREFIX}x").write_bytes(PARTIAL)
    (tmp_path / "sub" / "seen.txt").write_bytes(b"seen")
    (tmp_path / f"{TEMP_PREFIX}dir").mkdir()
    (tmp_path / f"{TEMP_PREFIX}dir" / "inner.txt").write_bytes(PARTIAL)
    (tmp_path / "a.quernix-upload-b").write_bytes(b"served")
    (tmp_path / "spa.html").write_bytes(b"<p>single page</p>")
    return tmp_path


def fetch(port, path, method):
    data = f"{method} {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode()
    return parse_response(raw_request(port, data), head_request=(method == "HEAD"))


def seen(answer):
    """What a client sees of an answer, with the Date value masked."""
    headers = [(k, "<date>" if k.lower() == "date" else v) for k, v in answer.headers]
    return answer.status, headers, answer.body, answer.rest


@pytest.mark.parametrize("options", [[], ["-u"], ["--try-file", "spa.html"],
                                     ["-u", "--try-file", "spa.html"]],
                         ids=["plain", "uploads", "try-file", "uploads-try-file"])
@pytest.mark.parametrize("method", ["GET", "HEAD"])
def test_hidden_names_answer_as_missing_ones(serve, tree, options, method):
    server = serve("-s", *options, cwd=tree)
    missing = fetch(server.port, "/no-such-name", method)
    assert missing.status == (200 if "--try-file" in options else 404)
    for target in HIDDEN_TARGETS:
        answer = fetch(server.port, target, method)
        assert seen(answer) == seen(missing), target
        assert PARTIAL not in answer.body
    # A name that holds the prefix later is an ordinary one.
    served = fetch(server.port, "/a.quernix-upload-b", method)
    assert served.status == 200 and served.header("Content-Length") == "6"


@pytest.mark.parametrize("options", [[], ["-u"]], ids=["plain", "uploads"])
def test_listings_leave_hidden_names_out(serve, tree, options):
    server = serve("-s", *options, cwd=tree)
    root = fetch(server.port, "/", "GET")
    assert root.status == 200
    for name in (f"{TEMP_PREFIX}abc123".encode(), f"{TEMP_PREFIX}dir".encode()):
        assert name not in root.body
    assert b"a.quernix-upload-b" in root.body and b"spa.html" in root.body
    sub = fetch(server.port, "/sub/", "GET")
    assert sub.status == 200
    assert b"seen.txt" in sub.body and TEMP_PREFIX.encode() not in sub.body


def post_file(port, path, name, content):
    boundary = "----qx7e2eHidden"
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"files\"; "
            f"filename=\"{name}\"\r\nContent-Type: application/octet-stream\r\n\r\n").encode()
    body += content + f"\r\n--{boundary}--\r\n".encode()
    head = (f"POST {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
            f"Content-Type: multipart/form-data; boundary={boundary}\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    return parse_response(raw_request(port, head + body))


def test_uploads_through_hidden_names_answer_as_into_missing_directories(serve, tree):
    server = serve("-s", "-u", cwd=tree)
    missing = post_file(server.port, "/no-such-dir/", "new.txt", b"new")
    assert missing.status == 500
    for target in (f"/{TEMP_PREFIX}dir/", "/%2Equernix-upload-dir/", f"/{TEMP_PREFIX}abc123/"):
        answer = post_file(server.port, target, "new.txt", b"new")
        assert seen(answer) == seen(missing), target
    assert sorted(p.name for p in (tree / f"{TEMP_PREFIX}dir").iterdir()) == ["inner.txt"]
    assert (tree / f"{TEMP_PREFIX}abc123").read_bytes() == PARTIAL
