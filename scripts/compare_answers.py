#!/usr/bin/env python3
"""Compares the answers of two quernix binaries, byte for byte, over raw sockets.

For each option set both binaries serve their own copy of one fixture tree (copied with its
modification times, so the validators agree) on free loopback ports, and each request of a
table goes to both on a connection of its own. Every answer is read whole, to the end of the
connection, with its Date value masked (and the server's port or a generated multipart
boundary, should one appear); heads and bodies must be equal. One line is printed
per request and option set, then a summary; the exit status is 1 when any answer differs.

    /usr/bin/python3 scripts/compare_answers.py --before OLD --after NEW
"""
import argparse
import base64
import contextlib
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
from pathlib import Path

kHost = "127.0.0.1"
kStartLimit = 10.0  # seconds for a server to start listening
kStopLimit = 10.0  # seconds for a server to stop after SIGTERM
kReadLimit = 5.0  # seconds for one whole answer
kFixtureTime = 1_600_000_000  # the modification time of everything in the fixture tree
kP12Password = "compare"
kUser, kPassword = "user", "pa:ss"
kBoundary = "----compare-boundary-7f3a"


def fixture_tree(root):
    """Files of several types and sizes, a subdirectory, names that need percent-encoding
    and a directory with an index page, every one with the same modification time."""
    files = {
        "a.txt": b"hello, world\n" * 40,
        "empty.txt": b"",
        "page.html": b"<!doctype html><title>p</title><p>page</p>\n",
        "app.js": b"function f(x) { return x * 2; }\n" * 300,
        "style.css": b"body { margin: 0; padding: 0; }\n" * 50,
        "data.json": b'{"k": [1, 2, 3], "s": "text"}\n',
        "image.png": bytes(range(256)) * 8,
        "big.bin": bytes((i * 7919) % 256 for i in range(300_000)),
        "a b&c.txt": b"spaces and an ampersand\n",
        "100%.txt": b"percent\n",
        "caf\u00e9.txt".encode(): b"utf-8 name\n",
        "spa.html": b"<!doctype html><title>spa</title>\n",
        "sub/inner.txt": b"inner\n",
        "sub/deeper/leaf.md": b"# leaf\n",
        "site/index.html": b"<!doctype html><title>index</title>\n",
        "site/other.txt": b"other\n",
        "upload/.keep": b"",
    }
    for name, data in files.items():
        path = Path(os.fsdecode(root)) / os.fsdecode(name)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    set_fixture_times(root)


def set_fixture_times(root):
    """Gives everything in the tree the fixture's time: also what an upload has added, so
    that its validators and the listings that show it do not depend on when it was sent."""
    # Files first, then directories from the deepest, so no later change moves a time.
    everything = sorted(Path(root).rglob("*"), key=lambda p: (p.is_dir(), -len(p.parts)))
    for path in everything + [Path(root)]:
        os.utime(path, (kFixtureTime, kFixtureTime), follow_symlinks=False)


def identity(directory):
    """A self-signed PKCS#12 identity for localhost, made by openssl."""
    key, cert, p12 = directory / "key.pem", directory / "cert.pem", directory / "id.p12"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-keyout", key, "-out", cert],
                   check=True, capture_output=True, timeout=60)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12,
                    "-passout", f"pass:{kP12Password}"],
                   check=True, capture_output=True, timeout=60)
    return p12


def option_sets(p12):
    """(name, options, over TLS) for each way of running the server that is compared; "{root}"
    in an option stands for the root the server is given."""
    return [
        ("defaults", [], False),
        ("compress", ["-c=js,css,txt,html,json"], False),
        ("cors", ["--cors"], False),
        ("auth", ["-a", f"{kUser}:{kPassword}"], False),
        ("upload", ["-u", "-l", "100000"], False),
        ("index+nosort", ["-i", "--nosort"], False),
        ("norange+nocache", ["--norange", "--nocache"], False),
        ("redirect", ["--redirect", "https://example.test/elsewhere"], False),
        ("try-file", ["--try-file", "{root}/spa.html"], False),
        ("tls", ["--cert", str(p12), "--certpass", kP12Password, "-u", "--cors"], True),
    ]


def free_port():
    with socket.socket() as s:
        s.bind((kHost, 0))
        return s.getsockname()[1]


class Server:
    """One quernix process on a free loopback port, stopped by its PID."""

    def __init__(self, binary, options, root):
        self.port = free_port()
        self.proc = subprocess.Popen(
            [binary, "-s", "-t", "2", "--ip", kHost, "-p", str(self.port),
             *(option.replace("{root}", str(root)) for option in options), "--", str(root)],
            cwd=root.parent,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + kStartLimit
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"{binary} exited with {self.proc.returncode}: "
                                   f"{self.proc.stderr.read().decode(errors='replace')}")
            try:
                socket.create_connection((kHost, self.port), timeout=0.5).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError(f"{binary} did not start listening on port {self.port}")

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=kStopLimit)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait(timeout=kStopLimit)
        self.proc.stderr.close()


def exchange(port, data, tls):
    """Sends the request bytes on a new connection and reads until the server closes it.
    The result is the bytes received and how the reading ended."""
    deadline = time.monotonic() + kReadLimit
    received = bytearray()
    ending = "eof"
    try:
        raw = socket.create_connection((kHost, port), timeout=kReadLimit)
    except OSError as e:
        return b"", f"connect failed: {e.__class__.__name__}"
    with contextlib.closing(raw):
        sock = raw
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            sock = context.wrap_socket(raw, server_hostname="localhost")
        try:
            sock.sendall(data)
        except OSError:
            pass  # the server may answer and close before it has read everything
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                ending = "timeout"
                break
            sock.settimeout(left)
            try:
                chunk = sock.recv(65536)
            except socket.timeout:
                ending = "timeout"
                break
            except ssl.SSLEOFError:
                break
            except ConnectionResetError:
                ending = "reset"
                break
            except OSError as e:
                ending = f"error {e.__class__.__name__}"
                break
            if not chunk:
                break
            received += chunk
    return bytes(received), ending


def masked(answer, port):
    """The answer with what differs between two runs of one binary made equal: the Date
    value, the server's own port, and a generated multipart boundary."""
    answer = re.sub(rb"(?im)^(date:[ \t]*)[^\r\n]*", rb"\1<masked>", answer)
    answer = answer.replace(f"{kHost}:{port}".encode(), f"{kHost}:<port>".encode())
    boundary = re.search(rb"(?i)boundary=\"?([^\s\";]+)", answer.partition(b"\r\n\r\n")[0])
    if boundary:
        answer = answer.replace(boundary.group(1), b"<boundary>")
    return answer


def multipart(name, content):
    return (f"--{kBoundary}\r\nContent-Disposition: form-data; name=\"files\"; "
            f"filename=\"{name}\"\r\nContent-Type: application/octet-stream\r\n\r\n"
            ).encode() + content + f"\r\n--{kBoundary}--\r\n".encode()


def request(target, method="GET", headers=(), body=b"", version="HTTP/1.1", host="quernix.test",
            close=True):
    lines = [f"{method} {target} {version}"]
    if host is not None:
        lines.append(f"Host: {host}")
    lines += headers
    if body:
        lines.append(f"Content-Length: {len(body)}")
    if close:
        lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def requests():
    """(name, request bytes) in the order sent; the uploads come last, since they change the
    tree that the listings show."""
    right = "Authorization: Basic " + base64.b64encode(f"{kUser}:{kPassword}".encode()).decode()
    wrong = "Authorization: Basic " + base64.b64encode(b"user:nope").decode()
    fixture_date = time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(kFixtureTime))
    earlier_date = time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(kFixtureTime - 86400))
    upload = multipart("sent.txt", b"uploaded bytes\n" * 20)
    table = [
        ("GET file", request("/a.txt")),
        ("HEAD file", request("/a.txt", "HEAD")),
        ("GET empty file", request("/empty.txt")),
        ("GET html", request("/page.html")),
        ("GET js", request("/app.js")),
        ("GET css", request("/style.css")),
        ("GET json", request("/data.json")),
        ("GET png", request("/image.png")),
        ("GET big binary", request("/big.bin")),
        ("HEAD big binary", request("/big.bin", "HEAD")),
        ("GET missing", request("/missing.txt")),
        ("GET escaped name", request("/a%20b%26c.txt")),
        ("GET percent name", request("/100%25.txt")),
        ("GET utf-8 name", request("/caf%C3%A9.txt")),
        ("GET bad percent", request("/100%.txt")),
        ("GET listing root", request("/")),
        ("HEAD listing root", request("/", "HEAD")),
        ("GET listing no slash", request("/sub")),
        ("GET listing slash", request("/sub/")),
        ("GET listing deeper", request("/sub/deeper/")),
        ("GET listing with index", request("/site/")),
        ("GET index no slash", request("/site")),
        ("GET sort size asc", request("/?sort=size&order=asc")),
        ("GET sort modified desc", request("/?sort=modified&order=desc")),
        ("GET sort name asc", request("/sub/?sort=name&order=asc")),
        ("GET sort bad field", request("/?sort=colour")),
        ("GET sort bad order", request("/?sort=name&order=up")),
        ("GET file with query", request("/a.txt?x=1")),
        ("GET range first", request("/a.txt", headers=["Range: bytes=0-9"])),
        ("GET range suffix", request("/a.txt", headers=["Range: bytes=-7"])),
        ("GET range open", request("/big.bin", headers=["Range: bytes=299990-"])),
        ("GET range past end", request("/a.txt", headers=["Range: bytes=100000-"])),
        ("GET range reversed", request("/a.txt", headers=["Range: bytes=9-2"])),
        ("GET range garbage", request("/a.txt", headers=["Range: pages=1-2"])),
        ("GET range multi", request("/a.txt", headers=["Range: bytes=0-1,5-6"])),
        ("GET range empty file", request("/empty.txt", headers=["Range: bytes=0-0"])),
        ("GET if-none-match own", None),  # filled from each server's own ETag
        ("GET if-none-match other", request("/a.txt", headers=['If-None-Match: "nope"'])),
        ("GET if-none-match star", request("/a.txt", headers=["If-None-Match: *"])),
        ("GET if-modified-since same",
         request("/a.txt", headers=[f"If-Modified-Since: {fixture_date}"])),
        ("GET if-modified-since earlier",
         request("/a.txt", headers=[f"If-Modified-Since: {earlier_date}"])),
        ("GET if-modified-since bad", request("/a.txt", headers=["If-Modified-Since: soon"])),
        ("GET range if-range date",
         request("/a.txt", headers=["Range: bytes=0-3", f"If-Range: {fixture_date}"])),
        ("GET gzip", request("/app.js", headers=["Accept-Encoding: gzip"])),
        ("GET deflate", request("/app.js", headers=["Accept-Encoding: deflate"])),
        ("GET br only", request("/app.js", headers=["Accept-Encoding: br"])),
        ("GET gzip q0", request("/app.js", headers=["Accept-Encoding: gzip;q=0, deflate"])),
        ("GET encoding list", request("/style.css",
                                      headers=["Accept-Encoding: br, gzip;q=0.5, *;q=0.1"])),
        ("GET gzip range", request("/app.js", headers=["Accept-Encoding: gzip",
                                                       "Range: bytes=0-9"])),
        ("GET gzip listing", request("/", headers=["Accept-Encoding: gzip"])),
        ("GET gzip png", request("/image.png", headers=["Accept-Encoding: gzip"])),
        ("malformed request line", b"GET /a.txt\r\nHost: quernix.test\r\n\r\n"),
        ("garbage request line", b"\x16\x03\x01 nonsense\r\n\r\n"),
        ("bad Host", request("/a.txt", host="bad host/name")),
        ("two Hosts", request("/a.txt", headers=["Host: other.test"])),
        ("empty Host", request("/a.txt", host="")),
        ("obs-fold header", request("/a.txt", headers=["X-Folded: one", "  two"])),
        ("header without colon", request("/a.txt", headers=["NoColonHere"])),
        ("oversized head", request("/a.txt", headers=[f"X-Big: {'x' * 70_000}"])),
        ("unknown method", request("/a.txt", "BREW")),
        ("DELETE", request("/a.txt", "DELETE")),
        ("absolute-form target", request("http://quernix.test/a.txt")),
        ("absolute-form other host", request("http://elsewhere.test/sub/")),
        ("asterisk-form OPTIONS", request("*", "OPTIONS")),
        ("dot segments inside", request("/sub/../a.txt")),
        ("dot segments escaping", request("/../../etc/passwd")),
        ("encoded dot segments", request("/%2e%2e/%2e%2e/etc/passwd")),
        ("encoded slash", request("/sub%2Finner.txt")),
        ("double slash", request("//a.txt")),
        ("backslash", request("/sub\\inner.txt")),
        ("NUL in path", request("/a.txt%00.html")),
        ("HTTP/2.0 version", request("/a.txt", version="HTTP/2.0")),
        ("HTTP/1.0 without Host", request("/a.txt", version="HTTP/1.0", host=None, close=False)),
        ("HTTP/1.1 without Host", request("/a.txt", host=None)),
        ("OPTIONS preflight", request("/a.txt", "OPTIONS", headers=[
            "Origin: https://origin.test", "Access-Control-Request-Method: PUT",
            "Access-Control-Request-Headers: X-Custom, Content-Type"])),
        ("GET with Origin", request("/a.txt", headers=["Origin: https://origin.test"])),
        ("auth missing", request("/a.txt")),
        ("auth wrong", request("/a.txt", headers=[wrong])),
        ("auth right", request("/a.txt", headers=[right])),
        ("auth right listing", request("/sub/", headers=[right])),
        ("auth malformed", request("/a.txt", headers=["Authorization: Basic !!!"])),
        ("keep-alive pipelined pair",
         request("/a.txt", close=False) + request("/sub/inner.txt", headers=[right])),
        ("POST without body type", request("/upload/", "POST", body=b"x=1")),
        ("POST upload", request("/upload/", "POST", body=upload, headers=[
            right, f"Content-Type: multipart/form-data; boundary={kBoundary}"])),
        ("GET uploaded", request("/upload/sent.txt", headers=[right])),
        ("POST upload too large", request("/upload/", "POST", body=multipart(
            "huge.bin", b"z" * 150_000), headers=[
            right, f"Content-Type: multipart/form-data; boundary={kBoundary}"])),
        ("GET listing after upload", request("/upload/", headers=[right])),
    ]
    return table


def own_etag_request(port, tls):
    """A GET of a.txt naming the ETag that this server gave for it, when it gave one."""
    answer, _ = exchange(port, request("/a.txt"), tls)
    tag = re.search(rb"(?im)^etag:[ \t]*([^\r\n]*)", answer.partition(b"\r\n\r\n")[0])
    value = tag.group(1).decode("latin-1") if tag else '"none"'
    return request("/a.txt", headers=[f"If-None-Match: {value}"])


def first_difference(before, after):
    """The first line where the answers differ, shown shortened."""
    b_lines, a_lines = before.split(b"\n"), after.split(b"\n")
    for i in range(max(len(b_lines), len(a_lines))):
        b = b_lines[i].rstrip(b"\r") if i < len(b_lines) else b"<none>"
        a = a_lines[i].rstrip(b"\r") if i < len(a_lines) else b"<none>"
        if b != a:
            return f"line {i + 1}: before {b[:100]!r} after {a[:100]!r}"
    return "the same lines"


def summary(answer, ending):
    """The status line of an answer, or how the connection ended without one."""
    status = answer.partition(b"\r\n")[0][:60].decode("latin-1")
    return status if status.startswith("HTTP/") else f"no answer ({ending})"


def compare_request(data, servers, tls, show):
    """Sends the request to both servers; whether the answers are equal, and a short note."""
    answers = {}
    for side, server in servers.items():
        sent = data if data is not None else own_etag_request(server.port, tls)
        answer, ending = exchange(server.port, sent, tls)
        answers[side] = (masked(answer, server.port), ending)
    before, after = answers["before"], answers["after"]
    if before == after:
        return True, summary(*before)
    if show:
        for side, (answer, ending) in answers.items():
            print(f"--- {side} ({ending})\n{answer[:2000].decode('latin-1')}")
    if before[0] == after[0]:
        return False, f"the connection ended by {before[1]} before, by {after[1]} after"
    return False, first_difference(before[0], after[0])


def compare_set(name, options, tls, args, work):
    """Runs both binaries with the options, each on its own copy of the tree, and compares
    their answers to every request; the result is one truth value per request."""
    roots = {}
    for side in ("before", "after"):
        roots[side] = work / name / side
        shutil.copytree(work / "tree", roots[side], copy_function=shutil.copy2, symlinks=True)
    servers = {}
    try:
        try:
            for side in ("before", "after"):
                servers[side] = Server(getattr(args, side), options, roots[side])
        except RuntimeError as e:
            print(f"{'DIFFERENT':<9} {name:<16} (start)  {e}", flush=True)
            return [False]
        results = []
        for label, data in requests():
            same, note = compare_request(data, servers, tls, args.show)
            print(f"{'same' if same else 'DIFFERENT':<9} {name:<16} {label}  {note}", flush=True)
            results.append(same)
            if data is not None and data.startswith(b"POST"):
                for root in roots.values():
                    set_fixture_times(root)
        return results
    finally:
        for server in servers.values():
            server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", required=True, help="the quernix binary compared against")
    parser.add_argument("--after", required=True, help="the quernix binary under test")
    parser.add_argument("--only", action="append", help="run only the option sets named")
    parser.add_argument("--show", action="store_true", help="print both answers that differ")
    args = parser.parse_args()
    for side in ("before", "after"):
        path = getattr(args, side)
        if not os.access(path, os.X_OK):
            sys.exit(f"{side} binary {path} is not executable")
        setattr(args, side, os.path.abspath(path))  # the servers run in their own directories

    with tempfile.TemporaryDirectory(prefix="compare-answers-") as tmp:
        work = Path(tmp)
        fixture_tree(work / "tree")
        (work / "tls").mkdir()
        p12 = identity(work / "tls")
        same = different = 0
        for name, options, tls in option_sets(p12):
            if args.only and name not in args.only:
                continue
            for result in compare_set(name, options, tls, args, work):
                same += result
                different += not result
    print(f"{same + different} answers compared: {same} same, {different} different")
    return 1 if different else 0


if __name__ == "__main__":
    sys.exit(main())
