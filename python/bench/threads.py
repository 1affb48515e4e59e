#!/usr/bin/env python3
"""Frames per second of tarnwick on 640x480 NumPy frames, by threads.

    python3 python/bench/threads.py [--build build/bench] [--threads 1,2,4,8,16] [--seconds 2]
                                    [--ways read,read_many,library] [--frames clean,photo] [--rounds 3]

--build is a CMake build folder with the Python module (a Release one, such
as bench/run makes). Two frames, both read by the thorough engine:

  clean:  the bundled sample pasted into white, read in tens of µs;
  photo:  the out-of-focus, turned photo upca-5-09 of the test fixtures
          pasted into mid grey, read in a few ms.

Each is timed three ways for every thread count N:

  read():      N Python threads, each calling tarnwick.read on a frame of its
               own over and over;
  read_many(): one call reads a batch of frames on N threads of the
               library, called over and over;
  library:     N Python threads, each decoding its frame 100 times straight
               through the library (the module's _time_decodes) under one
               release of the GIL: how far the decodes themselves scale.

Prints frames per second and the ratio to one thread of the same way. Every
thread reads frames of its own (copies), so they share none in the caches.
On a shared machine the rates move with the other work, so every case runs
`--rounds` times, the rounds one after another over all cases, and the best
of each is printed.
"""

import argparse
import concurrent.futures
import os
import pathlib
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]


def pasted(np, image, background):
    frame = np.full((480, 640, 3), background, np.uint8)
    top, left = (480 - image.shape[0]) // 2, (640 - image.shape[1]) // 2
    frame[top:top + image.shape[0], left:left + image.shape[1]] = image
    return frame


def frames(np):
    """(name, frame) of the clean sample and the photo."""
    from PIL import Image

    with Image.open(ROOT / "samples" / "ean13-sample.png") as image:
        clean = pasted(np, np.asarray(image.convert("RGB")), 255)
    with Image.open(ROOT / "tests" / "fixtures" / "photos" / "upca-5-09.png") as image:
        photo = pasted(np, np.asarray(image.convert("RGBA"))[..., :3], 128)
    return [("clean", clean), ("photo", photo)]


def rate_of_threads(work, threads, seconds):
    """Frames per second of `threads` threads each calling work(index), which
    answers how many frames it read, over and over."""
    stop = threading.Event()
    counts = [0] * threads

    def worker(index):
        while not stop.is_set():
            counts[index] += work(index)

    with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
        running = [pool.submit(worker, i) for i in range(threads)]
        time.sleep(min(0.3, seconds / 4))  # every thread started and warm
        before, start = sum(counts), time.perf_counter()
        time.sleep(seconds)
        after, end = sum(counts), time.perf_counter()
        stop.set()
        for future in running:
            future.result()
    return (after - before) / (end - start)


def rate_of_batches(read_batch, seconds):
    """Frames per second of read_batch(), which answers how many frames it read."""
    read_batch()  # warm
    count, start = 0, time.perf_counter()
    while True:
        count += read_batch()
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return count / elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "bench"))
    parser.add_argument("--threads", default="1,2,4,8,16")
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--ways", default="read,read_many,library")
    parser.add_argument("--frames", default="clean,photo")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    sys.path.insert(0, str(pathlib.Path(args.build) / "python"))
    import numpy as np

    import tarnwick

    counts = sorted({int(n) for n in args.threads.split(",")})
    ways = args.ways.split(",")
    print(f"tarnwick {tarnwick.__version__} from {pathlib.Path(tarnwick.__file__).parent}")
    print(f"{os.cpu_count()} cores, load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    cases = []  # (frame, way, rate of n threads for each n)
    decode_times = {}
    for name, frame in frames(np):
        if name not in args.frames.split(","):
            continue
        copies = [frame.copy() for _ in range(max(counts))]
        assert tarnwick.read(frame) is not None, name
        decode_us = tarnwick._tarnwick._time_decodes(frame, False, True, -1, 20) / 20 * 1e6
        decode_times[name] = decode_us
        repeats = max(1, min(100, int(20000 / decode_us)))  # about 20 ms a release

        def read_one(index, copies=copies):
            tarnwick.read(copies[index])
            return 1

        def library(index, copies=copies, repeats=repeats):
            tarnwick._tarnwick._time_decodes(copies[index], False, True, -1, repeats)
            return repeats

        def rate(way, n, copies=copies, decode_us=decode_us, read_one=read_one, library=library):
            if way == "read":
                return rate_of_threads(read_one, n, args.seconds)
            if way == "library":
                return rate_of_threads(library, n, args.seconds)
            # A batch of about 50 ms of one thread's decodes per thread.
            batch = [copies[i % n] for i in range(n * max(1, int(50000 / decode_us)))]
            return rate_of_batches(lambda: len(tarnwick.read_many(batch, threads=n)), args.seconds)

        cases += [(name, way, rate) for way in ways]
    best = {}
    for _ in range(args.rounds):
        for name, way, rate in cases:
            for n in counts:
                key = (name, way, n)
                best[key] = max(best.get(key, 0.0), rate(way, n))
    print(f"load average after: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    print(f"\nframes per second on 640x480 frames, thorough engine, best of {args.rounds} "
          "(x one thread of the same way)")
    print(f"{'frame, way':22} " + " ".join(f"{n:>7} threads" for n in counts))
    for name, way, _ in cases:
        rates = [best[(name, way, n)] for n in counts]
        print(f"{name + ', ' + way + '()':22} " + " ".join(f"{r:8.0f} {r / rates[0]:5.1f}x" for r in rates))
    for name, decode_us in decode_times.items():
        print(f"{name}: {decode_us:.0f} µs a decode")


if __name__ == "__main__":
    main()
