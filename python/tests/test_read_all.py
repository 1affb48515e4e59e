"""tarnwick.read_all: every symbol of an image, in reading order, from every
kind of input; the same number twice; none; errors as read() raises them."""

import io

import numpy as np
import pytest
from PIL import Image

import tarnwick
from conftest import SAMPLE, SAMPLE_DIGITS, ean13_modules, render_symbol

LEFT = "4006381333931"
RIGHT = "9780201379624"
BELOW = "0036000291452"  # UPC-A


def scene(placed, height=520, width=900):
    """A white canvas with each (number, top, left) symbol pasted in."""
    canvas = np.full((height, width), 255, np.uint8)
    for number, top, left in placed:
        symbol = render_symbol(number)
        canvas[top:top + symbol.shape[0], left:left + symbol.shape[1]] = symbol
    return canvas


# Two rows: the right symbol sits a little higher than the left one, still in
# its row; the UPC-A symbol below them both.
THREE = [(LEFT, 40, 20), (RIGHT, 20, 460), (BELOW, 300, 240)]


def centre(reading):
    (x0, y0), (x1, y1) = reading.line
    return (x0 + x1) / 2, (y0 + y1) / 2


def test_every_symbol_in_reading_order():
    readings = tarnwick.read_all(scene(THREE))
    assert [r.digits for r in readings] == [LEFT, RIGHT, BELOW]
    assert readings[2].symbology == "UPC-A"
    for reading, (number, top, left) in zip(readings, THREE):
        assert isinstance(reading, tarnwick.Reading)
        assert reading.modules == ean13_modules(number)
        assert reading.engine == "thorough"
        x, y = centre(reading)
        assert left < x < left + 357 and top < y < top + 110


def test_same_number_twice_is_two_readings_one_symbol_is_one():
    twice = tarnwick.read_all(scene([(SAMPLE_DIGITS, 30, 20), (SAMPLE_DIGITS, 30, 470)], height=200))
    assert [r.digits for r in twice] == [SAMPLE_DIGITS, SAMPLE_DIGITS]
    assert centre(twice[0])[0] < 400 < centre(twice[1])[0]
    assert [r.digits for r in tarnwick.read_all(render_symbol(LEFT, module_px=5, height=300))] == [LEFT]


@pytest.mark.parametrize("kind", ["path", "bytes", "pil", "array"])
def test_every_kind_of_input(tmp_path, kind):
    pixels = scene(THREE)
    path = tmp_path / "three.png"
    Image.fromarray(pixels).save(path)
    image = {
        "path": str(path),
        "bytes": path.read_bytes(),
        "pil": Image.open(path),
        "array": np.stack([pixels] * 3, axis=2),
    }[kind]
    assert [r.digits for r in tarnwick.read_all(image)] == [LEFT, RIGHT, BELOW]


def test_none_max_symbols_and_the_specified_engine():
    rng = np.random.default_rng(3)
    assert tarnwick.read_all(rng.integers(0, 256, (120, 160), dtype=np.uint8)) == []
    assert len(tarnwick.read_all(scene(THREE), max_symbols=1)) == 1
    single = tarnwick.read_all(SAMPLE, engine="specified", budget_ms=2000)
    assert [(r.digits, r.engine) for r in single] == [(SAMPLE_DIGITS, "specified")]
    # read() still answers one symbol of many.
    assert tarnwick.read(scene(THREE)).digits in (LEFT, RIGHT, BELOW)


def test_errors_as_read_raises_them(tmp_path):
    with pytest.raises(FileNotFoundError):
        tarnwick.read_all(tmp_path / "missing.png")
    with pytest.raises(IsADirectoryError):
        tarnwick.read_all(tmp_path)
    with pytest.raises(tarnwick.UnsupportedImageError):
        tarnwick.read_all(b"not an image")
    with pytest.raises(TypeError):
        tarnwick.read_all(np.zeros((10, 10), np.float32))
    for bad in (0, -1):
        with pytest.raises(ValueError):
            tarnwick.read_all(SAMPLE, max_symbols=bad)
    with pytest.raises(TypeError):
        tarnwick.read_all(SAMPLE, max_symbols=2.0)
    with pytest.raises(ValueError):
        tarnwick.read_all(SAMPLE, engine="fast")
