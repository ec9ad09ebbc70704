"""The quorb command line: python3 -m quorb {write,append,demo} ..."""

from __future__ import annotations

import argparse
import sys

import numpy as np

from . import GifError, append, write


def _numbers(text: str) -> float | list[float]:
    """"5" -> 5.0; "5,10,20" -> one value per frame."""
    values = [float(v) for v in text.split(",")]
    return values[0] if len(values) == 1 else values


def _pair(text: str) -> tuple[float, float]:
    values = [float(v) for v in text.split(",")]
    if len(values) != 2:
        raise argparse.ArgumentTypeError(f"expected two numbers X,Y, not {text!r}")
    return values[0], values[1]


def _transparent(text: str):
    value = _numbers(text)
    return None if value == -1 else value


def _add_frame_settings(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--colormap", metavar="MAP.npy",
                        help="(n, 3) palette, or (frames, n, 3) for one per frame; floats 0..1 or uint8")
    parser.add_argument("--delay", type=_numbers, default=0.0, metavar="N[,N...]",
                        help="delay in hundredths of a second, one value or one per frame")
    parser.add_argument("--disposal", type=_numbers, default=0.0, metavar="N[,N...]",
                        help="disposal method, one value or one per frame")
    parser.add_argument("--transparent", type=_transparent, default=None, metavar="INDEX[,INDEX...]",
                        help="transparent color index (-1 for none), one value or one per frame")
    parser.add_argument("--user-input", action="store_true", help="set the user input flag")
    parser.add_argument("--position", type=_pair, default=(0, 0), metavar="X,Y",
                        help="left and top of the frame on the screen")


def _load(path: str) -> np.ndarray:
    return np.load(path, allow_pickle=False)


def _run_write(args) -> None:
    write(args.out, _load(args.frames), None if args.colormap is None else _load(args.colormap),
          delay=args.delay, loop=args.loop, disposal=args.disposal, transparent=args.transparent,
          user_input=args.user_input, comment=args.comment, background=args.background,
          aspect=args.aspect, position=args.position, screen=args.screen)
    print(f"wrote {args.out}")


def _run_append(args) -> None:
    append(args.out, _load(args.frame), None if args.colormap is None else _load(args.colormap),
           delay=args.delay, disposal=args.disposal, transparent=args.transparent,
           user_input=args.user_input, position=args.position)
    print(f"appended a frame to {args.out}")


def demo_frames(count: int = 30, height: int = 120, width: int = 160):
    """A plasma through a turning rainbow: frames and a palette per frame."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    frames = np.empty((count, height, width), dtype=np.uint8)
    palettes = np.empty((count, 256, 3))
    levels = np.arange(256) / 256.0
    for k in range(count):
        t = 2 * np.pi * k / count
        v = (np.sin(x / 9 + t) + np.sin(y / 7 - t) + np.sin((x + y) / 11)
             + np.sin(np.hypot(x - width / 2, y - height / 2) / 8 - t))
        frames[k] = ((v + 4) / 8 * 255.999).astype(np.uint8)
        a = 2 * np.pi * (levels + k / count)
        palettes[k] = 0.5 + 0.5 * np.stack([np.sin(a), np.sin(a + 2.094), np.sin(a + 4.189)], axis=1)
    return frames, palettes


def _run_demo(args) -> None:
    frames, palettes = demo_frames()
    write(args.out, frames, palettes, delay=4, loop=0, comment="quorb demo")
    print(f"wrote {args.out}: {len(frames)} frames of {frames.shape[2]} x {frames.shape[1]}")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m quorb", description="Write GIF89a files with quorb.")
    commands = parser.add_subparsers(dest="command", required=True)

    w = commands.add_parser("write", help="write a new GIF from frames in a .npy file",
                            description="Write a new GIF89a file from a uint8 array of shape "
                                        "(height, width) or (frames, height, width).")
    w.add_argument("out", metavar="OUT.gif")
    w.add_argument("frames", metavar="FRAMES.npy")
    _add_frame_settings(w)
    w.add_argument("--loop", type=int, default=None, help="loop count; 0 loops forever; none by default")
    w.add_argument("--comment", default=None, help="a comment for the file")
    w.add_argument("--background", type=int, default=0, help="background color index")
    w.add_argument("--aspect", type=int, default=0, help="pixel aspect ratio byte")
    w.add_argument("--screen", type=_pair, default=None, metavar="W,H",
                   help="logical screen size; the frame size by default")
    w.set_defaults(run=_run_write)

    a = commands.add_parser("append", help="append one frame to an existing GIF",
                            description="Append one frame, a uint8 array of shape (height, width), "
                                        "to an existing GIF89a file.")
    a.add_argument("out", metavar="OUT.gif")
    a.add_argument("frame", metavar="FRAME.npy")
    _add_frame_settings(a)
    a.set_defaults(run=_run_append)

    d = commands.add_parser("demo", help="write an example animation",
                            description="Write an example animation made here: 30 frames of a plasma, "
                                        "a palette per frame, looping forever.")
    d.add_argument("out", metavar="OUT.gif")
    d.set_defaults(run=_run_demo)

    args = parser.parse_args(argv)
    try:
        args.run(args)
    except GifError as error:
        print(f"quorb: {error.identifier}: {error.message}", file=sys.stderr)
        return 1
    except (TypeError, ValueError, OSError) as error:
        print(f"quorb: {error}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
