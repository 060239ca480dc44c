# SPDX-License-Identifier: Apache-2.0
"""Fixtures of the Python package's tests: the test-only keys, installed as key material."""

from __future__ import annotations

import os
import pathlib
import subprocess
from typing import Iterator

import pytest

import orvane

DATA = pathlib.Path(os.environ.get("ORVANE_TEST_DATA", pathlib.Path(__file__).parents[2] / "tests" / "data"))


def read_key(key_no: int) -> bytes:
    return (DATA / f"test_only_rsa2048_key{key_no}.pem").read_bytes()


@pytest.fixture(scope="session")
def private_keys() -> dict[int, bytes]:
    return {1: read_key(1), 2: read_key(2)}


@pytest.fixture(scope="session")
def material(private_keys: dict[int, bytes]) -> orvane.KeyMaterial:
    return orvane.KeyMaterial.wrap(private_keys[1], private_keys[2])


@pytest.fixture(autouse=True)
def installed(material: orvane.KeyMaterial) -> Iterator[None]:
    """Every test starts with the test keys installed; the dump of its calls is flushed while captured."""
    orvane.set_key_material(material)
    yield
    orvane.flush_dump()


@pytest.fixture(scope="session")
def tool() -> str:
    path = os.environ.get("ORVANE_TOOL")
    if not path:
        pytest.skip("ORVANE_TOOL is not set: the C++ side of the comparison is the orvane tool")
    return path


@pytest.fixture(scope="session")
def material_file(tool: str, tmp_path_factory: pytest.TempPathFactory) -> pathlib.Path:
    path = tmp_path_factory.mktemp("material") / "test.okm"
    subprocess.run(
        [tool, "wrap", "--key1", DATA / "test_only_rsa2048_key1.pem", "--key2", DATA / "test_only_rsa2048_key2.pem",
         "-o", path],
        check=True,
    )
    return path


#: The passphrase of `protected_material_file`: UTF-8 beyond ASCII, so that a str and its bytes differ.
PASSPHRASE = "pässphrase für Python 🔑"


@pytest.fixture(scope="session")
def protected_material_file(tool: str, tmp_path_factory: pytest.TempPathFactory) -> pathlib.Path:
    """The test keys in a passphrase-protected (version-2) key material file, made by the tool."""
    folder = tmp_path_factory.mktemp("protected")
    passphrase_file = folder / "passphrase.txt"
    passphrase_file.write_text(PASSPHRASE + "\n", encoding="utf-8")
    path = folder / "protected.okm"
    subprocess.run(
        [tool, "wrap", "--key1", DATA / "test_only_rsa2048_key1.pem", "--key2", DATA / "test_only_rsa2048_key2.pem",
         "-o", path, "--passphrase-file", passphrase_file],
        check=True, stderr=subprocess.DEVNULL,
    )
    return path
