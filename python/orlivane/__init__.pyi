import os
from typing import IO, Any, Callable, Iterable, Iterator, List, Literal, NamedTuple, Optional, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
# A file's name, a binary file object, or the file's content (bytes holding a NUL byte).
_Source = Union[_Path, bytearray, memoryview, IO[bytes]]
# The order of an image's channels: OpenCV's is "bgr".
_Channels = Literal["rgb", "bgr", "RGB", "BGR"]

class PictureError(OSError): ...

def load(source: _Source, max_pixels: Optional[int] = ..., reduce_to: Optional[int] = None) -> npt.NDArray[np.uint8]: ...
def saliency_map(
    image: Any,
    normalise: bool = True,
    threads: Optional[int] = None,
    low_memory: bool = False,
    channels: _Channels = "rgb",
) -> npt.NDArray[np.float64]: ...
def release_memory() -> None: ...
def gray(map: npt.NDArray[np.float64]) -> npt.NDArray[np.uint8]: ...
def overlay(
    image: Any, map: Union[npt.NDArray[np.float64], npt.NDArray[np.uint8]], channels: _Channels = "rgb"
) -> npt.NDArray[np.uint8]: ...
def save(
    path: _Path,
    array: npt.NDArray[np.uint8],
    level: Optional[int] = None,
    quality: Optional[int] = None,
    channels: _Channels = "rgb",
) -> None: ...

class MapResult(NamedTuple):
    path: _Path
    map: Optional[npt.NDArray[np.float64]]
    error: Optional[BaseException]

@overload
def maps(
    paths: Iterable[_Path],
    threads: Optional[int] = None,
    normalise: bool = True,
    progress: Optional[Callable[[int, int], None]] = None,
    max_pixels: Optional[int] = ...,
    errors: Literal["raise"] = "raise",
    ordered: bool = False,
) -> Iterator[Tuple[_Path, npt.NDArray[np.float64]]]: ...
@overload
def maps(
    paths: Iterable[_Path],
    threads: Optional[int] = None,
    normalise: bool = True,
    progress: Optional[Callable[[int, int], None]] = None,
    max_pixels: Optional[int] = ...,
    *,
    errors: Literal["yield"],
    ordered: bool = False,
) -> Iterator[MapResult]: ...

class Region(NamedTuple):
    x: int
    y: int
    width: int
    height: int
    pixels: int
    saliency_sum: float
    mean_saliency: float
    centroid_x: float
    centroid_y: float

class Crop(NamedTuple):
    x: int
    y: int
    width: int
    height: int

# "adaptive", "otsu", "topP%" or a level from 0 to 255, as words or a number.
_Threshold = Union[str, float]
# (w, h), or words: "W:H" an aspect, "WxH" a size.
_Pair = Union[Tuple[int, int], str]

class ScoredCrop(NamedTuple):
    x: int
    y: int
    width: int
    height: int
    score: float

# With image (the picture the map was made from) the subject's decisions, the batch tool's;
# without it the map's alone.
def focal_point(
    map: npt.NDArray[np.float64], image: Any = None, picture_size: Optional[_Pair] = None, channels: _Channels = "rgb"
) -> Tuple[float, float]: ...
def mask(
    map: npt.NDArray[np.float64], threshold: Optional[_Threshold] = None, image: Any = None, channels: _Channels = "rgb"
) -> npt.NDArray[np.uint8]: ...
def regions(
    map: npt.NDArray[np.float64],
    limit: int = ...,
    threshold: Optional[_Threshold] = None,
    image: Any = None,
    picture_size: Optional[_Pair] = None,
    channels: _Channels = "rgb",
) -> List[Region]: ...
def best_crop(
    map: npt.NDArray[np.float64],
    size: Optional[_Pair] = None,
    aspect: Optional[_Pair] = None,
    picture_size: Optional[_Pair] = None,
    image: Any = None,
    min_scale: float = ...,
    channels: _Channels = "rgb",
) -> Crop: ...
def best_crops(
    map: npt.NDArray[np.float64],
    aspect: Optional[_Pair] = None,
    n: int = 3,
    size: Optional[_Pair] = None,
    image: Any = None,
    picture_size: Optional[_Pair] = None,
    min_scale: float = ...,
    channels: _Channels = "rgb",
) -> List[ScoredCrop]: ...
def thumbnail(
    image: Any,
    size: _Pair,
    map: Optional[npt.NDArray[np.float64]] = None,
    channels: _Channels = "rgb",
    min_scale: float = ...,
    enlarge: bool = False,
) -> npt.NDArray[np.uint8]: ...
