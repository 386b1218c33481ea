"""The files every server is asked for, and the TLS key, certificate and PKCS#12 identity,
all made in the run's temporary directory."""

import os
import random
import struct
import subprocess
import zlib
from dataclasses import dataclass
from pathlib import Path

from . import jsgen

SMALL, MEDIUM, LARGE = 1024, 100 * 1024, 256 * 1024 * 1024
JS_SIZE = 300 * 1024
LISTING_ENTRIES = 10_000
PAGE_IMAGES, IMAGE_SIDE = 150, 32
P12_PASSWORD = "bench"


@dataclass
class Fixtures:
    root: Path          # served directory
    small: str          # URL paths below the root
    medium: str
    large: str
    listing: str
    js: str
    page: str           # directory whose index.html shows PAGE_IMAGES small PNGs
    page_images: list   # their names, in page order
    upload_dir: str
    listing_first: str  # first and last entry names, looked for in every listing page
    listing_last: str
    js_bytes: bytes
    js_gzip6_size: int  # size of the JS file as zlib's gzip level 6 makes it, for reference
    cert: Path
    key: Path
    pem: Path           # certificate and key in one file
    p12: Path

    def size_of(self, url_path):
        return (self.root / url_path.lstrip("/")).stat().st_size


def make(tmp: Path) -> Fixtures:
    root = tmp / "www"
    root.mkdir()
    (root / "1k.bin").write_bytes(os.urandom(SMALL))
    (root / "100k.bin").write_bytes(os.urandom(MEDIUM))
    with open(root / "256m.bin", "wb") as f:
        for _ in range(LARGE >> 20):
            f.write(os.urandom(1 << 20))
    listing = root / "list"
    listing.mkdir()
    names = [f"entry-{i:05d}.txt" for i in range(LISTING_ENTRIES)]
    for name in names:
        (listing / name).write_bytes(b"x" * (len(name) * 7))
    js = jsgen.javascript(JS_SIZE)
    (root / "app.js").write_bytes(js)
    (root / "uploads").mkdir()
    images = make_page(root / "page")
    gz = zlib.compressobj(6, zlib.DEFLATED, 31)
    gzip6 = len(gz.compress(js) + gz.flush())
    # The tree is readable by peers that drop their privileges to an unprivileged user.
    for path in (tmp, root, listing, root / "page"):
        path.chmod(0o755)
    cert, key, pem, p12 = make_tls(tmp / "tls")
    return Fixtures(root=root, small="/1k.bin", medium="/100k.bin", large="/256m.bin",
                    listing="/list/", js="/app.js", page="/page/", page_images=images,
                    upload_dir="/uploads/",
                    listing_first=names[0], listing_last=names[-1], js_bytes=js,
                    js_gzip6_size=gzip6, cert=cert, key=key, pem=pem, p12=p12)


def make_page(directory: Path):
    """index.html with PAGE_IMAGES distinct PNGs (IMAGE_SIDE pixels square, noise, about
    3 KiB each, so that none compresses away); gives the image names."""
    directory.mkdir()
    names = [f"img-{i:03d}.png" for i in range(PAGE_IMAGES)]
    for i, name in enumerate(names):
        pixels = random.Random(i).randbytes(IMAGE_SIDE * IMAGE_SIDE * 3)
        (directory / name).write_bytes(png(IMAGE_SIDE, IMAGE_SIDE, pixels))
    tags = "\n".join(f'<img src="{n}" width="{IMAGE_SIDE}" height="{IMAGE_SIDE}" alt="">'
                     for n in names)
    (directory / "index.html").write_text(
        f"<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>{PAGE_IMAGES} images"
        f"</title></head>\n<body>\n{tags}\n</body></html>\n")
    return names


def png(width, height, rgb: bytes):
    """An 8-bit RGB PNG of these pixels (rows top to bottom, no filter)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + \
            struct.pack(">I", zlib.crc32(kind + data))
    stride = width * 3
    raw = b"".join(b"\0" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def make_tls(directory: Path):
    """A self-signed RSA 2048 certificate for 127.0.0.1: its PEM files, both in one PEM, and
    the PKCS#12 identity (password P12_PASSWORD)."""
    directory.mkdir()
    directory.chmod(0o755)
    cert, key, pem, p12 = (directory / n for n in ("cert.pem", "key.pem", "both.pem", "id.p12"))
    def run(*argv):
        subprocess.run(argv, check=True, capture_output=True, timeout=60)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key),
        "-out", str(cert), "-days", "7", "-subj", "/CN=127.0.0.1",
        "-addext", "subjectAltName=IP:127.0.0.1")
    run("openssl", "pkcs12", "-export", "-in", str(cert), "-inkey", str(key), "-out", str(p12),
        "-passout", f"pass:{P12_PASSWORD}")
    pem.write_bytes(cert.read_bytes() + key.read_bytes())
    for path in (cert, key, pem, p12):
        path.chmod(0o644)
    return cert, key, pem, p12
