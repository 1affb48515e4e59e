"""examples/python/read_folder_dask.py over the bundled images on local
clusters of worker processes: its own, and one it joins by address."""

import csv
import os
import shutil
import subprocess
import sys
import zipfile

import numpy as np
import pytest
from PIL import Image

from conftest import SAMPLE, SAMPLE_DIGITS, SOURCE_DIR, VECTOR_FIXTURES, render_symbol

EXAMPLE = SOURCE_DIR / "examples" / "python" / "read_folder_dask.py"

# The folder's files and what the example must say of each: (status, digits).
_ALL_FILES = {
    "sample.png": ("read", SAMPLE_DIGITS),
    "vector/ean13.svg": ("read", "4006381333931"),
    "vector/upca.wmf": ("read", "0036000291452"),
    "rendered/0.png": ("read", "9780201379624"),
    "rendered/1.png": ("read", "0000000000000"),
    "rendered/2.png": ("read", "1234567890128"),
    "blank.png": ("no symbol", ""),
    "broken.png": ("unsupported image", ""),
}
# A vector file is drawn in a forked child. Under AddressSanitizer a child
# forked while another of the worker's threads allocates waits on the
# runtime's allocator lock until the load cap, so there the vector files are
# left to the plain pass.
UNDER_ADDRESS_SANITIZER = "libasan" in os.environ.get("LD_PRELOAD", "")
EXPECTED = {name: answer for name, answer in _ALL_FILES.items()
            if not (UNDER_ADDRESS_SANITIZER and name.startswith("vector/"))}
READ = sum(status == "read" for status, _ in EXPECTED.values())


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    root = tmp_path_factory.mktemp("images")
    (root / "vector").mkdir()
    (root / "rendered").mkdir()
    shutil.copy(SAMPLE, root / "sample.png")
    for name in EXPECTED:
        if name.startswith("vector/"):
            shutil.copy(VECTOR_FIXTURES / name.removeprefix("vector/"), root / name)
    for i, number in enumerate(["978020137962", "000000000000", "123456789012"]):
        Image.fromarray(render_symbol(number, module_px=2 + i)).save(root / "rendered" / f"{i}.png")
    Image.fromarray(np.full((60, 80), 255, np.uint8)).save(root / "blank.png")
    (root / "broken.png").write_bytes(SAMPLE.read_bytes()[:100])
    return root


def run_example(source, output, *options):
    result = subprocess.run(
        # The thorough engine ends its search of an image without a symbol by
        # itself, so the budget can be generous enough for a worker drawing a
        # vector image while the machine is busy (or under a sanitizer).
        [sys.executable, str(EXAMPLE), source, str(output), "--engine", "thorough", "--budget-ms", "30000",
         "--partition-size", "2", *options],
        capture_output=True, text=True, timeout=240)
    assert result.returncode == 0, result.stderr
    with open(output, newline="") as file:
        rows = list(csv.DictReader(file))
    return rows, result.stdout.strip()


def check_rows(rows, said, output, path_of):
    assert [row["path"] for row in rows] == sorted(path_of(name) for name in EXPECTED)
    for name, (status, digits) in EXPECTED.items():
        [row] = [row for row in rows if row["path"] == path_of(name)]
        assert (row["status"], row["digits"]) == (status, digits), name
        assert row["engine"] == "thorough"
        if status == "read":
            assert row["symbology"] == ("UPC-A" if digits[0] == "0" else "EAN-13")
            assert float(row["elapsed_ms"]) > 0
    assert said == f"{READ} images read; see {output}"


def test_a_folder_on_the_examples_own_local_cluster(folder, tmp_path):
    output = tmp_path / "readings.csv"
    rows, said = run_example(str(folder), output, "--workers", "3", "--threads-per-worker", "2")
    check_rows(rows, said, output, lambda name: str(folder / name))


def test_an_fsspec_url_on_a_cluster_joined_by_address(folder, tmp_path):
    # A zip archive stands for remote storage: the workers fetch each file's
    # bytes through fsspec.
    archive = tmp_path / "images.zip"
    with zipfile.ZipFile(archive, "w") as zipped:
        for name in EXPECTED:
            zipped.write(folder / name, name)
    from distributed import LocalCluster

    with LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster:
        rows, said = run_example(f"zip://::{archive}", tmp_path / "readings.csv", "--scheduler",
                                 cluster.scheduler_address)
    check_rows(rows, said, tmp_path / "readings.csv", lambda name: name)
