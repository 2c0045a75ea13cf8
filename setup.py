"""Builds the extension module nrvqa._nrvqa through the project's CMake build and packages it
with the pure-Python package python/nrvqa. The metadata is in pyproject.toml."""

import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
# setuptools' own build files, apart from the CMake build in build/ and from the sources.
BUILD_BASE = os.environ.get("NRVQA_PYTHON_BUILD_DIR") or os.path.join(ROOT, "build-python")
os.makedirs(BUILD_BASE, exist_ok=True)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as cmake:
        return re.search(r"project\(nrvqa VERSION ([0-9.]+)", cmake.read()).group(1)


class CMakeBuild(build_ext):
    """Configures the project (Release, without its test suites) for this interpreter, builds
    the module's target only and puts the module where setuptools packages it."""

    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DNRVQA_TESTS=OFF", f"-DPython3_EXECUTABLE={sys.executable}"],
                       check=True)
        subprocess.run(["cmake", "--build", build, "--target", "_nrvqa", "-j", jobs], check=True)
        built = glob.glob(os.path.join(build, "python", "nrvqa", "_nrvqa*.so"))
        if len(built) != 1:
            raise RuntimeError(f"the CMake build made no single _nrvqa module: {built}")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)
        shutil.copymode(built[0], target)


setup(
    version=project_version(),
    ext_modules=[Extension("nrvqa._nrvqa", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
    zip_safe=False,
)
