# The compiled half of tarnwick (python/src/module.cpp). Use tarnwick.read,
# read_all and read_many; their types are in tarnwick/__init__.py.
from typing import Any, Callable, List, Tuple, Union

# The kinds of input, each with its payload: PATH the file system's bytes of
# a path; ENCODED a buffer of a file's bytes; PIXELS and PIXELS_BGR a buffer
# of uint8 pixels.
PATH: int
ENCODED: int
PIXELS: int
PIXELS_BGR: int
# The statuses a failed load answers with.
FILE_NOT_FOUND: int
UNSUPPORTED_IMAGE: int
DEFAULT_BUDGET_MS: int
MAX_BUDGET_MS: int

# A Reading, None for no symbol, or FILE_NOT_FOUND / UNSUPPORTED_IMAGE. An
# array of another dtype or shape raises TypeError or ValueError.
Answer = Union[Any, None, int]

def _init(reading: type) -> None: ...
def read_one(kind: int, payload: Any, thorough: bool, budget_ms: int) -> Answer: ...
# A list of Readings in reading order, [] for none, or a status.
def read_all(kind: int, payload: Any, thorough: bool, budget_ms: int, max_symbols: int) -> Union[List[Any], int]: ...
# Every image's answer as read_one's: NumPy arrays as they are, anything else
# as input_of(image, bgr) gives its (kind, payload). The exception an image
# raises (its kind, an array's dtype or shape) takes its place; without
# return_exceptions the first one ends the list, the images after it not
# decoded. And the index of the first answer that is neither a Reading nor
# None, or -1.
def read_many(images: List[Any], bgr: bool, thorough: bool, budget_ms: int, threads: int,
              return_exceptions: bool, input_of: Callable[[Any, bool], Tuple[int, Any]]) -> Tuple[List[Any], int]: ...
def _time_decodes(pixels: Any, bgr: bool, thorough: bool, budget_ms: int, repeats: int) -> float: ...
