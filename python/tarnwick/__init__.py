"""tarnwick: reads EAN-13 and UPC-A barcodes in still images.

    >>> import tarnwick
    >>> reading = tarnwick.read("label.png")          # or bytes, a NumPy array, a PIL image
    >>> if reading is not None:
    ...     print(reading.digits, reading.symbology)
    5901234123457 EAN-13

read() answers with a Reading, or None when no symbol was read; read_all()
with a list of every symbol's Reading, top to bottom, left to right. A missing file
raises FileNotFoundError, an image that cannot be loaded UnsupportedImageError
(a ValueError), an array of the wrong dtype or shape TypeError or ValueError.

Every call decodes with a decoder of its own thread and releases the GIL while
it decodes, so a thread pool of readers runs in parallel.
"""

from __future__ import annotations

import contextlib
import errno
import os
import stat
import sys
import tempfile
from typing import TYPE_CHECKING, Any, Callable, Iterator, List, NamedTuple, Optional, Tuple, Union

from . import _tarnwick
from ._version import __version__

if TYPE_CHECKING:
    import numpy
    import PIL.Image

    # What read() takes; named for type checkers only.
    ImageInput = Union[
        str, os.PathLike[str], os.PathLike[bytes], bytes, bytearray, memoryview,
        numpy.ndarray, PIL.Image.Image,
    ]

__all__ = ["read", "read_all", "Reading", "UnsupportedImageError", "__version__"]

Point = Tuple[float, float]


class UnsupportedImageError(ValueError):
    """The image could not be loaded: not a supported format, damaged, or more
    than 2**28 pixels."""


class Reading(NamedTuple):
    """A symbol read from an image.

    digits:     the 13 digits; a UPC-A number reads with a leading "0".
    symbology:  "EAN-13" or "UPC-A" (an EAN-13 number with a leading 0).
    modules:    the 95 modules of the symbol, "*" for a bar and "_" for a space.
    line:       ((x0, y0), (x1, y1)), the scan line along which the symbol was
                read, in pixels from the top-left corner of the image: the
                symbol's outer bar edges for the thorough engine, the line's
                ends within the image for the specified one.
    engine:     "thorough" or "specified", the engine that read it.
    elapsed_ms: the library call in milliseconds: loading a file and the
                search, or the search over pixels.
    """

    digits: str
    symbology: str
    modules: str
    line: Tuple[Point, Point]
    engine: str
    elapsed_ms: float

    def __repr__(self) -> str:
        # The modules follow from the digits; 95 of them would drown the rest.
        (x0, y0), (x1, y1) = self.line
        return (
            f"Reading(digits={self.digits!r}, symbology={self.symbology!r}, "
            f"line=(({x0:g}, {y0:g}), ({x1:g}, {y1:g})), engine={self.engine!r}, "
            f"elapsed_ms={self.elapsed_ms:.3f})"
        )


def read(
    image: ImageInput,
    *,
    engine: str = "thorough",
    budget_ms: Optional[int] = None,
    channel_order: str = "rgb",
) -> Optional[Reading]:
    """Reads the EAN-13 or UPC-A symbol in `image`; None when none was read.

    image:  one of
            - a path (str or os.PathLike): the file is loaded by the library
              (BMP, ICO, GIF, JPEG, PNG, TIFF, WebP, WMF, EMF, SVG), the
              format decided from its content;
            - the encoded bytes of such a file (bytes, bytearray, memoryview);
            - a NumPy uint8 array of shape H x W (grey), H x W x 1, H x W x 3
              (RGB) or H x W x 4 (RGBA, transparency read over white), with
              any strides: C or Fortran order, a view of a larger array, a
              flipped one. It is read in place, not copied;
            - a PIL image of any mode, converted once to L, RGB or RGBA.
    engine: "thorough" (the default) reads far more photos (blur, glare,
            perspective, low resolution) and gives the same reading for the
            same pixels on every run; "specified" is the engine of the
            tarnwick command line, answer for answer.
    budget_ms: the time the search may take, in milliseconds, 0 to 2**31-1;
            None for the library's default of 5000. Loading a file does not
            count. The thorough engine stops early once it has searched
            everywhere.
    channel_order: "rgb" (the default) or "bgr", the order of the channels
            of a 3- or 4-channel array; "bgr" for frames from OpenCV.
            Checked for every image, used for arrays only.

    Raises FileNotFoundError (or another OSError, such as IsADirectoryError)
    when a path cannot be opened as a file, UnsupportedImageError when the
    file, the bytes or the pixels are not an image the library can read,
    TypeError for an image of another kind or an array that is not uint8, and
    ValueError for an array of another shape or an unknown engine or order.

    The GIL is released while the library decodes; each thread uses a decoder
    of its own. An array must not be written to while it is read.
    """
    status, fields, source = _decode(image, engine, budget_ms, channel_order,
                                     _tarnwick.read_file, _tarnwick.read_pixels)
    _raise_for(status, source)
    return Reading._make(fields) if status == _tarnwick.READ else None


def read_all(
    image: ImageInput,
    *,
    engine: str = "thorough",
    budget_ms: Optional[int] = None,
    channel_order: str = "rgb",
    max_symbols: int = 64,
) -> List[Reading]:
    """Reads every EAN-13 and UPC-A symbol in `image`; [] when none was read.

    The readings come top to bottom, then left to right, by the middle of
    the line each was read along (symbols less than half a symbol's width
    apart up or down count as one row). The same number printed at two
    places is two readings; one symbol is one reading however many lines
    cross it. The thorough engine searches the whole image, within
    `budget_ms`, and stops early once it has searched everywhere or read
    `max_symbols` (at least 1); the specified engine reads one symbol at
    the most.

    image, engine, budget_ms and channel_order are as for read(), and so are
    the exceptions raised.
    """
    if isinstance(max_symbols, bool) or not isinstance(max_symbols, int):
        raise TypeError(f"max_symbols must be an int, not {type(max_symbols).__name__}")
    if not 1 <= max_symbols <= 2**31 - 1:
        raise ValueError(f"max_symbols must be from 1 to {2**31 - 1}, not {max_symbols}")

    def from_file(path: bytes, thorough: bool, budget: int) -> Any:
        return _tarnwick.read_all_file(path, thorough, budget, max_symbols)

    def from_pixels(pixels: Any, bgr: bool, thorough: bool, budget: int) -> Any:
        return _tarnwick.read_all_pixels(pixels, bgr, thorough, budget, max_symbols)

    status, fields, source = _decode(image, engine, budget_ms, channel_order, from_file, from_pixels)
    _raise_for(status, source)
    return [Reading._make(f) for f in fields] if status == _tarnwick.READ else []


def _decode(
    image: Any,
    engine: str,
    budget_ms: Optional[int],
    channel_order: str,
    from_file: Callable[[bytes, bool, int], Any],
    from_pixels: Callable[[Any, bool, bool, int], Any],
) -> Tuple[int, Any, Any]:
    """(status, fields, what the image is called in errors): `image` handed to
    the compiled half as a file or as pixels, whichever it is."""
    thorough = _is_first_of("engine", engine, "thorough", "specified")
    bgr = _is_first_of("channel_order", channel_order, "bgr", "rgb")
    budget = _budget_of(budget_ms)
    if isinstance(image, (str, os.PathLike)):
        path = os.fsencode(image)
        return (*from_file(path, thorough, budget), image)
    if isinstance(image, (bytes, bytearray, memoryview)):
        with _file_holding(image) as path:
            answer = from_file(path, thorough, budget)
        return (*answer, "the bytes")
    pil = sys.modules.get("PIL.Image")
    if pil is not None and isinstance(image, pil.Image):
        return (*from_pixels(_pil_pixels(image), False, thorough, budget), "the image")
    return (*from_pixels(_pixel_buffer(image), bgr, thorough, budget), "the pixels")


def _is_first_of(argument: str, value: str, first: str, second: str) -> bool:
    """True for `first`, False for `second`; ValueError for anything else."""
    if value == first:
        return True
    if value == second:
        return False
    raise ValueError(f"{argument} must be {first!r} or {second!r}, not {value!r}")


def _budget_of(budget_ms: Optional[int]) -> int:
    """The library's budget: -1 for its default."""
    if budget_ms is None:
        return -1
    if isinstance(budget_ms, bool) or not isinstance(budget_ms, int):
        raise TypeError(f"budget_ms must be an int or None, not {type(budget_ms).__name__}")
    if not 0 <= budget_ms <= _tarnwick.MAX_BUDGET_MS:
        raise ValueError(f"budget_ms must be from 0 to {_tarnwick.MAX_BUDGET_MS}, not {budget_ms}")
    return budget_ms


def _raise_for(status: int, source: Any) -> None:
    """Raises what a failed load of `source` means; nothing for a read or none."""
    if status in (_tarnwick.READ, _tarnwick.NO_SYMBOL):
        return
    if status == _tarnwick.FILE_NOT_FOUND:
        raise _file_error(source)
    what = repr(os.fspath(source)) if isinstance(source, os.PathLike) else str(source)
    raise UnsupportedImageError(f"{what}: not an image tarnwick can read")


def _file_error(path: Any) -> OSError:
    """Why the library could not open `path` as a file, as open() would say it."""
    try:
        info = os.stat(path)
    except OSError as error:
        return error
    if stat.S_ISDIR(info.st_mode):
        return IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
    if not stat.S_ISREG(info.st_mode):
        return FileNotFoundError(errno.ENOENT, "not a regular file", path)
    return PermissionError(errno.EACCES, os.strerror(errno.EACCES), path)


# Linux lends an anonymous memory file a path through /proc.
_MEMORY_FILES = hasattr(os, "memfd_create") and os.path.isdir("/proc/self/fd")


@contextlib.contextmanager
def _file_holding(data: Union[bytes, bytearray, memoryview]) -> Iterator[bytes]:
    """A path to a file that holds `data`, gone when the block ends.

    The library loads images from files only. An anonymous memory file keeps
    the bytes off the disk; where there is none, they go to a file in a
    private temporary folder.
    """
    view = memoryview(data).cast("B")
    if _MEMORY_FILES:
        try:
            fd = os.memfd_create("tarnwick-image", os.MFD_CLOEXEC)
        except OSError:
            fd = -1
        if fd >= 0:
            try:
                _write_all(fd, view)
                yield os.fsencode(f"/proc/self/fd/{fd}")
            finally:
                os.close(fd)
            return
    with tempfile.TemporaryDirectory(prefix="tarnwick-") as folder:
        path = os.path.join(folder, "image")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
        try:
            _write_all(fd, view)
        finally:
            os.close(fd)
        yield os.fsencode(path)


def _write_all(fd: int, view: memoryview) -> None:
    while view:
        view = view[os.write(fd, view):]


def _pixel_buffer(image: Any) -> Any:
    """`image` as a buffer of uint8 pixels, in place where it is one."""
    numpy = sys.modules.get("numpy")
    if numpy is None or not isinstance(image, numpy.ndarray):
        if not (hasattr(image, "__array__") or hasattr(image, "__array_interface__")):
            try:
                memoryview(image)  # any other buffer of pixels
            except TypeError:
                raise TypeError(
                    "image must be a path, encoded bytes, a NumPy array or a PIL image, "
                    f"not {type(image).__name__}"
                ) from None
            return image
        import numpy

        image = numpy.asarray(image)
    if image.dtype != numpy.uint8:
        raise TypeError(f"pixel arrays must hold uint8, not dtype {image.dtype}")
    return image


def _pil_pixels(image: Any) -> memoryview:
    """The pixels of a PIL image as an H x W (x 3 or 4) buffer: L, RGB and RGBA
    as they are, 16-bit grey scaled to 8 bits, the other modes
    converted once to the nearest of the three."""
    mode = image.mode
    if mode.startswith("I"):
        # 16-bit grey (I;16, or I as Pillow loads a 16-bit PNG) is scaled to
        # 8 bits, where Pillow's own conversion to L would clip it; an I image
        # within 0..255 is 8-bit grey already.
        image = image.convert("I")
        if mode != "I" or image.getextrema()[1] > 255:
            image = image.point(lambda value: value / 256)
        image = image.convert("L")
    elif mode in ("1", "F"):
        image = image.convert("L")
    elif mode in ("LA", "La", "PA", "RGBa") or (mode == "P" and "transparency" in image.info):
        image = image.convert("RGBA")
    elif mode not in ("L", "RGB", "RGBA"):
        image = image.convert("RGB")
    width, height = image.size
    channels = len(image.mode)
    shape = (height, width) if channels == 1 else (height, width, channels)
    # Pillow keeps its rows apart (and RGB in four bytes); tobytes packs them once.
    return memoryview(image.tobytes()).cast("B", shape)
