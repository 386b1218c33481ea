"""Cross-origin headers and preflight answers."""

import base64

import pytest

from conftest import get

ORIGIN = "Origin: http://a.example"
PREFLIGHT = (ORIGIN, "Access-Control-Request-Method: PUT",
             "Access-Control-Request-Headers: content-type, x-custom")
CORS_NAMES = {"access-control-allow-origin", "access-control-allow-methods",
              "access-control-allow-headers", "access-control-max-age",
              "access-control-allow-credentials", "access-control-expose-headers"}


def cors_headers(answer):
    return {k.lower(): v for k, v in answer.headers if k.lower() in CORS_NAMES}


def log_statuses(server):
    lines = server.stop()[0].partition(b"] ========\n")[2].split(b"\n")[:-1]
    return [line.split(b" - ")[2] for line in lines]


@pytest.fixture
def site(tmp_path):
    (tmp_path / "a.txt").write_bytes(b"hello")
    return tmp_path


@pytest.mark.parametrize("headers, allowed", [
    ((), False),
    ((ORIGIN,), True),
    (("Origin: https://b.example:8443",), True),
    (("Origin: null",), False),
    (("Origin: a.example",), False),
    (("Origin: http:/a.example",), False),
    ((ORIGIN, "Origin: http://b.example"), False),
])
def test_origin_header_decides(serve, site, headers, allowed):
    server = serve("--cors")
    answer = get(server.port, "/a.txt", headers)
    assert (answer.status, answer.body) == (200, b"hello")
    assert cors_headers(answer) == ({"access-control-allow-origin": "*"} if allowed else {})


def test_without_option_no_header(serve, site):
    answer = get(serve().port, "/a.txt", [ORIGIN])
    assert answer.status == 200 and cors_headers(answer) == {}


@pytest.mark.parametrize("path", ["/a.txt", "/", "/missing"])
def test_preflight_answered_without_handler(serve, site, path):
    server = serve("--cors")
    answer = get(server.port, path, PREFLIGHT, method="OPTIONS")
    assert answer.status == 200
    assert cors_headers(answer) == {
        "access-control-allow-origin": "*",
        "access-control-allow-methods": "PUT",
        "access-control-allow-headers": "content-type, x-custom",
    }
    assert (answer.body, answer.header("Content-Length")) == (b"", "0")
    assert answer.header("Content-Type") == "text/plain"
    assert log_statuses(server) == [b"\x1b[0m\x1b[1m\x1b[32m200\x1b[0m"]


def test_preflight_without_requested_headers(serve, site):
    server = serve("--cors")
    answer = get(server.port, "/a.txt", PREFLIGHT[:2], method="OPTIONS")
    assert answer.status == 200
    assert cors_headers(answer) == {"access-control-allow-origin": "*",
                                    "access-control-allow-methods": "PUT"}


@pytest.mark.parametrize("headers, method, status", [
    ((ORIGIN,), "OPTIONS", 405),  # no requested method: the file answers
    (("Access-Control-Request-Method: PUT",), "OPTIONS", 405),  # no origin: not a preflight
    (("Origin: null", "Access-Control-Request-Method: PUT"), "OPTIONS", 405),
    (PREFLIGHT, "GET", 200),
])
def test_not_a_preflight_goes_to_the_handler(serve, site, headers, method, status):
    answer = get(serve("--cors").port, "/a.txt", headers, method=method)
    assert answer.status == status
    assert "access-control-allow-methods" not in cors_headers(answer)
    has_origin = any(h == ORIGIN for h in headers)
    assert ("access-control-allow-origin" in cors_headers(answer)) == has_origin


def test_auth_refuses_preflight_before_cors(serve, site):
    server = serve("--cors", "-a", "user:pass")
    refused = get(server.port, "/a.txt", PREFLIGHT, method="OPTIONS")
    assert refused.status == 401
    assert refused.header("WWW-Authenticate") == 'Basic realm="main"'
    assert cors_headers(refused) == {}
    wrong = get(server.port, "/a.txt", [ORIGIN, "Authorization: Basic dXNlcjpubw=="])
    assert wrong.status == 401 and cors_headers(wrong) == {}
    good = "Authorization: Basic " + base64.b64encode(b"user:pass").decode()
    allowed = get(server.port, "/a.txt", [*PREFLIGHT, good], method="OPTIONS")
    assert allowed.status == 200
    assert cors_headers(allowed)["access-control-allow-methods"] == "PUT"


@pytest.mark.parametrize("args, keeps_header", [(("--cors",), False), (("--cors", "-s"), True)])
def test_failure_with_origin(serve, site, args, keeps_header):
    answer = get(serve(*args).port, "/missing", [ORIGIN])
    assert answer.status == 404
    assert answer.body.startswith(b"<!DOCTYPE html>") != keeps_header
    assert ("access-control-allow-origin" in cors_headers(answer)) == keeps_header
