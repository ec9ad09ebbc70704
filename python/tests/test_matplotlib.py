"""quorb.matplotlib: anim.save(..., writer="quorb") streams the frames
matplotlib draws through a quorb.Writer (Debian's python3-matplotlib, Agg)."""

import io
import os
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
from matplotlib import animation  # noqa: E402
from matplotlib import pyplot as plt  # noqa: E402

import quorb  # noqa: E402
import quorb.matplotlib  # noqa: E402


def wave_animation(frames=8):
    figure, axes = plt.subplots(figsize=(2.4, 1.6), dpi=50)
    x = np.linspace(0, 2 * np.pi, 60)
    line, = axes.plot(x, np.sin(x), color="tab:red")
    axes.set_ylim(-1.2, 1.2)

    def draw(k):
        line.set_ydata(np.sin(x + k / 2))
        return line,

    return figure, animation.FuncAnimation(figure, draw, frames=frames, blit=False), draw


def drawn_frames(figure, draw, count, **savefig):
    """The RGBA frames matplotlib draws, as a writer is given them."""
    out = []
    for k in range(count):
        draw(k)
        buffer = io.BytesIO()
        figure.savefig(buffer, format="rgba", dpi=50, **savefig)
        width, height = figure.canvas.get_width_height()
        out.append(np.frombuffer(buffer.getvalue(), np.uint8).reshape(height, width, 4))
    return np.stack(out)


def durations(path):
    with Image.open(path) as im:
        result = []
        for k in range(im.n_frames):
            im.seek(k)
            result.append(im.info["duration"])
        return result


def test_save_by_name_with_durations_from_fps(tmp_path):
    figure, anim, _ = wave_animation(9)
    anim.save(tmp_path / "wave.gif", writer="quorb", fps=30, dpi=50)
    plt.close(figure)
    # 33.3 ms a frame: hundredths rounded, the remainder carried.
    assert durations(tmp_path / "wave.gif") == [30, 40, 30] * 3
    with Image.open(tmp_path / "wave.gif") as im:
        assert im.size == (120, 80) and im.info["loop"] == 0


@pytest.mark.parametrize("transparent", [False, True])
def test_the_writer_gives_the_file_write_gives(tmp_path, transparent):
    figure, anim, draw = wave_animation(6)
    savefig = {"transparent": True} if transparent else {}
    anim.save(tmp_path / "wave.gif", writer=quorb.matplotlib.QuorbWriter(fps=25, loop=0, lookahead=6),
              dpi=50, savefig_kwargs=savefig)
    frames = drawn_frames(figure, draw, 6, **savefig)
    plt.close(figure)
    expected = quorb.encode(frames, duration=40, loop=0, dither=False,
                            **(dict(disposal=2) if transparent else dict(optimize=True)))
    assert (tmp_path / "wave.gif").read_bytes() == expected
    with Image.open(tmp_path / "wave.gif") as im:
        for k in range(im.n_frames):
            im.seek(k)
            clear = np.array(im.convert("RGBA"))[..., 3] == 0
            np.testing.assert_array_equal(clear, frames[k, ..., 3] < 128)
        assert clear.any() == transparent


def test_an_error_while_drawing_keeps_the_old_file(tmp_path):
    target = tmp_path / "wave.gif"
    target.write_bytes(b"old")
    figure, axes = plt.subplots(figsize=(1, 1), dpi=20)

    def draw(k):
        if k == 3:
            raise RuntimeError("the model diverged")
        axes.plot([0, k], [0, k])

    anim = animation.FuncAnimation(figure, draw, frames=6)
    with pytest.raises(RuntimeError, match="diverged"):
        anim.save(target, writer="quorb", fps=10)
    plt.close(figure)
    assert target.read_bytes() == b"old" and os.listdir(tmp_path) == ["wave.gif"]


def test_quorb_does_not_import_matplotlib_unless_asked(tmp_path):
    script = ("import sys, numpy as np, quorb\n"
              "quorb.write(sys.argv[1], np.zeros((3, 4, 4, 3), np.uint8))\n"
              "with quorb.Writer(sys.argv[1]) as w:\n"
              "    w.add(np.zeros((4, 4), np.uint8))\n"
              "print('matplotlib' in sys.modules)\n")
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path / "x.gif")], capture_output=True,
                          text=True)
    assert done.stdout.strip() == "False", done.stderr
