import os
import pathlib
import shutil
import sys
import tempfile

import pytest

# The package as the build leaves it (build/python), unless PYTHONPATH says
# otherwise.
build_package = pathlib.Path(__file__).resolve().parents[2] / "build" / "python"
if build_package.exists() and str(build_package) not in sys.path:
    sys.path.append(str(build_package))


@pytest.fixture
def shared_dir():
    """A folder that an ordinary user may use, removed afterwards."""
    folder = tempfile.mkdtemp(prefix="quorb-files-")
    os.chmod(folder, 0o777)
    yield folder
    for inner, _, _ in os.walk(folder):
        os.chmod(inner, 0o777)
    shutil.rmtree(folder, ignore_errors=True)
