"""The command line as a user meets it: exit statuses and messages of the real binary."""

import pytest

from conftest import run_quernix

USAGE_HINT = "\n\nUSAGE:\n    quernix [FLAGS] [OPTIONS] [--] [root]\n\nFor more information try --help\n"


def test_version_and_help_exit_zero(tmp_path):
    version = run_quernix("-V", cwd=tmp_path)
    assert (version.returncode, version.stdout, version.stderr) == (0, b"Quernix 0.6.1\n", b"")
    short, long = run_quernix("-h", cwd=tmp_path), run_quernix("--help", cwd=tmp_path)
    assert short.returncode == long.returncode == 0
    assert short.stdout == long.stdout
    assert short.stdout.startswith(b"Quernix 0.6.1\n\nUSAGE:\n    quernix [FLAGS] [OPTIONS]")
    assert b"\x1b[" not in short.stdout  # a pipe is not a terminal
    # Values are validated only after the whole line: help wins over a bad value.
    assert run_quernix("--threads", "0", "--help", cwd=tmp_path).returncode == 0


@pytest.mark.parametrize("args,message", [
    (["--port", "65536"], "error: Invalid value for '--port <port>': "
                          "number too large to fit in target type\n"),
    (["--threads", "0"], "error: Invalid value for '--threads <threads>': Not positive number\n"),
    (["--threads", "256"], "error: Invalid value for '--threads <threads>': "
                           "number too large to fit in target type\n"),
    (["-p", "x1"], "error: Invalid value for '--port <port>': invalid digit found in string\n"),
    (["--ip", "localhost"], "error: Invalid value for '--ip <ip>': invalid IP address syntax\n"),
    (["-a", "nocolon"], "error: Invalid value for '--auth <auth>': no password found\n"),
    (["-a", ":pw"], "error: Invalid value for '--auth <auth>': no username found\n"),
    (["--redirect", "example"], "error: Invalid value for '--redirect <redirect>': "
                                "relative URL without a base\n"),
    (["--redirect", "mailto:x"], "error: Invalid value for '--redirect <redirect>': "
                                 "Not a special scheme: `mailto`\n"),
    (["/etc/passwd"], "error: Invalid value for '<root>': Not directory\n"),
    (["/nonexistent-dir"], "error: Invalid value for '<root>': "
                           "No such file or directory (os error 2)\n"),
    (["--cert", "/"], "error: Invalid value for '--cert <cert>': Not a regular file\n"),
    (["--try-file", "/"], "error: Invalid value for '--try-file <PATH>': Not a file\n"),
])
def test_refused_values(tmp_path, args, message):
    result = run_quernix(*args, cwd=tmp_path)
    assert (result.returncode, result.stdout, result.stderr.decode()) == (1, b"", message)


@pytest.mark.parametrize("args,message", [
    (["--bogus", "--help"], "error: Found argument '--bogus' which wasn't expected, "
                            "or isn't valid in this context" + USAGE_HINT),
    (["-p", "1", "-p", "2"], "error: The argument '--port <port>' was provided more than once, "
                             "but cannot be used multiple times\n\nUSAGE:\n"
                             "    quernix --port <port>\n\nFor more information try --help\n"),
    (["--port"], "error: The argument '--port <port>' requires a value but none was supplied"
                 + USAGE_HINT),
    (["a", "b"], None),
])
def test_parse_errors(tmp_path, args, message):
    (tmp_path / "a").mkdir()
    result = run_quernix(*args, cwd=tmp_path)
    assert result.returncode == 1 and result.stdout == b""
    if message:
        assert result.stderr.decode() == message
    else:
        assert result.stderr.startswith(b"error: Found argument 'b' which wasn't expected")


def test_invalid_utf8_argument(tmp_path):
    result = run_quernix(b"\xff", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr.decode().startswith(
        "error: Invalid UTF-8 was detected in one or more arguments\n\nUSAGE:")
