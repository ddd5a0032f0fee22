"""Each test runs a small Python host in a child process with the virtual webcam
preloaded, since the preload must be in place before the process starts.

Environment (set by CMakeLists.txt, or by hand):
  VINDREL_LIBRARY        the library the module loads
  VINDREL_TEST_PRELOAD   libvirtual-webcam.so
  VINDREL_TEST_FRAMES    vindrel-demo-frames, which draws the pictures
"""
import json
import os
import subprocess
import sys
import textwrap
import time

import pytest

MODULE_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python")


@pytest.fixture(scope="session")
def pictures(tmp_path_factory):
    """Picture paths by name (qrcode, ean13-addon, code128, no-code) and the texts they hold."""
    folder = tmp_path_factory.mktemp("frames")
    subprocess.run([os.environ["VINDREL_TEST_FRAMES"], str(folder)], check=True, stdout=subprocess.DEVNULL)
    paths = {name.split("-", 1)[1][:-4]: str(folder / name) for name in sorted(os.listdir(folder))
             if name.endswith(".png")}
    with open(folder / "expected.tsv", encoding="utf-8") as file:
        expected = [line.rstrip("\n").split("\t") for line in file]
    return paths, expected


class Host:
    """A finished child host: its JSON answer, stderr and how long it ran."""

    def __init__(self, completed, seconds):
        self.status = completed.returncode
        self.stderr = completed.stderr
        self.seconds = seconds
        lines = completed.stdout.splitlines()
        self.answer = json.loads(lines[-1]) if lines else None


def host_env(images, devices="0", locale="C.UTF-8", fps=30, extra_env=None):
    """The environment of a child host under the preloaded webcam; a None value in
    `extra_env` removes that variable."""
    env = dict(os.environ)
    env.update({
        "LD_PRELOAD": os.environ["VINDREL_TEST_PRELOAD"],
        "VWEBCAM_IMAGES": ":".join(images),
        "VWEBCAM_DEVICES": devices,
        "VWEBCAM_FPS": str(fps),
        "PYTHONPATH": MODULE_PATH,
        "LC_ALL": locale,
        "OPENCV_VIDEOIO_PRIORITY_GSTREAMER": "0",
        "OPENCV_VIDEOIO_PRIORITY_GPHOTO2": "0",
        "OPENCV_LOG_LEVEL": "ERROR",
    })
    for name, value in (extra_env or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


# pair(code): a scan's Code as [text, format], None as None, for JSON answers.
PREAMBLE = ("import json, threading, time\nimport vindrel\n"
            "def pair(code):\n    return None if code is None else [code.text, code.format]\n")


def run_host(code, images, devices="0", locale="C.UTF-8", fps=30, extra_env=None):
    """Runs `code` (which prints one JSON line last) under the preloaded webcam."""
    env = host_env(images, devices, locale, fps, extra_env)
    start = time.monotonic()
    completed = subprocess.run([sys.executable, "-c", PREAMBLE + textwrap.dedent(code)], env=env,
                               capture_output=True, text=True, encoding="utf-8", timeout=60)
    host = Host(completed, time.monotonic() - start)
    assert host.status == 0, host.stderr
    return host


@pytest.fixture
def host():
    return run_host


@pytest.fixture
def code_picture(tmp_path):
    """Path of a picture holding a QR code of `text` ("\\0" for a NUL)."""
    def make(text):
        path = tmp_path / "code.png"
        subprocess.run([os.environ["VINDREL_TEST_PICTURE"], str(path), text], check=True)
        return str(path)
    return make
