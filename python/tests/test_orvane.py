# SPDX-License-Identifier: Apache-2.0
"""The Python package against the C++ library and against python3-cryptography."""

from __future__ import annotations

import dataclasses
import hashlib
import os
import pathlib
import struct
import subprocess
from concurrent.futures import ThreadPoolExecutor

import pytest
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.padding import PKCS1v15
from cryptography.hazmat.primitives.hashes import SHA256

import orvane

MESSAGES = [b"", b"x", b"signed from Python", bytes(range(256)) * 4096]


def public_key(private_key: bytes):  # type: ignore[no-untyped-def]
    return serialization.load_pem_private_key(private_key, password=None).public_key()


def cryptography_verifies(private_key: bytes, data: bytes, signature: bytes) -> bool:
    try:
        public_key(private_key).verify(signature, data, PKCS1v15(), SHA256())
        return True
    except InvalidSignature:
        return False


def test_signatures_equal_the_cpp_ones_and_verify_with_cryptography(
    private_keys: dict[int, bytes], tool: str, material_file: pathlib.Path, tmp_path: pathlib.Path
) -> None:
    # The tool's own key material file, loaded here: the same keys, wrapped under another AES key.
    orvane.set_key_material(orvane.KeyMaterial.load(material_file))
    signer = orvane.Signature()
    for key_no in (1, 2):
        for index, data in enumerate(MESSAGES):
            signature = signer.sign(data, key_no)
            assert signature is not None and len(signature) == orvane.SIGNATURE_SIZE
            message = tmp_path / f"message{index}"
            message.write_bytes(data)
            cpp = tmp_path / f"cpp{key_no}_{index}.sig"
            subprocess.run([tool, "sign", "-m", material_file, "-k", str(key_no), "-o", cpp, message],
                           check=True, stdout=subprocess.DEVNULL)
            assert signature == cpp.read_bytes()
            assert cryptography_verifies(private_keys[key_no], data, signature)
            assert not cryptography_verifies(private_keys[3 - key_no], data, signature)
            assert signer.verify(data, signature, key_no)
            assert not signer.verify(data + b"!", signature, key_no)
            assert not signer.verify(data, signature, 3 - key_no)


def test_bytes_bytearray_and_memoryview_are_the_same_data() -> None:
    signer = orvane.Signature()
    data = b"0123456789abcdef"
    expected = signer.sign(data, 1)
    assert expected is not None
    backing = bytearray(b"--" + data + b"--")
    for form in (bytearray(data), memoryview(data), memoryview(bytearray(data)), memoryview(backing)[2:-2],
                 memoryview(bytes(data[i // 2] for i in range(32)))[::2]):
        assert signer.sign(form, 1) == expected, type(form)
        assert signer.verify(form, bytearray(expected), 1)
        assert signer.verify(data, memoryview(expected), 1)
    with pytest.raises(TypeError, match="data: expected bytes"):
        signer.sign("text", 1)  # type: ignore[arg-type]


def test_absent_is_not_empty(private_keys: dict[int, bytes]) -> None:
    signer = orvane.Signature()
    empty = signer.sign(b"", 1)
    assert empty is not None and signer.sign(bytearray(), 1) == empty
    assert cryptography_verifies(private_keys[1], b"", empty)
    assert signer.sign(None, 1) is None
    assert signer.verify(b"", empty, 1) and signer.verify(memoryview(b""), empty, 1)
    assert not signer.verify(None, empty, 1)
    assert not signer.verify(b"", None, 1)
    assert not signer.verify(b"", b"", 1)


def test_no_key_is_none_or_false() -> None:
    signer = orvane.Signature()
    signature = signer.sign(b"data", 1)
    for key_no in (0, 3, -1):
        assert signer.sign(b"data", key_no) is None
        assert not signer.verify(b"data", signature, key_no)
        assert signer.jwk(key_no) is None
    orvane.clear_key_material()
    assert signer.sign(b"data", 1) is None
    assert not signer.verify(b"data", signature, 1)
    assert signer.sign_batch([b"data"], 1) is None
    assert signer.verify_batch([(b"data", signature)], 1) == [False]
    assert signer.sign_jws(b"data", 1) is None
    assert signer.jwk_set() is None


def material_file_bytes(material_path: pathlib.Path, key2_record: bytes | None = None,
                        flip_key1_byte: int | None = None) -> bytes:
    """A key material file with key 2's record replaced or a byte of key 1's record flipped, its digest made anew."""
    data = bytearray(material_path.read_bytes()[:-32])
    (length1,) = struct.unpack_from("<I", data, 64)
    if flip_key1_byte is not None:
        data[68 + flip_key1_byte] ^= 0x01
    if key2_record is not None:
        data[68 + length1:] = struct.pack("<I", len(key2_record)) + key2_record
    return bytes(data) + hashlib.sha256(data).digest()


def test_each_exception_type_with_the_libraries_message(
    private_keys: dict[int, bytes], material_file: pathlib.Path, tmp_path: pathlib.Path
) -> None:
    signer = orvane.Signature()
    missing = tmp_path / "missing.okm"
    cases = [
        (lambda: orvane.KeyMaterial.wrap(b"", private_keys[2]), orvane.ArgumentError, "key1: must not be empty"),
        (lambda: orvane.KeyMaterial.wrap(private_keys[1], b"junk"), orvane.CryptographicError,
         "key2: not an RSA private key"),
        (lambda: signer.sign_digest(b"x", 1), orvane.ArgumentError, "digest: 1 bytes"),
        (lambda: signer.verify_digest(bytes(33), bytes(256), 1), orvane.ArgumentError, "digest: 33 bytes"),
        (lambda: orvane.KeyMaterial.load(missing), orvane.KeyMaterialError, str(missing)),
        (lambda: orvane.KeyMaterial.from_bytes(b"ORVANEKM"), orvane.KeyMaterialError, "truncated"),
        (lambda: orvane.KeyMaterial.from_bytes(material_file.read_bytes()[:-1] + b"\0"), orvane.KeyMaterialError,
         "damaged"),
        (lambda: signer.sign_jws(b"x", 1, "\ud800"), UnicodeEncodeError, ""),
    ]
    for action, kind, message in cases:
        with pytest.raises(kind) as caught:
            action()
        assert message in str(caught.value)
        assert kind is UnicodeEncodeError or isinstance(caught.value, orvane.OrvaneError)
    assert issubclass(orvane.ArgumentError, ValueError)
    assert not issubclass(orvane.KeyMaterialError, OSError)

    # Damaged installed material: found when its key is used, as the C++ library reports it.
    orvane.set_key_material(orvane.KeyMaterial.from_bytes(material_file_bytes(material_file, key2_record=b"")))
    assert signer.sign(b"data", 1) is not None
    with pytest.raises(orvane.KeyMaterialError, match="cipherText"):
        signer.sign(b"data", 2)
    orvane.set_key_material(orvane.KeyMaterial.from_bytes(material_file_bytes(material_file, flip_key1_byte=600)))
    # The flipped byte garbles a block of P, so the components no longer form one key.
    with pytest.raises(orvane.CryptographicError):
        signer.sign(b"data", 1)


def test_batches_and_digests_are_the_single_signatures(private_keys: dict[int, bytes]) -> None:
    signer = orvane.Signature()
    messages = [b"m%d" % i for i in range(40)] + [b"", bytearray(b"array"), memoryview(b"view")]
    for key_no in (1, 2):
        signatures = signer.sign_batch(messages, key_no)
        assert signatures is not None
        assert signatures == [signer.sign(m, key_no) for m in messages]
        pairs = [(m, s) for m, s in zip(messages, signatures)]
        pairs[3] = (b"tampered", signatures[3])
        pairs[5] = (messages[5], signatures[5][:-1])
        assert signer.verify_batch(pairs, key_no) == [i not in (3, 5) for i in range(len(pairs))]
        for message, signature in zip(messages, signatures):
            digest = hashlib.sha256(message).digest()
            assert signer.sign_digest(digest, key_no) == signature
            assert signer.sign_digest(bytearray(digest), key_no) == signature
            assert signer.verify_digest(digest, signature, key_no)
        assert not signer.verify_digest(hashlib.sha256(b"other").digest(), signatures[0], key_no)
    assert signer.sign_batch([], 1) == []
    assert signer.verify_batch([], 1) == []
    assert signer.sign_digest(bytes(32), 3) is None
    with pytest.raises(orvane.ArgumentError, match="data"):
        signer.sign_batch([b"a", None], 1)  # type: ignore[list-item]


def test_eight_threads_sign_at_once(private_keys: dict[int, bytes]) -> None:
    signer = orvane.Signature()
    expected = {(t, i): signer.sign(b"thread %d message %d" % (t, i), 1 + (t + i) % 2) for t in range(8) for i in range(6)}

    def work(thread: int) -> list[bool]:
        results = []
        for i in range(6):
            data = b"thread %d message %d" % (thread, i)
            signature = orvane.Signature().sign(data, 1 + (thread + i) % 2)
            results.append(signature == expected[thread, i])
        return results

    with ThreadPoolExecutor(max_workers=8) as pool:
        assert all(all(r) for r in pool.map(work, range(8)))
    for (t, i), signature in expected.items():
        assert signature is not None
        assert cryptography_verifies(private_keys[1 + (t + i) % 2], b"thread %d message %d" % (t, i), signature)


def test_jwk_is_the_public_key_and_jws_round_trips(private_keys: dict[int, bytes]) -> None:
    signer = orvane.Signature()
    jwks = signer.jwk_set()
    assert jwks is not None and len(jwks["keys"]) == 2
    for key_no in (1, 2):
        jwk = signer.jwk(key_no)
        assert jwk == jwks["keys"][key_no - 1]
        assert list(jwk) == ["kty", "n", "e", "alg", "use", "kid"]
        numbers = public_key(private_keys[key_no]).public_numbers()
        n = int.from_bytes(orvane_b64decode(jwk["n"]), "big")
        assert (n, int.from_bytes(orvane_b64decode(jwk["e"]), "big")) == (numbers.n, numbers.e)
        assert (jwk["kty"], jwk["alg"], jwk["use"]) == ("RSA", "RS256", "sig")

        token = signer.sign_jws(b'{"sub":"python"}', key_no, typ="JWT")
        assert token is not None
        assert signer.verify_jws(token) == orvane.VerifiedJws(key_no, b'{"sub":"python"}')
        assert signer.verify_jws(token.encode()) == signer.verify_jws(bytearray(token.encode()))
        header, payload, signature = token.split(".")
        assert cryptography_verifies(private_keys[key_no], f"{header}.{payload}".encode(), orvane_b64decode(signature))
    empty = signer.sign_jws(b"", 1)
    assert empty is not None and signer.verify_jws(empty) == orvane.VerifiedJws(1, b"")
    for junk in ["", "...", "a.b.c", empty + "x", "\u00e9", b"\xff.\xff.\xff"]:
        assert signer.verify_jws(junk) is None


def orvane_b64decode(text: str) -> bytes:
    import base64

    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def test_identification() -> None:
    info = orvane.Signature.library_info()
    assert (info.name, info.product, info.company) == ("Orvane", "Orvane", "Orvane contributors")
    assert info.version_text == ".".join(map(str, info.version)) and info.version[:2] == (1, 0)
    with pytest.raises(dataclasses.FrozenInstanceError):
        info.name = "other"  # type: ignore[misc]
    assert orvane.Signature.build_timestamp().endswith(")") and "(CLR version:glibc " in orvane.Signature.build_timestamp()
    assert orvane.Signature().os_version().startswith(f"{os.uname().sysname} {os.uname().release} (CLR version:glibc ")


def test_the_dump_goes_to_standard_output(capfd: pytest.CaptureFixture[str]) -> None:
    orvane.Signature().sign(b"data", 1)
    orvane.flush_dump()
    lines = capfd.readouterr().out.splitlines()
    assert lines[0] == "Modulus:" and lines[17] == "Exponent:" and len(lines) == 19
    # A JWS is signed once, even with a header that JSON must escape all through: one key load, one dump.
    # Verifying uses the key's kept public part: no key load, no dump.
    token = orvane.Signature().sign_jws(bytes(100_000), 2, typ="\x01" * 64)
    orvane.flush_dump()
    assert token is not None and orvane.Signature().verify_jws(token) is not None
    orvane.flush_dump()
    assert len(capfd.readouterr().out.splitlines()) == 19
