"""Continuous reports through the gateway's own callback: each gateway its own, with corners."""
import os
import subprocess


def test_reports_carry_corners_with_two_gateways_scanning_at_once(host, pictures):
    paths, expected = pictures
    h = host("""
        results = {}
        def scan(camera):
            with vindrel.Gateway(camera=camera) as gateway:
                for report in gateway.continuous(interval=0):
                    if report.found:
                        results[camera] = [report.text, report.format, report.corners]
                        break
        threads = [threading.Thread(target=scan, args=(camera,)) for camera in (0, 1)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(30)
        print(json.dumps([results.get(0), results.get(1)]))
    """, [paths["qrcode"]], devices="0,1")
    for result in h.answer:
        assert result is not None
        text, format_name, corners = result
        assert [text, format_name] == expected[0]
        assert len(corners) == 4
        assert all(0 <= x < 640 and 0 <= y < 480 for x, y in corners)


def test_camera_given_by_its_device_path_with_a_size_and_rate(host, pictures):
    paths, expected = pictures
    h = host("""
        with vindrel.Gateway(camera="/dev/video0", size=(320, 240), fps=15) as gateway:
            result = pair(gateway.scan(timeout=5))
        try:
            vindrel.Gateway(camera="/dev/null")
            refused = False
        except ValueError:
            refused = True
        print(json.dumps([result, refused]))
    """, [paths["qrcode"]])
    assert h.answer == [expected[0], True]


def test_on_frame_gets_every_picture_as_the_preview_shows_it(host, pictures):
    paths, expected = pictures
    h = host("""
        frames = []
        def on_frame(frame):
            frames.append((frame.width, frame.height, frame.stride, len(frame.bgr), threading.current_thread().name))
        with vindrel.Gateway(on_frame=on_frame) as gateway:
            for report in gateway.continuous(interval=0):
                if report.found and len(frames) >= 3:
                    break
        print(json.dumps([frames[:3], len(frames)]))
    """, [paths["qrcode"]])
    first, count = h.answer
    assert count >= 3
    for width, height, stride, size, thread in first:
        assert (width, height) == (640, 480)
        assert stride >= 640 * 3 and size == stride * 480
        assert thread == "vindrel-continuous"  # the scan's own thread


def test_scans_give_codes_with_their_time_and_continuous_ones_their_bytes(host, tmp_path):
    payload = b"\x00\x85\xff"
    path = tmp_path / "binary.png"
    subprocess.run([os.environ["VINDREL_TEST_PICTURE"], "--binary", str(path), payload.hex()], check=True)
    h = host("""
        with vindrel.Gateway() as gateway:
            before = time.time()
            scanned = gateway.scan(timeout=5)
            for report in gateway.continuous(interval=1):
                if report.found:
                    break
            after = time.time()
        print(json.dumps([type(scanned).__name__, type(report).__name__, scanned.format, scanned.corners,
                          list(scanned.bytes), before <= scanned.time <= report.time <= after,
                          list(report.bytes), report.corners]))
    """, [str(path)])
    kind, report_kind, format_name, corners, scanned_bytes, in_order, report_bytes, report_corners = h.answer
    assert [kind, report_kind, format_name, in_order] == ["Code", "Code", "QRCode", True]
    assert scanned_bytes == report_bytes == list(payload)
    assert corners == report_corners and len(corners) == 4


def test_formats_for_one_scan_and_for_the_gateway(host, pictures):
    paths, expected = pictures
    h = host("""
        with vindrel.Gateway() as gateway:
            other = gateway.scan(timeout=1, formats="EAN-13")  # a QR code in view
            wanted = gateway.scan(timeout=5, formats=["QRCode"])
            after_call = gateway.formats
            for report in gateway.continuous(interval=1, formats="EAN-13"):
                break
            gateway.formats = ["DataMatrix"]
            kept = gateway.scan(timeout=1)
            try:
                gateway.formats = "Nonsense"
                refused = False
            except ValueError:
                refused = True
        print(json.dumps([pair(other), pair(wanted), after_call, report.found, pair(kept), refused]))
    """, [paths["qrcode"]])
    other, wanted, after_call, report_found, kept, refused = h.answer
    assert other is None
    assert wanted == expected[0]
    assert after_call == ""
    assert report_found is False
    assert kept is None
    assert refused is True
