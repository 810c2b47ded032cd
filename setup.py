"""The extension module of the Python package, built by the project's CMake: the same
sources and flags as every other target (-ffp-contract=off), so its maps are the library's
bit for bit. The rest of the package is in pyproject.toml."""
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        args = ["-DCMAKE_BUILD_TYPE=Release", "-DORLIVANE_BUILD_TESTS=OFF", "-DORLIVANE_INSTALL=OFF",
                "-DPython_EXECUTABLE=" + sys.executable]
        try:  # pybind11 from pip gives its CMake files; Debian's pybind11-dev is found without
            import pybind11
            args.append("-Dpybind11_DIR=" + pybind11.get_cmake_dir())
        except ImportError:
            pass
        subprocess.run(["cmake", "-S", ROOT, "-B", build] + args, check=True)
        subprocess.run(["cmake", "--build", build, "--target", "_orlivane", "-j", str(os.cpu_count() or 1)], check=True)
        built = os.path.join(build, "python", "package", "orlivane")
        module = next(f for f in os.listdir(built) if f.startswith("_orlivane") and f.endswith(".so"))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(built, module), target)


# Under build/ with every other build; not the project's own build/lib.
setup(ext_modules=[Extension("orlivane._orlivane", sources=[])], cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": os.path.join("build", "pip")}, "egg_info": {"egg_base": os.path.join("build", "pip")}})
