"""Headless Chromium through Selenium against the real quernix binary.

The tests are skipped when the browser, its driver or Selenium is missing, except under CI
(the variable CI set), where a missing browser is a failure.
"""

import importlib.util
import os
import shutil
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
ARTIFACTS = HERE / "artifacts"
CHROMEDRIVER = "/usr/bin/chromedriver"
SCREENSHOTS = pytest.StashKey[list]()


def _load_e2e_harness():
    """The Server class of the end-to-end suite, loaded under a name of its own."""
    module_spec = importlib.util.spec_from_file_location("quernix_e2e_harness",
                                                  HERE.parent / "e2e" / "conftest.py")
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


_harness = _load_e2e_harness()
Server = _harness.Server
make_pkcs12 = _harness.make_pkcs12


def _browser_binary():
    return os.environ.get("QUERNIX_CHROMIUM") or shutil.which("chromium")


def _missing_reason():
    if importlib.util.find_spec("selenium") is None:
        return "python3-selenium is not installed"
    browser = _browser_binary()
    if not browser or not os.access(browser, os.X_OK):
        return "chromium not found (install chromium or set QUERNIX_CHROMIUM)"
    if not os.access(CHROMEDRIVER, os.X_OK):
        return f"{CHROMEDRIVER} not found (install chromium-driver)"
    return None


def pytest_configure(config):
    config.stash[SCREENSHOTS] = []


def pytest_collection_modifyitems(config, items):
    reason = _missing_reason()
    if reason is None or os.environ.get("CI"):
        return  # under CI the driver fixture fails instead
    for item in items:
        if HERE in Path(item.path).resolve().parents:
            item.add_marker(pytest.mark.skip(reason=f"no browser to drive: {reason}"))


def pytest_terminal_summary(terminalreporter, config):
    for path in config.stash.get(SCREENSHOTS, []):
        terminalreporter.write_line(f"listing screenshot: {path}")


def start_chromium(profile, *arguments, accept_insecure_certs=False):
    """Headless Chromium through chromedriver, with a fresh profile and no background traffic."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = _browser_binary()
    for argument in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", f"--user-data-dir={profile}", *arguments):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # the sandbox refuses to start as root
    options.accept_insecure_certs = accept_insecure_certs
    return webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)


@pytest.fixture(scope="session")
def driver(tmp_path_factory):
    reason = _missing_reason()
    if reason:
        pytest.fail(f"browser tests cannot run under CI: {reason}")
    browser = start_chromium(tmp_path_factory.mktemp("chromium-profile"),
                             "--window-size=1000,1000")
    browser.set_script_timeout(30)
    browser.set_page_load_timeout(30)
    yield browser
    browser.quit()


@pytest.fixture(scope="module")
def serve_tree():
    """Starts quernix on a directory; every server is stopped with the module."""
    servers = []

    def start(root, *args):
        server = Server(["-s", *args], root)
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.stop()


@pytest.fixture
def screenshot(request, driver):
    """Saves the current page under artifacts/ and reports where."""
    def save(name):
        ARTIFACTS.mkdir(exist_ok=True)
        path = ARTIFACTS / name
        assert driver.save_screenshot(str(path)), path
        request.config.stash[SCREENSHOTS].append(path)  # named in the terminal summary
        return path

    return save
