"""Builds the extension module nrvqa._nrvqa through the project's CMake build and packages it
with the pure-Python package python/nrvqa. The metadata is in pyproject.toml.

Nothing is written into the checkout: setuptools' own files go to a temporary folder, removed at
the end, and so does the CMake build unless NRVQA_PYTHON_BUILD_DIR names a folder for it:
  - a build tree configured from this checkout (such as build/) is used as it is configured:
    only the module's target is brought up to date, from the objects the tree already has;
  - any other folder is configured for the package (Release, without the test suites) and kept,
    so that the next install rebuilds only what changed.
"""

import atexit
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
SCRATCH = tempfile.mkdtemp(prefix="nrvqa-python-build-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)


def project_version():
    """The project's version in CMakeLists.txt, which the build writes into nrvqa/version.h."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as cmake:
        return re.search(r"project\(nrvqa VERSION ([0-9.]+)", cmake.read()).group(1)


def header_version(build):
    """NRVQA_VERSION_STRING of the version header a build tree generated."""
    with open(os.path.join(build, "include", "nrvqa", "version.h"), encoding="utf-8") as header:
        return re.search(r'#define NRVQA_VERSION_STRING "([^"]*)"', header.read()).group(1)


def configured_source(build):
    """The source folder a configured build tree was made from, or None for an unconfigured one."""
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
            for line in cache:
                if line.startswith("CMAKE_HOME_DIRECTORY:"):
                    return line.split("=", 1)[1].strip()
    except FileNotFoundError:
        return None
    return ""


class CMakeBuild(build_ext):
    """Builds the module's CMake target for this interpreter and puts the module where
    setuptools packages it."""

    def build_extension(self, ext):
        given = os.environ.get("NRVQA_PYTHON_BUILD_DIR")
        build = os.path.abspath(given) if given else os.path.join(SCRATCH, "cmake")
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        source = configured_source(build)
        if source is None:
            subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                            "-DNRVQA_TESTS=OFF", f"-DPython3_EXECUTABLE={sys.executable}"],
                           check=True)
        elif not os.path.isdir(source) or not os.path.samefile(source, ROOT):
            raise RuntimeError(f"{build} is a build tree of {source!r}, not of {ROOT}")
        subprocess.run(["cmake", "--build", build, "--target", "_nrvqa", "-j", jobs], check=True)

        package = os.path.join(build, "python", "nrvqa")
        built = os.path.join(package, "_nrvqa" + sysconfig.get_config_var("EXT_SUFFIX"))
        if not os.path.exists(built):
            found = [name for name in os.listdir(package) if name.startswith("_nrvqa")]
            raise RuntimeError(f"{build} builds no module for this interpreter ({os.path.basename(built)}), "
                               f"only {found}: give NRVQA_PYTHON_BUILD_DIR another folder")
        built_version = header_version(build)
        if built_version != self.distribution.get_version():
            raise RuntimeError(f"{build} builds version {built_version}, the package is "
                               f"{self.distribution.get_version()}")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)
        shutil.copymode(built, target)


setup(
    version=project_version(),
    ext_modules=[Extension("nrvqa._nrvqa", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": SCRATCH}, "egg_info": {"egg_base": SCRATCH}},
    zip_safe=False,
)
