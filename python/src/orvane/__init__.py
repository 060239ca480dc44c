# SPDX-License-Identifier: Apache-2.0
"""Orvane: RSASSA-PKCS1-v1_5 / SHA-256 signatures with two wrapped RSA-2048 keys, from Python.

A thin layer over the C interface of the shared library ``liborvane.so.1``, loaded with ctypes from the
path in the environment variable ``ORVANE_LIBRARY`` or, without it, as the system finds it.

- Install key material first: ``orvane.set_key_material(orvane.KeyMaterial.load(path))``.
- ``Signature`` signs and verifies with key 1 or 2; its JWS methods make and check RS256 JSON Web
  Signatures whose ``kid`` names the key.
- ``None`` is an absent input, ``b""`` an empty one, as in C. Data may be ``bytes``, ``bytearray`` or
  ``memoryview``.
- Every key load writes the key's public part to the process's standard output (file descriptor 1,
  through the C library's buffered ``stdout``), not to ``sys.stdout``; see ``flush_dump``.
- Calls release the GIL: threads sign in parallel. Everything here may be used from any thread.
"""

from __future__ import annotations

import ctypes
import json
import os
from ctypes import c_int, c_int32, c_size_t, c_uint8, c_void_p
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

from . import _library
from ._errors import ArgumentError, CryptographicError, KeyMaterialError, OrvaneError, WrongPassphraseError

__all__ = [
    "ArgumentError",
    "CryptographicError",
    "KeyMaterial",
    "KeyMaterialError",
    "LibraryInfo",
    "OrvaneError",
    "SIGNATURE_SIZE",
    "Signature",
    "VerifiedJws",
    "WrongPassphraseError",
    "clear_key_material",
    "flush_dump",
    "set_key_material",
]

__version__ = "1.0"

#: The length of every signature in bytes.
SIGNATURE_SIZE = _library.SIGNATURE_SIZE

BytesLike = Union[bytes, bytearray, memoryview]
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class KeyMaterial:
    """Key material held by the program until it installs it with ``set_key_material``.

    Made by ``load``, ``from_bytes`` or ``wrap``; the class takes no arguments. Immutable; may be
    installed any number of times, from any thread. Holds the keys wrapped as the library holds them,
    never in the clear. Copies are the same material; it cannot be pickled.
    """

    __slots__ = ("_handle",)

    @classmethod
    def _own(cls, handle: _library.Handle) -> "KeyMaterial":
        material = cls()
        setattr(material, "_handle", handle)
        return material

    @classmethod
    def load(cls, path: PathLike, passphrase: Optional[Union[str, BytesLike]] = None) -> "KeyMaterial":
        """Reads the key material file ``path``; a passphrase-protected one (version 2) needs ``passphrase``.

        ``passphrase`` is a ``str`` (taken as UTF-8) or bytes-like, used as it is (nothing trimmed);
        the copy made of a ``str`` is wiped, and the library keeps none. A file without a passphrase
        (version 1) ignores it. Deriving the key from a passphrase takes about half a second.

        Raises ``KeyMaterialError``, naming the file, when it cannot be read or does not parse;
        ``WrongPassphraseError`` when a protected file does not open with ``passphrase`` (or none is
        given); ``ArgumentError`` for an empty passphrase or a path with a NUL character.
        """
        encoded = _library.path(path)
        free = _library.lib.orvane_key_material_free
        if passphrase is None:
            return cls._own(_library.new_handle(_library.lib.orvane_key_material_load, encoded, free=free))
        with _library.Passphrase(passphrase) as secret:
            return cls._own(_library.new_handle(_library.lib.orvane_key_material_load_with_passphrase, encoded,
                                                secret.pointer, secret.length, free=free))

    @classmethod
    def from_bytes(cls, data: BytesLike, passphrase: Optional[Union[str, BytesLike]] = None) -> "KeyMaterial":
        """Reads key material from the bytes of a key material file, as ``load`` reads the file.

        Raises ``KeyMaterialError`` for bytes that are not one (empty, truncated, damaged) and
        ``WrongPassphraseError`` as ``load`` does.
        """
        source = _library.Input(data, "data")
        free = _library.lib.orvane_key_material_free
        if passphrase is None:
            return cls._own(_library.new_handle(_library.lib.orvane_key_material_parse, source.pointer,
                                                source.length, free=free))
        with _library.Passphrase(passphrase) as secret:
            return cls._own(_library.new_handle(_library.lib.orvane_key_material_parse_with_passphrase,
                                                source.pointer, source.length, secret.pointer, secret.length,
                                                free=free))

    @classmethod
    def wrap(cls, key1: BytesLike, key2: BytesLike) -> "KeyMaterial":
        """Wraps two RSA-2048 private keys (PEM or DER, PKCS#8 or PKCS#1, unencrypted) into fresh material.

        The library wipes its copies of the keys; the caller's buffers stay the caller's. Raises
        ``ArgumentError`` for an empty key, a key that is not RSA-2048 or whose exponent needs more than
        3 bytes, and ``CryptographicError`` for bytes that are no private key.
        """
        first = _library.Input(key1, "key1")
        second = _library.Input(key2, "key2")
        return cls._own(_library.new_handle(_library.lib.orvane_key_material_wrap, first.pointer, first.length,
                                            second.pointer, second.length,
                                            free=_library.lib.orvane_key_material_free))


def set_key_material(material: KeyMaterial) -> None:
    """Installs ``material`` for every later call, replacing what was installed before."""
    handle = getattr(material, "_handle", None) if isinstance(material, KeyMaterial) else None
    if not isinstance(handle, _library.Handle):
        raise ArgumentError("material: expected KeyMaterial from KeyMaterial.load, from_bytes or wrap, "
                            f"not {type(material).__name__}{'()' if isinstance(material, KeyMaterial) else ''}")
    _library.call(_library.lib.orvane_key_material_install, handle.value)


def clear_key_material() -> None:
    """Removes the installed key material: later calls find no key until material is installed again."""
    _library.call(_library.lib.orvane_clear_key_material)


def flush_dump() -> None:
    """Flushes what the library has written to standard output (its public-key dump) so far.

    The library writes through the C library's ``stdout`` stream, which is buffered when standard output
    is not a terminal. To send the dump elsewhere, point file descriptor 1 at another file around the
    calls, flushing before each switch::

        saved = os.dup(1)
        with open("dump.txt", "wb") as sink:
            os.dup2(sink.fileno(), 1)
            try:
                signature.sign(data, 1)
            finally:
                orvane.flush_dump()
                os.dup2(saved, 1)
                os.close(saved)
    """
    _library.flush_standard_output()


@dataclass(frozen=True)
class LibraryInfo:
    """The library's identity record."""

    name: str
    title: str
    product: str
    description: str
    configuration: str
    trademark: str
    culture: str  #: "" for the neutral culture
    company: str
    copyright: str
    version: Tuple[int, int, int, int]  #: (major, minor, build, revision)
    version_text: str  #: the version as "1.0.b.r"


@dataclass(frozen=True)
class VerifiedJws:
    """What a valid JWS carries: the number of the key that signed it and its payload."""

    key_no: int
    payload: bytes


def _signature_buffers(count: int) -> ctypes.Array[c_uint8]:
    return (c_uint8 * max(count * SIGNATURE_SIZE, 1))()


class Signature:
    """Signatures with key 1 or 2 of the installed key material.

    Instances hold nothing and are interchangeable. Every call loads its key afresh and writes the key's
    public part to standard output. A key number other than 1 or 2, or no installed key material, gives
    ``None`` from a signing call and ``False`` from a verifying one. Damaged key material raises
    ``KeyMaterialError`` or ``CryptographicError``.
    """

    def sign(self, data: Optional[BytesLike], key_no: int) -> Optional[bytes]:
        """The 256-byte signature of ``data`` with key ``key_no``; ``None`` for absent data or no key."""
        number = _library.key_number(key_no)
        if data is None:
            return None
        source = _library.Input(data, "data")
        signature = _signature_buffers(1)
        status = _library.call(_library.lib.orvane_sign, source.pointer, source.length, number, signature,
                               SIGNATURE_SIZE, accept=(_library.OK, _library.NO_KEY))
        return bytes(signature) if status == _library.OK else None

    def verify(self, data: Optional[BytesLike], signature: Optional[BytesLike], key_no: int) -> bool:
        """True exactly when ``signature`` is a valid signature of ``data`` under key ``key_no``."""
        number = _library.key_number(key_no)
        if data is None or signature is None:
            return False
        source = _library.Input(data, "data")
        checked = _library.Input(signature, "signature")
        status = _library.call(
            _library.lib.orvane_verify,
            source.pointer,
            source.length,
            checked.pointer,
            checked.length,
            number,
            accept=(_library.OK, _library.INVALID, _library.NO_KEY),
        )
        return status == _library.OK

    def sign_batch(self, messages: Sequence[BytesLike], key_no: int) -> Optional[List[bytes]]:
        """The signatures of ``messages``, in order, made with one key load per 1024 messages.

        ``None`` when the key number names no key or no key material is installed. Raises
        ``ArgumentError`` for an absent (``None``) message.
        """
        inputs = [_library.Input(message, "messages") for message in messages]
        count = len(inputs)
        pointers = (c_void_p * max(count, 1))(*[item.pointer for item in inputs])
        lengths = (c_size_t * max(count, 1))(*[item.length for item in inputs])
        signatures = _signature_buffers(count)
        status = _library.call(
            _library.lib.orvane_sign_batch,
            pointers,
            lengths,
            count,
            _library.key_number(key_no),
            signatures,
            count * SIGNATURE_SIZE,
            accept=(_library.OK, _library.NO_KEY),
        )
        if status != _library.OK:
            return None
        raw = bytes(signatures)
        return [raw[i * SIGNATURE_SIZE : (i + 1) * SIGNATURE_SIZE] for i in range(count)]

    def verify_batch(self, items: Sequence[Tuple[BytesLike, BytesLike]], key_no: int) -> List[bool]:
        """For each (message, signature) pair, whether the signature is valid under key ``key_no``.

        All ``False`` when the key number names no key or no key material is installed.
        """
        messages = [_library.Input(message, "items") for message, _ in items]
        signatures = [_library.Input(signature, "items") for _, signature in items]
        count = len(messages)
        size = max(count, 1)
        results = (c_uint8 * size)()
        status = _library.call(
            _library.lib.orvane_verify_batch,
            (c_void_p * size)(*[item.pointer for item in messages]),
            (c_size_t * size)(*[item.length for item in messages]),
            (c_void_p * size)(*[item.pointer for item in signatures]),
            (c_size_t * size)(*[item.length for item in signatures]),
            count,
            _library.key_number(key_no),
            results,
            accept=(_library.OK, _library.NO_KEY),
        )
        if status != _library.OK:
            return [False] * count
        return [bool(results[i]) for i in range(count)]

    def sign_digest(self, digest: BytesLike, key_no: int) -> Optional[bytes]:
        """The signature of the message whose SHA-256 digest is ``digest``: what ``sign`` gives for it.

        ``None`` when the key number names no key; raises ``ArgumentError`` unless ``digest`` is 32 bytes.
        """
        source = _library.Input(digest, "digest")
        signature = _signature_buffers(1)
        status = _library.call(
            _library.lib.orvane_sign_digest,
            source.pointer,
            source.length,
            _library.key_number(key_no),
            signature,
            SIGNATURE_SIZE,
            accept=(_library.OK, _library.NO_KEY),
        )
        return bytes(signature) if status == _library.OK else None

    def verify_digest(self, digest: BytesLike, signature: Optional[BytesLike], key_no: int) -> bool:
        """Whether ``signature`` is valid for the message whose SHA-256 digest is ``digest``.

        Raises ``ArgumentError`` unless ``digest`` is 32 bytes.
        """
        if signature is None:
            return False
        source = _library.Input(digest, "digest")
        checked = _library.Input(signature, "signature")
        status = _library.call(
            _library.lib.orvane_verify_digest,
            source.pointer,
            source.length,
            checked.pointer,
            checked.length,
            _library.key_number(key_no),
            accept=(_library.OK, _library.INVALID, _library.NO_KEY),
        )
        return status == _library.OK

    def jwk(self, key_no: int) -> Optional[Dict[str, str]]:
        """The public part of key ``key_no`` as a JSON Web Key, or ``None`` for no such key.

        Members ``kty`` "RSA", ``n``, ``e``, ``alg`` "RS256", ``use`` "sig" and ``kid``, the RFC 7638
        SHA-256 thumbprint. Writes nothing to standard output.
        """
        found = _library.text(_library.lib.orvane_jwk, _library.key_number(key_no), accept=(_library.OK, _library.NO_KEY))
        return None if found is None else json.loads(found)

    def jwk_set(self) -> Optional[Dict[str, List[Dict[str, str]]]]:
        """The JSON Web Key Set of both keys, ``{"keys": [jwk1, jwk2]}``, or ``None`` without material."""
        found = _library.text(_library.lib.orvane_jwk_set, accept=(_library.OK, _library.NO_KEY))
        return None if found is None else json.loads(found)

    def sign_jws(self, payload: BytesLike, key_no: int, typ: Optional[str] = None) -> Optional[str]:
        """A compact JWS of ``payload`` signed with key ``key_no``, header {"alg":"RS256","kid":…}.

        ``typ`` (a ``str``, e.g. "JWT") is added to the header when given. ``None`` when the key number
        names no key or no key material is installed. Raises ``ArgumentError`` for a ``typ`` that is no
        ``str`` or holds a NUL character or a lone surrogate.
        """
        source = _library.Input(payload, "payload")
        header_typ = None if typ is None else _library.utf8(typ, "typ")
        # Sized ahead as orvane.h says, so that the signature is made once.
        size = source.length * 4 // 3 + 512 + 8 * len(header_typ or b"")
        return _library.text(
            _library.lib.orvane_jws_sign,
            source.pointer,
            source.length,
            _library.key_number(key_no),
            header_typ,
            accept=(_library.OK, _library.NO_KEY),
            size=size,
        )

    def verify_jws(self, jws: Union[str, BytesLike]) -> Optional[VerifiedJws]:
        """The key number and payload of a valid compact JWS, or ``None`` for anything else.

        Valid means: header "alg" RS256, "kid" the thumbprint of key 1 or 2, and a signature that
        verifies with that key. Malformed input (any text at all), other algorithms ("none", "HS256")
        and unknown keys give ``None``, never an exception; only damaged key material raises, and
        ``ArgumentError`` for a ``jws`` that is neither text nor bytes-like.
        """
        if isinstance(jws, str):
            try:
                token: BytesLike = jws.encode("utf-8")
            except UnicodeEncodeError:  # a lone surrogate: no JWS
                return None
        else:
            token = jws
        source = _library.Input(token, "jws")
        key_no = c_int32(0)
        payload = (c_uint8 * max(source.length, 1))()
        payload_length = c_size_t(0)
        status = _library.call(
            _library.lib.orvane_jws_verify,
            source.pointer,
            source.length,
            ctypes.byref(key_no),
            payload,
            source.length,
            ctypes.byref(payload_length),
            accept=(_library.OK, _library.INVALID, _library.NO_KEY),
        )
        if status != _library.OK:
            return None
        return VerifiedJws(key_no.value, bytes(payload)[: payload_length.value])

    @staticmethod
    def build_timestamp() -> str:
        """The build date and time and the C library it was built for, e.g. "Jul 29 2010 17:58:20 (CLR version:glibc 2.36)"."""
        found = _library.text(_library.lib.orvane_build_timestamp)
        assert found is not None
        return found

    @staticmethod
    def os_version() -> Optional[str]:
        """The running system and C library, e.g. "Linux 6.1.0-18-amd64 (CLR version:glibc 2.36)"."""
        return _library.text(_library.lib.orvane_os_version, accept=(_library.OK, _library.ABSENT))

    @staticmethod
    def library_info() -> LibraryInfo:
        """The library's identity record."""
        fields: Dict[str, Any] = {}
        names = ["name", "title", "product", "description", "configuration", "trademark", "culture",
                 "company", "copyright", "version_text"]
        for number, name in enumerate(names):
            fields[name] = _library.text(_library.lib.orvane_library_info, number)
        numbers = [c_int(0) for _ in range(4)]
        _library.call(_library.lib.orvane_library_version, *[ctypes.byref(n) for n in numbers])
        return LibraryInfo(version=tuple(n.value for n in numbers), **fields)  # type: ignore[arg-type]
