"""Servers the deployment tests start on loopback ports, each stopped by its own PID."""

import http.client
import os
import socket
import ssl
import subprocess
import time
from pathlib import Path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Process:
    """One started program; `stop` ends it by PID and gives what it wrote to its log."""

    def __init__(self, args, log: Path, port, cwd=None):
        self.args, self.log, self.port = args, log, port
        self._log_file = open(log, "wb")
        self.proc = subprocess.Popen(args, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=self._log_file, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError(f"{args[0]} exited {self.proc.returncode}:\n{self.output()}")
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                return
            except OSError:
                if time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError(f"{args[0]} did not listen on {port}:\n{self.output()}")
                time.sleep(0.02)

    def output(self):
        return self.log.read_text(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._log_file.close()


def start_quernix(binary, root, tmp: Path, *args, name="quernix"):
    port = free_port()
    # The root goes first: a list-valued option such as -c would take it as one more value.
    return Process([str(binary), str(root), "--ip", "127.0.0.1", "-p", str(port), *args],
                   tmp / f"{name}.log", port)


def start_nginx(tmp: Path, server_block: str, http_extra: str = ""):
    """nginx in the foreground with its whole configuration and state below `tmp`."""
    port = free_port()
    prefix = tmp / "nginx"
    for sub in ("logs", "body", "proxy", "cache"):
        (prefix / sub).mkdir(parents=True, exist_ok=True)
    user = "user root;\n" if os.geteuid() == 0 else ""
    conf = prefix / "nginx.conf"
    conf.write_text(f"""{user}daemon off;
worker_processes 1;
pid {prefix}/nginx.pid;
error_log {prefix}/logs/error.log warn;
events {{ worker_connections 256; }}
http {{
  access_log {prefix}/logs/access.log;
  client_body_temp_path {prefix}/body;
  proxy_temp_path {prefix}/proxy;
  fastcgi_temp_path {prefix}/proxy;
  uwsgi_temp_path {prefix}/proxy;
  scgi_temp_path {prefix}/proxy;
  {http_extra}
  server {{
    {server_block.replace("@PORT@", str(port))}
  }}
}}
""")
    return Process(["nginx", "-p", str(prefix), "-c", str(conf)], tmp / "nginx.out", port)


def start_haproxy(tmp: Path, backends):
    port = free_port()
    servers = "\n".join(f"  server q{i} 127.0.0.1:{p}" for i, p in enumerate(backends))
    conf = tmp / "haproxy.cfg"
    conf.write_text(f"""global
  maxconn 256
defaults
  mode http
  timeout connect 5s
  timeout client 60s
  timeout server 60s
frontend web
  bind 127.0.0.1:{port}
  default_backend quernix
backend quernix
  balance roundrobin
  http-response set-header X-Served-By %[srv_name]
{servers}
""")
    return Process(["haproxy", "-db", "-f", str(conf)], tmp / "haproxy.out", port)


def connection(port, tls=False, timeout=60):
    if tls:
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        return http.client.HTTPSConnection("127.0.0.1", port, timeout=timeout, context=context)
    return http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)


def request(port, method="GET", path="/", headers=None, body=None, tls=False):
    """One request on a new connection; gives (response, body bytes)."""
    conn = connection(port, tls)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        response = conn.getresponse()
        return response, response.read()
    finally:
        conn.close()


def upload(port, path, name, source: Path, tls=False):
    """POSTs one file as multipart/form-data, streamed from disk; gives (response, body)."""
    boundary = "----quernix-deploy-test-3f9a1c"
    head = (f'--{boundary}\r\nContent-Disposition: form-data; name="files"; '
            f'filename="{name}"\r\nContent-Type: application/octet-stream\r\n\r\n').encode()
    tail = f"\r\n--{boundary}--\r\n".encode()

    def chunks():
        yield head
        with open(source, "rb") as f:
            while block := f.read(1 << 20):
                yield block
        yield tail

    length = len(head) + source.stat().st_size + len(tail)
    return request(port, "POST", path, tls=tls, body=chunks(), headers={
        "Content-Type": f"multipart/form-data; boundary={boundary}",
        "Content-Length": str(length)})
