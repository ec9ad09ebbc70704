"""The quorb command line: quorb (or python3 -m quorb) {write,append,demo} ..."""

from __future__ import annotations

import argparse
import io
import os
import sys

import numpy as np

from . import GifError, append, write


def _number(text: str):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    return int(value) if value.is_integer() else value


def _numbers(text: str):
    """"5" -> 5; "5,10,20" -> one value per frame."""
    try:
        values = [_number(v) for v in text.split(",")]
    except argparse.ArgumentTypeError:
        raise argparse.ArgumentTypeError(
            f"{text!r} is not a number, nor numbers separated by commas (one per frame)") from None
    return values[0] if len(values) == 1 else values


def _pair(text: str) -> tuple:
    parts = text.split(",")
    if len(parts) != 2:
        raise argparse.ArgumentTypeError(f"expected two numbers X,Y, not {text!r}")
    return _number(parts[0]), _number(parts[1])


def _pairs(text: str):
    """"X,Y" -> one pair; "X,Y;X,Y;..." -> one pair per frame."""
    pairs = [_pair(p) for p in text.split(";")]
    return pairs[0] if len(pairs) == 1 else pairs


def _disposal(text: str):
    if text in ("none", "keep", "background", "previous"):
        return text
    try:
        return _number(text)
    except argparse.ArgumentTypeError:
        raise argparse.ArgumentTypeError(
            f"disposal must be 0 to 7, or none, keep, background or previous; not {text!r}") from None


def _disposals(text: str):
    values = [_disposal(v) for v in text.split(",")]
    return values[0] if len(values) == 1 else values


def _transparents(text: str):
    values = [None if v in ("-1", "none") else _number(v) for v in text.split(",")]
    return values[0] if len(values) == 1 else values


def _add_frame_settings(parser: argparse.ArgumentParser, per_frame: bool) -> None:
    each = ", one value or one per frame (comma-separated)" if per_frame else ""
    parser.add_argument("--colormap", metavar="MAP.npy",
                        help="(n, 3) palette" + (", or (frames, n, 3) for one per frame" if per_frame else "")
                        + "; floats 0..1 or integers 0..255")
    parser.add_argument("--delay", type=_numbers if per_frame else _number, default=0,
                        metavar="N[,N...]" if per_frame else "N",
                        help="delay in hundredths of a second, 0 to 65535" + each)
    parser.add_argument("--duration", type=_numbers if per_frame else _number, default=None,
                        metavar="MS[,MS...]" if per_frame else "MS",
                        help="delay in milliseconds, instead of --delay" + each)
    parser.add_argument("--disposal", type=_disposals if per_frame else _disposal, default=0,
                        metavar="D[,D...]" if per_frame else "D",
                        help="disposal: 0 to 7, or none, keep, background, previous" + each)
    parser.add_argument("--transparent", type=_transparents if per_frame else _transparents,
                        default=None, metavar="INDEX[,INDEX...]" if per_frame else "INDEX",
                        help="transparent color index (-1 or none for none)" + each)
    parser.add_argument("--user-input", action="store_true", help="set the user input flag")
    parser.add_argument("--position", type=_pairs if per_frame else _pair, default=(0, 0),
                        metavar="X,Y[;X,Y...]" if per_frame else "X,Y",
                        help="left and top of the frame on the screen"
                        + (", one pair or one per frame (separated by ;)" if per_frame else ""))


# What every .npy file begins with (np.save writes it; a .npz is a zip).
_NPY_MAGIC = b"\x93NUMPY"


def _load(path: str) -> np.ndarray:
    """One array from a .npy file ("-": standard input); anything else is
    a ValueError that says what was expected."""
    shown = "standard input" if path == "-" else path
    if path == "-":  # standard input, which np.load cannot seek
        data = sys.stdin.buffer.read()
    else:
        with open(path, "rb") as file:
            data = file.read()
    if not data.startswith(_NPY_MAGIC):
        if not data:
            found = "is empty"
        elif data.startswith(b"PK"):
            found = "is a zip archive (a .npz of several arrays?)"
        else:
            found = "does not begin as a .npy file does"
        raise ValueError(f"{shown} {found}: expected one array in NumPy's .npy format, "
                         f"as np.save writes it")
    try:
        return np.load(io.BytesIO(data), allow_pickle=False)
    except ValueError as error:  # an array of objects, which needs pickling
        raise ValueError(f"{shown}: {error}; expected an array of numbers") from None


def _is_standard_output(path: str) -> bool:
    """path is "-", or names what standard output is (/dev/stdout, ...)."""
    if path == "-":
        return True
    try:
        return os.path.samestat(os.stat(path), os.fstat(sys.stdout.fileno()))
    except (OSError, ValueError, io.UnsupportedOperation):
        return False


def _say(args, text: str) -> None:
    """What was done, on standard output, unless the file went there."""
    if not args.to_stdout:
        print(text)


def _run_write(args) -> None:
    args.to_stdout = _is_standard_output(args.out)
    out = sys.stdout.buffer if args.out == "-" else args.out
    write(out, _load(args.frames), None if args.colormap is None else _load(args.colormap),
          delay=args.delay, duration=args.duration, loop=args.loop, disposal=args.disposal,
          transparent=args.transparent, user_input=args.user_input, comment=args.comment,
          background=args.background, aspect=args.aspect, position=args.position,
          screen=args.screen, indexed=args.indexed or None,
          dither=False if args.no_dither or args.dither == "none" else args.dither,
          optimize=args.optimize, quality=args.quality, palette=args.palette)
    _say(args, f"wrote {args.out}")


def _run_append(args) -> None:
    if args.out == "-":
        raise ValueError("append needs a GIF file to read, not standard output")
    args.to_stdout = _is_standard_output(args.out)
    append(args.out, _load(args.frame), None if args.colormap is None else _load(args.colormap),
           delay=args.delay, duration=args.duration, disposal=args.disposal,
           transparent=args.transparent, user_input=args.user_input, position=args.position)
    _say(args, f"appended a frame to {args.out}")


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
    args.to_stdout = _is_standard_output(args.out)
    write(sys.stdout.buffer if args.out == "-" else args.out, frames, palettes, delay=4, loop=0,
          comment="quorb demo")
    _say(args, f"wrote {args.out}: {len(frames)} frames of {frames.shape[2]} x {frames.shape[1]}")


def _program() -> str:
    """The name the usage shows: the console script's, or python3 -m
    quorb's."""
    name = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else ""
    return "python3 -m quorb" if name in ("", "-c", "__main__.py") else name


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog=_program(), description="Write GIF89a files with quorb.")
    commands = parser.add_subparsers(dest="command", required=True)

    w = commands.add_parser("write", help="write a new GIF from frames in a .npy file",
                            description="Write a new GIF89a file from a .npy array: uint8 indices of "
                                        "shape (height, width) or (frames, height, width), or, with no "
                                        "--colormap, RGB(A) of shape (height, width, 3|4) or "
                                        "(frames, height, width, 3|4).")
    w.add_argument("out", metavar="OUT.gif", help='the file to write; "-" for standard output')
    w.add_argument("frames", metavar="FRAMES.npy", help='the frames; "-" for standard input')
    _add_frame_settings(w, per_frame=True)
    w.add_argument("--loop", type=_number, default=None,
                   help="loop count, 0 to 65535; 0 loops forever; plays once by default")
    w.add_argument("--comment", default=None, help="a comment for the file")
    w.add_argument("--background", type=_number, default=0, help="background color index")
    w.add_argument("--aspect", type=_number, default=0, help="pixel aspect ratio byte, 0 to 255")
    w.add_argument("--indexed", action="store_true",
                   help="read a (frames, height, 3|4) array as indices, not as RGB(A)")
    w.add_argument("--dither", choices=("auto", "none", "ordered", "diffusion"), default="auto",
                   help="dithering of color frames (default auto: what measured best)")
    w.add_argument("--no-dither", action="store_true", help="the same as --dither none")
    w.add_argument("--palette", choices=("auto", "global", "frame"), default="auto",
                   help="color frames: one palette for the clip, one per frame, or (auto) one "
                        "for the clip and a frame's own where that is much closer")
    w.add_argument("--quality", type=_number, default=90,
                   help="color frames: 1 to 100 (default 90), how closely a pixel left as shown "
                        "must match; 100 leaves only exact matches")
    w.add_argument("--optimize", action=argparse.BooleanOptionalAction, default=None,
                   help="write frames 2 on as the rectangle that changed (smaller files); on by "
                        "default for color frames, off for indexed frames")
    w.add_argument("--screen", type=_pair, default=None, metavar="W,H",
                   help="logical screen size; the frame size by default")
    w.set_defaults(run=_run_write)

    a = commands.add_parser("append", help="append one frame to an existing GIF",
                            description="Append one frame, a uint8 array of shape (height, width), "
                                        "to an existing GIF89a file.")
    a.add_argument("out", metavar="OUT.gif")
    a.add_argument("frame", metavar="FRAME.npy")
    _add_frame_settings(a, per_frame=False)
    a.set_defaults(run=_run_append)

    d = commands.add_parser("demo", help="write an example animation",
                            description="Write an example animation made here: 30 frames of a plasma, "
                                        "a palette per frame, looping forever.")
    d.add_argument("out", metavar="OUT.gif", help='the file to write; "-" for standard output')
    d.set_defaults(run=_run_demo)

    args = parser.parse_args(argv)
    try:
        args.run(args)
    except KeyboardInterrupt:
        print("quorb: interrupted; the old file is kept", file=sys.stderr)
        return 130
    except GifError as error:
        print(f"quorb: {error}", file=sys.stderr)
        return 1
    except (TypeError, ValueError, OSError) as error:
        print(f"quorb: {error}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
