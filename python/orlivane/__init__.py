"""Saliency maps of pictures, bit for bit those of the Orlivane program.

    import orlivane
    image = orlivane.load("photo.jpg")            # uint8 (H, W, 3), RGB
    saliency = orlivane.saliency_map(image)       # float64 (H, W), 0..255
    orlivane.save("photo_saliency.png", orlivane.gray(saliency))

    for path, saliency in orlivane.maps(paths):   # many files, on every core
        ...

    x, y = orlivane.focal_point(saliency)         # where to centre
    box = orlivane.best_crop(saliency, aspect=(16, 9))  # Crop(x, y, width, height), the most saliency

Functions: load, saliency_map, release_memory, gray, overlay, save, maps; focal_point, mask, regions,
best_crop, thumbnail. Pictures from OpenCV: channels="bgr".
"""

import collections
import concurrent.futures
import os

import numpy as np

from . import _orlivane
from ._orlivane import __version__, gray, release_memory

__all__ = ["Crop", "MapResult", "PictureError", "Region", "__version__", "best_crop", "focal_point", "gray", "load", "maps", "mask", "overlay", "regions",
           "release_memory", "saliency_map", "save", "thumbnail"]

# The C++ library's own defaults, never numbers of ours.
_DEFAULT_MAX_PIXELS = _orlivane.DEFAULT_MAX_PIXELS


class PictureError(OSError):
    """A file refused for a reason of its own, not the system's: no picture, a picture cut
    short or past the pixel limit, one a format cannot hold. strerror is the reason, filename
    the file as the caller named it (None for bytes), errno None."""

    def __str__(self):
        if self.filename is None:
            return str(self.strerror)
        return "%s: %r" % (self.strerror, self.filename)


_orlivane._use_error_class(PictureError)


def _file_name(file):
    """A file object's name, where it has one that is a name (not a descriptor)."""
    name = getattr(file, "name", None)
    return name if isinstance(name, (str, bytes, os.PathLike)) else None


def load(source, max_pixels=_DEFAULT_MAX_PIXELS, reduce_to=None):
    """Reads a BMP, PNG or JPEG picture (known by its content) as a uint8 array of shape
    (H, W, 3), RGB, top row first; a JPEG is turned upright by its EXIF Orientation.

    source: a file's name (str, bytes or os.PathLike), a binary file object (anything with
    .read(): an open file, io.BytesIO, what urlopen gives), or the file's content as bytes, bytearray
    or memoryview; a bytes object holding a NUL byte, which no name can, is content. Every
    way gives the same pixels under the same limits.

    A picture of more than max_pixels pixels (None or 0: no limit) is refused from its
    header, as Pillow refuses decompression bombs. A file that cannot be opened raises the
    OSError subclass of its errno (FileNotFoundError, PermissionError); one refused for a
    reason of its own (no picture, cut short, past the limit) PictureError, an OSError, with
    the reader's reason; each with the file's name in filename. One that does not fit in
    memory raises MemoryError.

    reduce_to: a longest side for decisions that need no full picture (best_crop with
    picture_size): a JPEG is decoded at 1/2, 1/4 or 1/8 of its size in the DCT domain, for a
    fraction of the cost, and what is still larger is reduced by area averages."""
    if reduce_to is not None and (isinstance(reduce_to, bool) or not isinstance(reduce_to, int) or reduce_to < 1):
        raise ValueError("reduce_to must be a longest side from 1, or None")
    reduce_to = reduce_to or 0
    if hasattr(source, "read"):
        data = source.read()
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError("the file object must be opened in binary mode ('rb'), as it gave %s"
                            % type(data).__name__)
        return _orlivane._load_bytes(bytes(data), _file_name(source), max_pixels, reduce_to)
    if isinstance(source, (bytearray, memoryview)) or (isinstance(source, bytes) and b"\0" in source):
        # An immutable copy: the buffer cannot change while the GIL is released.
        return _orlivane._load_bytes(bytes(source), None, max_pixels, reduce_to)
    # The name's bytes, as the system has them, and the caller's name for the errors.
    return _orlivane._load(os.fsencode(source), os.fspath(source), max_pixels, reduce_to)


def _uint8_image(image):
    """Anything numpy.asarray makes an image of (a PIL image, say), as uint8. Floats must lie
    in 0..1 and become round(v * 255), as scikit-image's img_as_ubyte makes them."""
    array = np.asarray(image)
    if array.dtype.kind == "f":
        if array.size and not (np.nanmin(array) >= 0.0 and np.nanmax(array) <= 1.0 and not np.isnan(array).any()):
            raise ValueError("float images must lie from 0 to 1")
        array = np.rint(np.multiply(array, 255, dtype=array.dtype)).astype(np.uint8)
    return array


def saliency_map(image, normalise=True, threads=None, low_memory=False, channels="rgb"):
    """The saliency map of a picture as a float64 array of shape (H, W).

    image: uint8 (H, W, 3) RGB, (H, W, 4) RGBA (alpha ignored) or (H, W) gray in any strides,
    or anything numpy.asarray turns into one (a PIL image); float images in 0..1 are turned
    into uint8 as scikit-image's img_as_ubyte does. channels="bgr" takes OpenCV's order (BGR,
    BGRA), as cv2.imread gives it: the map of the same picture, not of its colours swapped. With normalise the values are stretched
    to 0..255; without, the raw sums. Bit for bit the C++ library's and the Orlivane
    program's values. The GIL is released while it computes, on `threads` threads (default:
    the cores this process may use; the result is the same for any count). Each calling
    thread keeps its working memory for its next call, and the memory of a map whose array
    is gone serves the next map, so that repeated calls pay for fresh memory once;
    release_memory() gives it back. low_memory keeps to one thread and stores
    no L*a*b* plane: a picture of many colours, such as noise, then takes about 13 bytes a
    pixel instead of 29, in about twice the time; the same values."""
    return _orlivane.saliency_map(_uint8_image(image), normalise, threads, low_memory, channels)


def overlay(image, map, channels="rgb"):
    """The batch tool's overlay: the picture blended half and half with the colour map of
    each pixel's gray level, uint8 (H, W, 3), in the image's channel order ("rgb" or "bgr").
    map: the float64 map saliency_map gives, or the uint8 gray map gray gives."""
    levels = np.asarray(map)
    if levels.dtype == np.uint8:
        levels = levels.astype(np.float64)  # each level v is gray's v again
    return _orlivane.overlay(_uint8_image(image), levels, channels)


def save(path, array, level=None, quality=None, channels="rgb"):
    """Writes a uint8 array of shape (H, W) or (H, W, 3), in the channel order given ("rgb"
    or "bgr"), by the name's ending: a 24-bit BMP (.bmp); a PNG (.png; 8-bit gray for (H, W),
    RGB for (H, W, 3)) compressed at level (0 none to 9 smallest; default 1, the fastest); a
    baseline 4:2:0 JPEG (.jpg, .jpeg; always colour) at quality (1 to 100, default 90). The
    file is replaced whole or not at all. Another ending, level for a JPEG, quality for
    anything else or a NUL in the name raises ValueError; a failure the OSError subclass of
    the system's errno (FileNotFoundError for a missing folder, PermissionError), as open()
    raises it, or PictureError with the reason (a JPEG past 65500 pixels a side); each with
    the file's name in filename."""
    _orlivane._save(os.fsencode(path), os.fspath(path), array, level, quality, channels)


def _usable_cores():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


MapResult = collections.namedtuple("MapResult", "path map error")
MapResult.__doc__ = """What maps(errors="yield") gives of a picture: its path and its map, or None and the
exception it failed with (an OSError with the file's name in filename, a MemoryError)."""

_MAP_ERRORS = ("raise", "yield")


def maps(paths, threads=None, normalise=True, progress=None, max_pixels=_DEFAULT_MAX_PIXELS, errors="raise",
         ordered=False):
    """Yields (path, map) for each of the paths as its map is done, pictures computed side by
    side on `threads` threads (default: the cores this process may use), the GIL released;
    with ordered, in the order of the paths instead. At most threads + 1 pictures are started
    and not yet yielded: a consumer that pauses holds that many maps, not the whole set.

    progress, when given, is called as progress(done, total) after each picture, failed ones
    included. errors="raise": a picture that cannot be read raises its error when its turn to
    be yielded comes, and the pictures not yet started are left undone. errors="yield": each
    picture gives a MapResult(path, map, error), error None or the picture's exception (map
    then None), and the run goes on."""
    if errors not in _MAP_ERRORS:
        raise ValueError("errors must be 'raise' or 'yield', not %r" % (errors,))
    # Refused at the call, not at the first next(): the generator is the rest.
    return _maps(list(paths), max(1, threads or _usable_cores()), normalise, progress, max_pixels, errors, ordered)


def _maps(paths, threads, normalise, progress, max_pixels, errors, ordered):
    done = 0

    def one(path):
        try:
            saliency = _orlivane.saliency_map(load(path, max_pixels), normalise, 1, False, "rgb")
        except (OSError, MemoryError, ValueError) as error:  # the picture's own failures, not a fault of ours
            if errors == "raise":
                raise
            return MapResult(path, None, error)
        return MapResult(path, saliency, None) if errors == "yield" else (path, saliency)

    def finish(future):
        nonlocal done
        result = future.result()
        done += 1
        if progress is not None:
            progress(done, len(paths))
        return result

    waiting = iter(paths)
    with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
        running = collections.deque() if ordered else set()
        try:
            if ordered:
                for path in waiting:
                    running.append(pool.submit(one, path))
                    if len(running) > threads:
                        yield finish(running.popleft())
                while running:
                    yield finish(running.popleft())
                return
            while True:
                for path in waiting:
                    running.add(pool.submit(one, path))
                    if len(running) > threads:
                        break
                if not running:
                    return
                finished, running = concurrent.futures.wait(running, return_when=concurrent.futures.FIRST_COMPLETED)
                for future in finished:
                    yield finish(future)
        finally:
            for future in running:
                future.cancel()


def _threshold(threshold):
    """Words the C++ grammar reads ("adaptive", "otsu", "topP%", a level) or a number, a
    level from 0 to 255: checked by the library, not here."""
    if isinstance(threshold, (str, int, float)) and not isinstance(threshold, bool):
        return threshold
    raise TypeError("threshold must be 'adaptive', 'otsu', 'topP%%' or a level from 0 to 255, not %r" % (threshold,))


def _map(map):
    array = np.asarray(map)
    if array.ndim != 2 or array.dtype.kind not in "fui":
        raise ValueError("map must be a numeric array of shape (H, W), as saliency_map gives")
    # float64 is taken as it is (the C++ side copies it under the GIL); others become float64.
    return array if array.dtype == np.float64 else array.astype(np.float64)


def focal_point(map):
    """The saliency-weighted centroid of the map's pixel centres as (x, y) floats; the
    picture's centre (W / 2, H / 2) when the map holds no saliency."""
    return _orlivane._focal_point(_map(map))


def mask(map, threshold="adaptive"):
    """A uint8 (H, W) mask, 255 where the map's value is above the threshold's level:
    "adaptive" (twice the mean value, at most 255), "otsu" (Otsu's level of the gray
    levels), "topP%" (the P % highest pixels, P from 0 to 100, ties at the edge all in,
    zeros never) or a level from 0 to 255, as a number or its words ("128"). Words are read
    as orlivane-batch --mask reads them, case aside ("Otsu", "TOP5%"); anything else raises
    ValueError naming it. Values count as at most 255: level 255 marks nothing."""
    return _orlivane._mask(_map(map), _threshold(threshold))


Region = collections.namedtuple(
    "Region", "x y width height pixels saliency_sum mean_saliency centroid_x centroid_y")
Region.__doc__ = "A connected part of the mask: its box in pixels, its size, its saliency and centroid."


def regions(map, limit=_orlivane.REPORTED_REGIONS, threshold="adaptive"):
    """The 8-connected regions of mask(map, threshold), largest saliency sum first, at most
    `limit` of them; regions under a thousandth of the picture are dropped. A list of
    Region(x, y, width, height, pixels, saliency_sum, mean_saliency, centroid_x, centroid_y)."""
    if limit < 0:
        raise ValueError("limit must be 0 or more")
    return [Region(*row) for row in _orlivane._regions(_map(map), _threshold(threshold), limit)]


_MOST = _orlivane.LARGEST_COUNT


def _pair(value, name, aspect=False):
    """Two whole numbers from 1: a pair, or words as orlivane-batch reads them, "W:H" an
    aspect and "WxH" a size, each only where it is meant."""
    if isinstance(value, str):
        by_aspect, a, b = _orlivane.parse_crop(value)
        if by_aspect != aspect:
            raise ValueError("%s takes %s, not %r: 'W:H' is an aspect, 'WxH' a size"
                             % (name, "'W:H'" if aspect else "'WxH'", value))
        return a, b
    try:
        a, b = value
    except (TypeError, ValueError):
        raise ValueError("%s must be two whole numbers, as (16, 9), not %r" % (name, value)) from None
    for v in (a, b):
        if isinstance(v, bool) or not isinstance(v, (int, np.integer)) or not 1 <= v <= _MOST:
            raise ValueError("%s must be two whole numbers from 1 to 2^31 - 1, not %r" % (name, value))
    return int(a), int(b)


Crop = collections.namedtuple("Crop", "x y width height")
Crop.__doc__ = "A window of the picture in pixels: its top left corner and its size."


def best_crop(map, size=None, aspect=None, picture_size=None):
    """The window Crop(x, y, width, height) that holds the most saliency: of `size` (w, h) or "WxH", each
    cut to the picture, or the largest of `aspect` (w, h) or "W:H" that fits; "16:9" is an
    aspect and "16x9" a size, as for orlivane-batch --crop, and each is refused where the
    other is meant. Exact over every position; windows within 4 % of the most tie, and of
    those the one nearest the focal point wins, then the topmost, leftmost.

    picture_size: (W, H) or "WxH" of the full picture when `map` is of a reduced one (load
    with reduce_to): the window is chosen on the map and given in the full picture's pixels,
    of exactly the size or aspect asked for, centred where the map's was, inside the picture."""
    if (size is None) == (aspect is None):
        raise ValueError("give size or aspect, one of them")
    saliency = _map(map)
    full_w, full_h = (0, 0) if picture_size is None else _pair(picture_size, "picture_size")
    if size is not None:
        return Crop(*_orlivane._best_crop(saliency, *_pair(size, "size"), False, full_w, full_h))
    return Crop(*_orlivane._best_crop(saliency, *_pair(aspect, "aspect", aspect=True), True, full_w, full_h))


def thumbnail(image, size, map=None, channels="rgb"):
    """A uint8 (h, w, 3) thumbnail of exactly `size` (w, h) or "WxH" (as orlivane-batch
    --thumbnail reads it): the window of that aspect holding the most saliency (best_crop),
    resampled with a Catmull-Rom filter, in the image's channel order ("rgb" or "bgr").
    map: the image's saliency map, computed when not given."""
    width, height = _pair(size, "size")
    array = _uint8_image(image)
    saliency = saliency_map(array, channels=channels) if map is None else _map(map)
    if saliency.shape[:2] != array.shape[:2]:
        raise ValueError("map and image must have the same height and width")
    x, y, w, h = best_crop(saliency, aspect=(width, height))
    return _orlivane._resize(array[y:y + h, x:x + w], width, height, channels)
