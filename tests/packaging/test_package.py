"""The Debian package: name, control fields, lintian, contents, and its files at work."""

import os
import re
import shutil
import stat
import subprocess
import tarfile

import pytest

from conftest import REPO, complete, render_man, run

COMPLETION = "usr/share/bash-completion/completions/quernix"
MAN_PAGE = "usr/share/man/man1/quernix.1.gz"


def control(deb, field):
    return run(["dpkg-deb", "-f", str(deb), field]).stdout.strip()


def test_name_version_and_dependencies_come_from_the_program_and_its_libraries(
        deb, program_version):
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    assert deb.name == f"quernix_{program_version}_{arch}.deb"
    assert control(deb, "Version") == program_version
    assert control(deb, "Package") == "quernix"
    assert "@" in control(deb, "Maintainer")
    depends = control(deb, "Depends")
    for library in ("libc6", "libssl3", "zlib1g", "libstdc++6", "libnghttp2-14"):
        assert re.search(rf"\b{re.escape(library)} \(>= [^)]+\)", depends), depends


def test_lintian_reports_no_error(deb):
    result = run(["lintian", "--no-tag-display-limit", str(deb)])
    errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
    assert not errors, result.stdout
    assert result.returncode == 0, result.stdout + result.stderr


# Every file the package ships, with its mode: nothing more, nothing less.
EXPECTED_FILES = {
    "./usr/bin/quernix": 0o755,
    "./usr/share/man/man1/quernix.1.gz": 0o644,
    f"./{COMPLETION}": 0o644,
    "./usr/share/doc/quernix/README.md": 0o644,
    "./usr/share/doc/quernix/copyright": 0o644,
    "./usr/share/doc/quernix/changelog.gz": 0o644,
    "./usr/share/doc/quernix/examples/quernix.service": 0o644,
}


def test_contents_are_the_expected_files_owned_by_root(deb):
    listing = run(["dpkg-deb", "-c", str(deb)]).stdout
    assert "./usr/bin/quernix" in listing
    with subprocess.Popen(["dpkg-deb", "--fsys-tarfile", str(deb)],
                          stdout=subprocess.PIPE) as proc:
        with tarfile.open(fileobj=proc.stdout, mode="r|") as tar:
            members = list(tar)
    files = {m.name: stat.S_IMODE(m.mode) for m in members if m.isfile()}
    assert files == EXPECTED_FILES
    for member in members:
        assert (member.uname, member.gname) == ("root", "root"), member.name
        if member.isdir():
            assert stat.S_IMODE(member.mode) == 0o755, member.name


def test_binary_runs_and_is_stripped(packaged_binary, program_version):
    result = run([str(packaged_binary), "-V"])
    assert (result.returncode, result.stdout) == (0, f"Quernix {program_version}\n")
    assert "not stripped" not in run(["file", "-L", str(packaged_binary)]).stdout


def test_man_page_renders_with_its_sections(unpacked, program_version):
    text = render_man(unpacked / MAN_PAGE)
    assert re.search(r"^NAME\n\s+quernix - ", text, re.M), text[:300]
    assert re.search(r"^SYNOPSIS\n\s+quernix \[FLAGS\] \[OPTIONS\]", text, re.M)
    for heading in ("DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES",
                    "BEHIND A REVERSE PROXY", "SEE ALSO"):
        assert re.search(rf"^{heading}$", text, re.M), heading
    assert f"Quernix {program_version}" in text.splitlines()[-1]


@pytest.fixture
def completion_dir(tmp_path):
    """A directory in which the completion's file and directory values can be told apart."""
    for name in ("site.p12", "other.P12", "notes.txt", "key.pem", "my id.p12"):
        (tmp_path / name).write_text("x")
    (tmp_path / "public").mkdir()
    (tmp_path / "docs").mkdir()
    return tmp_path


# (words typed, the last one being completed; what COMPREPLY must hold exactly)
COMPLETION_CASES = [
    (["quernix", "--cer"], ["--cert", "--certpass"]),
    (["quernix", "--nos"], ["--nosort"]),
    (["quernix", "-u", "--try"], ["--try-file", "--try-file-404"]),
    (["quernix", "--cert", ""], ["docs", "my id.p12", "other.P12", "public", "site.p12"]),
    (["quernix", "--cert", "my"], ["my id.p12"]),
    (["quernix", "--cert", "s"], ["site.p12"]),
    (["quernix", "--try-file", ""], ["docs", "key.pem", "my id.p12", "notes.txt", "other.P12",
                                     "public", "site.p12"]),
    (["quernix", "-p", "8080", ""], ["docs", "public"]),
    (["quernix", "-u", "pu"], ["public"]),
    (["quernix", "--ip", "127"], ["127.0.0.1"]),
    (["quernix", "-p", ""], []),
    (["quernix", "--auth", ""], []),
]


@pytest.mark.parametrize("words,expected", COMPLETION_CASES,
                         ids=[" ".join(w) + "|" for w, _ in COMPLETION_CASES])
def test_completion_completes_options_and_their_values(unpacked, completion_dir, words,
                                                       expected):
    assert sorted(complete(unpacked / COMPLETION, words, cwd=completion_dir)) == expected


def test_completion_is_found_by_bash_completion_loader(unpacked):
    loader = "/usr/share/bash-completion/bash_completion"
    if not os.path.exists(loader):
        pytest.skip("bash-completion is not installed")
    script = (f'source {loader}; BASH_COMPLETION_USER_DIR="$1"; '
              'XDG_DATA_DIRS="$1/usr/share"; _completion_loader quernix; complete -p quernix')
    result = run(["bash", "--norc", "--noprofile", "-c", script, "bash", str(unpacked)])
    assert "complete -F _quernix quernix" in result.stdout, result.stdout + result.stderr


def test_changelog_names_the_package_version(unpacked, program_version):
    text = run(["zcat", str(unpacked / "usr/share/doc/quernix/changelog.gz")]).stdout
    assert text.startswith(f"quernix ({program_version}) ")
    assert re.search(r"^ -- .+ <[^>]+@[^>]+>  \w{3}, \d\d \w{3} \d{4} ", text, re.M)


def test_copyright_file_states_the_licence_of_the_tree(unpacked):
    copyright_text = (unpacked / "usr/share/doc/quernix/copyright").read_text()
    assert copyright_text.startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    assert re.search(r"^Files: \*\nCopyright: .*the quernix developers\nLicense: Expat$",
                     copyright_text, re.M)
    licence = (REPO / "LICENSE").read_text()
    assert "MIT License" in licence and "the quernix developers" in licence
    # The licence body (from "Permission" on) is the same text in both files.
    def words(text):
        return re.sub(r"[\s.]+", " ", text[text.index("Permission is hereby"):]).strip()
    assert words(copyright_text) == words(licence)


def test_example_unit_verifies_against_the_packaged_files(unpacked, tmp_path):
    if not shutil.which("systemd-analyze"):
        pytest.skip("systemd-analyze is not installed")
    unit = (unpacked / "usr/share/doc/quernix/examples/quernix.service").read_text()
    for setting in ("DynamicUser=yes", "ProtectSystem=strict", "ProtectHome=yes",
                    "NoNewPrivileges=yes", "PrivateTmp=yes", "ReadWritePaths=/srv/quernix",
                    "AmbientCapabilities=CAP_NET_BIND_SERVICE"):
        assert setting in unit, setting
    exec_start = re.search(r"^ExecStart=(\S+) (.*)$", unit, re.M)
    assert exec_start.group(1) == "/usr/bin/quernix"
    # Every argument of the unit's command line must be one the program knows: an unknown
    # option or a missing value is refused as it is read, before the closing --help.
    args = exec_start.group(2).split()
    checked = run([str(unpacked / "usr/bin/quernix"), *args[:-1], "--help"])
    assert checked.returncode == 0, checked.stderr
    # systemd-analyze checks the unit with the packaged binary and manual page in place.
    local = tmp_path / "quernix.service"
    local.write_text(unit.replace("/usr/bin/quernix", str(unpacked / "usr/bin/quernix")))
    env = dict(os.environ, MANPATH=str(unpacked / "usr/share/man"))
    result = run(["systemd-analyze", "verify", str(local)], env=env)
    assert result.returncode == 0, result.stdout + result.stderr
