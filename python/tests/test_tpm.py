# SPDX-License-Identifier: Apache-2.0
"""Key material sealed by a TPM (format version 3), opened through Python: a software TPM (swtpm) of
the test's own seals it with the orvane tool, and KeyMaterial.load opens it and signs."""

from __future__ import annotations

import os
import pathlib
import shutil
import socket
import subprocess
import time
from typing import Iterator

import pytest
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

import orvane

from conftest import read_key

TOOL = os.environ.get("ORVANE_TOOL")


def _free_port_pair() -> int:
    """A loopback port P with P and P + 1 free now (swtpm's server and control channels)."""
    for _ in range(20):
        with socket.socket() as first:
            first.bind(("127.0.0.1", 0))
            port = first.getsockname()[1]
            with socket.socket() as second:
                try:
                    second.bind(("127.0.0.1", port + 1))
                except OSError:
                    continue
        return port
    raise RuntimeError("no two free loopback ports in a row")


def _accepts(port: int) -> bool:
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


@pytest.fixture(scope="module")
def tcti(tmp_path_factory: pytest.TempPathFactory) -> Iterator[str]:
    """A swtpm started on free loopback ports, ended by its process id after the module."""
    if shutil.which("swtpm") is None or TOOL is None:
        reason = "swtpm is not installed" if TOOL else "the orvane tool is not built"
        if os.environ.get("ORVANE_REQUIRE_INTEROP") == "1":
            pytest.fail(reason + ", and ORVANE_REQUIRE_INTEROP=1")
        pytest.skip(reason)
    state = tmp_path_factory.mktemp("swtpm")
    for _ in range(10):
        port = _free_port_pair()
        process = subprocess.Popen(
            ["swtpm", "socket", "--tpm2", "--server", f"type=tcp,port={port},bindaddr=127.0.0.1",
             "--ctrl", f"type=tcp,port={port + 1},bindaddr=127.0.0.1", "--tpmstate", f"dir={state}",
             "--flags", "not-need-init,startup-clear"])
        for _ in range(300):
            if process.poll() is not None or (_accepts(port + 1) and _accepts(port)):
                break
            time.sleep(0.01)
        if process.poll() is None:
            break
    else:
        raise RuntimeError("swtpm did not start on a free loopback port")
    try:
        yield f"swtpm:host=127.0.0.1,port={port}"
    finally:
        process.terminate()
        process.wait()


def test_a_sealed_file_opens_and_signs(tcti: str, tmp_path: pathlib.Path) -> None:
    sealed = tmp_path / "sealed.okm"
    key1 = pathlib.Path(os.environ["ORVANE_TEST_DATA"]) / "test_only_rsa2048_key1.pem"
    key2 = key1.with_name("test_only_rsa2048_key2.pem")
    environment = dict(os.environ, ORVANE_TPM_TCTI=tcti)
    subprocess.run([str(TOOL), "wrap", "--key1", str(key1), "--key2", str(key2), "-o", str(sealed), "--tpm"],
                   check=True, env=environment, capture_output=True)

    material = orvane.KeyMaterial.load(sealed, tpm_tcti=tcti)
    orvane.set_key_material(material)
    signature = orvane.Signature().sign(b"signed through Python", 1)
    assert signature is not None
    public_key = serialization.load_pem_private_key(read_key(1), password=None).public_key()
    assert isinstance(public_key, rsa.RSAPublicKey)
    public_key.verify(signature, b"signed through Python", padding.PKCS1v15(), hashes.SHA256())


def test_a_tpm_that_refuses_says_why(tcti: str, tmp_path: pathlib.Path) -> None:
    sealed = tmp_path / "sealed.okm"
    subprocess.run([str(TOOL), "keygen", "-o", str(sealed), "--tpm"], check=True,
                   env=dict(os.environ, ORVANE_TPM_TCTI=tcti), capture_output=True)
    nowhere = f"swtpm:host=127.0.0.1,port={_free_port_pair()}"
    with pytest.raises(orvane.TpmError, match=f"cannot reach the TPM at {nowhere}"):
        orvane.KeyMaterial.load(sealed, tpm_tcti=nowhere)
    with pytest.raises(orvane.ArgumentError, match="tpm_tcti"):
        orvane.KeyMaterial.load(sealed, "a passphrase", tpm_tcti=tcti)
    assert isinstance(orvane.KeyMaterial.load(sealed, tpm_tcti=tcti), orvane.KeyMaterial)
