"""The vindrel module against the real library and the preloaded virtual webcam."""
import pytest


@pytest.mark.parametrize("locale", ["C", "C.UTF-8"])
def test_scan_gives_the_text_as_read_whatever_the_locale(host, pictures, locale):
    paths, expected = pictures
    h = host("""
        with vindrel.Gateway() as gateway:
            print(json.dumps(pair(gateway.scan(timeout=5))))
    """, [paths["qrcode"]], locale=locale)
    assert h.answer == expected[0]  # non-ASCII text, "QRCode"


def test_scan_without_a_code_gives_none(host, pictures):
    paths, _ = pictures
    h = host("""
        with vindrel.Gateway() as gateway:
            start = time.monotonic()
            result = gateway.scan(timeout=1)
            print(json.dumps([result, time.monotonic() - start]))
    """, [paths["no-code"]])
    result, seconds = h.answer
    assert result is None
    assert seconds < 10


@pytest.mark.parametrize("devices, camera", [("4", 0), ("0", 3)])
def test_camera_that_cannot_be_opened_raises(host, pictures, devices, camera):
    paths, _ = pictures
    h = host(f"""
        try:
            vindrel.Gateway(camera={camera})
            print(json.dumps("opened"))
        except vindrel.CameraError as error:
            print(json.dumps([type(error).__name__, str(error)]))
    """, [paths["qrcode"]], devices=devices)
    assert h.answer == ["CameraError", f"camera {camera} cannot be opened (/dev/video{camera}: No such file or directory)"]
    # The library's one line for it, and nothing else.
    assert h.stderr.splitlines() == ["ERROR! Unable to open camera"]


def test_leaving_the_loop_stops_the_scan_and_the_camera_reopens(host, pictures):
    paths, expected = pictures
    h = host("""
        with vindrel.Gateway() as gateway:
            before = threading.active_count()
            reports = []
            for report in gateway.continuous(interval=1):
                reports.append([report.text, report.format, report.found])
                if len(reports) == 2:
                    left = time.monotonic()
                    break
            stopped_after = time.monotonic() - left
            threads_after = threading.active_count()
            again = gateway.scan(timeout=5)
        print(json.dumps([reports, stopped_after, before, threads_after, pair(again)]))
    """, [paths["qrcode"]], locale="C")
    reports, stopped_after, before, threads_after, again = h.answer
    assert reports == [expected[0] + [True]] * 2
    assert stopped_after < 5
    assert threads_after == before
    assert again == expected[0]


def test_closing_a_held_iterator_stops_the_scan(host, pictures):
    paths, _ = pictures
    h = host("""
        with vindrel.Gateway() as gateway:
            reports = gateway.continuous(interval=1)
            first = next(reports)
            reports.close()
            again = gateway.scan(timeout=0) is not None
        print(json.dumps([first.found, again, threading.active_count()]))
    """, [paths["qrcode"]])
    assert h.answer == [True, True, 1]


def test_time_without_a_code_is_reported(host, pictures):
    paths, _ = pictures
    h = host("""
        with vindrel.Gateway() as gateway:
            for report in gateway.continuous(interval=1):
                print(json.dumps([report.text, report.format, report.found]))
                break
    """, [paths["no-code"]])
    assert h.answer == ["", "Error!!!", False]


def test_close_from_another_thread_ends_the_loop(host, pictures):
    paths, _ = pictures
    h = host("""
        gateway = vindrel.Gateway()
        count = 0
        for report in gateway.continuous(interval=0):
            count += 1
            if count == 1:
                closer = threading.Thread(target=gateway.close)
                closer.start()
                closed_at = time.monotonic()
        closer.join()
        print(json.dumps([time.monotonic() - closed_at, threading.active_count()]))
    """, [paths["qrcode"]])
    seconds, threads = h.answer
    assert seconds < 5
    assert threads == 1


def test_stop_from_another_thread_ends_a_normal_scan(host, pictures):
    paths, expected = pictures
    h = host("""
        with vindrel.Gateway() as gateway:
            threading.Timer(0.5, gateway.stop).start()
            start = time.monotonic()
            result = gateway.scan(timeout=60)
            stopped_after = time.monotonic() - start
        print(json.dumps([result, stopped_after]))
    """, [paths["no-code"]])
    result, seconds = h.answer
    assert result is None
    assert seconds < 10


def test_a_second_scan_on_a_busy_gateway_is_refused(host, pictures):
    paths, _ = pictures
    h = host("""
        with vindrel.Gateway() as gateway:
            for report in gateway.continuous(interval=1):
                try:
                    gateway.scan(timeout=1)
                    print(json.dumps("scanned"))
                except vindrel.BusyError:
                    print(json.dumps("busy"))
                break
    """, [paths["qrcode"]])
    assert h.answer == "busy"


def test_settings_survive_the_camera_being_reopened(host, pictures):
    paths, expected = pictures
    h = host("""
        with vindrel.Gateway() as gateway:
            gateway.ean = True
            gateway.mirror = False
            gateway.brightness = 20
            gateway.interval = 1
            first = gateway.scan(timeout=5)
            for report in gateway.continuous():  # releases the camera when left
                break
            second = gateway.scan(timeout=5)
            settings = [gateway.ean, gateway.mirror, gateway.brightness, gateway.interval, gateway.timeout]
        print(json.dumps([pair(first), report.format, pair(second), settings]))
    """, [paths["ean13-addon"]])
    first, report_format, second, settings = h.answer
    assert first == expected[1]  # read with its add-on: "EAN-13 Extention"
    assert report_format == expected[1][1]
    assert second == expected[1]
    assert settings == [True, False, 20, 1, 10]  # scan(timeout=5) was for those calls only


def test_snapshot_saves_a_picture_and_reports_failure(host, pictures, tmp_path):
    paths, _ = pictures
    good = tmp_path / "snap.png"
    bad = tmp_path / "missing-folder" / "snap.png"
    h = host(f"""
        with vindrel.Gateway() as gateway:
            gateway.snapshot({str(good)!r})
            try:
                gateway.snapshot({str(bad)!r})
                failed = None
            except vindrel.VindrelError as error:
                failed = type(error).__name__
        print(json.dumps(failed))
    """, [paths["qrcode"]])
    assert good.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert h.answer == "SnapshotError"


@pytest.mark.parametrize("devices, indices", [(None, []), ("0", [0]), ("0,1,2", [0, 1, 2]), ("1,4", [1, 4])])
def test_cameras_lists_every_capture_camera(host, pictures, devices, indices):
    paths, _ = pictures
    # A picture that cannot be read leaves the virtual webcam without any device.
    images = [paths["qrcode"]] if devices else ["/nonexistent.png"]
    h = host("""
        print(json.dumps([vindrel.cameras(), vindrel.version()]))
    """, images, devices=devices or "0")
    listed, version = h.answer
    assert [index for index, _ in listed] == indices
    assert all(name for _, name in listed)
    assert version == "Vindrel_1.1.6"


def test_closed_gateway_refuses(host, pictures):
    paths, _ = pictures
    h = host("""
        gateway = vindrel.Gateway()
        gateway.close()
        gateway.close()
        try:
            gateway.scan()
            refused = None
        except vindrel.VindrelError as error:
            refused = str(error)
        print(json.dumps(refused))
    """, [paths["qrcode"]])
    assert h.answer == "the gateway is closed"
