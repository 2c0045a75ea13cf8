"""pip installs the package from the repository's root with Debian's build packages only, into a
virtual environment that sees Debian's NumPy, pandas and Dask, and leaves the checkout as it was.

Under CTest the install builds the module in the build tree that runs the tests
(NRVQA_BUILD_TREE), from the objects it has; without one it builds the package from scratch in a
temporary folder of its own."""

import os
import pathlib
import subprocess
import sys

import clips


def checkout_entries():
    """The files and folders of the checkout, but for .git and the build trees in it."""
    entries = set()
    for folder, dirs, files in os.walk(clips.REPOSITORY):
        dirs[:] = [name for name in dirs
                   if name != ".git" and not os.path.exists(os.path.join(folder, name, "CMakeCache.txt"))]
        entries.update(os.path.relpath(os.path.join(folder, name), clips.REPOSITORY) for name in dirs + files)
    return entries


def test_pip_installs_a_package_that_analyses_and_batches(tmp_path, cli):
    # Debian's pip through the environment's system site packages: an environment of its own
    # pip takes seconds longer to make, and installs the same.
    env_dir = tmp_path / "env"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(env_dir)],
                   check=True)
    python = str(env_dir / "bin" / "python")
    env = {key: value for key, value in os.environ.items()
           if key not in ("PYTHONPATH", "NRVQA_PYTHON_BUILD_DIR")}
    env.update(CMAKE_BUILD_PARALLEL_LEVEL="4", PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    if os.environ.get("NRVQA_BUILD_TREE"):
        env["NRVQA_PYTHON_BUILD_DIR"] = os.environ["NRVQA_BUILD_TREE"]

    before = checkout_entries()
    installed = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", str(clips.REPOSITORY)],
                               env=env, cwd=tmp_path, capture_output=True, text=True)
    assert installed.returncode == 0, installed.stdout[-3000:] + installed.stderr[-3000:]
    assert checkout_entries() == before

    check = ("import importlib.metadata, nrvqa, numpy; "
             "rows = nrvqa.analyze_frames(numpy.full((3, 64, 64), 90, numpy.uint8)); "
             "print(nrvqa.__file__, len(rows), list(rows.columns) == list(nrvqa.COLUMNS), "
             "nrvqa.__version__, importlib.metadata.version('nrvqa'))")
    used = subprocess.run([python, "-c", check], env=env, cwd=tmp_path, capture_output=True, text=True)
    assert used.returncode == 0, used.stderr
    where, count, columns, library_version, package_version = used.stdout.split()
    assert pathlib.Path(where).is_relative_to(env_dir) and count == "3" and columns == "True"
    # One version for the library, the package and the command line.
    command_line = subprocess.run([cli, "--version"], capture_output=True, text=True, check=True)
    assert library_version == package_version
    assert command_line.stdout.splitlines()[0] == f"nrvqa {package_version}"

    helped = subprocess.run([str(env_dir / "bin" / "nrvqa-batch"), "--help"], env=env,
                            capture_output=True, text=True)
    assert helped.returncode == 0 and "--split" in helped.stdout
