"""Fixtures for the tarnwick tests: the bundled images and a small EAN-13
renderer, so a test can make the symbol that shows what it checks."""

import os
import pathlib

import numpy as np
import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("TARNWICK_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
SAMPLE = SOURCE_DIR / "samples" / "ean13-sample.png"
SAMPLE_DIGITS = "5901234123457"
SAMPLE_MODULES = (
    "*_*___*_**_*__***_**__**__*__**_****_*__***_*_*_*_**__**_**_**__*____*_*_***__*__***_*___*__*_*"
)
VECTOR_FIXTURES = SOURCE_DIR / "tests" / "fixtures" / "vector"

# EAN-13 digit patterns, 1 for a bar: the left half's odd-parity (L) codes;
# the right half's (R) are their complements, the even-parity (G) codes the
# R codes reversed. The first digit picks the parities of the left six.
_L_CODES = ["0001101", "0011001", "0010011", "0111101", "0100011",
            "0110001", "0101111", "0111011", "0110111", "0001011"]
_R_CODES = ["".join("1" if bit == "0" else "0" for bit in code) for code in _L_CODES]
_G_CODES = [code[::-1] for code in _R_CODES]
_PARITIES = ["LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
             "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"]


def check_digit(twelve: str) -> str:
    total = sum(int(d) * (3 if i % 2 else 1) for i, d in enumerate(twelve))
    return str((10 - total % 10) % 10)


def ean13_modules(number: str) -> str:
    """The 95 modules ('*' bar, '_' space) of a 12- or 13-digit number; 12
    digits get their check digit."""
    if len(number) == 12:
        number += check_digit(number)
    assert len(number) == 13 and number[12] == check_digit(number[:12]), number
    digits = [int(d) for d in number]
    left = "".join((_L_CODES if parity == "L" else _G_CODES)[d]
                   for parity, d in zip(_PARITIES[digits[0]], digits[1:7]))
    right = "".join(_R_CODES[d] for d in digits[7:])
    bits = "101" + left + "01010" + right + "101"
    return bits.replace("1", "*").replace("0", "_")


def render_symbol(number: str, module_px: int = 3, height: int = 90, quiet: int = 12, margin: int = 10) -> np.ndarray:
    """An H x W uint8 grey image of the symbol: black bars on white, upright."""
    modules = np.array([m == "*" for m in ean13_modules(number)])
    row = np.full((quiet * 2 + 95) * module_px, 255, np.uint8)
    row[quiet * module_px:(quiet + 95) * module_px][np.repeat(modules, module_px)] = 0
    image = np.full((height + 2 * margin, row.size), 255, np.uint8)
    image[margin:margin + height] = row
    return image


@pytest.fixture(scope="session")
def sample_grey() -> np.ndarray:
    from PIL import Image

    with Image.open(SAMPLE) as image:
        return np.asarray(image.convert("L"))
