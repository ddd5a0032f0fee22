"""Which library file the module loads on each system, and what it says when none
loads. Windows is faked here (its loader cannot run on Linux): the real one is ctypes'
on Windows, searching the DLL search path for a bare name."""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from vindrel import _library  # noqa: E402  pylint: disable=wrong-import-position
from vindrel.errors import VindrelError  # noqa: E402  pylint: disable=wrong-import-position

PACKAGE = os.path.join("C:\\Program Files\\Host", "vindrel")


@pytest.mark.parametrize("platform, override, expected", [
    ("win32", None, [os.path.join(PACKAGE, "Vindrel.dll"), "Vindrel.dll"]),
    ("linux", None, ["libVindrel.so.1"]),
    ("win32", "D:\\builds\\Vindrel.dll", ["D:\\builds\\Vindrel.dll"]),
    ("linux", "/opt/vindrel/libVindrel.so.1", ["/opt/vindrel/libVindrel.so.1"]),
    ("win32", "", [os.path.join(PACKAGE, "Vindrel.dll"), "Vindrel.dll"]),
])
def test_candidates_in_order(platform, override, expected):
    assert _library.candidates(platform, PACKAGE, override) == expected


class FakeLoader:
    """Loads only the names it is given; records every attempt."""

    def __init__(self, loadable):
        self.loadable = loadable
        self.tried = []

    def __call__(self, name):
        self.tried.append(name)
        if name not in self.loadable:
            raise OSError(f"[WinError 126] The specified module could not be found: {name}")
        return f"library {name}"


@pytest.mark.parametrize("loadable, loaded, tried", [
    # Beside the package first; the search path (os.add_dll_directory) only after it.
    ({"beside", "Vindrel.dll"}, "beside", ["beside"]),
    ({"Vindrel.dll"}, "Vindrel.dll", ["beside", "Vindrel.dll"]),
])
def test_first_that_loads_is_taken(loadable, loaded, tried):
    loader = FakeLoader(loadable)
    assert _library.load(["beside", "Vindrel.dll"], loader, "win32") == (loaded, f"library {loaded}")
    assert loader.tried == tried


def test_none_loads_on_windows_names_each_try_and_the_ways_out():
    names = _library.candidates("win32", PACKAGE, None)
    with pytest.raises(VindrelError) as raised:
        _library.load(names, FakeLoader(set()), "win32")
    message = str(raised.value)
    for name in names:
        assert f"{name} ([WinError 126] The specified module could not be found: {name})" in message
    for way_out in ("os.add_dll_directory", "VINDREL_LIBRARY", "vindrel-*-worker.exe"):
        assert way_out in message


def test_none_loads_on_linux_with_the_real_loader():
    missing = "/nonexistent/libVindrel.so.1"
    with pytest.raises(VindrelError) as raised:
        _library.load([missing])
    message = str(raised.value)
    assert missing in message and "No such file" in message
    assert "libvindrel1" in message and "os.add_dll_directory" not in message
