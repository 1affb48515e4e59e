"""tarnwick: reads EAN-13 and UPC-A barcodes in still images.

    >>> import tarnwick
    >>> reading = tarnwick.read("label.png")          # or bytes, a NumPy array, a PIL image
    >>> if reading is not None:
    ...     print(reading.digits, reading.symbology)
    5901234123457 EAN-13

read() answers with a Reading, or None when no symbol was read; read_all()
with a list of every symbol's Reading, top to bottom, left to right;
read_many() with read()'s answer for each image of a list, decoded on
threads of the library. A missing file raises FileNotFoundError, an image that
cannot be loaded UnsupportedImageError (a ValueError), an array of the wrong
dtype or shape TypeError or ValueError.

Every call decodes with a decoder of its own thread and releases the GIL while
it decodes, so a thread pool of readers runs in parallel.
"""

from __future__ import annotations

import errno
import os
import stat
import sys
from typing import TYPE_CHECKING, Any, Iterable, List, Literal, NamedTuple, Optional, Tuple, Union, overload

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

__all__ = ["read", "read_all", "read_many", "Reading", "UnsupportedImageError", "__version__"]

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


# The compiled half builds the Readings that reads answer.
_tarnwick._init(Reading)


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
            - the encoded bytes of such a file (bytes, bytearray, memoryview),
              decoded in memory: the same reading as from the file;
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
    of its own. An array must not be written to while it is read. For many
    small frames, read_many() decodes a whole list on threads of the
    library, which Python threads calling read() cannot match.
    """
    thorough, bgr, budget = _options(engine, budget_ms, channel_order)
    kind, payload = _input_of(image, bgr)
    answer = _tarnwick.read_one(kind, payload, thorough, budget)
    if type(answer) is int:
        raise _error_for(answer, image)
    return answer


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
    thorough, bgr, budget = _options(engine, budget_ms, channel_order)
    kind, payload = _input_of(image, bgr)
    answer = _tarnwick.read_all(kind, payload, thorough, budget, max_symbols)
    if type(answer) is int:
        raise _error_for(answer, image)
    return answer


@overload
def read_many(
    images: Iterable[ImageInput],
    *,
    engine: str = ...,
    budget_ms: Optional[int] = ...,
    channel_order: str = ...,
    threads: Optional[int] = ...,
    return_exceptions: Literal[False] = ...,
) -> List[Optional[Reading]]: ...


@overload
def read_many(
    images: Iterable[ImageInput],
    *,
    engine: str = ...,
    budget_ms: Optional[int] = ...,
    channel_order: str = ...,
    threads: Optional[int] = ...,
    return_exceptions: Literal[True],
) -> List[Union[Reading, None, Exception]]: ...


def read_many(
    images: Iterable[ImageInput],
    *,
    engine: str = "thorough",
    budget_ms: Optional[int] = None,
    channel_order: str = "rgb",
    threads: Optional[int] = None,
    return_exceptions: bool = False,
) -> List[Any]:
    """Reads the symbol of every image in `images`: a list of what read()
    answers for each, in the order of `images`.

    The images are decoded on `threads` threads of the library with the GIL
    released: they start on the first images while the calling thread
    prepares the rest, and it takes the GIL back only to build the Readings,
    64 at a time, while the others go on decoding. So a list of small frames
    is read in parallel where Python threads each calling read() wait for
    the GIL between frames. Each image is read as read() reads it, within
    its own `budget_ms`. The threads are kept for the next call. Ctrl-C
    (KeyboardInterrupt) ends the call within about 50 ms, or once the
    calling thread's decode in hand is done; the others' decodes in hand
    are finished first.

    images: an iterable (a list, a generator) of anything read() takes:
            paths, encoded bytes, NumPy arrays, PIL images, mixed at will.
            Every array and buffer is held until its image is answered,
            and must not be written to until the call returns; PIL images
            are converted (as read() converts them) and packed, all of
            them held at once. For millions of images, call it on chunks
            of a few hundred.
    engine, budget_ms, channel_order: as for read(), for every image.
    threads: the threads that decode, at least 1; None for one per CPU
            this process may run on. Never more than there are images.
    return_exceptions: what a failed image gives.
            False (the default): the exception read() would raise for the
            first failed image, in the order of `images`, is raised once
            the images before it are decoded: the exception that
            [read(image) for image in images] raises.
            True: the exception takes the image's place in the list and
            the others are read all the same, as with
            asyncio.gather(..., return_exceptions=True); check each answer
            with isinstance(answer, Exception).
            Either way a failed image's exception says which one it was in
            a note (images[i], on Python 3.11 and later). An unknown engine
            or order, or a bad budget_ms or threads, raises at once, before
            anything is decoded.
    """
    thorough, bgr, budget = _options(engine, budget_ms, channel_order)
    workers = _threads_of(threads)
    if isinstance(images, (str, bytes, bytearray, memoryview, os.PathLike)) or _is_pixels(images):
        raise TypeError(
            "read_many takes an iterable of images, not one image: use read() for "
            f"one {type(images).__name__}"
        )
    images = list(images)
    answers, first = _tarnwick.read_many(images, bgr, thorough, budget, workers, return_exceptions, _input_of)
    if first >= 0:
        for index in range(first, len(answers)):
            answer = answers[index]
            if type(answer) is int:
                answer = answers[index] = _error_for(answer, images[index])
            elif not isinstance(answer, BaseException):
                continue
            _note_index(answer, index)
            if not return_exceptions:
                raise answer
    return answers


def _options(engine: str, budget_ms: Optional[int], channel_order: str) -> Tuple[bool, bool, int]:
    """(thorough, bgr, the library's budget) of the keyword arguments."""
    if engine == "thorough":
        thorough = True
    elif engine == "specified":
        thorough = False
    else:
        raise ValueError(f"engine must be 'thorough' or 'specified', not {engine!r}")
    if channel_order == "rgb":
        bgr = False
    elif channel_order == "bgr":
        bgr = True
    else:
        raise ValueError(f"channel_order must be 'bgr' or 'rgb', not {channel_order!r}")
    if budget_ms is None:
        return thorough, bgr, -1  # the library's default
    if isinstance(budget_ms, bool) or not isinstance(budget_ms, int):
        raise TypeError(f"budget_ms must be an int or None, not {type(budget_ms).__name__}")
    if not 0 <= budget_ms <= _tarnwick.MAX_BUDGET_MS:
        raise ValueError(f"budget_ms must be from 0 to {_tarnwick.MAX_BUDGET_MS}, not {budget_ms}")
    return thorough, bgr, budget_ms


def _threads_of(threads: Optional[int]) -> int:
    if threads is None:
        try:
            return len(os.sched_getaffinity(0))
        except (AttributeError, OSError):
            return os.cpu_count() or 1
    if isinstance(threads, bool) or not isinstance(threads, int):
        raise TypeError(f"threads must be an int or None, not {type(threads).__name__}")
    if not 1 <= threads <= 1024:
        raise ValueError(f"threads must be from 1 to 1024, not {threads}")
    return threads


def _note_index(error: BaseException, index: int) -> None:
    if hasattr(error, "add_note"):
        error.add_note(f"in tarnwick.read_many: images[{index}]")


def _is_pixels(image: Any) -> bool:
    numpy = sys.modules.get("numpy")
    if numpy is not None and isinstance(image, numpy.ndarray):
        return True
    pil = sys.modules.get("PIL.Image")
    return pil is not None and isinstance(image, pil.Image)


def _input_of(image: Any, bgr: bool) -> Tuple[int, Any]:
    """(kind, payload): `image` as the compiled half takes it."""
    numpy = sys.modules.get("numpy")
    if numpy is not None and isinstance(image, numpy.ndarray):
        if image.dtype != numpy.uint8:
            raise TypeError(f"pixel arrays must hold uint8, not dtype {image.dtype}")
        return (_tarnwick.PIXELS_BGR if bgr else _tarnwick.PIXELS), image
    if isinstance(image, (str, os.PathLike)):
        return _tarnwick.PATH, os.fsencode(image)
    if isinstance(image, (bytes, bytearray, memoryview)):
        if isinstance(image, memoryview) and not image.contiguous:
            image = image.tobytes()  # the bytes it shows, in order
        return _tarnwick.ENCODED, image
    pil = sys.modules.get("PIL.Image")
    if pil is not None and isinstance(image, pil.Image):
        return _tarnwick.PIXELS, _pil_pixels(image)
    return (_tarnwick.PIXELS_BGR if bgr else _tarnwick.PIXELS), _pixel_buffer(image)


def _error_for(status: int, image: Any) -> Exception:
    """What a failed load of `image` means."""
    if status == _tarnwick.FILE_NOT_FOUND:
        return _file_error(image)
    if isinstance(image, (str, os.PathLike)):
        what = repr(os.fspath(image)) if isinstance(image, os.PathLike) else str(image)
    elif isinstance(image, (bytes, bytearray, memoryview)):
        what = "the bytes"
    else:
        pil = sys.modules.get("PIL.Image")
        what = "the image" if pil is not None and isinstance(image, pil.Image) else "the pixels"
    return UnsupportedImageError(f"{what}: not an image tarnwick can read")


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
