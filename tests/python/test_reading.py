"""vindrel.read over pictures the test already has: files, numpy arrays, PIL images.
Runs in this process (no camera is needed)."""
import os
import pathlib
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import vindrel  # noqa: E402  pylint: disable=wrong-import-position


def _qr(pictures):
    paths, expected = pictures
    return paths["qrcode"], expected[0][0]


def _needs(name):
    """The module, or a loud skip naming the Debian package that brings it."""
    return pytest.importorskip(name, reason=f"{name} is not installed (Debian: python3-{'pil' if name == 'PIL' else name})")


def test_a_path_gives_every_code_with_its_corners(pictures):
    path, text = _qr(pictures)
    for image in (path, pathlib.Path(path)):
        codes = vindrel.read(image)
        assert [(code.text, code.format) for code in codes] == [(text, "QRCode")]
        corners = codes[0].corners
        assert len(corners) == 4
        assert all(0 <= x < 640 and 0 <= y < 480 for x, y in corners)
        assert corners[0][0] < corners[1][0] and corners[0][1] < corners[3][1]


def test_ean_support_and_a_picture_without_code(pictures):
    paths, _ = pictures
    assert vindrel.read(paths["no-code"]) == []
    codes = vindrel.read(paths["ean13-addon"], ean=True)
    assert [code.format for code in codes] == ["EAN-13 Extention"]


def test_files_that_give_no_picture_say_why(tmp_path):
    (tmp_path / "words.png").write_text("no picture")
    (tmp_path / "empty.png").write_bytes(b"")
    cases = [(tmp_path / "missing.png", FileNotFoundError), (tmp_path, IsADirectoryError),
             (tmp_path / "words.png", ValueError), (tmp_path / "empty.png", ValueError)]
    for path, error in cases:
        with pytest.raises(error) as raised:
            vindrel.read(path)
        assert str(path) in str(raised.value)
    with pytest.raises(ValueError):
        vindrel.read(42)


def _binary_picture(tmp_path, payload):
    path = tmp_path / "binary.png"
    subprocess.run([os.environ["VINDREL_TEST_PICTURE"], "--binary", str(path), payload.hex()], check=True)
    return path


def test_one_code_type_with_the_raw_bytes_of_a_binary_payload(tmp_path):
    payload = b"\x00\x85\xff"
    codes = vindrel.read(_binary_picture(tmp_path, payload))
    assert len(codes) == 1
    code = codes[0]
    assert isinstance(code, vindrel.Code)
    assert code.bytes == payload
    assert code.format == "QRCode" and code.found
    assert len(code.corners) == 4 and code.time is None
    assert vindrel.Code is vindrel.Result is vindrel.Report


def test_encoded_bytes_in_memory_are_read_as_a_picture(tmp_path, pictures):
    path, text = _qr(pictures)
    png = pathlib.Path(path).read_bytes()
    for data in (png, bytearray(png), memoryview(png)):
        assert [code.text for code in vindrel.read(data)] == [text]
    for no_picture in (b"just words", b""):
        with pytest.raises(ValueError):
            vindrel.read(no_picture)


def test_formats_choose_the_codes(pictures):
    paths, expected = pictures
    ean = paths["ean13-addon"]
    assert [code.format for code in vindrel.read(ean, formats="EAN-13")] == ["EAN-13"]
    assert [code.format for code in vindrel.read(ean, ean=True, formats=["QRCode", "EAN-13"])] == ["EAN-13 Extention"]
    assert vindrel.read(ean, formats=" QRCode , DataMatrix") == []
    with pytest.raises(ValueError):
        vindrel.read(ean, formats="Nonsense")


def test_numpy_arrays_in_each_layout(pictures):
    numpy = _needs("numpy")
    image_module = _needs("PIL.Image")
    path, text = _qr(pictures)
    rgb = numpy.asarray(image_module.open(path).convert("RGB"))
    bgr = rgb[:, :, ::-1]  # channels in reverse: not packed, copied by the module
    gray = numpy.asarray(image_module.open(path).convert("L"))
    rgba = numpy.dstack([rgb, numpy.full(rgb.shape[:2], 255, numpy.uint8)])
    padded = numpy.zeros((480, 700, 3), numpy.uint8)
    padded[:, :640] = bgr
    cases = [
        ("bgr", bgr, "BGR"), ("rgb", rgb, "RGB"), ("gray", gray, "BGR"), ("gray H x W x 1", gray[:, :, None], "BGR"),
        ("rgba", rgba, "RGB"), ("bgra", numpy.ascontiguousarray(rgba[:, :, [2, 1, 0, 3]]), "BGR"),
        ("rows apart", padded[:, :640], "BGR"),
    ]
    for what, array, order in cases:
        codes = vindrel.read(array, order=order)
        assert [code.text for code in codes] == [text], what
    with pytest.raises(ValueError):
        vindrel.read(rgb.astype(numpy.float32))
    with pytest.raises(ValueError):
        vindrel.read(numpy.zeros((4, 4, 2), numpy.uint8))


def test_pil_images_of_several_modes(pictures):
    image_module = _needs("PIL.Image")
    path, text = _qr(pictures)
    opened = image_module.open(path)
    for mode in ("RGB", "L", "RGBA", "P", "1"):
        codes = vindrel.read(opened.convert(mode))
        assert [code.text for code in codes] == [text], mode
