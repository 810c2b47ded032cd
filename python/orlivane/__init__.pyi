import os
from typing import Any, Callable, Iterable, Iterator, List, NamedTuple, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

def load(path: _Path, max_pixels: Optional[int] = ..., reduce_to: Optional[int] = None) -> npt.NDArray[np.uint8]: ...
def saliency_map(
    image: Any, normalise: bool = True, threads: int = 1, low_memory: bool = False
) -> npt.NDArray[np.float64]: ...
def gray(map: npt.NDArray[np.float64]) -> npt.NDArray[np.uint8]: ...
def overlay(image: Any, map: Union[npt.NDArray[np.float64], npt.NDArray[np.uint8]]) -> npt.NDArray[np.uint8]: ...
def save(path: _Path, array: npt.NDArray[np.uint8], level: int = ...) -> None: ...
def maps(
    paths: Iterable[_Path],
    threads: Optional[int] = None,
    normalise: bool = True,
    progress: Optional[Callable[[int, int], None]] = None,
    max_pixels: Optional[int] = ...,
) -> Iterator[Tuple[_Path, npt.NDArray[np.float64]]]: ...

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

# "adaptive", "otsu", "topP%" or a level from 0 to 255, as words or a number.
_Threshold = Union[str, float]
# (w, h), or words: "W:H" an aspect, "WxH" a size.
_Pair = Union[Tuple[int, int], str]

def focal_point(map: npt.NDArray[np.float64]) -> Tuple[float, float]: ...
def mask(map: npt.NDArray[np.float64], threshold: _Threshold = "adaptive") -> npt.NDArray[np.uint8]: ...
def regions(map: npt.NDArray[np.float64], limit: int = ..., threshold: _Threshold = "adaptive") -> List[Region]: ...
def best_crop(
    map: npt.NDArray[np.float64],
    size: Optional[_Pair] = None,
    aspect: Optional[_Pair] = None,
    picture_size: Optional[_Pair] = None,
) -> Tuple[int, int, int, int]: ...
def thumbnail(image: Any, size: _Pair, map: Optional[npt.NDArray[np.float64]] = None) -> npt.NDArray[np.uint8]: ...
