#!/usr/bin/env python3
"""Times tarnwick.read on NumPy frames: its overhead over the library
decode of the same frame (threads.py times threads).

    python3 python/bench/timing.py [--build build/bench] [--rounds 15]

--build is a CMake build folder with the Python module (a Release one, such
as bench/run makes). The bundled sample is pasted into a white 640x480 frame.

Overhead: rounds of `--calls` calls of tarnwick.read, each round followed by
as many decodes of the same frame straight through the library (the
module's _time_decodes, the GIL released, no Python in between); the best
round of each gives the per-call times, their difference the overhead.
The same for read_many on one thread, a list of `--calls` copies of the
frame per call, per frame.
"""

import argparse
import os
import pathlib
import sys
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


def overhead_of_batches(tarnwick, frame, engine, channel_order, calls, rounds):
    """overhead() for read_many of `calls` frames on one thread, per frame."""
    thorough = engine == "thorough"
    bgr = channel_order == "bgr"
    batch = [frame] * calls
    python_times, library_times = [], []
    for _ in range(rounds):
        start = time.perf_counter()
        tarnwick.read_many(batch, engine=engine, channel_order=channel_order, threads=1)
        python_times.append((time.perf_counter() - start) / calls * 1e6)
        library_times.append(tarnwick._tarnwick._time_decodes(frame, bgr, thorough, -1, calls) / calls * 1e6)
    return min(python_times), min(library_times), min(python_times) - min(library_times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "bench"))
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=15)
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
    for name, frame, engine, order in cases[:2]:
        python_us, library_us, overhead_us = overhead_of_batches(tarnwick, frame, engine, order, args.calls,
                                                                 args.rounds)
        print(f"{'read_many, ' + name:48} {python_us:9.2f} {library_us:9.2f} {overhead_us:9.2f}")


if __name__ == "__main__":
    main()
