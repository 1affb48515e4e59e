# The compiled half of tarnwick (python/src/module.cpp). Use tarnwick.read.
from typing import Any, List, Optional, Tuple

READ: int
NO_SYMBOL: int
FILE_NOT_FOUND: int
UNSUPPORTED_IMAGE: int
DEFAULT_BUDGET_MS: int
MAX_BUDGET_MS: int

# (status, fields): fields are a Reading's (digits, symbology, modules, line,
# engine, elapsed_ms) for READ, None for every other status.
Fields = Tuple[str, str, str, Tuple[Tuple[float, float], Tuple[float, float]], str, float]
Answer = Tuple[int, Optional[Fields]]
# The same for every symbol: a list of fields, in reading order, for READ.
Answers = Tuple[int, Optional[List[Fields]]]

def read_file(path: bytes, thorough: bool, budget_ms: int) -> Answer: ...
def read_pixels(pixels: Any, bgr: bool, thorough: bool, budget_ms: int) -> Answer: ...
def read_all_file(path: bytes, thorough: bool, budget_ms: int, max_symbols: int) -> Answers: ...
def read_all_pixels(pixels: Any, bgr: bool, thorough: bool, budget_ms: int, max_symbols: int) -> Answers: ...
def _time_decodes(pixels: Any, bgr: bool, thorough: bool, budget_ms: int, repeats: int) -> float: ...
