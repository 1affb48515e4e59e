"""tarnwick.read_many: read()'s answer for every image of a list, in order,
decoded on threads of the library; errors as read() raises them."""

import _thread
import concurrent.futures
import os
import signal
import sys
import threading
import time

import numpy as np
import pytest
from PIL import Image

import tarnwick
from conftest import SAMPLE, SAMPLE_DIGITS, render_symbol

NUMBERS = ["590123412345", "400638133393", "003600029145", "978020137962", "501234567890",
           "871125300120", "123456789012", "764500000000"]


def mixed_images():
    """Symbols of several numbers and layouts, every kind of input, and
    frames without a symbol among them."""
    images = []
    for i, number in enumerate(NUMBERS):
        grey = render_symbol(number, module_px=2 + i % 3, height=60 + 10 * i)
        images += [grey, np.asfortranarray(np.dstack([grey] * 3))[::-1]]
        if i % 3 == 0:
            images.append(np.full((80 + i, 120), 255, np.uint8))
    return images + [SAMPLE, str(SAMPLE), SAMPLE.read_bytes(), Image.open(SAMPLE)]


def comparable(answer):
    return None if answer is None else answer._replace(elapsed_ms=0.0)


@pytest.mark.parametrize("threads", [1, 3, None])
@pytest.mark.parametrize("engine", ["specified", "thorough"])
def test_the_same_answers_as_read_in_the_same_order(engine, threads):
    images = mixed_images()
    alone = [comparable(tarnwick.read(image, engine=engine, budget_ms=500)) for image in images]
    for _ in range(2):
        together = tarnwick.read_many(images, engine=engine, budget_ms=500, threads=threads)
        assert all(answer is None or isinstance(answer, tarnwick.Reading) for answer in together)
        assert [comparable(answer) for answer in together] == alone
    assert alone.count(None) == 3  # the blank frames
    assert alone[-1].digits == SAMPLE_DIGITS


def test_a_long_batch_is_answered_in_order(tmp_path):
    # Longer than a run of Readings built at once, with blank frames and a
    # failure far into it. The thorough engine ends its search of a blank
    # frame at once, so the budget can be wide enough that a busy machine
    # never cuts a symbol's reading short.
    frames = [render_symbol(number, module_px=2) for number in NUMBERS]
    blank = np.full((60, 80), 255, np.uint8)
    images = [frames[i % len(frames)] if i % 25 else blank for i in range(300)]
    expected = [None if i % 25 == 0 else NUMBERS[i % len(NUMBERS)] for i in range(300)]
    for threads in (1, 4):
        answers = tarnwick.read_many(images, engine="thorough", budget_ms=1000, threads=threads)
        assert [answer and answer.digits[:12] for answer in answers] == expected
    images[250] = missing(tmp_path)
    with pytest.raises(FileNotFoundError):
        tarnwick.read_many(images, engine="thorough", budget_ms=1000, threads=4)
    answers = tarnwick.read_many(images, engine="thorough", budget_ms=1000, threads=4, return_exceptions=True)
    assert isinstance(answers[250], FileNotFoundError)
    assert [answer and answer.digits[:12] for answer in answers[251:]] == expected[251:]


def test_any_iterable_and_every_keyword():
    frames = (render_symbol(number) for number in NUMBERS[:3])
    answers = tarnwick.read_many(frames, engine="specified", budget_ms=200, channel_order="bgr", threads=2)
    assert [answer.digits[:12] for answer in answers] == NUMBERS[:3]
    assert tarnwick.read_many([]) == []
    assert tarnwick.read_many([], threads=1, return_exceptions=True) == []


def missing(tmp_path):
    return tmp_path / "missing.png"


# What read() raises for each, made by a function of the test's folder.
FAILURES = {
    "missing file": (missing, FileNotFoundError),
    "folder": (lambda tmp_path: tmp_path, IsADirectoryError),
    "text bytes": (lambda tmp_path: b"no image here\n" * 20, tarnwick.UnsupportedImageError),
    "float pixels": (lambda tmp_path: np.zeros((40, 60, 3), np.float32), TypeError),
    "two channels": (lambda tmp_path: np.zeros((40, 60, 2), np.uint8), ValueError),
    "no image": (lambda tmp_path: 42, TypeError),
}


@pytest.mark.parametrize("name", FAILURES)
def test_a_failed_image_raises_or_takes_its_place(name, tmp_path):
    make, error = FAILURES[name]
    bad = make(tmp_path)
    with pytest.raises(error) as alone:
        tarnwick.read(bad, engine="specified")
    assert isinstance(alone.value, error)
    images = [render_symbol(NUMBERS[0]), bad, SAMPLE]
    with pytest.raises(error) as raised:
        tarnwick.read_many(images, engine="specified")
    assert type(raised.value) is type(alone.value)
    if sys.version_info >= (3, 11):
        assert "images[1]" in raised.value.__notes__[-1]
    answers = tarnwick.read_many(images, engine="specified", return_exceptions=True)
    assert answers[0].digits[:12] == NUMBERS[0]
    assert type(answers[1]) is type(alone.value) and str(answers[1]) == str(alone.value)
    assert answers[2].digits == SAMPLE_DIGITS


def test_the_first_failure_in_order_is_raised(tmp_path):
    # A wrong dtype is found before anything is decoded and a missing file
    # only by the decode: the first in the list decides all the same.
    floats = np.zeros((40, 60), np.float64)
    with pytest.raises(FileNotFoundError):
        tarnwick.read_many([SAMPLE, missing(tmp_path), floats, 42], engine="specified")
    with pytest.raises(TypeError, match="uint8"):
        tarnwick.read_many([SAMPLE, floats, missing(tmp_path)], engine="specified")
    with pytest.raises(ValueError, match="shape"):
        tarnwick.read_many([np.zeros((4, 6, 5), np.uint8), b"not an image"], engine="specified")
    answers = tarnwick.read_many([floats, missing(tmp_path), SAMPLE, 42], engine="specified",
                                 return_exceptions=True)
    assert [type(answer) for answer in answers] == [TypeError, FileNotFoundError, tarnwick.Reading, TypeError]


# Failures far into a batch, found while it is prepared (the images after
# them never prepared) or only by the decode, while the helpers decode the
# images before them.
LATE_FAILURES = {
    "no image": (lambda tmp_path: 42, TypeError),
    "float pixels": (lambda tmp_path: np.zeros((40, 60), np.float32), TypeError),
    "missing file": (missing, FileNotFoundError),
}


@pytest.mark.parametrize("threads", [2, 16])
@pytest.mark.parametrize("name", LATE_FAILURES)
def test_a_failure_late_in_a_batch_decoded_while_prepared(name, threads, tmp_path):
    # Every seventh image a PIL image, which the Python half converts: the
    # helpers catch up with the preparing and wait for it.
    frames = [render_symbol(number, module_px=2) for number in NUMBERS]
    images = [Image.fromarray(frames[i % 8]) if i % 7 == 0 else frames[i % 8] for i in range(240)]
    expected = [NUMBERS[i % 8] for i in range(240)]
    make, error = LATE_FAILURES[name]
    images[200] = make(tmp_path)
    with pytest.raises(error):
        tarnwick.read_many(images, engine="specified", budget_ms=200, threads=threads)
    answers = tarnwick.read_many(images, engine="specified", budget_ms=200, threads=threads,
                                 return_exceptions=True)
    assert isinstance(answers[200], error)
    assert [answer.digits[:12] for answer in answers[:200] + answers[201:]] == expected[:200] + expected[201:]


BAD_ARGUMENTS = [
    ({"threads": 0}, ValueError),
    ({"threads": -2}, ValueError),
    ({"threads": 2.0}, TypeError),
    ({"threads": True}, TypeError),
    ({"engine": "fast"}, ValueError),
    ({"channel_order": "RGB"}, ValueError),
    ({"budget_ms": -1}, ValueError),
    ({"budget_ms": "100"}, TypeError),
]


@pytest.mark.parametrize("arguments, error", BAD_ARGUMENTS, ids=repr)
def test_bad_arguments_raise_before_any_decode(arguments, error):
    with pytest.raises(error):
        tarnwick.read_many([SAMPLE], return_exceptions=True, **arguments)


@pytest.mark.parametrize("one", [str(SAMPLE), SAMPLE, SAMPLE.read_bytes(), np.zeros((40, 60, 3), np.uint8)],
                         ids=["str", "Path", "bytes", "array"])
def test_one_image_instead_of_a_list_raises_type_error(one):
    with pytest.raises(TypeError, match="read_many"):
        tarnwick.read_many(one)


def test_the_gil_is_released_for_the_whole_batch():
    # Noise holds no symbol, so the specified engine searches the whole budget
    # of each frame, one after another on the single thread asked for.
    noise = [np.random.default_rng(seed).integers(0, 256, (240, 320), dtype=np.uint8) for seed in range(4)]
    budget_ms = 100
    finished = threading.Event()
    spent = []

    def decode():
        start = time.perf_counter()
        assert tarnwick.read_many(noise, engine="specified", budget_ms=budget_ms, threads=1) == [None] * 4
        spent.append(time.perf_counter() - start)
        finished.set()

    worker = threading.Thread(target=decode)
    longest_pause = 0.0
    last = time.perf_counter()
    worker.start()
    while not finished.is_set():
        now = time.perf_counter()
        longest_pause = max(longest_pause, now - last)
        last = now
    worker.join()
    assert spent[0] >= 0.8 * 4 * budget_ms / 1000
    assert longest_pause < 0.5 * 4 * budget_ms / 1000


def threads_running():
    return len(os.listdir("/proc/self/task"))


def test_a_forked_child_reads_with_threads_of_its_own():
    # The threads that helped the parent are not in the child (nor perhaps a
    # lock they held): it starts helpers of its own, kept as the parent's are.
    images = [render_symbol(number) for number in NUMBERS]
    expected = [answer.digits for answer in tarnwick.read_many(images, engine="specified", threads=4)]
    assert threads_running() >= 4
    child = os.fork()
    if child == 0:
        try:
            alone = threads_running()
            answers = tarnwick.read_many(images, engine="specified", threads=4)
            right = [answer.digits for answer in answers] == expected
            os._exit(0 if right and alone == 1 and threads_running() == 4 else 1)
        finally:
            os._exit(2)
    deadline = time.monotonic() + 60
    while True:
        pid, status = os.waitpid(child, os.WNOHANG)
        if pid == child:
            break
        if time.monotonic() > deadline:
            os.kill(child, signal.SIGKILL)
            os.waitpid(child, 0)
            pytest.fail("the child hung in read_many")
        time.sleep(0.01)
    assert os.waitstatus_to_exitcode(status) == 0


def test_an_interrupt_ends_a_long_batch():
    # Noise holds no symbol: 400 frames on two threads search for 10 s in
    # all, unless the interrupt is seen between decodes.
    noise = np.random.default_rng(3).integers(0, 256, (120, 160), dtype=np.uint8)
    timer = threading.Timer(0.3, _thread.interrupt_main)
    start = time.perf_counter()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            tarnwick.read_many([noise] * 400, engine="specified", budget_ms=50, threads=2)
    finally:
        timer.cancel()
    assert time.perf_counter() - start < 5
    # The helpers are free for the next batch.
    frames = [render_symbol(number) for number in NUMBERS[:4]]
    answers = tarnwick.read_many(frames, engine="specified", threads=2)
    assert [answer.digits[:12] for answer in answers] == NUMBERS[:4]


def test_batches_from_several_threads_at_once():
    # Their batches share the kept threads; each gets its own answers.
    batches = [[render_symbol(number, module_px=2 + k % 2) for number in NUMBERS[k:] + NUMBERS[:k]] * 5
               for k in range(4)]
    expected = [[number for number in NUMBERS[k:] + NUMBERS[:k]] * 5 for k in range(4)]

    def read(batch):
        return [answer.digits[:12] for answer in tarnwick.read_many(batch, engine="specified", threads=4)]

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for _ in range(3):
            assert list(pool.map(read, batches)) == expected
