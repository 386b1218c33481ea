"""Help and error texts are coloured only on a terminal whose TERM is not "dumb"."""

import os
import pty
import subprocess

from conftest import BINARY


def run_on_terminal(args, term, stream):
    """Runs quernix with one of its streams on a pseudo-terminal; gives that stream's bytes."""
    leader, follower = pty.openpty()
    env = dict(os.environ)
    env.pop("TERM", None)
    if term is not None:
        env["TERM"] = term
    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, stream: follower}
    proc = subprocess.Popen([BINARY, *args], stdin=subprocess.DEVNULL, env=env, **streams)
    os.close(follower)
    data = b""
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:  # the terminal is gone once the process has ended
            break
        if not chunk:
            break
        data += chunk
    proc.wait(timeout=10)
    os.close(leader)
    return proc.returncode, data.replace(b"\r\n", b"\n")


def test_help_on_a_terminal_is_coloured(tmp_path):
    status, out = run_on_terminal(["--help"], "xterm-256color", "stdout")
    assert status == 0
    assert out.startswith(b"\x1b[32mQuernix\x1b[0m 0.6.1\n\n\x1b[33mUSAGE:\x1b[0m\n")
    assert b"\x1b[32m--port\x1b[0m \x1b[32m<port>\x1b[0m" in out
    assert b"[default: \x1b[32m8000\x1b[0m]" in out
    assert b"[aliases: \x1b[32mtry-file-404\x1b[0m]" in out
    # Without the escape sequences it is the plain text.
    plain = subprocess.run([BINARY, "--help"], capture_output=True).stdout
    assert out.replace(b"\x1b[32m", b"").replace(b"\x1b[33m", b"").replace(b"\x1b[0m", b"") == plain


def test_help_is_plain_for_a_dumb_terminal():
    status, out = run_on_terminal(["-h"], "dumb", "stdout")
    assert status == 0 and b"\x1b[" not in out


def test_error_on_a_terminal_is_coloured():
    status, err = run_on_terminal(["--prot", "9000"], "xterm", "stderr")
    assert status == 1
    assert err.startswith(b"\x1b[1;31merror:\x1b[0m Found argument '\x1b[33m--prot\x1b[0m' "
                          b"which wasn't expected, or isn't valid in this context\n"
                          b"\tDid you mean --port?")
    assert err.endswith(b"For more information try \x1b[32m--help\x1b[0m\n")
    dumb_status, dumb = run_on_terminal(["--prot", "9000"], "dumb", "stderr")
    assert dumb_status == 1 and b"\x1b[" not in dumb
