"""Basic authentication in front of every request."""

import base64

import pytest

from conftest import get

USER, PASSWORD = "user", "s3cr:et:"  # the password holds colons, one at its end
WRONG_BODY = b"Wrong username or password."


def basic(text, scheme="Basic", gap=" "):
    raw = text if isinstance(text, bytes) else text.encode()
    return f"Authorization: {scheme}{gap}{base64.b64encode(raw).decode()}"


GOOD = basic(f"{USER}:{PASSWORD}")
GOOD_B64 = GOOD.split(" ", 2)[2]


@pytest.fixture
def server(serve, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"hello")
    (tmp_path / "sub").mkdir()
    return serve("-a", f"{USER}:{PASSWORD}")


def assert_missing(answer):
    assert answer.status == 401
    assert answer.header("WWW-Authenticate") == 'Basic realm="main"'
    assert (answer.body, answer.header("Content-Length")) == (b"", "0")


def assert_wrong(answer):
    assert answer.status == 401
    assert answer.header("WWW-Authenticate") is None
    assert answer.body == WRONG_BODY and len(answer.body) == 27
    assert answer.header("Content-Type") == "text/plain"


@pytest.mark.parametrize("headers, expect", [
    ((), assert_missing),
    ((basic(f"{USER}:nope"),), assert_wrong),
    ((basic(f"other:{PASSWORD}"),), assert_wrong),
    ((basic(f"User:{PASSWORD}"),), assert_wrong),
    ((basic(f"{USER}:{PASSWORD[:-1]}"),), assert_wrong),  # the last colon is part of it
    ((basic(USER),), assert_wrong),  # right user, no colon: no password at all
    ((basic(f"{USER}:"),), assert_wrong),
    ((basic(f"{USER}:{PASSWORD}", scheme="basic"),), assert_missing),
    ((basic(f"{USER}:{PASSWORD}", scheme="BASIC"),), assert_missing),
    ((f"Authorization: Bearer {GOOD_B64}",), assert_missing),
    (("Authorization: Basic !!!!",), assert_missing),
    (("Authorization: Basic dXNlcg",), assert_missing),  # length not a multiple of four
    ((f"Authorization: Basic {GOOD_B64[:4]} {GOOD_B64[4:]}",), assert_missing),
    ((f"Authorization: Basic {GOOD_B64[:4]}\t{GOOD_B64[4:]}",), assert_missing),
    ((f"Authorization: Basic  {GOOD_B64}",), assert_missing),  # a second blank is text
    ((f"Authorization: Basic\xff{GOOD_B64}",), assert_missing),  # the value is not UTF-8
    ((basic(b"user:\xff"),), assert_missing),  # decodes to bytes that are not UTF-8
    (("Authorization: Basic",), assert_missing),
    (("Authorization: Basic ",), assert_missing),
    ((GOOD, GOOD), assert_missing),
    ((GOOD, basic("x:y")), assert_missing),
])
def test_refusals(server, headers, expect):
    expect(get(server.port, "/a.txt", headers))


@pytest.mark.parametrize("method", ["GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"])
def test_every_method_is_checked(server, method):
    answer = get(server.port, "/sub/", method=method)
    assert answer.status == 401
    assert answer.header("WWW-Authenticate") == 'Basic realm="main"'
    assert answer.body == b""
    wrong = get(server.port, "/sub/", [basic("user:nope")], method=method)
    assert (wrong.status, wrong.header("WWW-Authenticate")) == (401, None)
    assert wrong.body == (b"" if method == "HEAD" else WRONG_BODY)


# The one character after the scheme word is skipped, whatever it is; requests go out as
# Latin-1, so "\xc3\xa9" is the UTF-8 form of one two-byte character.
@pytest.mark.parametrize("header", [GOOD, basic(f"{USER}:{PASSWORD}", gap="\t"),
                                    basic(f"{USER}:{PASSWORD}", gap="\xc3\xa9")])
def test_right_credentials_reach_files_and_listings(server, header):
    file = get(server.port, "/a.txt", [header])
    assert (file.status, file.body) == (200, b"hello")
    listing = get(server.port, "/", [header])
    assert listing.status == 200 and b"sub/" in listing.body
    assert listing.header("Content-Type").startswith("text/html")
    assert get(server.port, "/missing", [header]).status == 404


def test_console_shows_red_401_and_never_the_password(server):
    get(server.port, "/a.txt")
    get(server.port, "/a.txt", [basic("user:nope")])
    get(server.port, "/a.txt", [GOOD])
    stdout, stderr = server.stop()
    lines = stdout.partition(b"] ========\n")[2].split(b"\n")[:-1]
    statuses = [line.split(b" - ")[2] for line in lines]
    red_401 = b"\x1b[0m\x1b[1m\x1b[31m401\x1b[0m"
    assert statuses == [red_401, red_401, b"\x1b[0m\x1b[1m\x1b[32m200\x1b[0m"]
    for secret in (PASSWORD.encode(), GOOD_B64.encode(), b"s3cr"):
        assert secret not in stdout and secret not in stderr
    assert b"Auth: \x1b[0m\x1b[34muser\x1b[0m" in stdout
