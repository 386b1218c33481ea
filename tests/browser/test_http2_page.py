"""A page of many images over HTTPS: Chromium picks HTTP/2 by ALPN, the page and every image
come over it, and every image decodes."""

import struct
import zlib

import pytest

from .conftest import Server, _missing_reason, make_pkcs12, start_chromium

IMAGES = 150


def png(red, green, blue):
    """A valid 2x2 PNG of one colour."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\x00" + bytes([red, green, blue]) * 2 for _ in range(2))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


@pytest.fixture(scope="module")
def insecure_driver(tmp_path_factory):
    """Chromium that accepts the test's self-signed certificate."""
    reason = _missing_reason()
    if reason:
        pytest.fail(f"no browser to drive: {reason}")
    browser = start_chromium(tmp_path_factory.mktemp("chromium-h2-profile"),
                             accept_insecure_certs=True)
    browser.set_page_load_timeout(30)
    yield browser
    browser.quit()


def test_page_of_images_comes_over_http2(tmp_path, insecure_driver):
    site = tmp_path / "site"
    site.mkdir()
    for n in range(IMAGES):
        (site / f"i{n}.png").write_bytes(png(n % 256, (n * 7) % 256, (n * 13) % 256))
    tags = "".join(f'<img src="i{n}.png" width="2" height="2">' for n in range(IMAGES))
    (site / "index.html").write_text(f"<!DOCTYPE html><html><body>{tags}</body></html>")
    p12 = make_pkcs12(tmp_path, "pw")
    server = Server(["-s", "-i", "--cert", str(p12), "--certpass", "pw"], site)
    try:
        insecure_driver.get(f"https://localhost:{server.port}/")
        navigation = insecure_driver.execute_script(
            "return performance.getEntriesByType('navigation')[0].nextHopProtocol")
        assert navigation == "h2"
        images = insecure_driver.execute_script("""
            return Array.from(document.images).map(img => ({
              src: img.src, width: img.naturalWidth, complete: img.complete}))""")
        assert len(images) == IMAGES
        assert all(img["complete"] and img["width"] == 2 for img in images), images[:5]
        protocols = insecure_driver.execute_script("""
            return performance.getEntriesByType('resource')
              .filter(e => e.initiatorType === 'img').map(e => e.nextHopProtocol)""")
        assert len(protocols) == IMAGES
        assert set(protocols) == {"h2"}
    finally:
        server.stop()
