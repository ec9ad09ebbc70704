# The types of quorb._host, the extension (python/src/host_extension.cpp,
# python/src/encoder_binding.cpp), for type checkers.
from typing import Any, Optional

import numpy as np
import numpy.typing as npt

ARGUMENTS: tuple[tuple[str, str], ...]
FILE_ERRORS: dict[str, str]
ERRORS: dict[str, str]

class EncodeError(Exception): ...

class Encoder:
    def __init__(self, path: Optional[bytes], screen_width: int, screen_height: int,
                 table: npt.NDArray[np.uint8], background: int = ..., aspect: int = ...,
                 loop: int = ..., comment: bytes = ..., differences: int = ..., bands: int = ...,
                 threads: int = ...) -> None: ...
    def add_frame(self, pixels: npt.NDArray[np.uint8], left: int = ..., top: int = ...,
                  table: Optional[npt.NDArray[np.uint8]] = ..., delay: int = ...,
                  disposal: int = ..., transparent: int = ..., user_input: bool = ...,
                  keep: bool = ...) -> None: ...
    def finish(self) -> Optional[bytes]: ...
    def abort(self) -> None: ...

def call(module_path: str, args: list[Any]) -> Optional[tuple[str, str]]: ...
def convert_colors(frames: npt.NDArray[np.uint8], quality: int, dither: str, palette: str,
                   differences: bool, alpha_threshold: int,
                   threads: int = ...) -> tuple[list[npt.NDArray[np.uint8]], list[tuple[Any, ...]]]: ...
def color_palette(frames: npt.NDArray[np.uint8], alpha_threshold: int,
                  clear: int) -> tuple[npt.NDArray[np.uint8], int]: ...
def color_remap(frames: npt.NDArray[np.uint8], palette: npt.NDArray[np.uint8], transparent: int,
                dither: str, alpha_threshold: int) -> npt.NDArray[np.uint8]: ...
def diagnostic_last_call() -> tuple[list[int], int]: ...
