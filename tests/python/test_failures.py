"""Failures reach Python as VindrelError subclasses, never as the end of the interpreter;
per-call settings, Ctrl-C, stop() races, whole texts, type hints and installs."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import MODULE_PATH, PREAMBLE, host_env


def test_result_keeps_every_character_nul_included(host, code_picture):
    h = host("""
        with vindrel.Gateway() as gateway:
            result = gateway.scan(timeout=5)
            for report in gateway.continuous(interval=1):
                break
        print(json.dumps([pair(result), report.text]))
    """, [code_picture("nul\\0inside")])
    assert h.answer == [["nul\0inside", "QRCode"], "nul\0inside"]


@pytest.mark.parametrize("display", [None, ":4711"], ids=["no DISPLAY", "unreachable display"])
def test_preview_without_a_display_raises_display_error(host, pictures, display):
    paths, expected = pictures
    h = host("""
        with vindrel.Gateway(preview=True) as gateway:
            failures = []
            for attempt in (lambda: gateway.scan(), lambda: next(iter(gateway.continuous()))):
                try:
                    attempt()
                    failures.append(None)
                except vindrel.DisplayError as error:
                    failures.append([type(error).__name__, isinstance(error, vindrel.VindrelError), str(error)])
        with vindrel.Gateway() as gateway:
            print(json.dumps([failures, pair(gateway.scan(timeout=5))]))
    """, [paths["qrcode"]], extra_env={"DISPLAY": display, "WAYLAND_DISPLAY": None, "QT_QPA_PLATFORM": None})
    failures, after = h.answer
    message = "no display can be reached: the preview window cannot be shown"
    assert failures == [["DisplayError", True, message]] * 2
    assert after == expected[0]
    assert "terminate" not in h.stderr and "Abort" not in h.stderr


def test_missing_library_is_a_vindrel_error_naming_the_file(host, pictures):
    paths, _ = pictures
    h = host("""
        try:
            vindrel.Gateway()
            print(json.dumps("loaded"))
        except vindrel.VindrelError as error:
            print(json.dumps(str(error)))
    """, [paths["qrcode"]], extra_env={"VINDREL_LIBRARY": "/nonexistent/libVindrel.so.1"})
    assert "/nonexistent/libVindrel.so.1" in h.answer
    assert "VINDREL_LIBRARY" in h.answer


def test_camera_and_snapshot_failures_say_why(host, pictures, tmp_path):
    paths, _ = pictures
    h = host(f"""
        failures = []
        try:
            vindrel.Gateway(camera=3)
        except vindrel.CameraError as error:
            failures.append(str(error))
        with vindrel.Gateway() as gateway:
            for path in [{str(tmp_path / "snap.xyz")!r}, {str(tmp_path / "missing" / "snap.png")!r}]:
                try:
                    gateway.snapshot(path)
                except vindrel.SnapshotError as error:
                    failures.append(str(error))
        print(json.dumps(failures))
    """, [paths["qrcode"]])
    assert h.answer == [
        "camera 3 cannot be opened (/dev/video3: No such file or directory)",
        f"the snapshot was not written to {tmp_path}/snap.xyz: could not find a writer for the specified extension",
        f"the snapshot was not written to {tmp_path}/missing/snap.png",
    ]


def test_per_call_timeout_and_interval_leave_the_gateway_settings(host, pictures):
    paths, _ = pictures
    h = host("""
        def seconds(call):
            start = time.monotonic()
            call()
            return time.monotonic() - start
        def first_report(interval=None):
            for report in gateway.continuous(interval=interval):
                return report
        with vindrel.Gateway(timeout=3) as gateway:
            gateway.interval = 3
            short_scan = seconds(lambda: gateway.scan(timeout=1))
            settings = [gateway.timeout, gateway.interval]
            long_scan = seconds(gateway.scan)
            short_report = seconds(lambda: first_report(interval=1))
            long_report = seconds(first_report)
            settings += [gateway.timeout, gateway.interval]
        print(json.dumps([short_scan, long_scan, short_report, long_report, settings]))
    """, [paths["no-code"]])
    short_scan, long_scan, short_report, long_report, settings = h.answer
    assert settings == [3, 3, 3, 3]
    assert 0.8 < short_scan < 2.5
    assert long_scan > 2.8
    assert 0.8 < short_report < 2.5
    assert long_report > 2.8


@pytest.mark.parametrize("value, error", [("1.5", "ValueError"), ("float('nan')", "ValueError"),
                                          ("2**40", "ValueError"), ("'3'", "TypeError"), ("2.0", None)])
def test_seconds_are_whole(host, pictures, value, error):
    paths, _ = pictures
    h = host(f"""
        outcomes = []
        with vindrel.Gateway(timeout=1) as gateway:
            for call in (lambda: gateway.scan(timeout={value}), lambda: next(gateway.continuous(interval={value})),
                         lambda: setattr(gateway, "timeout", {value}), lambda: setattr(gateway, "interval", {value}),
                         lambda: vindrel.Gateway(timeout={value}).close()):
                try:
                    call()
                    outcomes.append(None)
                except (TypeError, ValueError) as failure:
                    outcomes.append(type(failure).__name__)
            settings = [gateway.timeout, gateway.interval]
        print(json.dumps([outcomes, settings]))
    """, [paths["qrcode"]])
    outcomes, settings = h.answer
    assert outcomes == [error] * 5
    assert settings == ([2, 2] if error is None else [1, 5])


def test_ctrl_c_ends_a_scan_within_a_second(pictures):
    paths, expected = pictures
    code = textwrap.dedent("""
        shown = threading.Event()
        def on_frame(frame):
            # Frames come only while the library scans: the sign that it does.
            if not shown.is_set():
                shown.set()
                print("scanning", flush=True)
        with vindrel.Gateway(on_frame=on_frame) as gateway:
            try:
                gateway.scan(timeout=60)
                outcome = "returned"
            except KeyboardInterrupt:
                outcome = "interrupted"
            ended = time.monotonic()
            again = gateway.scan(timeout=1)
            threads = [thread.name for thread in threading.enumerate() if thread.is_alive()]
        print(json.dumps([outcome, ended, threads, again]))
    """)
    child = subprocess.Popen([sys.executable, "-c", PREAMBLE + code], env=host_env([paths["no-code"]]),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "scanning\n"
        interrupted = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        child.kill()
    assert child.returncode == 0, err
    outcome, ended, threads, again = __import__("json").loads(out.splitlines()[-1])
    assert outcome == "interrupted"
    assert ended - interrupted < 1.0
    assert threads == ["MainThread"]
    assert again is None  # the gateway reopened its camera and scanned


def test_stop_just_before_a_scan_begins_makes_it_return_none(host, pictures):
    paths, expected = pictures
    h = host("""
        with vindrel.Gateway() as gateway:
            first = gateway.scan(timeout=5)
            library = gateway._lib
            class StopFirst:
                # The stop lands after scan() opened the camera, before the library scans.
                def __getattr__(self, name):
                    return getattr(library, name)
                def qr_try_start_normal(self, handle):
                    gateway.stop()
                    return library.qr_try_start_normal(handle)
            gateway._lib = StopFirst()
            second = gateway.scan(timeout=5)
            gateway._lib = library
            third = gateway.scan(timeout=5)
        print(json.dumps([pair(first), pair(second), pair(third)]))
    """, [paths["qrcode"]])
    assert h.answer == [expected[0], None, expected[0]]


def test_public_api_has_type_hints(host, pictures):
    paths, _ = pictures
    h = host("""
        import inspect, os, typing
        missing = []
        for name in vindrel.__all__:
            item = getattr(vindrel, name)
            functions = [item] if inspect.isfunction(item) else [
                member for member_name, member in vars(item).items()
                if inspect.isfunction(member) and not member_name.startswith("_") or member_name == "__init__"]
            for prop in (vars(item).values() if inspect.isclass(item) else []):
                if isinstance(prop, property):
                    functions += [f for f in (prop.fget, prop.fset) if f]
            for function in functions:
                if "return" not in typing.get_type_hints(function):
                    missing.append(function.__qualname__)
        typed = os.path.exists(os.path.join(os.path.dirname(vindrel.__file__), "py.typed"))
        print(json.dumps([missing, typed]))
    """, [paths["qrcode"]])
    assert h.answer == [[], True]


def test_editable_install_works_offline(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", str(venv)], check=True)
    env = {name: value for name, value in os.environ.items() if not name.startswith(("PIP_", "PYTHON"))}
    subprocess.run([str(venv / "bin" / "pip"), "install", "--no-index", "--quiet", "-e", MODULE_PATH],
                   check=True, env=env, cwd=tmp_path)
    shown = subprocess.run([str(venv / "bin" / "python"), "-c",
                            "import importlib.metadata, vindrel; "
                            "print(importlib.metadata.version('vindrel')); print(vindrel.__file__)"],
                           check=True, env=env, cwd=tmp_path, capture_output=True, text=True).stdout.splitlines()
    assert shown == ["1.1.6", os.path.join(os.path.realpath(MODULE_PATH), "vindrel", "__init__.py")]
