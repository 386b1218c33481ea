"""(o) Page load: headless Chromium loads a page of PAGE_IMAGES small images over HTTPS from a
cold cache, through a relay on loopback that delays each chunk D ms in each direction; nginx
over HTTP/2, quernix over HTTP/2 and quernix over HTTP/1.1 (Chromium with --disable-http2)."""

import importlib.util
import json
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from . import harness, probe
from .fixtures import PAGE_IMAGES
from .results import Figure, Row, Table

HERE = Path(__file__).resolve().parent
RELAY = HERE / "delay_relay.py"
CHROMEDRIVER = "/usr/bin/chromedriver"
LOADS = 10
DELAYS_MS = (0, 20)
# (server, protocol Chromium is to use); the first is the reference.
ROWS = (("nginx", "h2"), ("quernix", "h2"), ("quernix", "http/1.1"))
CHROMIUM_ARGS = ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--ignore-certificate-errors", "--window-size=1000,1000")
LOAD_TIMEOUT_S = 60

# What the page reports once its load event is over, or null before.
PAGE_REPORT = """
const nav = performance.getEntriesByType('navigation')[0];
if (!nav || nav.loadEventEnd <= 0) return null;
const images = performance.getEntriesByType('resource').filter(e => e.initiatorType === 'img');
return {load_ms: nav.loadEventEnd - nav.startTime, protocol: nav.nextHopProtocol,
        image_protocols: images.map(e => e.nextHopProtocol),
        images: document.images.length,
        decoded: Array.from(document.images).filter(i => i.complete && i.naturalWidth > 0)
                      .length};
"""


def chromium():
    return os.environ.get("QUERNIX_CHROMIUM") or shutil.which("chromium")


def missing_reason():
    """Why Chromium cannot be driven here, or None."""
    if importlib.util.find_spec("selenium") is None:
        return "python3-selenium is not installed"
    browser = chromium()
    if not browser or not os.access(browser, os.X_OK):
        return "chromium not found (install chromium or set QUERNIX_CHROMIUM)"
    if not os.access(CHROMEDRIVER, os.X_OK):
        return f"{CHROMEDRIVER} not found (install chromium-driver)"
    return None


def page_load(run):
    fx = run.ctx.fx
    t = Table("o", f"page load: index.html with {PAGE_IMAGES} images of about 3 KiB over HTTPS, "
              f"headless Chromium from a cold cache, median of {LOADS} loads at each relay "
              f"delay", [Figure(f"load_ms_{d}", f"load ms D={d}", "{:.0f}",
                                higher_is_better=False) for d in DELAYS_MS] +
              [Figure(f"conns_{DELAYS_MS[-1]}", f"conns/load D={DELAYS_MS[-1]}", "{:.1f}",
                      higher_is_better=False, ratio=False)],
              reference=" ".join(ROWS[0]),
              notes=["load ms: navigation start to the end of the load event "
                     "(PerformanceNavigationTiming), each load in a fresh Chromium with a "
                     "fresh --user-data-dir; one more load before the counted ones warms the "
                     "server",
                     "D: the loopback relay (benchkit/delay_relay.py) holds each chunk D ms "
                     "in each direction, so D=20 is a 40 ms round trip for every byte after "
                     "the TCP handshake, which the relay's kernel completes at once",
                     "a load counts only when the navigation and all "
                     f"{PAGE_IMAGES} images report the row's nextHopProtocol and every image "
                     "decoded (naturalWidth > 0); conns/load: connections the relay joined "
                     "per load (the JSON gives each one's bytes: over h2 Chromium opens a "
                     "second connection that carries only its TLS handshake)",
                     "quernix runs with -i for the index page; Chromium: " +
                     " ".join(CHROMIUM_ARGS) + ", and --disable-http2 for the http/1.1 row"])
    reason = missing_reason()
    chosen = {s.name: s for s in run.servers}
    for name, protocol in ROWS:
        label = f"{name} {protocol}"
        if name not in chosen:
            continue
        if reason:
            t.add(Row(label, counted=False, note=f"n/a: {reason}"))
            continue
        row = Row(label)
        try:
            with run.serve(chosen[name], "h2") as (launch, proc):
                url = run.url(launch, fx.page)
                _check_page(url, (fx.root / fx.page.strip("/") / "index.html").read_bytes())
                for delay in DELAYS_MS:
                    bad = _row_at_delay(run, row, launch.port, fx.page, protocol, delay)
                    if bad:
                        row.counted, row.note = False, bad
                        break
        except (harness.StartError, RuntimeError, OSError, subprocess.SubprocessError) as e:
            row.counted, row.note = False, f"failed: {e}"
        except Exception as e:  # noqa: BLE001 - Selenium's own errors
            if type(e).__module__.startswith("selenium"):
                row.counted, row.note = False, f"failed: {type(e).__name__}: {e}"
            else:
                raise
        shown = ", ".join(f"{row.values[f.key]:.0f} ms" for f in t.figures[:len(DELAYS_MS)]
                          if f.key in row.values)
        run.progress(f"(o) {label}: {shown} {row.note}")
        t.add(row)
    return t


def _check_page(url, expected):
    code, _, body, _, _ = probe.fetch(url)
    if code != 200 or body != expected:
        raise RuntimeError(f"{url} answered status {code} with {len(body)} bytes, not the "
                           f"{len(expected)} of index.html")


def _row_at_delay(run, row, port, path, protocol, delay):
    """LOADS counted loads (after one more) through a relay of this delay; the row's figures
    for it, or why the row is not counted."""
    relay, relay_port = _start_relay(run, port, delay)
    stats = {}
    try:
        url = f"https://127.0.0.1:{relay_port}{path}"
        loads = []
        for i in range(LOADS + 1):
            report = _load_once(url, http2=protocol != "http/1.1")
            bad = _wrong(report, protocol)
            if bad:
                return bad if bad.startswith("n/a") else f"not counted: {bad}"
            if i:
                loads.append(report["load_ms"])
    finally:
        stats = _stop_relay(run, relay)
    row.values[f"load_ms_{delay}"] = statistics.median(loads)
    conns = stats.get("connections", 0) / (LOADS + 1)
    row.values[f"conns_{delay}"] = conns
    row.detail[f"delay_{delay}"] = {"load_ms": loads, "relay": stats}
    return ""


def _wrong(report, protocol):
    if report is None:
        return f"no load event within {LOAD_TIMEOUT_S} s"
    if report["protocol"] != protocol:
        return f"n/a: the page came over {report['protocol'] or 'an unknown protocol'}, " \
               f"not {protocol}"
    others = sorted({p for p in report["image_protocols"] if p != protocol})
    if len(report["image_protocols"]) != PAGE_IMAGES or others:
        return (f"{len(report['image_protocols'])} image fetches of {PAGE_IMAGES}"
                + (f", some over {', '.join(others)}" if others else ""))
    if report["images"] != PAGE_IMAGES or report["decoded"] != PAGE_IMAGES:
        return f"{report['decoded']} of {report['images']} images decoded"
    return ""


def _load_once(url, http2):
    """One cold load of url in a fresh headless Chromium; the page's report, None if its load
    event did not end in time."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="quernix-bench-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium()
    for argument in CHROMIUM_ARGS + (f"--user-data-dir={profile}",):
        options.add_argument(argument)
    if not http2:
        options.add_argument("--disable-http2")
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # the sandbox refuses to start as root
    driver = None
    try:
        driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER),
                                  options=options)
        driver.set_page_load_timeout(LOAD_TIMEOUT_S)
        driver.get(url)
        deadline = time.monotonic() + LOAD_TIMEOUT_S
        while time.monotonic() < deadline:
            report = driver.execute_script(PAGE_REPORT)
            if report:
                return report
            time.sleep(0.05)
        return None
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def _start_relay(run, port, delay):
    relay = run.registry.start([sys.executable, str(RELAY), str(port), str(delay)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    ready, _, _ = select.select([relay.stdout], [], [], 15)
    line = relay.stdout.readline() if ready else ""
    if not line.startswith("READY "):
        run.registry.stop(relay)
        raise RuntimeError(f"delay relay failed: {relay.stderr.read()[-300:]}")
    return relay, int(line.split()[1])


def _stop_relay(run, relay):
    """Ends the relay and gives the STATS it printed."""
    relay.terminate()
    try:
        out, _ = relay.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        out = ""
    run.registry.stop(relay)
    line = next((l for l in out.splitlines() if l.startswith("STATS ")), None)
    return json.loads(line[6:]) if line else {}
