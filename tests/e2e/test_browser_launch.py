"""Opening the browser at start-up, with fake launcher programs on a temporary PATH."""

import os

import pytest

from conftest import Server, make_pkcs12


def make_launcher(directory, name, exit_status=0):
    script = directory / name
    script.write_text(f"#!/bin/sh\necho \"$@\" > \"{directory}/{name}.called\"\n"
                      f"echo noise; echo noise >&2\nexit {exit_status}\n")
    script.chmod(0o755)


@pytest.fixture
def fake_path(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    return bin_dir


def start(tmp_path, bin_dir, *args):
    env = dict(os.environ, PATH=str(bin_dir))
    server = Server(["-o", *args], tmp_path, env)
    return server, server.stop()


def test_first_available_launcher_is_used(tmp_path, fake_path):
    make_launcher(fake_path, "gnome-open")
    make_launcher(fake_path, "wslview")
    server, (out, err) = start(tmp_path, fake_path)
    url = f"http://127.0.0.1:{server.port}"
    assert (fake_path / "gnome-open.called").read_text() == url + "\n"
    assert not (fake_path / "wslview.called").exists()
    assert out.decode().startswith(f"Openning {url} in default browser\n     Index:")
    assert b"noise" not in out + err


def test_failing_launcher_still_counts_as_opened(tmp_path, fake_path):
    make_launcher(fake_path, "xdg-open", exit_status=3)
    server, (out, _) = start(tmp_path, fake_path, "-s")
    assert out.decode() == f"Openning http://127.0.0.1:{server.port} in default browser\n"


def test_no_launcher_reports_error_2(tmp_path, fake_path):
    server, (out, err) = start(tmp_path, fake_path, "-s")
    assert err.decode() == ("Unable to open in default browser "
                            "No such file or directory (os error 2)\n")
    assert out == b""


def test_https_url_with_cert(tmp_path, fake_path):
    p12 = make_pkcs12(tmp_path)
    make_launcher(fake_path, "kde-open")
    server, (out, _) = start(tmp_path, fake_path, "-s", "--cert", str(p12))
    assert (fake_path / "kde-open.called").read_text() == f"https://127.0.0.1:{server.port}\n"
