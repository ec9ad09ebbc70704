import pathlib
import sys

# The package as the build leaves it (build/python), unless PYTHONPATH says
# otherwise.
build_package = pathlib.Path(__file__).resolve().parents[2] / "build" / "python"
if build_package.exists() and str(build_package) not in sys.path:
    sys.path.append(str(build_package))
