"""Fixtures for the package tests: the .deb built from the build tree and its unpacked files."""

import os
import re
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("QUERNIX_BUILD") or REPO / "build" / "test")


def run(args, **kwargs):
    kwargs.setdefault("capture_output", True)
    kwargs.setdefault("text", True)
    kwargs.setdefault("timeout", 300)
    return subprocess.run(args, **kwargs)


@pytest.fixture(scope="session")
def deb():
    """The Debian package: QUERNIX_DEB when given, else built with cpack in the build tree."""
    if os.environ.get("QUERNIX_DEB"):
        return Path(os.environ["QUERNIX_DEB"])
    if not (BUILD / "CPackConfig.cmake").exists():
        pytest.fail(f"{BUILD} is not a configured build tree (set QUERNIX_BUILD)")
    for old in BUILD.glob("quernix_*.deb"):
        old.unlink()
    result = run(["cpack", "-G", "DEB"], cwd=BUILD)
    assert result.returncode == 0, result.stdout + result.stderr
    debs = list(BUILD.glob("quernix_*.deb"))
    assert len(debs) == 1, debs
    return debs[0]


@pytest.fixture(scope="session")
def unpacked(deb, tmp_path_factory):
    """The package's files, extracted with dpkg-deb -x."""
    root = tmp_path_factory.mktemp("unpacked")
    result = run(["dpkg-deb", "-x", str(deb), str(root)])
    assert result.returncode == 0, result.stderr
    return root


@pytest.fixture(scope="session")
def packaged_binary(unpacked):
    return unpacked / "usr" / "bin" / "quernix"


@pytest.fixture(scope="session")
def help_text(packaged_binary):
    result = run([str(packaged_binary), "--help"])
    assert result.returncode == 0
    return result.stdout


@pytest.fixture(scope="session")
def program_version(packaged_binary):
    result = run([str(packaged_binary), "--version"])
    match = re.fullmatch(r"Quernix (\S+)\n", result.stdout)
    assert result.returncode == 0 and match, result.stdout
    return match.group(1)


def complete(completion_file, words, cwd=None):
    """Loads a bash completion file, completes the last of `words` and gives COMPREPLY."""
    script = (
        'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
        'COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; _quernix quernix "${COMP_WORDS[-1]}" '
        '"${COMP_WORDS[-2]:-}"; printf "%s\\n" "${COMPREPLY[@]}"')
    result = run(["bash", "--norc", "--noprofile", "-c", script, "bash", str(completion_file),
                  *words], cwd=cwd)
    assert result.returncode == 0, result.stderr
    return [line for line in result.stdout.splitlines() if line]


def render_man(page, manpath=None):
    """The manual page as man(1) prints it, in plain ASCII without line art."""
    env = dict(os.environ, LANG="C", LC_ALL="C", MANWIDTH="100", MANPAGER="cat", PAGER="cat")
    env.pop("MANOPT", None)
    result = run(["man", "-l", str(page)], env=env)
    assert result.returncode == 0, result.stderr
    return re.sub(r".\x08", "", result.stdout)
