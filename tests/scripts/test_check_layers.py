"""The layer check over a small tree: which includes it lets through and which it refuses."""
import pathlib
import shutil
import subprocess

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check_layers.py"


def check(tmp_path, files):
    """Runs the check on a tree of src/ files {relative path: text}."""
    (tmp_path / "scripts").mkdir()
    shutil.copy(SCRIPT, tmp_path / "scripts" / "check_layers.py")
    for name, text in files.items():
        path = tmp_path / "src" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return subprocess.run(["/usr/bin/python3", str(tmp_path / "scripts" / "check_layers.py")],
                          capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("including, included, allowed", [
    ("handler/file_answer.cpp", "server/connection.hpp", False),
    ("handler/listing_page.hpp", "server/transport.hpp", False),
    ("middlewares/request_logger.cpp", "server/worker.hpp", False),
    ("http/message.hpp", "server/worker.hpp", False),
    ("server/connection.cpp", "handler/main_handler.hpp", False),
    ("handler/file_answer.cpp", "http/message.hpp", True),
    ("middlewares/request_logger.cpp", "http/chain.hpp", True),
    ("server/connection.cpp", "http/chain.hpp", True),
    ("startup/startup.cpp", "server/server.hpp", True),
    ("util/error.cpp", "platform/error_text.hpp", True),
    ("handler/upload_store.cpp", "platform/flush.hpp", True),
    ("platform/flush.cpp", "util/error.hpp", False),
    ("web/url.cpp", "platform/flush.hpp", False),
])
def test_an_include_across_the_layers(tmp_path, including, included, allowed):
    result = check(tmp_path, {
        including: f'#include "{included}"\n',
        included: "#pragma once\n",
    })
    if allowed:
        assert result.returncode == 0, result.stderr
        assert "layers hold" in result.stdout
    else:
        module, target = including.split("/")[0], included.split("/")[0]
        assert result.returncode == 1
        assert f"src/{including}: {module} may not include {target}/" in result.stderr


def test_a_folder_without_a_row_fails(tmp_path):
    result = check(tmp_path, {"engine2/x.cpp": "int x;\n"})
    assert result.returncode == 1
    assert "module 'engine2' has no entry in the table" in result.stderr


@pytest.mark.parametrize("path, line, allowed", [
    ("server/send_queue.cpp", "#if defined(__linux__)", False),
    ("startup/browser.cpp", "#ifdef __APPLE__", False),
    ("util/copy_range.hpp", "#elif defined(__FreeBSD__)", False),
    ("handler/upload_store.cpp", "int flags = O_TMPFILE | O_WRONLY;", False),
    ("server/limits.cpp", "ioctl(socket, SIOCOUTQ, &queued);", False),
    ("server/send_file_chunk.hpp", "// sent with MSG_MORE", False),
    ("main.cpp", "#if defined(__linux__)", False),
    ("platform/socket_counts.cpp", "#if defined(__linux__) // SIOCOUTQ", True),
    ("platform/temporary_file.hpp", "// O_TMPFILE where the file system has it", True),
    ("server/send_file_chunk.cpp", "// the head leaves with more to follow", True),
])
def test_the_names_of_systems_only_in_platform(tmp_path, path, line, allowed):
    result = check(tmp_path, {path: line + "\n"})
    if allowed:
        assert result.returncode == 0, result.stderr
        assert "layers hold" in result.stdout
    else:
        assert result.returncode == 1
        assert f"src/{path}:1: " in result.stderr
        assert "outside src/platform/" in result.stderr
