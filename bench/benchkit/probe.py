"""A curl request before every load run: the server must answer with the right status and
length (and, for gzip, a body that decompresses to the file), or it is marked and not counted."""

import gzip
import ssl
import socket
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path


@dataclass
class ProbeResult:
    ok: bool
    reason: str = ""
    status: int = 0
    body_bytes: int = 0     # body as sent (compressed size for gzip)
    wire_bytes: int = 0     # head plus body as received, to check wrk's bytes per request
    encoding: str = ""
    http_version: str = ""  # as curl names it: 1.1, 2


def fetch(url, headers=(), timeout=30, http2=False):
    """Status, head text, body bytes, header byte count and HTTP version of one GET; with
    http2, curl offers h2 over ALPN (and HTTP/1.1 beside it)."""
    with tempfile.TemporaryDirectory() as d:
        body_path, head_path = Path(d) / "body", Path(d) / "head"
        argv = ["curl", "-s", "-k", "--max-time", str(timeout), "-o", str(body_path),
                "-D", str(head_path), "-w", "%{http_code} %{size_header} %{http_version}"]
        if http2:
            argv.append("--http2")
        for h in headers:
            argv += ["-H", h]
        out = subprocess.run(argv + [url], capture_output=True, text=True, timeout=timeout + 5)
        if out.returncode != 0:
            return None, f"curl exit {out.returncode}", b"", 0, ""
        code, header_bytes, version = out.stdout.split()
        return int(code), head_path.read_text(errors="replace"), body_path.read_bytes(), \
            int(header_bytes), version


def _header(head, name):
    for line in head.splitlines():
        key, _, value = line.partition(":")
        if key.strip().lower() == name:
            return value.strip()
    return ""


def check_file(url, expected: bytes, http2=False):
    code, head, body, hbytes, version = fetch(url, http2=http2)
    if code != 200:
        return ProbeResult(False, f"status {code}", code or 0)
    if body != expected:
        return ProbeResult(False, f"body of {len(body)} bytes, expected {len(expected)}", code)
    return ProbeResult(True, status=code, body_bytes=len(body), wire_bytes=hbytes + len(body),
                       http_version=version)


def check_listing(url, first, last):
    code, head, body, hbytes, _ = fetch(url)
    if code != 200:
        return ProbeResult(False, f"status {code}", code or 0)
    if first.encode() not in body or last.encode() not in body:
        return ProbeResult(False, "listing lacks its first or last entry", code)
    return ProbeResult(True, status=code, body_bytes=len(body), wire_bytes=hbytes + len(body))


def check_gzip(url, expected: bytes):
    code, head, body, hbytes, _ = fetch(url, headers=("Accept-Encoding: gzip",))
    if code != 200:
        return ProbeResult(False, f"status {code}", code or 0)
    encoding = _header(head, "content-encoding")
    if encoding != "gzip":
        return ProbeResult(False, f"Content-Encoding {encoding or 'absent'}", code)
    try:
        plain = gzip.decompress(body)
    except (OSError, EOFError) as e:
        return ProbeResult(False, f"gzip body does not decode: {e}", code)
    if plain != expected:
        return ProbeResult(False, "decompressed body differs from the file", code)
    chunked = "chunked" in _header(head, "transfer-encoding").lower()
    # Chunk framing adds a little to the wire; wrk's per-request check allows for it.
    return ProbeResult(True, status=code, body_bytes=len(body), wire_bytes=hbytes + len(body),
                       encoding="gzip" + (" chunked" if chunked else ""))


def tls_parameters(port, alpn=()):
    """Protocol and cipher a default OpenSSL client negotiates with the server, and the
    application protocol it picks when alpn offers some."""
    context = ssl.create_default_context()
    context.check_hostname, context.verify_mode = False, ssl.CERT_NONE
    if alpn:
        context.set_alpn_protocols(list(alpn))
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
            with context.wrap_socket(raw, server_hostname="127.0.0.1") as s:
                name, version, _ = s.cipher()
                picked = f" ALPN {s.selected_alpn_protocol() or 'none'}" if alpn else ""
                return f"{version} {name}{picked}"
    except OSError as e:
        return f"handshake failed: {e}"
