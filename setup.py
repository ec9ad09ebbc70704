"""The build step of the Python package: CMake builds the module (quorb.so)
and the host extension with the interpreter that runs this, and the package
as `cmake --install --component python --strip` lays it out becomes the
wheel's. The build keeps the module's debug info in quorb.so.debug
(build-python/temp.*/cmake/). The version is CMake's project version."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.command.develop import develop
from setuptools.command.editable_wheel import editable_wheel
from setuptools.dist import Distribution

ROOT = pathlib.Path(__file__).resolve().parent


def version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"^project\(quorb VERSION ([0-9.]+)", text, re.M).group(1)


class BuildWithCMake(build_py):
    def run(self):
        build = pathlib.Path(self.get_finalized_command("build").build_temp).resolve() / "cmake"
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.check_call(["cmake", "-S", str(ROOT), "-B", str(build), *generator,
                               "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DQUORB_TESTS=OFF",
                               "-DQUORB_BENCH=OFF", "-DQUORB_CLI=OFF",
                               "-DQUORB_PYTHON_INSTALL_DIR=lib/python3/dist-packages",
                               f"-DPython3_EXECUTABLE={sys.executable}"])
        subprocess.check_call(["cmake", "--build", str(build), "--target", "quorb_python",
                               "-j", str(os.cpu_count() or 1)])
        # The package as cmake --install lays it out, its modules stripped.
        staging = build / "staging"
        shutil.rmtree(staging, ignore_errors=True)
        subprocess.check_call(["cmake", "--install", str(build), "--component", "python",
                               "--strip", "--prefix", str(staging)])
        installed = staging / "lib" / "python3" / "dist-packages" / "quorb"
        target = pathlib.Path(self.build_lib) / "quorb"
        shutil.copytree(installed, target, dirs_exist_ok=True)


EDITABLE = ("quorb cannot be installed in editable mode (pip install -e): its package is put "
            "together by CMake, with the extension and quorb.so beside the Python files, so a "
            "link to the sources would import nothing. Either build it, `cmake -S . -B build -G "
            "Ninja && cmake --build build`, and run with PYTHONPATH=build/python (a rebuild "
            "copies the edited sources there), or install it: pip install --no-build-isolation .")


def _refused(command):
    """command (pip install -e: PEP 660's editable_wheel, or the older
    develop) refused, with what to do instead."""

    class Refused(command):
        def run(self):
            raise SystemExit("error: " + EDITABLE)

    return Refused


class BinaryDistribution(Distribution):
    """The package holds compiled code: a wheel for this platform."""

    def has_ext_modules(self):
        return True

    def has_pure_modules(self):  # so that build runs build_py, which runs CMake
        return True


setup(
    version=version(),
    packages=[],
    py_modules=[],
    cmdclass={"build_py": BuildWithCMake, "editable_wheel": _refused(editable_wheel),
              "develop": _refused(develop)},
    distclass=BinaryDistribution,
    options={"build": {"build_base": "build-python"}},
)
