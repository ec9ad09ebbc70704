# The types of quorb._host, the extension (python/src/host_extension.cpp,
# python/src/encoder_binding.cpp), for type checkers.
from typing import Any, Optional

import numpy as np
import numpy.typing as npt

ARGUMENTS: tuple[tuple[str, str], ...]
FILE_ERRORS: dict[str, str]
ERRORS: dict[str, str]

ERROR_RECTANGLE: int
ERROR_DISPOSAL: int
ERROR_MAX_BYTES: int

class EncodeError(Exception): ...

class Encoder:
    def __init__(self, path: Optional[bytes], screen_width: int, screen_height: int,
                 table: Optional[npt.NDArray[np.uint8]], background: int = ..., aspect: int = ...,
                 loop: int = ..., comment: bytes = ..., differences: int = ..., bands: int = ...,
                 threads: int = ..., quality: int = ..., dither: str = ..., palette: str = ...,
                 mode: str = ..., lookahead: int = ..., alpha_threshold: int = ...,
                 lossy: int = ..., max_bytes: int = ...) -> None: ...
    def add_frame(self, pixels: npt.NDArray[np.uint8], left: int = ..., top: int = ...,
                  table: Optional[npt.NDArray[np.uint8]] = ..., delay: int = ...,
                  disposal: int = ..., transparent: int = ..., user_input: bool = ...,
                  keep: bool = ...) -> None: ...
    def add_color(self, pixels: npt.NDArray[np.uint8], left: int = ..., top: int = ...,
                  delay: int = ..., disposal: int = ..., user_input: bool = ...,
                  keep: bool = ...) -> None: ...
    def finish(self) -> Optional[bytes]: ...
    def smallest_bytes(self) -> int: ...
    def abort(self) -> None: ...

def call(module_path: str, args: list[Any]) -> Optional[tuple[str, str]]: ...
def convert_colors(frames: npt.NDArray[np.uint8], quality: int, dither: str, palette: str,
                   differences: bool, alpha_threshold: int, threads: int = ...,
                   lossy: int = ..., max_bytes: int = ...
                   ) -> tuple[list[npt.NDArray[np.uint8]], list[tuple[Any, ...]]]: ...
def diagnostic_last_call() -> tuple[list[int], int]: ...
