"""Every kind of input reads the same symbol, and a Reading says what was read."""

import io
import os
import pathlib

import numpy as np
import pytest
from PIL import Image

import tarnwick
from conftest import SAMPLE, SAMPLE_DIGITS, SAMPLE_MODULES, VECTOR_FIXTURES, render_symbol


class BytesPath:
    """An os.PathLike that gives the file system's bytes."""

    def __init__(self, path):
        self.path = os.fsencode(path)

    def __fspath__(self):
        return self.path


def pil_sample(mode):
    with Image.open(SAMPLE) as image:
        if mode == "I;16":
            # 16-bit grey as a 16-bit PNG would load: full white is 65535.
            return Image.fromarray(np.asarray(image.convert("L")).astype(np.uint16) * 257)
        return image.convert(mode) if mode != "as loaded" else image.copy()


def sample_rgb():
    return np.asarray(pil_sample("RGB"))


INPUTS = {
    "str path": lambda: str(SAMPLE),
    "pathlib.Path": lambda: SAMPLE,
    "bytes os.PathLike": lambda: BytesPath(SAMPLE),
    "bytes": lambda: SAMPLE.read_bytes(),
    "bytearray": lambda: bytearray(SAMPLE.read_bytes()),
    "memoryview": lambda: memoryview(SAMPLE.read_bytes()),
    "array H x W": lambda: np.asarray(pil_sample("L")),
    "array H x W x 1": lambda: np.asarray(pil_sample("L"))[:, :, None],
    "array H x W x 3": sample_rgb,
    "array H x W x 4": lambda: np.asarray(pil_sample("RGBA")),
    "read-only array": lambda: np.frombuffer(sample_rgb().tobytes(), np.uint8).reshape(sample_rgb().shape),
    "PIL as loaded (P)": lambda: pil_sample("as loaded"),
    **{f"PIL {mode}": (lambda mode=mode: pil_sample(mode))
       for mode in ["1", "L", "LA", "RGB", "RGBA", "CMYK", "YCbCr", "I", "I;16", "F"]},
}


@pytest.mark.parametrize("kind", INPUTS)
def test_each_kind_of_input_reads_the_sample(kind):
    reading = tarnwick.read(INPUTS[kind](), engine="specified")
    assert reading is not None, kind
    assert (reading.digits, reading.modules) == (SAMPLE_DIGITS, SAMPLE_MODULES)


def test_a_reading_tells_what_was_read_and_where():
    image = render_symbol("0036000291452", module_px=2)
    reading = tarnwick.read(image, engine="specified")
    assert reading.digits == "0036000291452"
    assert reading.symbology == "UPC-A"
    assert reading.engine == "specified"
    assert reading.elapsed_ms > 0
    (x0, y0), (x1, y1) = reading.line
    height, width = image.shape
    assert all(0 <= x <= width for x in (x0, x1)) and all(0 <= y <= height for y in (y0, y1))
    assert reading.line != ((0.0, 0.0), (0.0, 0.0))
    assert repr(reading).startswith("Reading(digits='0036000291452', symbology='UPC-A', line=((")
    assert "engine='specified'" in repr(reading)
    assert tarnwick.read(render_symbol("400638133393"), engine="specified").symbology == "EAN-13"


def test_readings_survive_pickling_for_other_processes():
    import pickle

    reading = tarnwick.read(SAMPLE, engine="specified")
    assert pickle.loads(pickle.dumps(reading)) == reading


FILES = [SAMPLE] + [VECTOR_FIXTURES / name for name in ("ean13.svg", "ean13.svgz", "upca.wmf", "upca.emf")]


def every_other_byte(data):
    """A memoryview that shows `data` in every other byte of a larger buffer."""
    spread = bytearray(2 * len(data))
    spread[::2] = data
    return memoryview(spread)[::2]


@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview, every_other_byte],
                         ids=["bytes", "bytearray", "memoryview", "strided memoryview"])
@pytest.mark.parametrize("engine", ["specified", "thorough"])
@pytest.mark.parametrize("path", FILES, ids=lambda path: path.name)
def test_a_read_from_bytes_equals_the_read_from_the_file(path, engine, kind, monkeypatch, tmp_path):
    monkeypatch.setattr("tempfile.tempdir", str(tmp_path))
    from_file = tarnwick.read(path, engine=engine)
    from_bytes = tarnwick.read(kind(path.read_bytes()), engine=engine)
    assert from_file is not None
    assert from_bytes._replace(elapsed_ms=0) == from_file._replace(elapsed_ms=0)
    assert os.listdir(tmp_path) == []  # the bytes are decoded in memory


def test_bgr_channel_order_swaps_the_first_and_third_channels():
    # Channel 0 holds one symbol and channel 2 another; the luminance weighs
    # red well above blue, so the channel taken as red decides the read.
    first = render_symbol("590123412345")
    third = render_symbol("400638133393")
    zeros = np.zeros_like(first)
    for frame in (np.dstack([first, zeros, third]), np.dstack([first, zeros, third, np.full_like(first, 255)])):
        assert tarnwick.read(frame, engine="specified").digits == "5901234123457"
        assert tarnwick.read(frame, engine="specified", channel_order="bgr").digits == "4006381333931"


def test_transparent_pixels_read_as_white():
    bars = render_symbol("590123412345") == 0
    ink = np.zeros(bars.shape + (4,), np.uint8)  # black everywhere, opaque only in the bars
    ink[..., 3] = np.where(bars, 255, 0)
    assert tarnwick.read(ink, engine="specified").digits == "5901234123457"
    assert tarnwick.read(Image.fromarray(ink, "RGBA"), engine="specified").digits == "5901234123457"
    assert tarnwick.read(np.ascontiguousarray(ink[..., :3]), engine="specified", budget_ms=50) is None


def test_a_16_bit_png_is_scaled_not_clipped():
    grey = render_symbol("400638133393").astype(np.uint16) * 257
    grey[grey == 0] = 20000  # bars at 30 % grey: clipped to 8 bits they would vanish
    encoded = io.BytesIO()
    Image.fromarray(grey).save(encoded, "PNG")
    with Image.open(io.BytesIO(encoded.getvalue())) as image:
        assert tarnwick.read(image, engine="specified").digits == "4006381333931"


def test_no_symbol_reads_as_none():
    assert tarnwick.read(np.full((120, 160), 255, np.uint8), engine="specified", budget_ms=20) is None


@pytest.mark.parametrize("kind", ["str path", "bytes", "array H x W x 3", "PIL as loaded (P)"])
def test_the_thorough_engine_runs_on_each_kind_of_input(kind):
    reading = tarnwick.read(INPUTS[kind](), budget_ms=2000)
    assert reading is None or (reading.digits, reading.engine) == (SAMPLE_DIGITS, "thorough")
