#!/usr/bin/env python3
"""Reads every image in a folder on a Dask cluster and writes a CSV.

    read_folder_dask.py FOLDER OUTPUT.csv                       # a cluster on this machine
    read_folder_dask.py FOLDER OUTPUT.csv --scheduler tcp://scheduler:8786

FOLDER is a local folder or any URL fsspec knows (s3://bucket/photos, gs://,
hdfs://, ...); every file under it is read. The paths go out to the workers in
a dask.bag, each worker reads its share with tarnwick (one decoder per worker
thread, the GIL released while it decodes), and the rows come back here in
the order of the paths, partition by partition, into OUTPUT.csv:

    path,status,digits,symbology,engine,elapsed_ms

status is "read", "no symbol", "unsupported image" or "file not found".

Without --scheduler a LocalCluster of --workers processes is started here.
On a real cluster every worker needs tarnwick installed (python3-tarnwick)
and must see FOLDER: a local folder at the same path on every machine (a
shared file system), or a URL, whose files the workers then fetch themselves.
"""

import argparse
import contextlib
import csv
import sys

import dask.bag
import fsspec
import fsspec.implementations.local
from distributed import Client, LocalCluster

import tarnwick

COLUMNS = ["path", "status", "digits", "symbology", "engine", "elapsed_ms"]


def read_one(path, filesystem, engine, budget_ms):
    """The CSV row of one image; runs on a worker."""
    try:
        if isinstance(filesystem, fsspec.implementations.local.LocalFileSystem):
            reading = tarnwick.read(path, engine=engine, budget_ms=budget_ms)
        else:
            reading = tarnwick.read(filesystem.cat_file(path), engine=engine, budget_ms=budget_ms)
    except tarnwick.UnsupportedImageError:
        return [path, "unsupported image", "", "", engine, ""]
    except FileNotFoundError:
        return [path, "file not found", "", "", engine, ""]
    if reading is None:
        return [path, "no symbol", "", "", engine, ""]
    return [path, "read", reading.digits, reading.symbology, reading.engine, f"{reading.elapsed_ms:.3f}"]


def read_folder(client, folder, output, engine="thorough", budget_ms=None, partition_size=64):
    """Reads every file under `folder` on `client`'s cluster into the CSV file
    `output`; answers the number of images read."""
    filesystem, root = fsspec.core.url_to_fs(folder)
    paths = sorted(filesystem.find(root))
    if not paths:
        raise SystemExit(f"no files under {folder}")
    rows = dask.bag.from_sequence(paths, partition_size=partition_size).map(
        read_one, filesystem=filesystem, engine=engine, budget_ms=budget_ms)
    partitions = client.compute(rows.to_delayed())
    read = 0
    with open(output, "w", newline="") as file:
        writer = csv.writer(file)
        writer.writerow(COLUMNS)
        for partition in partitions:  # in order; each one dropped once written
            part = partition.result()
            writer.writerows(part)
            read += sum(row[1] == "read" for row in part)
            partition.release()
    return read


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", help="a local folder or an fsspec URL")
    parser.add_argument("output", help="the CSV file to write")
    parser.add_argument("--scheduler", help="the address of a running scheduler (tcp://host:8786)")
    parser.add_argument("--workers", type=int, default=4, help="worker processes of the local cluster")
    parser.add_argument("--threads-per-worker", type=int, default=2)
    parser.add_argument("--engine", choices=["thorough", "specified"], default="thorough")
    parser.add_argument("--budget-ms", type=int, default=None)
    parser.add_argument("--partition-size", type=int, default=64, help="images per task")
    args = parser.parse_args(argv)

    with contextlib.ExitStack() as stack:
        if args.scheduler:
            client = stack.enter_context(Client(args.scheduler))
        else:
            cluster = stack.enter_context(LocalCluster(
                n_workers=args.workers, threads_per_worker=args.threads_per_worker, processes=True,
                host="127.0.0.1", dashboard_address=None))
            client = stack.enter_context(Client(cluster))
        read = read_folder(client, args.folder, args.output, args.engine, args.budget_ms, args.partition_size)
    print(f"{read} images read; see {args.output}")


if __name__ == "__main__":
    main(sys.argv[1:])
