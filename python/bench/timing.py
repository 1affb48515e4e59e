#!/usr/bin/env python3
"""Times tarnwick.read on NumPy frames: its overhead over the library
decode of the same frame, and the frames per second of 1 to N threads.

    python3 python/bench/timing.py [--build build/bench] [--rounds 15] [--threads 1,2,4,8,16]

--build is a CMake build folder with the Python module (a Release one, such
as bench/run makes). The bundled sample is pasted into a white 640x480 frame.

Overhead: rounds of `--calls` calls of tarnwick.read, each round followed by
as many decodes of the same frame straight through the library (the
module's _time_decodes, the GIL released, no Python in between); the best
round of each gives the per-call times, their difference the overhead.
"""

import argparse
import concurrent.futures
import hashlib
import os
import pathlib
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]


def sample_frame(np, bgr):
    from PIL import Image

    with Image.open(ROOT / "samples" / "ean13-sample.png") as image:
        sample = np.asarray(image.convert("RGB"))
    frame = np.full((480, 640, 3), 255, np.uint8)
    top, left = (480 - sample.shape[0]) // 2, (640 - sample.shape[1]) // 2
    frame[top:top + sample.shape[0], left:left + sample.shape[1]] = sample[..., ::-1] if bgr else sample
    return frame


def overhead(tarnwick, frame, engine, channel_order, calls, rounds):
    """(best Python call, best library decode, their difference), in µs per call."""
    thorough = engine == "thorough"
    bgr = channel_order == "bgr"
    python_times, library_times = [], []
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(calls):
            tarnwick.read(frame, engine=engine, channel_order=channel_order)
        python_times.append((time.perf_counter() - start) / calls * 1e6)
        library_times.append(tarnwick._tarnwick._time_decodes(frame, bgr, thorough, -1, calls) / calls * 1e6)
    return min(python_times), min(library_times), min(python_times) - min(library_times)


def frames_per_second(read_frames, threads, seconds):
    """Frames per second of `threads` threads calling read_frames (which
    answers how many frames it read) over and over."""
    stop = threading.Event()
    counts = [0] * threads

    def reader(index):
        while not stop.is_set():
            counts[index] += read_frames()

    with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
        running = [pool.submit(reader, i) for i in range(threads)]
        time.sleep(0.2)  # every thread started and warm
        before, start = sum(counts), time.perf_counter()
        time.sleep(seconds)
        after, end = sum(counts), time.perf_counter()
        stop.set()
        for future in running:
            future.result()
    return (after - before) / (end - start)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "bench"))
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--threads", default=f"1,2,4,8,{os.cpu_count()},16")
    parser.add_argument("--seconds", type=float, default=2.0)
    args = parser.parse_args()
    sys.path.insert(0, str(pathlib.Path(args.build) / "python"))
    import numpy as np

    import tarnwick

    print(f"tarnwick {tarnwick.__version__} from {pathlib.Path(tarnwick.__file__).parent}, {os.cpu_count()} cores")
    print("\noverhead of tarnwick.read over the library decode of the same 640x480 frame (µs per call)")
    print(f"{'case':48} {'read()':>9} {'library':>9} {'overhead':>9}")
    # A 1x1 frame takes the library a few µs: the Python side stands out.
    blank = np.full((1, 1, 3), 255, np.uint8)
    cases = [
        ("1x1 frame, thorough engine", blank, "thorough", "rgb"),
        ("thorough engine, RGB", sample_frame(np, False), "thorough", "rgb"),
        ("specified engine, BGR rows read in place", sample_frame(np, True), "specified", "bgr"),
        ("specified engine, RGB (the library converts)", sample_frame(np, False), "specified", "rgb"),
    ]
    for name, frame, engine, order in cases:
        python_us, library_us, overhead_us = overhead(tarnwick, frame, engine, order, args.calls, args.rounds)
        print(f"{name:48} {python_us:9.2f} {library_us:9.2f} {overhead_us:9.2f}")

    # The specified engine reads a clean symbol in well under a millisecond and
    # searches noise, which holds none, for the whole budget: how the gain of
    # threads grows with the time of a decode. Then the library alone, 100 decodes to a
    # release of the GIL, and for comparison hashlib, which releases the GIL
    # around each hash as read() does around each decode.
    clean = sample_frame(np, True)
    noise = np.random.default_rng(7).integers(0, 256, (480, 640, 3), dtype=np.uint8)
    data = bytes(256 << 10)

    def reads(frame, engine="specified", **options):
        def read_frames():
            tarnwick.read(frame, engine=engine, **options)
            return 1
        return read_frames

    def library_alone():
        tarnwick._tarnwick._time_decodes(clean, True, False, -1, 100)
        return 100

    def hash_once():
        hashlib.sha256(data)
        return 1

    thread_cases = [
        ("thorough, clean symbol", reads(clean, engine="thorough", channel_order="bgr")),
        ("thorough, noise", reads(noise, engine="thorough")),
        ("specified, clean symbol", reads(clean, channel_order="bgr")),
    ]
    thread_cases += [(f"specified, noise, {ms} ms", reads(noise, budget_ms=ms)) for ms in (1, 5, 20)]
    thread_cases += [
        ("clean, library alone", library_alone),
        ("hashlib.sha256, 256 KiB", hash_once),
    ]
    counts = sorted({int(n) for n in args.threads.split(",")})
    print("\nframes (hashes) per second of threads on 640x480 frames (x one thread)")
    print(f"{'case':24} " + " ".join(f"{n:>9} threads" for n in counts))
    for name, read_frames in thread_cases:
        rates = [frames_per_second(read_frames, n, args.seconds) for n in counts]
        print(f"{name:24} " + " ".join(f"{rate:9.0f} {rate / rates[0]:5.1f}x" for rate in rates))

if __name__ == "__main__":
    main()
