"""Arrays in any memory layout are read in place, as the same image."""

import tracemalloc

import numpy as np
import pytest

import tarnwick
from conftest import SAMPLE_DIGITS


def in_larger_array(image):
    canvas = np.full((image.shape[0] + 37, image.shape[1] + 53) + image.shape[2:], 255, np.uint8)
    canvas[17:17 + image.shape[0], 29:29 + image.shape[1]] = image
    return canvas[17:17 + image.shape[0], 29:29 + image.shape[1]]


def planar(image):
    # Channels as whole planes: channel stride H * W, pixel stride 1.
    return np.moveaxis(np.ascontiguousarray(np.moveaxis(image, 2, 0)), 0, 2)


LAYOUTS = {
    "C order": lambda image: image,
    "Fortran order": np.asfortranarray,
    "view of a larger array": in_larger_array,
    "upside down (negative row stride)": lambda image: image[::-1],
    "mirrored (negative pixel stride)": lambda image: image[:, ::-1],
    "transposed twice": lambda image: np.ascontiguousarray(image.swapaxes(0, 1)).swapaxes(0, 1),
    "planar channels": planar,
    "three channels of four": lambda image: np.dstack([image, np.zeros(image.shape[:2], np.uint8)])[..., :3],
    "reversed channels": lambda image: np.ascontiguousarray(image[..., ::-1])[..., ::-1],
}


@pytest.fixture(scope="module")
def sample_rgb(sample_grey):
    return np.ascontiguousarray(np.dstack([sample_grey] * 3))


@pytest.mark.parametrize("layout", LAYOUTS)
def test_every_layout_reads_the_sample(layout, sample_rgb):
    frame = LAYOUTS[layout](sample_rgb)
    flipped = {"upside down (negative row stride)": sample_rgb[::-1],
               "mirrored (negative pixel stride)": sample_rgb[:, ::-1]}
    assert np.array_equal(frame, flipped.get(layout, sample_rgb))
    reading = tarnwick.read(frame, engine="specified")
    assert reading is not None and reading.digits == SAMPLE_DIGITS
    assert tarnwick.read(frame[..., 0], engine="specified").digits == SAMPLE_DIGITS


@pytest.mark.parametrize("layout", ["Fortran order", "view of a larger array", "mirrored (negative pixel stride)"])
def test_a_view_is_not_copied_on_the_way_in(layout, sample_rgb):
    # NumPy reports its allocations to tracemalloc: a copy of the frame on the
    # Python side would show as a peak of its size.
    frame = LAYOUTS[layout](np.tile(sample_rgb, (4, 4, 1)))
    tracemalloc.start()
    try:
        for engine in ("specified", "thorough"):
            tarnwick.read(frame, engine=engine, budget_ms=200)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < frame.nbytes // 10


def test_a_broadcast_frame_with_zero_strides_reads(sample_grey):
    # One row repeated by a zero row stride: a symbol of bars only.
    row = sample_grey[sample_grey.shape[0] // 3]
    frame = np.broadcast_to(row, (200, row.size))
    assert frame.strides[0] == 0
    assert tarnwick.read(frame, engine="specified").digits == SAMPLE_DIGITS
