"""Start-up: banner, bind failure, root resolution and HTTPS from a PKCS#12 file."""

import re
import socket
import ssl
import subprocess

import pytest

from conftest import BINARY, free_port, make_pkcs12, parse_response

BLUE = "\x1b[0m\x1b[34m{}\x1b[0m"
TEMPLATE = ("     Index: {}, Upload: {}, Cache: {}, Cors: {}, Range: {}, Sort: {}, Threads: {}\n"
            "          Auth: {}, Compression: {}\n"
            "         https: {}, Cert: {}, Cert-Password: {}\n"
            "          Root: {},\n"
            "    TryFile404: {}\n"
            "       Address: {}\n"
            "    ======== [{}] ========\n")
STAMP = "TIMESTAMP"


def expected_banner(*values):
    return TEMPLATE.format(*(BLUE.format(v) for v in (*values, STAMP)))


def banner_of(out):
    text = out.decode()
    text = re.sub(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", STAMP, text, count=1)
    return text


def test_default_banner(serve, tmp_path):
    server = serve()
    out, _ = server.stop()
    d = "disabled"
    assert banner_of(out) == expected_banner(
        d, d, "enabled", d, "enabled", "enabled", "3", d, d, d, d, d, str(tmp_path), d,
        f"http://127.0.0.1:{server.port}")


def test_banner_with_options(serve, tmp_path):
    (tmp_path / "spa.html").write_text("x")
    server = serve("-i", "-u", "--nocache", "--cors", "--norange", "--nosort", "-t", "4",
                   "-a", "admin:s3cret:x", "-c", "js,d.ts", "--certpass", "pw",
                   "--try-file", "spa.html")
    out, err = server.stop()
    e = "enabled"
    d = "disabled"
    assert banner_of(out) == expected_banner(
        e, e, d, e, d, d, "4", "admin", '["*.js", "*.d.ts"]', d, d, e, str(tmp_path), "spa.html",
        f"http://127.0.0.1:{server.port}")
    assert b"s3cret" not in out + err


def test_silent_prints_no_banner(serve):
    out, err = serve("-s").stop()
    assert out == b"" and err == b""


def test_bind_failure_after_banner(serve, tmp_path):
    first = serve("-s")
    result = subprocess.run([BINARY, "--ip", "127.0.0.1", "-p", str(first.port)], cwd=tmp_path,
                            capture_output=True, timeout=10)
    assert result.returncode == 1
    assert b"Address: " in result.stdout
    assert result.stderr.decode() == (
        f"\x1b[0m\x1b[1m\x1b[31mERROR\x1b[0m: Can not bind on 127.0.0.1:{first.port}, "
        "Address already in use (os error 98)\n")
    silent = subprocess.run([BINARY, "-s", "--ip", "127.0.0.1", "-p", str(first.port)],
                            cwd=tmp_path, capture_output=True, timeout=10)
    assert silent.returncode == 1 and silent.stdout == b""
    assert b"Can not bind on" in silent.stderr


def test_root_argument_is_canonical(serve, tmp_path):
    site = tmp_path / "site"
    site.mkdir()
    (site / "f.txt").write_text("in site")
    (tmp_path / "link").symlink_to(site)
    server = serve("link/../link/.")
    out, _ = server.stop()
    assert f"Root: {BLUE.format(site)}," in out.decode()


@pytest.fixture(scope="module")
def pkcs12(tmp_path_factory):
    d = tmp_path_factory.mktemp("tls")
    make_pkcs12(d, "pw", "id.p12")
    make_pkcs12(d, "", "nopass.p12")
    return d


def tls_get(port, path):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
        with context.wrap_socket(raw, server_hostname="localhost") as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"
                      .encode())
            data = b""
            while chunk := s.recv(65536):
                data += chunk
            return s.version(), parse_response(data)


def test_https_with_pkcs12(serve, tmp_path, pkcs12):
    (tmp_path / "big.bin").write_bytes(bytes(range(256)) * 4096)
    server = serve("--cert", str(pkcs12 / "id.p12"), "--certpass", "pw")
    version, answer = tls_get(server.port, "/big.bin")
    assert version in ("TLSv1.2", "TLSv1.3")
    assert answer.status == 200 and answer.body == bytes(range(256)) * 4096
    out, _ = server.stop()
    assert f"https: {BLUE.format('enabled')}" in out.decode()
    assert f"Address: {BLUE.format(f'https://127.0.0.1:{server.port}')}" in out.decode()


def test_https_without_certpass_uses_empty_password(serve, tmp_path, pkcs12):
    (tmp_path / "a.txt").write_text("x")
    server = serve("-s", "--cert", str(pkcs12 / "nopass.p12"))
    assert tls_get(server.port, "/a.txt")[1].body == b"x"


def test_plain_http_to_tls_port_closes_that_connection_only(serve, tmp_path, pkcs12):
    (tmp_path / "a.txt").write_text("x")
    server = serve("-s", "--cert", str(pkcs12 / "nopass.p12"))
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        data = b""
        while chunk := s.recv(65536):
            data += chunk
        assert b"HTTP/1.1" not in data  # at most a TLS alert, then the close
    assert tls_get(server.port, "/a.txt")[1].status == 200


@pytest.mark.parametrize("password,cert", [("wrong", "id.p12"), ("", "key.pem")])
def test_unusable_identity_stops_before_listening(tmp_path, pkcs12, password, cert):
    port = free_port()
    result = subprocess.run([BINARY, "--ip", "127.0.0.1", "-p", str(port), "--cert",
                             str(pkcs12 / cert), "--certpass", password], cwd=tmp_path,
                            capture_output=True, timeout=10)
    assert result.returncode != 0
    assert b"Address: " in result.stdout
    assert b"TLS identity" in result.stderr
