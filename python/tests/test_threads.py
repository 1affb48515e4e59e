"""Decodes release the GIL, and threads read what one thread reads."""

import concurrent.futures
import threading
import time

import numpy as np

import tarnwick
from conftest import SAMPLE, render_symbol

NUMBERS = ["590123412345", "400638133393", "003600029145", "978020137962", "501234567890",
           "871125300120", "000000000000", "123456789012", "764500000000", "471234567890"]


def frames():
    """Symbols of several numbers, sizes and layouts, and a file and bytes."""
    images = []
    for i, number in enumerate(NUMBERS):
        grey = render_symbol(number, module_px=2 + i % 3, height=60 + 10 * i)
        images += [grey, np.dstack([grey] * 3), np.asfortranarray(np.dstack([grey] * 3))[::-1]]
    return images + [SAMPLE, SAMPLE.read_bytes()]


def comparable(reading):
    return None if reading is None else reading._replace(elapsed_ms=0.0)


def test_threads_in_parallel_read_what_one_thread_reads():
    images = frames()
    for engine in ("specified", "thorough"):
        alone = [comparable(tarnwick.read(image, engine=engine)) for image in images]
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            for _ in range(3):
                together = list(pool.map(lambda image: comparable(tarnwick.read(image, engine=engine)), images))
                assert together == alone, engine
        if engine == "specified":
            assert all(reading is not None for reading in alone)


def test_the_gil_is_released_while_decoding():
    # Noise holds no symbol, so the specified engine searches the whole budget.
    noise = np.random.default_rng(7).integers(0, 256, (480, 640), dtype=np.uint8)
    budget_ms = 400
    finished = threading.Event()
    spent = []

    def decode():
        start = time.perf_counter()
        assert tarnwick.read(noise, engine="specified", budget_ms=budget_ms) is None
        spent.append(time.perf_counter() - start)
        finished.set()

    worker = threading.Thread(target=decode)
    # While the decode runs this thread keeps running Python: with the GIL
    # held, it would stand still for the whole budget (already in start()).
    longest_pause = 0.0
    last = time.perf_counter()
    worker.start()
    while True:
        now = time.perf_counter()
        longest_pause = max(longest_pause, now - last)
        last = now
        if finished.is_set():
            break
    worker.join()
    assert spent[0] >= 0.8 * budget_ms / 1000
    assert longest_pause < 0.5 * budget_ms / 1000
