# The compiled half of tarnwick (python/src/module.cpp). Use tarnwick.read.
from typing import Any, Optional, Tuple

READ: int
NO_SYMBOL: int
FILE_NOT_FOUND: int
UNSUPPORTED_IMAGE: int
DEFAULT_BUDGET_MS: int
MAX_BUDGET_MS: int

# (status, fields): fields are a Reading's (digits, symbology, modules, line,
# engine, elapsed_ms) for READ, None for every other status.
Answer = Tuple[int, Optional[Tuple[str, str, str, Tuple[Tuple[float, float], Tuple[float, float]], str, float]]]

def read_file(path: bytes, thorough: bool, budget_ms: int) -> Answer: ...
def read_pixels(pixels: Any, bgr: bool, thorough: bool, budget_ms: int) -> Answer: ...
def _time_decodes(pixels: Any, bgr: bool, thorough: bool, budget_ms: int, repeats: int) -> float: ...
