"""The package as cmake --install lays it out, and as type checkers see it."""

import ast
import os
import pathlib
import re
import subprocess
import sys

import pytest

import tarnwick
from tarnwick import _tarnwick
from conftest import SAMPLE, SAMPLE_DIGITS

PACKAGE = pathlib.Path(tarnwick.__file__).parent


def test_the_stub_of_the_compiled_module_matches_it():
    stub = ast.parse((PACKAGE / "_tarnwick.pyi").read_text())
    functions = {node.name: [arg.arg for arg in node.args.args]
                 for node in stub.body if isinstance(node, ast.FunctionDef)}
    constants = {node.target.id for node in stub.body if isinstance(node, ast.AnnAssign)}
    assert set(functions) | constants == {name for name in dir(_tarnwick) if not name.startswith("__")}
    for name, parameters in functions.items():
        # pybind11 opens each docstring with the signature it binds.
        signature = getattr(_tarnwick, name).__doc__.splitlines()[0]
        assert re.findall(r"(\w+):", signature[:signature.index(")")]) == parameters, name


def test_help_explains_the_arguments():
    for argument in ("image", "engine", "budget_ms", "channel_order"):
        assert f"{argument}:" in tarnwick.read.__doc__
    for argument in ("images", "threads", "return_exceptions"):
        assert f"{argument}:" in tarnwick.read_many.__doc__


@pytest.mark.skipif("TARNWICK_BUILD_DIR" not in os.environ, reason="needs the CMake build (ctest sets it)")
def test_the_installed_package_imports_and_reads(tmp_path):
    build = os.environ["TARNWICK_BUILD_DIR"]
    only_python = tmp_path / "component"
    subprocess.run(["cmake", "--install", build, "--prefix", only_python, "--component", "python3-tarnwick"],
                   check=True, capture_output=True)
    component_files = sorted(str(path.relative_to(only_python)) for path in only_python.rglob("*") if path.is_file())
    # The package holds the module and its own documents, nothing of the other packages.
    assert all(re.match(r"lib/python3[.0-9]*/dist-packages/tarnwick/|share/doc/python3-tarnwick/", f)
               for f in component_files), component_files
    assert {pathlib.Path(f).name for f in component_files} >= {
        "__init__.py", "_version.py", "_tarnwick.pyi", "py.typed", "read_folder_dask.py"}

    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, capture_output=True)
    [site] = [path.parent.parent for path in prefix.glob("lib/python3*/dist-packages/tarnwick/__init__.py")]
    environment = {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    environment["PYTHONPATH"] = str(site)
    script = "import sys, tarnwick; print(tarnwick.__file__, tarnwick.read(sys.argv[1], engine='specified').digits)"
    result = subprocess.run([sys.executable, "-c", script, SAMPLE], env=environment, cwd=tmp_path,
                            check=True, capture_output=True, text=True)
    assert result.stdout.split() == [str(site / "tarnwick" / "__init__.py"), SAMPLE_DIGITS]
