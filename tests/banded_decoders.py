"""Frames encoded in bands, read by Pillow, ffmpeg and ImageMagick.

    banded_decoders.py BANDED_FILES

BANDED_FILES (tests/banded_files.cpp) writes each case as NAME.gif, whose
global table maps index i to the gray i, i, i, beside NAME.pixels, its
indices. Every decoder must give those indices back: Pillow as the frame's
indices, ffmpeg and ImageMagick as the red channel of RGB. A decoder that is
not installed is said and skipped; Pillow must be there.
"""

import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image


def pillow(path):
    with Image.open(path) as image:
        image.load()
        return image.tobytes()


def red_of_rgb(rgb):
    return rgb[0::3]


def ffmpeg(path, tool):
    rgb = subprocess.run(
        [tool, "-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo",
         "-pix_fmt", "rgb24", "-"],
        check=True, stdout=subprocess.PIPE).stdout
    return red_of_rgb(rgb)


def imagemagick(path, tool):
    rgb = subprocess.run([tool, path + "[0]", "-depth", "8", "rgb:-"],
                         check=True, stdout=subprocess.PIPE).stdout
    return red_of_rgb(rgb)


def find_imagemagick():
    # /usr/local/bin may hold a convert that is not ImageMagick's.
    for name in ("magick", "convert-im6.q16", "/usr/bin/convert"):
        tool = shutil.which(name)
        if tool is None:
            continue
        version = subprocess.run([tool, "-version"], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT).stdout
        if b"ImageMagick" in version:
            return tool
    return None


def main():
    decoders = [("Pillow", pillow)]
    tool = shutil.which("ffmpeg")
    if tool:
        decoders.append(("ffmpeg", lambda path: ffmpeg(path, tool)))
    else:
        print("ffmpeg not installed: skipped")
    magick = find_imagemagick()
    if magick:
        decoders.append(("ImageMagick", lambda path: imagemagick(path, magick)))
    else:
        print("ImageMagick not installed: skipped")

    passed = failed = 0
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([sys.argv[1], folder], check=True)
        names = sorted(name[:-4] for name in os.listdir(folder)
                       if name.endswith(".gif"))
        for name in names:
            path = os.path.join(folder, name + ".gif")
            with open(os.path.join(folder, name + ".pixels"), "rb") as f:
                expected = f.read()
            for decoder, decode in decoders:
                try:
                    got = decode(path)
                except (OSError, subprocess.CalledProcessError) as error:
                    got = "failed: %s" % error
                if got == expected:
                    passed += 1
                else:
                    failed += 1
                    print("%s: %s reads other pixels" % (name, decoder))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
