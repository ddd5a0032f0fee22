"""Continuous reports through the gateway's own callback: each gateway its own, with corners."""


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
            result = list(gateway.scan(timeout=5))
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
