"""quorb as a matplotlib animation writer. Importing this module registers
it under the name "quorb":

    import quorb.matplotlib
    anim.save("x.gif", writer="quorb", fps=25)
    anim.save("x.gif", writer=quorb.matplotlib.QuorbWriter(fps=25, loop=0))

Frames stream through a quorb.Writer as matplotlib draws them, so memory
stays flat whatever the number of frames (PillowWriter holds every frame
until the end). Durations come from fps: 1000 / fps milliseconds a frame,
rounded to hundredths of a second with the remainder carried, so that the
animation keeps its length. A figure saved with a transparent background
(savefig_kwargs={"transparent": True}) decodes transparent where it is:
its frames are cleared before the next is drawn (disposal 2, "background").

The rest of quorb does not import matplotlib; only this module does.
"""

from __future__ import annotations

import contextlib
import io
from typing import Any, Optional

import matplotlib.animation as _animation  # type: ignore[import]  # no types of its own
import numpy as np

from . import Writer

__all__ = ["QuorbWriter"]


@_animation.writers.register("quorb")
class QuorbWriter(_animation.AbstractMovieWriter):
    """Writes an animation as a GIF89a file with quorb, frame by frame.

    fps: frames per second. loop: 0 (forever, as PillowWriter writes) by
    default, None to play once, or a count. dither: False by default, since
    a plot's flat colors and thin lines come out smaller and sharper
    without it; True for images and photographs. optimize: on by default
    for an opaque figure (frames 2 on write only what changed), off for a
    transparent one. The other keywords are quorb.Writer's: comment,
    alpha_threshold, lookahead (the frames the palette is made from),
    quality, palette and lossy (as for quorb.write).
    metadata, codec and bitrate are taken, as matplotlib passes them, and
    not used (a GIF has none of them); a "Comment" in metadata becomes the
    file's comment. extra_args, the command-line arguments matplotlib's
    writers give the program they run, is taken and not used: quorb runs
    no program.
    """

    def __init__(self, fps: float = 5, metadata: Optional[dict] = None, codec: Any = None,
                 bitrate: Any = None, extra_args: Any = None, *, loop: Optional[int] = 0,
                 **settings: Any):
        super().__init__(fps=fps, metadata=metadata, codec=codec, bitrate=bitrate)
        if not fps or fps <= 0:
            raise ValueError(f"fps must be above 0, not {fps!r}")
        self.loop = loop
        self.settings: dict[str, Any] = {"dither": False, **settings}
        if "comment" not in settings and self.metadata.get("Comment"):
            self.settings["comment"] = str(self.metadata["Comment"])
        self._gif: Optional[Writer] = None

    @classmethod
    def isAvailable(cls) -> bool:
        return True

    def setup(self, fig, outfile, dpi=None) -> None:
        super().setup(fig, outfile, dpi=dpi)
        self._gif = None  # made with the first frame, which says if it is transparent

    def grab_frame(self, **savefig_kwargs) -> None:
        buffer = io.BytesIO()
        self.fig.savefig(buffer, **{**savefig_kwargs, "format": "rgba", "dpi": self.dpi})
        width, height = self.frame_size
        pixels = np.frombuffer(buffer.getbuffer(), np.uint8)
        if pixels.size != width * height * 4:
            raise ValueError(f"the figure drew {pixels.size // 4} pixels, not the {width} x "
                             f"{height} of its size at {self.dpi} dpi")
        frame = pixels.reshape(height, width, 4)
        # A frame with transparent parts is cleared before the next is
        # drawn (disposal 2), so that nothing of it shows through those of
        # the next.
        clear = bool((frame[..., 3] < self.settings.get("alpha_threshold", 128)).any())
        if self._gif is None:
            # Frame differences (optimize) for an opaque figure: only what
            # changed is written from frame 2 on.
            settings: dict[str, Any] = {"optimize": not clear, **self.settings}
            self._gif = Writer(self.outfile, loop=self.loop, **settings)
        self._gif.add(frame, duration=1000.0 / self.fps, disposal=2 if clear else 0)

    def finish(self) -> None:
        if self._gif is None:
            raise ValueError("the animation drew no frames")
        self._gif.close()

    @contextlib.contextmanager
    def saving(self, fig, outfile, dpi, *args, **kwargs):
        """As matplotlib's, except that an error while the frames are drawn
        leaves the old file as it was, with no file half made."""
        self.setup(fig, outfile, dpi, *args, **kwargs)
        try:
            yield self
        except BaseException:
            if self._gif is not None:
                self._gif.abort()
            raise
        self.finish()
