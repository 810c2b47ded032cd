"""Saliency maps of pictures, bit for bit those of the Orlivane program.

    import orlivane
    image = orlivane.load("photo.jpg")            # uint8 (H, W, 3), RGB
    saliency = orlivane.saliency_map(image)       # float64 (H, W), 0..255
    orlivane.save("photo_saliency.png", orlivane.gray(saliency))

    for path, saliency in orlivane.maps(paths):   # many files, on every core
        ...

Functions: load, saliency_map, gray, overlay, save, maps.
"""

import concurrent.futures
import os

import numpy as np

from . import _orlivane
from ._orlivane import __version__, gray

__all__ = ["__version__", "gray", "load", "maps", "overlay", "saliency_map", "save"]

_DEFAULT_MAX_PIXELS = 178956970


def load(path, max_pixels=_DEFAULT_MAX_PIXELS):
    """Reads a BMP, PNG or JPEG file (known by its content) as a uint8 array of shape
    (H, W, 3), RGB, top row first; a JPEG is turned upright by its EXIF Orientation.

    path: str, bytes or os.PathLike. A picture of more than max_pixels pixels (None or 0: no
    limit) is refused from its header, as Pillow refuses decompression bombs. A file that
    cannot be opened raises the OSError subclass of its errno (FileNotFoundError,
    PermissionError); one that is no picture OSError with the reader's reason; one that does
    not fit in memory MemoryError."""
    return _orlivane.load(os.fsencode(path), max_pixels)  # the name's bytes, as the system has them


def _uint8_image(image):
    """Anything numpy.asarray makes an image of (a PIL image, say), as uint8. Floats must lie
    in 0..1 and become round(v * 255), as scikit-image's img_as_ubyte makes them."""
    array = np.asarray(image)
    if array.dtype.kind == "f":
        if array.size and not (np.nanmin(array) >= 0.0 and np.nanmax(array) <= 1.0 and not np.isnan(array).any()):
            raise ValueError("float images must lie from 0 to 1")
        array = np.rint(np.multiply(array, 255, dtype=array.dtype)).astype(np.uint8)
    return array


def saliency_map(image, normalise=True, threads=1):
    """The saliency map of a picture as a float64 array of shape (H, W).

    image: uint8 (H, W, 3) RGB, (H, W, 4) RGBA (alpha ignored) or (H, W) gray in any strides,
    or anything numpy.asarray turns into one (a PIL image); float images in 0..1 are turned
    into uint8 as scikit-image's img_as_ubyte does. With normalise the values are stretched
    to 0..255; without, the raw sums. Bit for bit the C++ library's and the Orlivane
    program's values. The GIL is released while it computes, on `threads` threads (the
    result is the same for any count)."""
    return _orlivane.saliency_map(_uint8_image(image), normalise, threads)


def overlay(image, map):
    """The batch tool's overlay: the picture blended half and half with the colour map of
    each pixel's gray level, uint8 (H, W, 3). map: the float64 map saliency_map gives, or
    the uint8 gray map gray gives."""
    levels = np.asarray(map)
    if levels.dtype == np.uint8:
        levels = levels.astype(np.float64)  # each level v is gray's v again
    return _orlivane.overlay(_uint8_image(image), levels)


def save(path, array, level=1):
    """Writes a uint8 array of shape (H, W) or (H, W, 3) as a 24-bit BMP (a name ending in
    .bmp) or a PNG (.png; 8-bit gray for (H, W), RGB for (H, W, 3)), compressed at level
    (0 none to 9 smallest; 1, the default, is the fastest). The file is replaced whole or not
    at all. Another ending raises ValueError; a failure OSError with the reason."""
    name = os.fsencode(path)
    ending = os.path.splitext(name)[1].lower()
    if ending not in (b".bmp", b".png"):
        raise ValueError("cannot write %s: name the file .bmp or .png" % (os.fsdecode(ending) or "a name without an ending"))
    _orlivane.save(name, array, level)


def _usable_cores():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def maps(paths, threads=None, normalise=True, progress=None, max_pixels=_DEFAULT_MAX_PIXELS):
    """Yields (path, map) for each of the paths as its map is done, pictures computed side by
    side on `threads` threads (default: the cores this process may use), the GIL released.

    progress, when given, is called as progress(done, total) after each picture. A picture
    that cannot be read raises its error when its turn to be yielded comes; the pictures not
    yet started are then left undone."""
    paths = list(paths)
    threads = threads or _usable_cores()
    done = 0

    def one(path):
        return path, _orlivane.saliency_map(load(path, max_pixels), normalise, 1)

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, threads)) as pool:
        futures = [pool.submit(one, path) for path in paths]
        try:
            for future in concurrent.futures.as_completed(futures):
                result = future.result()
                done += 1
                if progress is not None:
                    progress(done, len(paths))
                yield result
        finally:
            for future in futures:
                future.cancel()
