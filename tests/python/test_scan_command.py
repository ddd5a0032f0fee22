"""vindrel-scan's picture files as a script sees them: JSON read back with a JSON parser,
standard input, file names with control characters, Ctrl-C while it waits for input."""
import json
import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import vindrel  # noqa: E402  pylint: disable=wrong-import-position

SCAN = os.environ.get("VINDREL_TEST_SCAN", "")


@pytest.fixture(autouse=True)
def _scan_command():
    if not os.path.exists(SCAN):
        if os.environ.get("CI") == "true":
            pytest.fail("VINDREL_TEST_SCAN names no vindrel-scan under CI")
        pytest.skip("SKIPPED LOUDLY: VINDREL_TEST_SCAN names no vindrel-scan (run through ctest)")


def run(args, stdin=b""):
    return subprocess.run([SCAN, *args], input=stdin, capture_output=True, timeout=60)


def test_json_lines_carry_text_format_corners_and_file(tmp_path, pictures):
    paths, expected = pictures
    # A name with a quote, a backslash, a tab and terminal escapes, and one not UTF-8.
    odd = tmp_path / 'say "hi"\\\t\x1b[2J\x9b.png'
    odd.write_bytes(pathlib.Path(paths["qrcode"]).read_bytes())
    latin = os.fsencode(str(tmp_path)) + b"/caf\xe9.png"
    with open(latin, "wb") as file:
        file.write(pathlib.Path(paths["ean13-addon"]).read_bytes())
    done = run(["--json", "--ean", str(odd), os.fsdecode(latin)])
    assert done.returncode == 0, done.stderr
    lines = [json.loads(line) for line in done.stdout.decode("utf-8").splitlines()]
    assert [list(line) for line in lines] == [["text", "format", "corners", "file"]] * 2
    assert [(line["text"], line["format"]) for line in lines] == [tuple(expected[0]), tuple(expected[1])]
    assert lines[0]["file"] == str(odd)
    assert lines[1]["file"] == os.fsdecode(os.fsencode(str(tmp_path))) + "/caf\ufffd.png"
    read = vindrel.read(paths["qrcode"])[0]
    assert lines[0]["corners"] == [value for corner in read.corners for value in corner]
    assert b"\x1b" not in done.stdout and b"\x9b" not in done.stdout


def test_standard_input_is_read_as_a_picture(pictures):
    paths, expected = pictures
    png = pathlib.Path(paths["qrcode"]).read_bytes()
    plain = run(["-"], png)
    assert plain.returncode == 0, plain.stderr
    assert plain.stdout.decode("utf-8") == "\t".join(expected[0]) + "\n"
    both = run(["--json", "-", paths["no-code"]], png)
    assert both.returncode == 0, both.stderr
    assert json.loads(both.stdout)["file"] == "-"
    for data, why in ((b"just words", "not a picture"), (b"", "empty, not a picture")):
        refused = run(["-"], data)
        assert refused.returncode == 2
        assert refused.stderr.decode().startswith(f"vindrel-scan: standard input: {why}\n")


def _threads(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


def test_ctrl_c_while_waiting_for_standard_input_exits_130():
    child = subprocess.Popen([SCAN, "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        # Past one thread, the one that waits for stop signals is there.
        deadline = time.monotonic() + 30
        while _threads(child.pid) < 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        assert _threads(child.pid) >= 2
        signalled = time.monotonic()
        child.send_signal(signal.SIGINT)
        # Standard input stays open, as a terminal's does: closing it would race the
        # signal with an end of input.
        child.wait(timeout=10)
        ended = time.monotonic()
        out, err = child.stdout.read(), child.stderr.read()
    finally:
        child.kill()
        child.stdin.close()
        child.stdout.close()
        child.stderr.close()
    assert child.returncode == 130, err
    assert out == b"" and err == b""
    assert ended - signalled < 2
