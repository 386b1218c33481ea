#!/usr/bin/env python3
"""Mixed concurrent load against one quernix binary, meant for a ThreadSanitizer build.

Many clients at once fetch whole files and ranges, listings, compressed answers and HEADs,
upload files (also over one another's names), ask for missing paths, use wrong methods and
wrong credentials, preflight cross-origin requests, pipeline, and drop connections part-way.
Every answer is checked. The run fails when an answer is wrong, the server dies, a request-log
line is mangled, or the server's standard error holds a ThreadSanitizer report.

Usage: mixed_load.py --binary build/tsan/quernix [--clients 16] [--rounds 20] [--tls]
"""

import argparse
import base64
import email.utils
import gzip
import http.client
import os
import random
import re
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from pathlib import Path

USER, PASSWORD = "load", "s3cret:with:colons"
AUTH = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
BOUNDARY = "mixedLoadBoundary"
TSAN_EXIT = 66
LOG_LINE = re.compile(
    rb"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] - [0-9a-f.:]+ - "
    rb"\x1b\[0m\x1b\[1m\x1b\[3[123]m\d{3}\x1b\[0m - [A-Z]+ [^\n]*")
SAVED_LINE = re.compile(rb"  >> File saved: [^\n]*")
BANNER_END = b"] ========\n"


class Site:
    """The served tree and what every file holds."""

    def __init__(self, root):
        self.root = root
        rng = random.Random(7)
        self.files = {
            "small.txt": b"small file\n",
            "notes.txt": b"".join(b"line %d of some compressible text\n" % i for i in range(4000)),
            "app.js": b"function f(x) { return x * 2; }\n" * 300,
            "random.bin": rng.randbytes(1 << 20),
            "docs/readme.txt": b"read me\n" * 50,
            "docs/deep/leaf.txt": b"a leaf\n",
        }
        for name, content in self.files.items():
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(content)
        (root / "up").mkdir()
        # Contents that many clients upload under one shared name at once: whatever is read
        # back must be one of them, whole.
        self.shared = [bytes([65 + i]) * (50_000 + i * 1000) for i in range(4)]
        self.mtime = email.utils.formatdate((root / "small.txt").stat().st_mtime, usegmt=True)


class Failures:
    def __init__(self):
        self.lock = threading.Lock()
        self.items = []
        self.answers = 0

    def add(self, text):
        with self.lock:
            self.items.append(text)

    def answered(self):
        with self.lock:
            self.answers += 1


class Client:
    """One keep-alive connection (reopened when the server closes it) and its checks."""

    def __init__(self, scheme, port, site, failures, number):
        self.scheme, self.port, self.site, self.failures = scheme, port, site, failures
        self.number = number
        self.rng = random.Random(number)
        self.conn = None

    def connect(self):
        if self.scheme == "https":
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=60,
                                               context=context)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)

    def request(self, method, path, headers=None, body=None, auth=True):
        headers = dict(headers or {})
        if auth:
            headers["Authorization"] = AUTH
        for attempt in range(2):
            if self.conn is None:
                self.conn = self.connect()
            try:
                self.conn.request(method, path, body=body, headers=headers)
                response = self.conn.getresponse()
                data = response.read()
                if response.will_close:
                    self.conn.close()
                    self.conn = None
                self.failures.answered()
                return response, data
            except (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError):
                # A kept connection closed by the server between requests: try once more.
                self.conn.close()
                self.conn = None
                if attempt:
                    raise

    def check(self, condition, what):
        if not condition:
            raise AssertionError(what)

    # ---- the operations ------------------------------------------------------------------

    def whole_file(self):
        name = self.rng.choice(list(self.site.files))
        response, data = self.request("GET", "/" + name)
        self.check(response.status == 200 and data == self.site.files[name],
                   f"GET /{name}: {response.status}, {len(data)} bytes")

    def byte_range(self):
        name = self.rng.choice(["random.bin", "notes.txt"])
        content = self.site.files[name]
        start = self.rng.randrange(len(content) - 1)
        end = self.rng.randrange(start, min(len(content), start + 300_000))
        response, data = self.request("GET", "/" + name, {"Range": f"bytes={start}-{end}"})
        self.check(response.status == 206 and data == content[start:end + 1]
                   and response.getheader("Content-Range")
                   == f"bytes {start}-{end}/{len(content)}",
                   f"range {start}-{end} of /{name}: {response.status}")

    def listing(self):
        query = self.rng.choice(["", "?sort=name&order=asc", "?sort=size&order=desc",
                                 "?sort=modified"])
        response, data = self.request("GET", "/docs/" + query)
        self.check(response.status == 200 and b"readme.txt" in data and b"deep" in data,
                   f"listing /docs/{query}: {response.status}")

    def upload(self, name, content):
        body = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"files\"; "
                f"filename=\"{name}\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                ).encode() + content + f"\r\n--{BOUNDARY}--\r\n".encode()
        response, _ = self.request(
            "POST", "/up/", {"Content-Type": f"multipart/form-data; boundary={BOUNDARY}"}, body)
        self.check(response.status == 302, f"upload {name}: {response.status}")

    def own_upload(self):
        name = f"c{self.number}-{self.rng.randrange(1 << 30)}.bin"
        content = self.rng.randbytes(self.rng.randrange(1, 300_000))
        self.upload(name, content)
        response, data = self.request("GET", "/up/" + name)
        self.check(response.status == 200 and data == content, f"read back {name}")

    def shared_upload(self):
        self.upload("shared.bin", self.rng.choice(self.site.shared))
        response, data = self.request("GET", "/up/shared.bin")
        self.check(response.status == 200 and data in self.site.shared,
                   f"shared upload read back {len(data)} bytes that no client sent")

    def errors(self):
        response, _ = self.request("GET", f"/missing-{self.rng.randrange(1000)}")
        self.check(response.status == 404, f"missing path: {response.status}")
        response, _ = self.request("DELETE", "/small.txt")
        self.check(response.status == 405, f"DELETE: {response.status}")
        response, _ = self.request("GET", "/small.txt", {"Range": "bytes=999999-"})
        self.check(response.status == 416, f"unsatisfiable range: {response.status}")
        response, _ = self.request("GET", "/%2e%2e/etc/passwd")
        self.check(response.status in (400, 403, 404), f"traversal: {response.status}")

    def wrong_credentials(self):
        bad = "Basic " + base64.b64encode(b"load:wrong").decode()
        response, data = self.request("GET", "/small.txt", {"Authorization": bad}, auth=False)
        self.check(response.status == 401 and data == b"Wrong username or password.",
                   f"wrong credentials: {response.status} {data[:100]!r}")
        response, _ = self.request("GET", "/small.txt", auth=False)
        self.check(response.status == 401
                   and response.getheader("WWW-Authenticate") == 'Basic realm="main"',
                   f"no credentials: {response.status}")

    def compressed(self):
        name = self.rng.choice(["app.js", "notes.txt"])
        coding = self.rng.choice(["gzip", "deflate"])
        response, data = self.request("GET", "/" + name, {"Accept-Encoding": coding})
        self.check(response.status == 200 and response.getheader("Content-Encoding") == coding,
                   f"{coding} /{name}: {response.status} {response.getheader('Content-Encoding')}")
        plain = gzip.decompress(data) if coding == "gzip" else zlib.decompress(data, -15)
        self.check(plain == self.site.files[name], f"{coding} /{name}: wrong content")

    def head_and_validators(self):
        response, data = self.request("HEAD", "/random.bin")
        self.check(response.status == 200 and data == b""
                   and response.getheader("Content-Length") == str(1 << 20),
                   f"HEAD: {response.status}")
        response, data = self.request("GET", "/small.txt",
                                      {"If-Modified-Since": self.site.mtime})
        self.check(response.status == 304 and data == b"", f"not modified: {response.status}")

    def cross_origin(self):
        response, _ = self.request("GET", "/small.txt", {"Origin": "http://elsewhere.example"})
        self.check(response.status == 200
                   and response.getheader("Access-Control-Allow-Origin") == "*",
                   f"cross-origin GET: {response.status}")
        response, _ = self.request("OPTIONS", "/up/", {
            "Origin": "http://elsewhere.example", "Access-Control-Request-Method": "POST",
            "Access-Control-Request-Headers": "content-type"})
        self.check(response.status == 200
                   and response.getheader("Access-Control-Allow-Methods") == "POST",
                   f"preflight: {response.status}")

    def raw_socket(self):
        """Pipelined requests and connections dropped part-way, outside http.client."""
        s = socket.create_connection(("127.0.0.1", self.port), timeout=60)
        if self.scheme == "https":
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            s = context.wrap_socket(s, server_hostname="localhost")
        with s:
            if self.rng.random() < 0.5:
                one = f"GET /small.txt HTTP/1.1\r\nHost: x\r\nAuthorization: {AUTH}\r\n\r\n"
                s.sendall((one * 2 + one.replace("\r\n\r\n", "\r\nConnection: close\r\n\r\n"))
                          .encode())
                data = b""
                while chunk := s.recv(65536):
                    data += chunk
                self.check(data.count(b"HTTP/1.1 200") == 3
                           and data.count(self.site.files["small.txt"]) == 3,
                           "pipelined answers")
                self.failures.answered()
            else:
                s.sendall(f"GET /random.bin HTTP/1.1\r\nHost: x\r\nAuthorization: {AUTH}"
                          "\r\n\r\n".encode())
                s.recv(1000)
                if self.scheme == "http":
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

    OPERATIONS = ["whole_file", "byte_range", "listing", "own_upload", "shared_upload",
                  "errors", "wrong_credentials", "compressed", "head_and_validators",
                  "cross_origin", "raw_socket"]

    def run(self, rounds, stop):
        for _ in range(rounds):
            if stop.is_set():
                return
            name = self.rng.choice(self.OPERATIONS)
            try:
                getattr(self, name)()
            except Exception as error:  # one wrong answer ends this client, not the run
                self.failures.add(f"client {self.number}, {name}: {type(error).__name__}: "
                                  f"{error}")
                return
        if self.conn:
            self.conn.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_identity(directory):
    key, cert, p12 = directory / "key.pem", directory / "cert.pem", directory / "id.p12"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12,
                    "-passout", "pass:pw"], check=True, capture_output=True)
    return p12


def wait_listening(proc, port, limit=30):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


def run_pass(binary, scheme, site, work, clients, rounds):
    """One server, `clients` concurrent clients; gives a list of problems."""
    port = free_port()
    args = [binary, "--ip", "127.0.0.1", "-p", str(port), "-t", "4", "-u", "--cors",
            "-a", f"{USER}:{PASSWORD}", "-c", "js,txt"]
    if scheme == "https":
        args += ["--cert", str(make_identity(work)), "--certpass", "pw"]
    env = dict(os.environ)
    env["TSAN_OPTIONS"] = ":".join(filter(None, [env.get("TSAN_OPTIONS"), "halt_on_error=1",
                                                 f"exitcode={TSAN_EXIT}"]))
    out_path, err_path = work / f"{scheme}.out", work / f"{scheme}.err"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen([*args, str(site.root)], stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err, env=env)
    problems = []
    failures = Failures()
    started = time.monotonic()
    try:
        if not wait_listening(proc, port):
            problems.append("the server did not start listening")
        else:
            stop = threading.Event()
            workers = [threading.Thread(target=Client(scheme, port, site, failures, n).run,
                                        args=(rounds, stop)) for n in range(clients)]
            for w in workers:
                w.start()
            for w in workers:
                w.join()
            problems += failures.items
    finally:
        alive = proc.poll() is None
        if alive:
            proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    stderr = err_path.read_bytes()
    if not alive:
        problems.append(f"the server ended during the load with status {proc.returncode}")
    elif proc.returncode != -signal.SIGTERM:
        problems.append(f"the server ended with status {proc.returncode} after SIGTERM")
    if b"ThreadSanitizer" in stderr:
        problems.append("ThreadSanitizer report:\n" + stderr.decode(errors="replace")[-20000:])
    stdout = out_path.read_bytes()
    _, sep, log = stdout.partition(BANNER_END)
    if not sep:
        problems.append("no start-up banner on standard output")
    lines = log.split(b"\n")[:-1]
    mangled = [line for line in lines if not (LOG_LINE.fullmatch(line)
                                              or SAVED_LINE.fullmatch(line))]
    if mangled:
        problems.append(f"{len(mangled)} mangled log lines, first {mangled[0][:200]!r}")
    logged = sum(1 for line in lines if LOG_LINE.fullmatch(line))
    if logged < failures.answers:
        problems.append(f"{failures.answers} answers checked but only {logged} log lines")
    print(f"{scheme}: {clients} clients, {failures.answers} answers checked, {logged} log lines, "
          f"{time.monotonic() - started:.1f} s", flush=True)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--clients", type=int, default=16)
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--tls", action="store_true", help="also run a pass over HTTPS")
    options = parser.parse_args()
    problems = []
    with tempfile.TemporaryDirectory(prefix="quernix-stress-") as tmp:
        for scheme in ["http"] + (["https"] if options.tls else []):
            work = Path(tmp) / scheme
            (work / "root").mkdir(parents=True)
            site = Site(work / "root")
            problems += [f"{scheme}: {p}" for p in run_pass(
                options.binary, scheme, site, work, options.clients, options.rounds)]
    for problem in problems:
        print("FAIL:", problem, file=sys.stderr)
    print("mixed load:", "failed" if problems else "passed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
