"""Builds the extension marvek._marvek with CMake for the wheel (see
pyproject.toml): the project's own build of the target marvek_python, for
the interpreter that runs this, copied to where setuptools packs it."""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
# setuptools' own files go here, not into build/, the build folder of the
# README's commands.
WORK = "build-wheel"


def version():
    """The project's version, from its project() line in CMakeLists.txt."""
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        found = re.search(r"project\(marvek VERSION ([0-9.]+)", f.read())
    if not found:
        sys.exit("setup.py: no version in the project() line of CMakeLists.txt")
    return found[1]


def python_docs():
    """The Python chapter of docs/library.md, the wheel's long description."""
    with open(os.path.join(ROOT, "docs", "library.md"), encoding="utf-8") as f:
        found = re.search(r"^## Python\n.*?(?=^## |\Z)", f.read(), re.M | re.S)
    if not found:
        sys.exit("setup.py: no chapter \"## Python\" in docs/library.md")
    return "# marvek for Python\n\n" + found[0][len("## Python"):].lstrip("\n")


def source_date_epoch():
    """The time every file of the wheel carries: the commit's, so that two
    builds of one commit give the same wheel; in a tree without git (the
    source tarball) the time its files carry."""
    try:
        found = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"], capture_output=True,
                               text=True, check=True, stdin=subprocess.DEVNULL).stdout.strip()
        if found:
            return found
    except (OSError, subprocess.CalledProcessError):
        pass
    return str(int(os.stat(os.path.join(ROOT, "CMakeLists.txt")).st_mtime))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        folder = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        configure = ["cmake", "-S", ROOT, "-B", folder, "-DCMAKE_BUILD_TYPE=Release",
                     "-DMARVEK_BUILD_TESTS=OFF", f"-DPython_EXECUTABLE={sys.executable}"]
        try:  # pybind11 from pip (a build with isolation) has its CMake files inside
            import pybind11
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        subprocess.run(configure, check=True, stdin=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", folder, "--target", "marvek_python",
                        "-j", str(min(8, os.cpu_count() or 2))], check=True, stdin=subprocess.DEVNULL)
        built = os.path.join(folder, "python", self.get_ext_filename(ext.name))
        if not os.path.exists(built):
            sys.exit(f"the build made no {built} (is pybind11 installed?)")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)


os.makedirs(os.path.join(ROOT, WORK), exist_ok=True)
os.environ.setdefault("SOURCE_DATE_EPOCH", source_date_epoch())
setup(
    version=version(),
    long_description=python_docs(),
    long_description_content_type="text/markdown",
    ext_modules=[Extension("marvek._marvek", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": WORK}, "egg_info": {"egg_base": WORK}},
)
