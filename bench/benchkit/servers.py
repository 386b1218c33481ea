"""How to start quernix and each peer for one variant of a scenario: command line,
environment and configuration file, all written into the run's temporary directory.

Variants: plain (files, listings), gzip (on-the-fly gzip level 6 of the JS file), tls
(HTTPS with the shared key and certificate), log (request log to a file), many (plain with
connection and descriptor limits raised for 10,000 connections), h2 (tls with HTTP/2 offered
over ALPN: a change to nginx's listen line, an explicit setting where the peer offers it by
default anyway; quernix's TLS listener offers it with no option, and this variant adds -i for
the page load's index.html), upload (quernix only).
Every peer is set up for long keep-alive so that wrk's connections stay open."""

import resource
import shutil
import socket
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

from .fixtures import P12_PASSWORD

VARIANTS = ("plain", "gzip", "tls", "log", "many", "h2", "upload")
TLS_VARIANTS = ("tls", "h2")


def many_fds():
    """Descriptor limit the peers set in the many variant: the one the benchmark holds (and
    they inherit), which they may always set."""
    soft = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    return 65536 if soft == resource.RLIM_INFINITY else soft


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@dataclass
class Launch:
    argv: list
    port: int
    scheme: str = "http"
    env: dict = field(default_factory=dict)
    config: str = ""            # text of the configuration file, kept in the results
    log_path: Path = None       # request log of the log variant
    stdout_path: Path = None    # where the process's standard output goes (None: discarded)
    stderr_path: Path = None    # where its standard error goes (None: discarded)


@dataclass
class Ctx:
    tmp: Path
    fx: object
    workers: int


class Server:
    name = ""
    package = None              # Debian package that provides it
    binary = None
    workers_note = ""
    variants = VARIANTS[:6]

    def missing(self):
        """Why this server cannot run here, or None."""
        if self.binary and not shutil.which(self.binary):
            return f"{self.binary} not found (package {self.package} not installed)"
        return None

    def version(self):
        return ""

    def launch(self, variant, ctx) -> Launch:
        raise NotImplementedError

    def prepare(self, variant, ctx) -> Launch:
        """The launch for variant, with standard error kept in the server's work directory."""
        launch = self.launch(variant, ctx)
        if launch.stderr_path is None and self.keeps_stderr(variant):
            launch.stderr_path = self.workdir(ctx, variant) / "stderr.log"
        return launch

    def keeps_stderr(self, variant):
        return True

    def workdir(self, ctx, variant):
        d = ctx.tmp / "servers" / f"{self.name}-{variant}"
        d.mkdir(parents=True, exist_ok=True)
        d.chmod(0o755)
        return d


def _first_line(argv):
    try:
        out = subprocess.run(argv, capture_output=True, text=True, timeout=10)
        return (out.stdout + out.stderr).strip().splitlines()[0]
    except (OSError, IndexError, subprocess.TimeoutExpired):
        return ""


class Quernix(Server):
    name = "quernix"
    workers_note = "-t W worker threads"
    variants = VARIANTS

    def __init__(self, binary=None):
        self.path = binary

    def missing(self):
        return None if self.path and Path(self.path).is_file() else \
            f"no binary at {self.path}; bench/run.sh builds it"

    def version(self):
        return _first_line([str(self.path), "--version"])

    def launch(self, variant, ctx):
        port = free_port()
        argv = [str(self.path), "--ip", "127.0.0.1", "-p", str(port), "-t", str(ctx.workers)]
        launch = Launch(argv=argv, port=port)
        if variant != "log":
            argv.append("-s")
        if variant == "gzip":
            argv += ["-c", "js"]
        if variant in TLS_VARIANTS:
            argv += ["--cert", str(ctx.fx.p12), "--certpass", P12_PASSWORD]
            launch.scheme = "https"
        if variant == "h2":
            argv.append("-i")
        if variant == "upload":
            argv += ["-u", "-l", str(4 << 30)]
        if variant == "log":
            launch.log_path = launch.stdout_path = self.workdir(ctx, variant) / "stdout.log"
        argv += ["--", str(ctx.fx.root)]
        return launch


class Nginx(Server):
    name, package, binary = "nginx", "nginx-light", "nginx"
    workers_note = "worker_processes W"

    def version(self):
        return _first_line(["nginx", "-v"])

    def launch(self, variant, ctx):
        d, port = self.workdir(ctx, variant), free_port()
        log = d / "access.log"
        many = variant == "many"
        tls = variant in TLS_VARIANTS
        listen = f"127.0.0.1:{port}" + (" ssl" if tls else "") + \
            (" http2" if variant == "h2" else "") + (" backlog=4096" if many else "")
        tls = (f"ssl_certificate {ctx.fx.cert}; ssl_certificate_key {ctx.fx.key}; "
               "ssl_protocols TLSv1.2 TLSv1.3;"
               if tls else "")
        gzip = ("gzip on; gzip_comp_level 6; gzip_min_length 256; "
                "gzip_types application/javascript text/javascript;" if variant == "gzip" else "")
        temp = " ".join(f"{k}_temp_path {d / k};" for k in ("client_body", "proxy", "fastcgi",
                                                            "uwsgi", "scgi"))
        config = f"""daemon off;
master_process on;
user root;
worker_processes {ctx.workers};
worker_rlimit_nofile {many_fds() if many else 20000};
pid {d / 'nginx.pid'};
error_log {d / 'error.log'} warn;
events {{ worker_connections {16384 if many else 8192}; }}
http {{
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  keepalive_requests 10000000;
  access_log {log if variant == 'log' else 'off'};
  {temp}
  {gzip}
  server {{
    listen {listen};
    {tls}
    root {ctx.fx.root};
    autoindex on;
  }}
}}
"""
        path = d / "nginx.conf"
        path.write_text(config)
        return Launch(argv=["nginx", "-e", str(d / "error.log"), "-p", str(d), "-c", str(path)],
                      port=port, scheme="https" if tls else "http", config=config,
                      log_path=log if variant == "log" else None)


class Lighttpd(Server):
    name, package, binary = "lighttpd", "lighttpd", "lighttpd"
    workers_note = "server.max-worker = W"

    def version(self):
        return _first_line(["lighttpd", "-v"])

    def launch(self, variant, ctx):
        d, port = self.workdir(ctx, variant), free_port()
        log = d / "access.log"
        modules = ["mod_dirlisting"]
        extra = []
        if variant == "gzip":
            modules.append("mod_deflate")
            extra += ['deflate.mimetypes = ("application/javascript", "text/javascript")',
                      'deflate.allowed-encodings = ("gzip")', "deflate.compression-level = 6"]
        if variant in TLS_VARIANTS:
            modules.append("mod_openssl")
            extra += ['ssl.engine = "enable"', f'ssl.pemfile = "{ctx.fx.cert}"',
                      f'ssl.privkey = "{ctx.fx.key}"']
        if variant == "h2":
            extra.append('server.feature-flags = ("server.h2proto" => "enable")')
        if variant == "many":
            extra.append("server.listen-backlog = 4096")
        if variant == "log":
            modules.append("mod_accesslog")
            extra.append(f'accesslog.filename = "{log}"')
        mods = ", ".join(f'"{m}"' for m in modules)
        workers = f"server.max-worker = {ctx.workers}" if ctx.workers > 1 else ""
        nl = "\n"
        config = f"""server.document-root = "{ctx.fx.root}"
server.bind = "127.0.0.1"
server.port = {port}
server.pid-file = "{d / 'lighttpd.pid'}"
server.errorlog = "{d / 'error.log'}"
server.modules = ({mods})
{workers}
server.max-fds = {many_fds() if variant == "many" else 16384}
server.max-connections = {20000 if variant == "many" else 8192}
server.max-keep-alive-requests = 65535
server.max-keep-alive-idle = 60
dir-listing.activate = "enable"
mimetype.assign = (".js" => "application/javascript", ".bin" => "application/octet-stream",
                   ".txt" => "text/plain", ".html" => "text/html")
{nl.join(extra)}
"""
        path = d / "lighttpd.conf"
        path.write_text(config)
        return Launch(argv=["lighttpd", "-D", "-f", str(path)], port=port,
                      scheme="https" if variant in TLS_VARIANTS else "http", config=config,
                      log_path=log if variant == "log" else None)


class Caddy(Server):
    name, package, binary = "caddy", "caddy", "caddy"
    workers_note = "GOMAXPROCS=W"

    def version(self):
        return _first_line(["caddy", "version"])

    def launch(self, variant, ctx):
        d, port = self.workdir(ctx, variant), free_port()
        log = d / "access.log"
        scheme = "https" if variant in TLS_VARIANTS else "http"
        body = [f"root * {ctx.fx.root}", "file_server browse"]
        if variant == "gzip":
            body.append("encode {\n    gzip 6\n  }")
        if variant in TLS_VARIANTS:
            body.append(f"tls {ctx.fx.cert} {ctx.fx.key}")
        if variant == "log":
            body.append(f"log {{\n    output file {log} {{\n      roll_disabled\n    }}\n  }}")
        inner = "\n  ".join(body)
        protocols = "\n  servers {\n    protocols h1 h2\n  }" if variant == "h2" else ""
        config = f"""{{
  admin off
  auto_https off
  storage file_system {d / 'data'}{protocols}
}}
{scheme}://127.0.0.1:{port} {{
  {inner}
}}
"""
        path = d / "Caddyfile"
        path.write_text(config)
        env = {"GOMAXPROCS": str(ctx.workers), "HOME": str(d), "XDG_DATA_HOME": str(d / "data"),
               "XDG_CONFIG_HOME": str(d / "config")}
        return Launch(argv=["caddy", "run", "--config", str(path), "--adapter", "caddyfile"],
                      port=port, scheme=scheme, env=env, config=config,
                      log_path=log if variant == "log" else None)


class H2o(Server):
    name, package, binary = "h2o", "h2o", "h2o"
    workers_note = "num-threads: W"

    def version(self):
        return _first_line(["h2o", "--version"])

    def launch(self, variant, ctx):
        d, port = self.workdir(ctx, variant), free_port()
        log = d / "access.log"
        listen = ["    listen:", "      host: 127.0.0.1", f"      port: {port}"]
        if variant in TLS_VARIANTS:
            listen += ["      ssl:", f"        certificate-file: {ctx.fx.cert}",
                       f"        key-file: {ctx.fx.key}", "        ocsp-update-interval: 0"]
        path_opts = [f"        file.dir: {ctx.fx.root}", "        file.dirlisting: ON"]
        if variant == "gzip":
            path_opts += ["        compress:", "          gzip: 6",
                          "        compress-minimum-size: 256"]
        connections = 20000 if variant == "many" else 8192
        top = [f"num-threads: {ctx.workers}", f"max-connections: {connections}", "user: root",
               f"pid-file: {d / 'h2o.pid'}", f"error-log: {d / 'error.log'}",
               "http1-request-timeout: 60"]
        if variant == "log":
            top.append(f"access-log: {log}")
        config = "\n".join(top + ["hosts:", f'  "127.0.0.1:{port}":'] + listen +
                           ["    paths:", '      "/":'] + path_opts) + "\n"
        path = d / "h2o.conf"
        path.write_text(config)
        return Launch(argv=["h2o", "-c", str(path)], port=port,
                      scheme="https" if variant in TLS_VARIANTS else "http", config=config,
                      log_path=log if variant == "log" else None)


class PythonHttpServer(Server):
    name, package, binary = "python-http", "python3", "/usr/bin/python3"
    workers_note = ("casual baseline: one process, a thread per connection under one "
                    "interpreter lock (about one core); W does not apply")
    variants = ("plain", "log")

    def version(self):
        return _first_line(["/usr/bin/python3", "--version"])

    def launch(self, variant, ctx):
        d, port = self.workdir(ctx, variant), free_port()
        argv = ["/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                str(ctx.fx.root), "--protocol", "HTTP/1.1", str(port)]
        # It always logs each request to standard error; the log variant keeps that in a file.
        log = d / "stderr.log" if variant == "log" else None
        return Launch(argv=argv, port=port, log_path=log, stderr_path=log)

    def keeps_stderr(self, variant):
        return False


def all_servers(quernix_binary):
    """Every server in table order; quernix first, nginx (the reference) second."""
    return (Quernix(quernix_binary), Nginx(), Lighttpd(), Caddy(), H2o(), PythonHttpServer())
