"""The packaged binary deployed behind real reverse proxies on loopback ports: nginx in front
of one instance (plain and TLS-terminating, with and without a cache), haproxy in front of two
instances that share one directory."""

import gzip
import hashlib
import os
import shutil
import subprocess

import pytest

from processes import request, start_haproxy, start_nginx, start_quernix, upload


def need(program, package):
    if not shutil.which(program):
        pytest.skip(f"{program} is not installed (Debian package {package})")


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(1 << 20):
            digest.update(block)
    return digest.hexdigest()


@pytest.fixture
def site(tmp_path):
    root = tmp_path / "root"
    (root / "up").mkdir(parents=True)
    (root / "data.bin").write_bytes(bytes(range(256)) * 64)
    return root


@pytest.fixture
def started():
    processes = []
    yield processes
    for process in reversed(processes):
        process.stop()


# The location block the README gives for nginx in front of quernix.
NGINX_PROXY = """
    location / {
      proxy_pass http://quernix;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host $host:$server_port;
      proxy_redirect http:// $scheme://;
      proxy_request_buffering off;
      client_max_body_size 0;
      @EXTRA@
    }
"""


def nginx_in_front(tmp_path, started, quernix, tls=False, extra="", http_extra=""):
    need("nginx", "nginx-light")
    listen = "listen 127.0.0.1:@PORT@;"
    if tls:
        key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-keyout", str(key), "-out", str(cert)],
                       check=True, capture_output=True)
        listen = (f"listen 127.0.0.1:@PORT@ ssl;\n    ssl_certificate {cert};\n"
                  f"    ssl_certificate_key {key};")
    upstream = f"upstream quernix {{ server 127.0.0.1:{quernix.port}; keepalive 8; }}"
    nginx = start_nginx(tmp_path, listen + NGINX_PROXY.replace("@EXTRA@", extra),
                        upstream + "\n" + http_extra)
    started.append(nginx)
    return nginx


def upstream_connections(port):
    """The client-side ports of every TCP connection to `port` the kernel still knows of."""
    out = subprocess.run(["ss", "-tanH"], capture_output=True, text=True, check=True).stdout
    peers = set()
    for line in out.splitlines():
        fields = line.split()
        if fields[0] == "LISTEN":
            continue
        local, remote = fields[3].rsplit(":", 1)[1], fields[4].rsplit(":", 1)[1]
        if local == str(port):
            peers.add(remote)
        elif remote == str(port):
            peers.add(local)
    return peers


def test_nginx_serves_files_and_ranges_over_kept_alive_upstream_connections(
        packaged_binary, site, tmp_path, started):
    quernix = start_quernix(packaged_binary, site, tmp_path)
    started.append(quernix)
    nginx = nginx_in_front(tmp_path, started, quernix)
    data = (site / "data.bin").read_bytes()
    before = upstream_connections(quernix.port)  # the start-up probe's, in TIME-WAIT

    response, body = request(nginx.port, path="/data.bin")
    assert (response.status, body) == (200, data)
    modified = response.getheader("Last-Modified")
    assert modified and response.getheader("ETag")

    response, body = request(nginx.port, path="/data.bin", headers={"Range": "bytes=1000-1999"})
    assert response.status == 206
    assert response.getheader("Content-Range") == f"bytes 1000-1999/{len(data)}"
    assert body == data[1000:2000]

    response, _ = request(nginx.port, path="/data.bin", headers={"If-Modified-Since": modified})
    assert response.status == 304

    # Each of these comes on a new client connection; nginx carries them all over one
    # upstream connection, which quernix keeps open between requests.
    for _ in range(5):
        response, body = request(nginx.port, path="/data.bin")
        assert response.status == 200
    used = upstream_connections(quernix.port) - before
    assert len(used) == 1, used


@pytest.mark.parametrize("tls", [False, True], ids=["http", "tls-terminating"])
def test_upload_through_nginx_lands_on_the_proxy_url(packaged_binary, site, tmp_path, started,
                                                     tls):
    quernix = start_quernix(packaged_binary, site, tmp_path, "-u", "-l", "200000000")
    started.append(quernix)
    nginx = nginx_in_front(tmp_path, started, quernix, tls=tls)
    source = tmp_path / "big.bin"
    size = (100 << 20) if not tls else (3 << 20)
    with open(source, "wb") as f:
        for i in range(size >> 20):
            f.write(hashlib.sha256(str(i).encode()).digest() * (1 << 15))

    response, _ = upload(nginx.port, "/up/?from=test", "big.bin", source, tls=tls)
    assert response.status == 302, response.status
    scheme = "https" if tls else "http"
    assert response.getheader("Location") == f"{scheme}://127.0.0.1:{nginx.port}/up/?from=test"
    assert sha256(site / "up" / "big.bin") == sha256(source)
    assert sorted(p.name for p in (site / "up").iterdir()) == ["big.bin"]

    # Following the redirect reaches the listing through the proxy.
    response, body = request(nginx.port, path="/up/?from=test", tls=tls)
    assert response.status == 200 and b"big.bin" in body


def test_nginx_cache_keeps_plain_and_gzip_answers_apart(packaged_binary, site, tmp_path,
                                                        started):
    script = b"export function greet(name) { return `hello ${name}`; }\n" * 20
    assert len(script) > 256
    (site / "app.js").write_bytes(script)
    quernix = start_quernix(packaged_binary, site, tmp_path, "-c", "js")
    started.append(quernix)
    cache = tmp_path / "nginx" / "cache"
    nginx = nginx_in_front(
        tmp_path, started, quernix,
        extra="proxy_cache quernix; proxy_cache_valid 200 10m; "
              "proxy_ignore_headers Cache-Control Expires; "
              "add_header X-Cache $upstream_cache_status;",
        http_extra=f"proxy_cache_path {cache} levels=1 keys_zone=quernix:1m;")

    response, body = request(nginx.port, path="/app.js", headers={"Accept-Encoding": "gzip"})
    assert response.status == 200 and response.getheader("Content-Encoding") == "gzip"
    assert gzip.decompress(body) == script
    response, body = request(nginx.port, path="/app.js", headers={"Accept-Encoding": "gzip"})
    assert response.getheader("X-Cache") == "HIT"  # the cache is in play
    assert gzip.decompress(body) == script

    # A client that cannot take gzip must not be given the cached gzip answer.
    response, body = request(nginx.port, path="/app.js", headers={"Accept-Encoding": "identity"})
    assert response.status == 200
    assert response.getheader("Content-Encoding") is None
    assert body == script


def test_haproxy_round_robin_over_two_instances_sharing_one_directory(
        packaged_binary, site, tmp_path, started):
    need("haproxy", "haproxy")
    instances = [start_quernix(packaged_binary, site, tmp_path, "-u", name=f"quernix{i}")
                 for i in range(2)]
    started.extend(instances)
    haproxy = start_haproxy(tmp_path, [q.port for q in instances])
    started.append(haproxy)

    source = tmp_path / "shared.bin"
    source.write_bytes(os.urandom(3 << 20))
    response, _ = upload(haproxy.port, "/up/", "shared.bin", source)
    assert response.status == 302
    # haproxy passes the client's Host through, so the redirect names the balancer.
    assert response.getheader("Location") == f"http://127.0.0.1:{haproxy.port}/up/"
    stored_by = response.getheader("X-Served-By")

    answers = {}
    for _ in range(4):
        response, body = request(haproxy.port, path="/up/shared.bin")
        assert response.status == 200
        answers[response.getheader("X-Served-By")] = (body, response.getheader("ETag"))
    assert set(answers) == {"q0", "q1"}, answers.keys()
    other = ({"q0", "q1"} - {stored_by}).pop()
    assert answers[other][0] == source.read_bytes()
    assert answers[other][1] == answers[stored_by][1] and answers[other][1]

    # Asked directly, both instances give the same validators and the same ranges.
    seen = set()
    for port in (q.port for q in instances):
        response, body = request(port, path="/up/shared.bin", headers={"Range": "bytes=-100"})
        assert response.status == 206 and body == source.read_bytes()[-100:]
        seen.add((response.getheader("ETag"), response.getheader("Last-Modified")))
    assert len(seen) == 1 and seen.pop()[0] == answers[other][1]
