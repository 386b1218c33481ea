"""The HTTPS listener: a protocol and cipher scan with testssl.sh, and clients that fail or
abuse the handshake, which must lose only their own connection."""

import json
import os
import shutil
import socket
import ssl
import subprocess
import time
import warnings

import pytest

from conftest import make_pkcs12, parse_response

SCAN_LIMIT = 240  # seconds; a loopback scan takes well under a minute


@pytest.fixture(scope="module")
def identity(tmp_path_factory):
    return make_pkcs12(tmp_path_factory.mktemp("tls"), "pw")


@pytest.fixture
def tls_server(serve, tmp_path, identity):
    (tmp_path / "a.txt").write_bytes(b"over tls")
    return serve("-s", "--cert", str(identity), "--certpass", "pw")


def client_context():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def open_sockets(pid):
    """How many sockets the process holds; the duplicates of one (each worker's descriptor of
    the listening socket) count once."""
    sockets = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            link = os.readlink(f"/proc/{pid}/fd/{fd}")
        except FileNotFoundError:
            continue  # closed while we looked
        if link.startswith("socket:"):
            sockets.add(link)
    return len(sockets)


def tls_get(port, path="/a.txt"):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
        with client_context().wrap_socket(raw, server_hostname="localhost") as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"
                      .encode())
            data = b""
            while chunk := s.recv(65536):
                data += chunk
            return parse_response(data)


def scanner_binary():
    found = shutil.which("testssl") or shutil.which("testssl.sh")
    if found:
        return found
    if os.environ.get("CI"):
        pytest.fail("testssl.sh is not installed (Debian package testssl.sh)")
    pytest.skip("testssl.sh is not installed (Debian package testssl.sh); the scan is skipped")


def test_testssl_finds_only_modern_protocols_and_ciphers(tls_server, tmp_path):
    tool = scanner_binary()
    report = tmp_path / "scan.json"
    # No DNS, no outside look-ups: protocols, cipher categories and known vulnerabilities.
    result = subprocess.run(
        [tool, "--quiet", "--color", "0", "--warnings", "off", "--nodns", "none",
         "--connect-timeout", "5", "--openssl-timeout", "5", "--protocols", "--std",
         "--vulnerable", "--jsonfile", str(report), f"127.0.0.1:{tls_server.port}"],
        capture_output=True, text=True, timeout=SCAN_LIMIT, stdin=subprocess.DEVNULL)
    assert report.exists(), f"no report: {result.stdout[-2000:]} {result.stderr[-2000:]}"
    findings = {f["id"]: f for f in json.loads(report.read_text())}

    def finding(name):
        assert name in findings, f"the scan did not report {name}"
        return findings[name]["finding"]

    summary = {name: finding(name) for name in (
        "SSLv2", "SSLv3", "TLS1", "TLS1_1", "TLS1_2", "TLS1_3", "cipherlist_NULL",
        "cipherlist_aNULL", "cipherlist_EXPORT", "cipherlist_LOW", "cipherlist_3DES_IDEA",
        "RC4")}
    print("testssl:", "; ".join(f"{k}: {v}" for k, v in summary.items()))
    for old in ("SSLv2", "SSLv3", "TLS1", "TLS1_1"):
        assert summary[old].startswith("not offered"), (old, summary[old])
    for current in ("TLS1_2", "TLS1_3"):
        assert summary[current].startswith("offered"), (current, summary[current])
    for weak in ("cipherlist_NULL", "cipherlist_aNULL", "cipherlist_EXPORT", "cipherlist_LOW",
                 "cipherlist_3DES_IDEA"):
        assert summary[weak].startswith("not offered"), (weak, summary[weak])
    assert summary["RC4"].startswith("not vulnerable")
    severe = [f for f in findings.values() if f["severity"] in ("HIGH", "CRITICAL")]
    assert not severe, severe
    assert tls_get(tls_server.port).body == b"over tls"


def old_protocol_context():
    context = client_context()
    context.set_ciphers("ALL:@SECLEVEL=0")
    with warnings.catch_warnings():  # old on purpose
        warnings.simplefilter("ignore", DeprecationWarning)
        context.minimum_version = ssl.TLSVersion.TLSv1
        context.maximum_version = ssl.TLSVersion.TLSv1_1
    return context


def rsa_key_transport_context():
    context = client_context()
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    context.set_ciphers("AES128-SHA:AES256-GCM-SHA384")
    return context


def failed_handshake(context):
    def attempt(port):
        raw = socket.create_connection(("127.0.0.1", port), timeout=5)
        with pytest.raises((ssl.SSLError, ConnectionResetError)):
            context.wrap_socket(raw, server_hostname="localhost")
        raw.close()
        return None
    return attempt


def sends(data):
    def attempt(port):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(data)
        return s
    return attempt


# A client hello cut short: the handshake waits for the rest.
HALF_HELLO = bytes.fromhex("160301020001000200030300")

# (what the client does; the returned socket, if any, is still open on the client's side)
BROKEN_CLIENTS = [
    ("plain HTTP", sends(b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n")),
    ("garbage", sends(os.urandom(512))),
    ("HTTP/2 preface", sends(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n")),
    ("TLS 1.0 and 1.1 only", failed_handshake(old_protocol_context())),
    ("RSA key transport ciphers only", failed_handshake(rsa_key_transport_context())),
]


@pytest.mark.parametrize("name,attempt", BROKEN_CLIENTS, ids=[c[0] for c in BROKEN_CLIENTS])
def test_broken_client_loses_only_its_own_connection(tls_server, name, attempt):
    pid = tls_server.proc.pid
    # A client stalled in the middle of its hello holds no worker.
    stalled = sends(HALF_HELLO)(tls_server.port)
    s = attempt(tls_server.port)
    if s is not None:
        data = b""
        try:
            while chunk := s.recv(65536):
                data += chunk
        except ConnectionResetError:
            pass
        s.close()
        assert b"HTTP/1.1" not in data  # at most a TLS alert, then the close
    assert tls_get(tls_server.port).body == b"over tls"
    assert tls_server.proc.poll() is None
    # Only the listener and the stalled client are left.
    deadline = time.monotonic() + 3
    while open_sockets(pid) != 2 and time.monotonic() < deadline:
        time.sleep(0.05)
    assert open_sockets(pid) == 2, "a failed connection was kept open"
    stalled.close()
