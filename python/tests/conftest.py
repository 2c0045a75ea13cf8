import os

import pytest

import clips


@pytest.fixture(scope="session")
def cli():
    """The command line's binary; the tests that compare with it need it built."""
    path = os.path.abspath(clips.binary())
    if not os.access(path, os.X_OK):
        pytest.fail(f"the command line {path} is not built (set NRVQA_BINARY)")
    return path
