"""Saliency maps of pictures, bit for bit those of the Orlivane program.

    import orlivane
    image = orlivane.load("photo.jpg")            # uint8 (H, W, 3), RGB
    saliency = orlivane.saliency_map(image)       # float64 (H, W), 0..255
    orlivane.save("photo_saliency.png", orlivane.gray(saliency))

    for path, saliency in orlivane.maps(paths):   # many files, on every core
        ...

    x, y = orlivane.focal_point(saliency, image=image)           # on the subject
    box = orlivane.best_crop(saliency, aspect=(16, 9), image=image)  # Crop(x, y, width, height)

Functions: load, saliency_map, release_memory, gray, overlay, save, maps; focal_point, mask,
regions, best_crop, best_crops, thumbnail. The decisions given the picture (image=) are the
subject's, the batch tool's answers; without it, the map's alone. Pictures from OpenCV:
channels="bgr".
"""

import collections
import concurrent.futures
import os

import numpy as np

from . import _orlivane
from ._orlivane import __version__, gray, release_memory

__all__ = ["Crop", "MapResult", "PictureError", "Region", "ScoredCrop", "__version__", "best_crop", "best_crops",
           "focal_point", "gray", "load", "maps", "mask", "overlay", "regions", "release_memory", "saliency_map",
           "save", "thumbnail"]

# The C++ library's own defaults, never numbers of ours.
_DEFAULT_MAX_PIXELS = _orlivane.DEFAULT_MAX_PIXELS
_DEFAULT_MIN_SCALE = _orlivane.DEFAULT_MIN_CROP_SCALE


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
    """Reads a picture of any format this build reads (BMP, PNG, JPEG, WebP, TIFF, GIF,
    HEIF; known by its content) as a uint8 array of shape (H, W, 3), RGB, top row first, in
    sRGB where the file carries an ICC profile; a JPEG is turned upright by its EXIF
    Orientation.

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
    baseline 4:2:0 JPEG (.jpg, .jpeg; always colour) at quality (1 to 100, default 90); a WebP
    (.webp, where the build has libwebp; always colour), lossless, or lossy at quality when one
    is given. The file is replaced whole or not at all. Another ending, level for a JPEG or
    WebP, quality for a PNG or BMP or a NUL in the name raises ValueError; a failure the OSError subclass of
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


def _packed(image, channels):
    """The picture's pixels packed as the library packs them, 0x00RRGGBB (gray: the three
    alike; alpha dropped; channels "bgr" for OpenCV's order)."""
    array = _uint8_image(image)
    if array.dtype != np.uint8 or not (array.ndim == 2 or (array.ndim == 3 and array.shape[2] in (3, 4))):
        raise ValueError("image must be a uint8 array of shape (H, W) gray, (H, W, 3) RGB or (H, W, 4) RGBA")
    if not isinstance(channels, str) or channels.lower() not in ("rgb", "bgr"):
        raise ValueError("channels must be 'rgb' or 'bgr' (OpenCV's order), not %r" % (channels,))
    if array.ndim == 2:
        r = g = b = array
    else:
        r, g, b = array[..., 0], array[..., 1], array[..., 2]
        if channels.lower() == "bgr":
            r, b = b, r
    return (r.astype(np.uint32) << 16) | (g.astype(np.uint32) << 8) | b.astype(np.uint32)


def _detail(image, channels, shape):
    """The fine detail of the picture a map was made from, as the batch tool takes it beside
    the map."""
    packed = _packed(image, channels)
    if packed.shape != tuple(shape):
        raise ValueError("map and image must have the same height and width")
    return _orlivane._detail(packed)


def _in_picture(picture_size):
    return (0, 0) if picture_size is None else _pair(picture_size, "picture_size")


def focal_point(map, image=None, picture_size=None, channels="rgb"):
    """Where a viewer looks first, as (x, y) floats in continuous pixel coordinates.

    image: the picture the map was made from (as saliency_map took it, in `channels` order):
    a point on the subject, weighed by where the picture is sharp, as orlivane-batch reports
    it. Without it, the map alone: its saliency-weighted centroid. Either way the picture's
    centre (W / 2, H / 2) when the map holds no saliency. picture_size: (W, H) of the full
    picture when the map is of a reduced copy (load with reduce_to): the point is then given
    in its pixels, each axis by its own ratio."""
    saliency = _map(map)
    if image is None:
        x, y = _orlivane._focal_point(saliency)
    else:
        x, y = _orlivane._subject_focus(saliency, _detail(image, channels, saliency.shape))
    if picture_size is None:
        return x, y
    full_w, full_h = _in_picture(picture_size)
    return _orlivane.point_in_picture(x, y, saliency.shape[1], saliency.shape[0], full_w, full_h)


def _one_cut(threshold, image, name):
    if threshold is not None and image is not None:
        raise ValueError("%s: a threshold cuts the map alone, the picture gives the subject's; give one of them" % name)


def mask(map, threshold=None, image=None, channels="rgb"):
    """A uint8 (H, W) mask, 255 inside, 0 outside.

    image: the picture the map was made from: the subject's mask (orlivane-batch --mask), the
    map weighed by the picture's detail, smoothed, opened and closed, holes filled and small
    parts dropped. threshold: the map's own mask instead (orlivane-batch --mask=T), 255 where
    its value is above the threshold's level: "adaptive" (twice the mean value, at most 255;
    the default without an image), "otsu" (Otsu's level of the gray levels), "topP%" (the P %
    highest pixels, P from 0 to 100, ties at the edge all in, zeros never) or a level from 0
    to 255, as a number or its words ("128"). Words are read as orlivane-batch --mask reads
    them, case aside ("Otsu", "TOP5%"); anything else raises ValueError naming it, as does
    giving both a threshold and an image. Values count as at most 255: level 255 marks nothing."""
    _one_cut(threshold, image, "mask")
    saliency = _map(map)
    if image is not None:
        return _orlivane._subject_mask(saliency, _detail(image, channels, saliency.shape))
    return _orlivane._mask(saliency, _threshold("adaptive" if threshold is None else threshold))


Region = collections.namedtuple(
    "Region", "x y width height pixels saliency_sum mean_saliency centroid_x centroid_y")
Region.__doc__ = "A connected part of the mask: its box in pixels, its size, its saliency and centroid."


def regions(map, limit=_orlivane.REPORTED_REGIONS, threshold=None, image=None, picture_size=None, channels="rgb"):
    """The 8-connected parts of mask(map, threshold, image), at most `limit` of them, as a list of
    Region(x, y, width, height, pixels, saliency_sum, mean_saliency, centroid_x, centroid_y).

    With image (the picture the map was made from): the parts of the subject's mask, ranked as
    a viewer would (what they hold of the map weighed by the detail, and how compactly), the
    first the subject: orlivane-batch's report `box` and `regions`. Without it (or with a
    threshold): the regions of the map's mask, largest saliency sum first, those under a
    thousandth of the picture dropped. picture_size: (W, H) of the full picture when the map
    is of a reduced copy: boxes, centroids and pixel counts are given in its pixels."""
    if limit < 0:
        raise ValueError("limit must be 0 or more")
    _one_cut(threshold, image, "regions")
    saliency = _map(map)
    if image is not None:
        rows = _orlivane._subject_regions(saliency, _detail(image, channels, saliency.shape), limit)
    else:
        rows = _orlivane._regions(saliency, _threshold("adaptive" if threshold is None else threshold), limit)
    found = [Region(*row) for row in rows]
    if picture_size is None:
        return found
    full_w, full_h = _in_picture(picture_size)
    h, w = saliency.shape
    scaled = []
    for r in found:
        x, y, width, height, pixels = _orlivane.box_in_picture(r.x, r.y, r.width, r.height, r.pixels, w, h, full_w,
                                                              full_h)
        cx, cy = _orlivane.point_in_picture(r.centroid_x, r.centroid_y, w, h, full_w, full_h)
        scaled.append(Region(x, y, width, height, pixels, r.saliency_sum, r.mean_saliency, cx, cy))
    return scaled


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

ScoredCrop = collections.namedtuple("ScoredCrop", "x y width height score")
ScoredCrop.__doc__ = """A ranked window of the picture in pixels and how strongly the decision holds it: scores
compare within one call, higher better."""


def _window(size, aspect):
    if (size is None) == (aspect is None):
        raise ValueError("give size or aspect, one of them")
    if size is not None:
        return _pair(size, "size") + (False,)
    return _pair(aspect, "aspect", aspect=True) + (True,)


def _ranked(saliency, window, image, channels, picture_size, min_scale, n):
    full_w, full_h = _in_picture(picture_size)
    return [ScoredCrop(*row) for row in _orlivane._subject_crops(
        saliency, _detail(image, channels, saliency.shape), *window, full_w, full_h, min_scale, n)]


def best_crop(map, size=None, aspect=None, picture_size=None, image=None, min_scale=_DEFAULT_MIN_SCALE,
              channels="rgb"):
    """The window Crop(x, y, width, height) of `size` (w, h) or "WxH", each cut to the picture,
    or the largest of `aspect` (w, h) or "W:H" that fits; "16:9" is an aspect and "16x9" a size,
    as for orlivane-batch --crop, and each is refused where the other is meant.

    image: the picture the map was made from (in `channels` order): the window that best holds
    the subject, the map weighed by where the picture is sharp, held back where its edges cut
    through that weight: orlivane-batch --crop's window. min_scale (above 0, at most 1, as
    --min-scale) lets it take a tighter window of the same aspect where the subject fits one.
    Without image, the map alone: the window holding the most saliency, exact over every
    position; windows within 4 % of the most tie, and of those the one nearest the focal point
    wins, then the topmost, leftmost (min_scale must then be 1).

    picture_size: (W, H) or "WxH" of the full picture when `map` (and `image`) are of a reduced
    one (load with reduce_to): the window is chosen on the map and given in the full picture's
    pixels, of exactly the size or aspect asked for, centred where the map's was, inside it."""
    window = _window(size, aspect)
    saliency = _map(map)
    if image is not None:
        x, y, w, h, _ = _ranked(saliency, window, image, channels, picture_size, min_scale, 1)[0]
        return Crop(x, y, w, h)
    if min_scale != _DEFAULT_MIN_SCALE:
        raise ValueError("min_scale is the subject's: give the picture too (image=)")
    full_w, full_h = _in_picture(picture_size)
    return Crop(*_orlivane._best_crop(saliency, *window, full_w, full_h))


def best_crops(map, aspect=None, n=3, size=None, image=None, picture_size=None, min_scale=_DEFAULT_MIN_SCALE,
               channels="rgb"):
    """Up to n (1 to 100) ranked windows, best first, as ScoredCrop(x, y, width, height, score):
    the first is best_crop's with the same arguments, each later one another choice. They rank
    the subject, so the picture the map was made from is needed (image=; ValueError without
    it). aspect, size, picture_size, min_scale and channels as for best_crop: orlivane-batch's
    report under --crop with --crops n."""
    if image is None:
        raise ValueError("best_crops ranks the subject's windows: give the picture too (image=)")
    if isinstance(n, bool) or not isinstance(n, (int, np.integer)):
        raise TypeError("n must be a whole number, not %r" % (n,))
    return _ranked(_map(map), _window(size, aspect), image, channels, picture_size, min_scale, int(n))


def thumbnail(image, size, map=None, channels="rgb", min_scale=_DEFAULT_MIN_SCALE,
              enlarge=_orlivane.THUMBNAIL_ENLARGES):
    """A uint8 (h, w, 3) thumbnail of `size` (w, h) or "WxH" (as orlivane-batch
    --thumbnail reads it): the subject's window of that aspect, as best_crop(map,
    aspect=size, image=image, min_scale=min_scale) chooses it, resampled with a Catmull-Rom
    filter, in the image's channel order ("rgb" or "bgr"). map: the image's saliency map,
    computed when not given; or the map of a copy reduced by whole-block means to a longest
    side of max(map.shape), as orlivane-batch --no-map --decide-at reduces it, whose detail is
    then taken from the image reduced alike and whose window is placed in the image.

    enlarge: False (the default, as orlivane-batch without --enlarge) never makes the
    thumbnail larger than its window: an image that holds no window of that aspect of `size`
    gives the largest window of the aspect, as it is; True resamples it to `size` anyway."""
    width, height = _pair(size, "size")
    array = _uint8_image(image)
    saliency = saliency_map(array, channels=channels) if map is None else _map(map)
    if saliency.shape[:2] == array.shape[:2]:
        x, y, w, h = best_crop(saliency, aspect=(width, height), image=array, min_scale=min_scale, channels=channels)
    else:
        reduced = _orlivane._reduce_packed(_packed(array, channels), max(saliency.shape))
        if reduced.shape != saliency.shape:
            raise ValueError("map must be of the image or of its copy reduced to a longest side of max(map.shape)")
        rows = _orlivane._subject_crops(saliency, _orlivane._detail(reduced), width, height, True, array.shape[1],
                                        array.shape[0], min_scale, 1)
        x, y, w, h = rows[0][:4]
    width, height = _orlivane._thumbnail_size(w, h, width, height, bool(enlarge))
    return _orlivane._resize(array[y:y + h, x:x + w], width, height, channels)
