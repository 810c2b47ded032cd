import os
from typing import Any, Callable, Iterable, Iterator, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

def load(path: _Path, max_pixels: Optional[int] = 178956970) -> npt.NDArray[np.uint8]: ...
def saliency_map(image: Any, normalise: bool = True, threads: int = 1) -> npt.NDArray[np.float64]: ...
def gray(map: npt.NDArray[np.float64]) -> npt.NDArray[np.uint8]: ...
def overlay(image: Any, map: Union[npt.NDArray[np.float64], npt.NDArray[np.uint8]]) -> npt.NDArray[np.uint8]: ...
def save(path: _Path, array: npt.NDArray[np.uint8], level: int = 1) -> None: ...
def maps(
    paths: Iterable[_Path],
    threads: Optional[int] = None,
    normalise: bool = True,
    progress: Optional[Callable[[int, int], None]] = None,
    max_pixels: Optional[int] = 178956970,
) -> Iterator[Tuple[_Path, npt.NDArray[np.float64]]]: ...
