"""pip installs the package from the repository's root with Debian's build packages only."""

import os
import pathlib
import subprocess
import sys

import clips


def test_pip_installs_a_package_that_analyses_and_batches(tmp_path):
    env_dir = tmp_path / "env"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(env_dir)],
                   check=True)
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    env.update(NRVQA_PYTHON_BUILD_DIR=str(tmp_path / "build"), CMAKE_BUILD_PARALLEL_LEVEL="4",
               PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    installed = subprocess.run([str(env_dir / "bin" / "pip"), "install", "--no-build-isolation",
                                str(clips.REPOSITORY)], env=env, capture_output=True, text=True)
    assert installed.returncode == 0, installed.stdout[-3000:] + installed.stderr[-3000:]

    check = ("import nrvqa, numpy; "
             "rows = nrvqa.analyze_frames(numpy.full((3, 64, 64), 90, numpy.uint8)); "
             "print(nrvqa.__file__, len(rows), list(rows.columns) == list(nrvqa.COLUMNS))")
    used = subprocess.run([str(env_dir / "bin" / "python"), "-c", check], env=env, cwd=tmp_path,
                          capture_output=True, text=True)
    assert used.returncode == 0, used.stderr
    where, count, columns = used.stdout.split()
    assert pathlib.Path(where).is_relative_to(env_dir) and count == "3" and columns == "True"
    helped = subprocess.run([str(env_dir / "bin" / "nrvqa-batch"), "--help"], env=env,
                            capture_output=True, text=True)
    assert helped.returncode == 0 and "--split" in helped.stdout
