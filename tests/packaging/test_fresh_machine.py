"""The README's install steps on a fresh Debian 12: a minbase chroot made with debootstrap
(kept in the build tree and reused), where `apt install ./quernix_*.deb` must bring every
dependency, and the installed program, manual page and completion must work."""

import os
import re
import shutil
import subprocess
import time
import urllib.request

import pytest

from conftest import BUILD, run
from processes import free_port

MIRROR = os.environ.get("QUERNIX_DEBIAN_MIRROR", "http://deb.debian.org/debian")
CHROOT = BUILD / "packaging" / "bookworm-chroot"
READY = CHROOT / ".quernix-chroot-ready"


def in_chroot(*command, timeout=600):
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C", "HOME": "/root",
           "DEBIAN_FRONTEND": "noninteractive", "MANPAGER": "cat", "MANWIDTH": "100"}
    return run(["chroot", str(CHROOT), *command], env=env, timeout=timeout)


@pytest.fixture(scope="module")
def chroot():
    if os.geteuid() != 0:
        pytest.skip("needs root: debootstrap and chroot")
    if not shutil.which("debootstrap"):
        pytest.skip("debootstrap is not installed (Debian package debootstrap)")
    if not READY.exists():
        partial = CHROOT.with_name(CHROOT.name + ".tmp")
        shutil.rmtree(partial, ignore_errors=True)
        shutil.rmtree(CHROOT, ignore_errors=True)
        made = run(["debootstrap", "--variant=minbase", "--include=man-db,bash-completion",
                    "bookworm", str(partial), MIRROR], timeout=1800)
        if made.returncode != 0:
            shutil.rmtree(partial, ignore_errors=True)
            log = made.stdout + made.stderr
            if re.search(r"Failed getting release file|Couldn't download|Temporary failure", log):
                pytest.skip(f"debootstrap cannot reach {MIRROR}: {log.strip()[-300:]}")
            pytest.fail(f"debootstrap failed:\n{log[-2000:]}")
        partial.rename(CHROOT)
        READY.touch()
    return CHROOT


@pytest.fixture(scope="module")
def installed(chroot, deb):
    """The package installed the README's way, from a clean start on every run."""
    in_chroot("dpkg", "--purge", "quernix")
    target = chroot / "tmp" / deb.name
    shutil.copyfile(deb, target)
    try:
        update = in_chroot("apt-get", "update", "-qq")
        if update.returncode != 0:
            pytest.skip(f"apt-get update in the chroot cannot reach the mirror: {update.stderr}")
        result = run(["chroot", str(chroot), "sh", "-c",
                      f"cd /tmp && apt install -y ./{deb.name}"],
                     env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C",
                          "DEBIAN_FRONTEND": "noninteractive"}, timeout=900)
        assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    finally:
        target.unlink()
    return chroot


def test_installed_program_runs_and_serves(installed, program_version):
    result = in_chroot("quernix", "-V")
    assert (result.returncode, result.stdout) == (0, f"Quernix {program_version}\n")
    (installed / "srv" / "hello.txt").write_text("from the chroot\n")
    port = free_port()
    proc = subprocess.Popen(["chroot", str(installed), "quernix", "-s", "--ip", "127.0.0.1",
                             "-p", str(port), "/srv"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 10
        while True:
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/hello.txt",
                                            timeout=2) as answer:
                    assert answer.read() == b"from the chroot\n"
                break
            except OSError:
                assert proc.poll() is None, proc.stderr.read().decode()
                assert time.monotonic() < deadline, "quernix in the chroot did not answer"
                time.sleep(0.05)
    finally:
        proc.terminate()
        proc.wait(timeout=10)
        (installed / "srv" / "hello.txt").unlink()


def test_man_quernix_shows_the_page(installed):
    result = in_chroot("man", "quernix")
    assert result.returncode == 0, result.stderr
    text = re.sub(r".\x08", "", result.stdout)
    assert re.search(r"^NAME\n\s+quernix - ", text, re.M), text[:400]
    assert "--upload-size-limit" in text


def test_completion_loads_on_demand_and_completes(installed):
    script = ("source /usr/share/bash-completion/bash_completion; "
              "_completion_loader quernix; "
              "COMP_WORDS=(quernix --cer); COMP_CWORD=1; _quernix quernix --cer quernix; "
              'printf "%s\\n" "${COMPREPLY[@]}"')
    result = in_chroot("bash", "--norc", "-c", script)
    assert result.returncode == 0, result.stderr
    assert sorted(result.stdout.split()) == ["--cert", "--certpass"]
