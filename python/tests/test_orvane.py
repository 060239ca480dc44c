# SPDX-License-Identifier: Apache-2.0
"""The Python package against the C++ library and against python3-cryptography."""

from __future__ import annotations

import ctypes
import dataclasses
import hashlib
import os
import pathlib
import pydoc
import re
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Callable

import pytest
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.padding import PKCS1v15
from cryptography.hazmat.primitives.hashes import SHA256

import orvane
from conftest import DATA, PASSPHRASE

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


def flipped_last_byte(data: bytes) -> bytes:
    """The bytes with every bit of the last one inverted, so that they surely change (a fixed value would
    leave a file that ends in it unchanged)."""
    return data[:-1] + bytes([data[-1] ^ 0xFF])


def test_each_exception_type_with_the_libraries_message(
    private_keys: dict[int, bytes], material_file: pathlib.Path, tmp_path: pathlib.Path
) -> None:
    signer = orvane.Signature()
    missing = tmp_path / "missing.okm"
    cases = [
        (lambda: orvane.KeyMaterial.wrap(b"", private_keys[2]), orvane.ArgumentError, "key1: must not be empty"),
        (lambda: orvane.KeyMaterial.wrap(private_keys[1], b"junk"), orvane.CryptographicError,
         "key2: not an RSA private key"),
        (lambda: signer.sign_digest(b"x", 1), orvane.ArgumentError, "digest: a SHA256 digest is 32 bytes, not 1"),
        (lambda: signer.verify_digest(bytes(33), bytes(256), 1), orvane.ArgumentError, "digest: a SHA256 digest is 32 bytes, not 33"),
        (lambda: orvane.KeyMaterial.load(missing), orvane.KeyMaterialError, str(missing)),
        (lambda: orvane.KeyMaterial.from_bytes(b"ORVANEKM"), orvane.KeyMaterialError, "truncated"),
        (lambda: orvane.KeyMaterial.from_bytes(flipped_last_byte(material_file.read_bytes())), orvane.KeyMaterialError,
         "damaged"),
    ]
    for action, kind, message in cases:
        with pytest.raises(kind) as caught:
            action()
        assert message in str(caught.value)
        assert isinstance(caught.value, orvane.OrvaneError)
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


def key_taking_calls(signer: orvane.Signature) -> dict[str, Callable[[Any], object]]:
    """Every call that takes a key number, with the rest of its arguments valid."""
    digest = hashlib.sha256(b"data").digest()
    return {
        "sign": lambda k: signer.sign(b"data", k),
        "verify": lambda k: signer.verify(b"data", bytes(256), k),
        "sign_batch": lambda k: signer.sign_batch([b"data"], k),
        "verify_batch": lambda k: signer.verify_batch([(b"data", bytes(256))], k),
        "sign_digest": lambda k: signer.sign_digest(digest, k),
        "verify_digest": lambda k: signer.verify_digest(digest, bytes(256), k),
        "jwk": lambda k: signer.jwk(k),
        "sign_jws": lambda k: signer.sign_jws(b"data", k),
        "sign_jws_batch": lambda k: signer.sign_jws_batch([b"data"], k),
    }


def test_key_numbers_are_32_bit_ints_or_an_argument_error() -> None:
    signer = orvane.Signature()
    # ctypes would pass 2**32 + 1 as 1 and 2**32 + 2 as 2: those signed with the real keys.
    refused = [2**32 + 1, 2**32 + 2, 2**31, -(2**31) - 1, "1", b"1", 1.0, True, None]
    for name, call in key_taking_calls(signer).items():
        for key_no in refused:
            with pytest.raises(orvane.ArgumentError, match="key_no") as caught:
                call(key_no)
            assert isinstance(caught.value, ValueError) and isinstance(caught.value, TypeError), (name, key_no)
        # The ends of the 32-bit range are key numbers that name no key.
        for key_no in (2**31 - 1, -(2**31)):
            assert call(key_no) in (None, False, [False]), (name, key_no)
    assert signer.sign(b"data", 1) == signer.sign(b"data", numpy_like_index(1))


class numpy_like_index:
    """An integer type that is no int, as NumPy's are: taken through __index__."""

    def __init__(self, value: int) -> None:
        self.value = value

    def __index__(self) -> int:
        return self.value


def test_texts_and_paths_with_a_nul_or_a_lone_surrogate(material_file: pathlib.Path) -> None:
    signer = orvane.Signature()
    # Cut at the NUL, each of these would have named a file or a header that exists.
    for path in (f"{material_file}\0.bak", os.fsencode(material_file) + b"\0x", "\udc00\ud800"):
        with pytest.raises(orvane.ArgumentError, match="path"):
            orvane.KeyMaterial.load(path)
    for typ in ("JWT\0evil", "\ud800", b"JWT"):
        with pytest.raises(orvane.ArgumentError, match="typ"):
            signer.sign_jws(b"data", 1, typ=typ)  # type: ignore[arg-type]
    token = signer.sign_jws(b"data", 1, typ="JWT")
    assert token is not None
    # Any text is a token to check, and no token but ours is valid: never an exception.
    for text in ("\ud800", token + "\udfff", token[:-1] + "\ud83d", token + "\0", "\0" + token):
        assert signer.verify_jws(text) is None


def test_key_material_is_made_only_by_its_class_methods(material: orvane.KeyMaterial) -> None:
    with pytest.raises(TypeError, match="takes no arguments"):
        orvane.KeyMaterial(12345)  # type: ignore[call-arg]
    for made_up in (orvane.KeyMaterial(), 12345, None):
        with pytest.raises(orvane.ArgumentError, match="material: expected KeyMaterial from"):
            orvane.set_key_material(made_up)  # type: ignore[arg-type]
    # Copies are the same handle's owner; a double free would abort this child at its exit or gc.
    script = """
import copy, gc, orvane, pickle, sys
pems = [open(sys.argv[n], "rb").read() for n in (1, 2)]
original = orvane.KeyMaterial.wrap(*pems)
try:
    pickle.dumps(original)
    raise AssertionError("pickled")
except TypeError as error:
    assert "cannot be pickled" in str(error)
copies = [copy.copy(original), copy.deepcopy(original), copy.deepcopy([original, original])]
del original
gc.collect()
orvane.set_key_material(copies[0])
assert len(orvane.Signature().sign(b"data", 1)) == 256
del copies
gc.collect()
assert len(orvane.Signature().sign(b"data", 2)) == 256
print("done", file=sys.stderr)
"""
    done = subprocess.run([sys.executable, "-c", script, DATA / "test_only_rsa2048_key1.pem",
                           DATA / "test_only_rsa2048_key2.pem"], capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (0, "done\n")


def test_help_shows_the_public_interface_only() -> None:
    text = pydoc.render_doc(orvane, renderer=pydoc.plaintext)
    # The module's own names, past the list of its files: the public ones and nothing private.
    names = set(re.findall(r"^    (?:class )?(\w+)\b", text.split("\nCLASSES\n")[1], re.M))
    assert names - {"builtins", "FILE", "DATA", "FUNCTIONS", "VERSION", "__all__", "1"} == set(orvane.__all__)
    assert "SUBMODULES" not in text and "_library" not in text.split("\nCLASSES\n")[1]
    assert "class ArgumentError(OrvaneError, builtins.ValueError, builtins.TypeError)" in text
    assert orvane.WrongPassphraseError.__module__ == "orvane"
    material_help = text.split("class KeyMaterial(builtins.object)")[1].split("\n    class ")[0]
    assert "__init__" not in material_help and "__new__" not in material_help and "handle" not in material_help


def test_the_package_passes_mypy_strict() -> None:
    pytest.importorskip("mypy", reason="mypy is not installed (python3-mypy)")
    package = pathlib.Path(orvane.__file__).parent
    checked = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                              "--cache-dir", os.devnull, package], capture_output=True, text=True)
    assert checked.returncode == 0, checked.stdout + checked.stderr


def test_protected_material_opens_with_its_passphrase_in_every_form(protected_material_file: pathlib.Path) -> None:
    signer = orvane.Signature()
    expected = [signer.sign(b"data", k) for k in (1, 2)]
    encoded = PASSPHRASE.encode()
    spread = bytes(b for pair in zip(encoded, bytes(len(encoded))) for b in pair)
    opened = [
        orvane.KeyMaterial.load(protected_material_file, PASSPHRASE),
        orvane.KeyMaterial.load(str(protected_material_file), encoded),
        orvane.KeyMaterial.load(os.fsencode(protected_material_file), bytearray(encoded)),
        orvane.KeyMaterial.load(protected_material_file, memoryview(encoded)),
        orvane.KeyMaterial.load(protected_material_file, memoryview(spread)[::2]),
        orvane.KeyMaterial.from_bytes(protected_material_file.read_bytes(), PASSPHRASE),
    ]
    for material in opened:
        orvane.clear_key_material()
        orvane.set_key_material(material)
        assert [signer.sign(b"data", k) for k in (1, 2)] == expected


def test_protected_material_refusals(protected_material_file: pathlib.Path, material_file: pathlib.Path) -> None:
    data = protected_material_file.read_bytes()
    cases = [
        (lambda: orvane.KeyMaterial.load(protected_material_file), orvane.WrongPassphraseError, "needs a passphrase"),
        (lambda: orvane.KeyMaterial.from_bytes(data), orvane.WrongPassphraseError, "needs a passphrase"),
        (lambda: orvane.KeyMaterial.load(protected_material_file, PASSPHRASE[:-1]), orvane.WrongPassphraseError,
         "wrong passphrase or damaged file"),
        (lambda: orvane.KeyMaterial.load(protected_material_file, ""), orvane.ArgumentError, "passphrase"),
        (lambda: orvane.KeyMaterial.load(protected_material_file, b""), orvane.ArgumentError, "passphrase"),
        (lambda: orvane.KeyMaterial.load(protected_material_file, "\udc80"), orvane.ArgumentError, "surrogate"),
        (lambda: orvane.KeyMaterial.load(protected_material_file, 7), orvane.ArgumentError, "passphrase"),
    ]
    for action, kind, message in cases:
        with pytest.raises(kind, match=message) as caught:
            action()
        assert PASSPHRASE[:-1] not in str(caught.value)
    assert issubclass(orvane.WrongPassphraseError, orvane.KeyMaterialError)
    # Material without a passphrase has none to check: the one given is not used.
    assert orvane.KeyMaterial.load(material_file, "unused") is not None


def test_a_str_passphrase_is_encoded_into_a_buffer_that_is_zeroed() -> None:
    from orvane import _library

    with _library.Passphrase(PASSPHRASE) as secret:
        buffer = secret._buffer
        assert buffer is not None and secret.pointer == ctypes.addressof(buffer)
        assert ctypes.string_at(secret.pointer, secret.length) == PASSPHRASE.encode()
    assert bytes(buffer) == bytes(len(PASSPHRASE.encode()))
