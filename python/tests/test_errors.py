"""Failures come as the Python exceptions a caller expects."""

import errno

import numpy as np
import pytest

import tarnwick
from conftest import SAMPLE


def test_a_missing_file_raises_file_not_found(tmp_path):
    missing = tmp_path / "missing.png"
    with pytest.raises(FileNotFoundError) as raised:
        tarnwick.read(missing)
    assert raised.value.errno == errno.ENOENT and raised.value.filename == str(missing)


def test_a_folder_raises_is_a_directory(tmp_path):
    with pytest.raises(IsADirectoryError):
        tarnwick.read(tmp_path, engine="specified")


UNSUPPORTED = {
    "empty": b"",
    "text": b"no image here\n" * 20,
    "truncated PNG": SAMPLE.read_bytes()[:120],
    "PNG signature only": b"\x89PNG\r\n\x1a\n",
}


@pytest.mark.parametrize("engine", ["specified", "thorough"])
@pytest.mark.parametrize("name", UNSUPPORTED)
def test_what_is_no_image_raises_unsupported_image(name, engine, tmp_path):
    data = UNSUPPORTED[name]
    with pytest.raises(tarnwick.UnsupportedImageError):
        tarnwick.read(data, engine=engine)
    path = tmp_path / "image.png"
    path.write_bytes(data)
    with pytest.raises(ValueError, match="image.png"):  # an UnsupportedImageError is a ValueError
        tarnwick.read(path, engine=engine)


def test_more_pixels_than_the_library_takes_raise_unsupported_image():
    frame = np.broadcast_to(np.uint8(255), (1 << 15, (1 << 13) + 1))  # 2**28 + 2**15 pixels, no memory
    with pytest.raises(tarnwick.UnsupportedImageError):
        tarnwick.read(frame, engine="specified")


@pytest.mark.parametrize("dtype", [np.float32, np.uint16, np.int8, np.bool_, np.int64])
def test_arrays_of_another_dtype_raise_type_error(dtype):
    with pytest.raises(TypeError, match="uint8"):
        tarnwick.read(np.zeros((40, 60, 3), dtype))


@pytest.mark.parametrize("shape", [(100,), (40, 60, 2), (40, 60, 5), (2, 40, 60, 3), (0, 60), (40, 0, 3)])
def test_arrays_of_another_shape_raise_value_error(shape):
    with pytest.raises(ValueError) as raised:
        tarnwick.read(np.zeros(shape, np.uint8))
    assert not isinstance(raised.value, tarnwick.UnsupportedImageError)


@pytest.mark.parametrize("image", [None, 42, 4.5, [[0, 255], [255, 0]], {"image": SAMPLE}], ids=repr)
def test_other_kinds_of_image_raise_type_error(image):
    with pytest.raises(TypeError):
        tarnwick.read(image)


BAD_ARGUMENTS = [
    ({"engine": "fast"}, ValueError),
    ({"engine": "Thorough"}, ValueError),
    ({"channel_order": "RGB"}, ValueError),
    ({"channel_order": "bgra"}, ValueError),
    ({"budget_ms": -1}, ValueError),
    ({"budget_ms": 1 << 31}, ValueError),
    ({"budget_ms": 2.5}, TypeError),
    ({"budget_ms": True}, TypeError),
    ({"budget_ms": "100"}, TypeError),
]


@pytest.mark.parametrize("arguments, error", BAD_ARGUMENTS, ids=repr)
def test_bad_arguments_raise(arguments, error):
    with pytest.raises(error):
        tarnwick.read(np.full((40, 60, 3), 255, np.uint8), **arguments)
    with pytest.raises(error):
        tarnwick.read(SAMPLE, **arguments)


def test_the_arguments_after_the_image_are_keywords_only():
    with pytest.raises(TypeError):
        tarnwick.read(SAMPLE, "specified")
