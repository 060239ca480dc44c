# SPDX-License-Identifier: Apache-2.0
"""Signatures with the installed key material's keys, and the library's identity record."""

from __future__ import annotations

import ctypes
import json
from collections.abc import Mapping
from ctypes import c_int, c_size_t, c_uint8, c_void_p
from dataclasses import dataclass
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

from . import _library
from ._arguments import BytesLike, Instant, Seconds
from ._errors import ArgumentError, InvalidSignatureError, InvalidTokenError, KeyMaterialError
from ._jws import VerifiedJws, _jws_bound, _verify_jws, _verify_jws_batch
from ._jwt import (
    VerifiedJwt,
    _checker,
    _claims_text,
    _sign_options,
    _token_bound,
    _verify_jwt,
    _verify_jwt_batch,
)
from ._library import SIGNATURE_SIZE
from ._tokens import _batch, _material_key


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
        return _library.text(
            _library.lib.orvane_jws_sign,
            source.pointer,
            source.length,
            _library.key_number(key_no),
            header_typ,
            accept=(_library.OK, _library.NO_KEY),
            size=_jws_bound(source.length, header_typ),
        )

    def sign_jws_batch(self, payloads: Sequence[BytesLike], key_no: int, *,
                       typ: Optional[str] = None) -> Optional[List[str]]:
        """A compact JWS for each payload, in order, as ``sign_jws`` makes them, with one key load (one
        dump) for the whole batch. An empty list loads no key.

        ``None`` when the key number names no key or no key material is installed, as ``sign_jws``
        gives. Raises ``ArgumentError``, before any key is loaded, as ``sign_jws`` does, naming the
        payload at fault ("payloads[2]"), and for ``payloads`` that are no sequence of payloads.
        """
        number = _library.key_number(key_no)
        if isinstance(payloads, (str, bytes, bytearray, memoryview)) or not isinstance(payloads, Sequence):
            raise ArgumentError(f"payloads: expected a sequence of payloads, not {type(payloads).__name__}")
        sources = [_library.Input(payload, f"payloads[{i}]") for i, payload in enumerate(payloads)]
        header_typ = None if typ is None else _library.utf8(typ, "typ")
        count = len(sources)
        size = max(count, 1)
        found = _library.text(
            _library.lib.orvane_jws_sign_batch,
            (c_void_p * size)(*[source.pointer for source in sources]),
            (c_size_t * size)(*[source.length for source in sources]),
            count, number, header_typ,
            accept=(_library.OK, _library.NO_KEY),
            size=sum(_jws_bound(source.length, header_typ) for source in sources) + 1,
            whole=True,
        )
        return None if found is None else found.split("\0")[:count]

    def verify_jws(self, jws: Union[str, BytesLike], key_no: Optional[int] = None) -> Optional[VerifiedJws]:
        """The key number, payload and header of a valid compact JWS, or ``None`` for anything else.

        Valid means: header "alg" RS256 and a signature that verifies with key ``key_no`` or, without
        one, with the key of the two whose thumbprint the header's "kid" is. With ``key_no`` the kid is
        optional and any kid is taken as a hint. Malformed input (any text at all), other algorithms
        ("none", "HS256"), unknown keys and no key material give ``None``, never an exception; only
        damaged key material raises, and ``ArgumentError`` for a ``jws`` that is neither text nor
        bytes-like or a key number outside 32 bits. Writes nothing to standard output.
        """
        number = _material_key(key_no)
        return None if number is None else _verify_jws(jws, number, None, None)

    def verify_jws_batch(self, tokens: Sequence[Union[str, BytesLike]],
                         key_no: Optional[int] = None) -> List[Optional[VerifiedJws]]:
        """Each token checked as ``verify_jws`` checks it, in one call that takes the key material once:
        per token its ``VerifiedJws``, or ``None`` where ``verify_jws`` gives ``None``. Raises as
        ``verify_jws`` does, naming the token at fault ("tokens[2]"), and for ``tokens`` that are no
        sequence of tokens.
        """
        number = _material_key(key_no)
        if number is None:
            return [None for _ in _batch(tokens)]
        return _verify_jws_batch(tokens, number, None, None)

    def sign_jwt(self, claims: Mapping[str, Any], key_no: int, *, expires_in: Optional[Seconds] = None,
                 not_before: Optional[Seconds] = None, headers: Optional[Mapping[str, Any]] = None) -> str:
        """A JWT of ``claims`` signed with key ``key_no``: header {"alg":"RS256","kid":…,"typ":"JWT"}.

        "iat" is set to now (whole seconds) unless the claims have one; ``expires_in`` sets "exp" to
        now plus it, ``not_before`` "nbf" to now plus it (seconds, whole, or a ``timedelta``; the claims
        must then have no such claim). ``headers`` adds header members and may replace "typ", never
        "alg", "kid" or "crit". Loads the key once, writing its dump as ``sign`` does.

        Raises ``ArgumentError``, before any key is loaded, for claims that are no JSON object or whose
        "exp", "nbf" or "iat" is no number, for a clash between an option and a claim and for a header
        the library owns; ``KeyMaterialError`` when ``key_no`` names no key or no key material is
        installed.
        """
        number = _library.key_number(key_no)
        source = _claims_text(claims, "claims")
        options, extra = _sign_options(expires_in, not_before, headers)
        token = _library.text(_library.lib.orvane_jwt_sign, source.pointer, source.length, number,
                              ctypes.byref(options), accept=(_library.OK, _library.NO_KEY),
                              size=_token_bound(source.length, extra))
        if token is None:
            raise KeyMaterialError(_library.last_error())
        return token

    def sign_jwt_batch(self, claims_list: Sequence[Mapping[str, Any]], key_no: int, *,
                       expires_in: Optional[Seconds] = None, not_before: Optional[Seconds] = None,
                       headers: Optional[Mapping[str, Any]] = None) -> List[str]:
        """A JWT for each claims mapping, in order, as ``sign_jwt`` makes them, with one key load (one
        dump) and one reading of the clock for the whole batch. An empty list loads no key.

        Raises as ``sign_jwt`` does, before any key is loaded, naming the claims at fault
        ("claims[2]"); nothing is returned unless every token is made.
        """
        number = _library.key_number(key_no)
        if isinstance(claims_list, Mapping) or not isinstance(claims_list, Sequence):
            raise ArgumentError(f"claims_list: expected a sequence of claims mappings, not {type(claims_list).__name__}")
        sources = [_claims_text(claims, f"claims[{i}]") for i, claims in enumerate(claims_list)]
        options, extra = _sign_options(expires_in, not_before, headers)
        count = len(sources)
        size = max(count, 1)
        found = _library.text(
            _library.lib.orvane_jwt_sign_batch,
            (c_void_p * size)(*[source.pointer for source in sources]),
            (c_size_t * size)(*[source.length for source in sources]),
            count, number, ctypes.byref(options),
            accept=(_library.OK, _library.NO_KEY),
            size=sum(_token_bound(source.length, extra) for source in sources) + 1,
            whole=True,
        )
        if found is None:
            raise KeyMaterialError(_library.last_error())
        return found.split("\0")[:count]

    def verify_jwt_batch(self, tokens: Sequence[Union[str, BytesLike]], key_no: Optional[int] = None, *,
                         issuer: Optional[str] = None, audience: Optional[str] = None, leeway: Seconds = 0,
                         require: Iterable[str] = (), typ: Optional[str] = None,
                         now: Optional[Instant] = None) -> List[Union[VerifiedJwt, InvalidTokenError]]:
        """Each token checked as ``verify_jwt`` checks it, in one call at one instant (``now``, or the
        clock read once): per token its ``VerifiedJwt``, or the ``InvalidTokenError`` instance that
        ``verify_jwt`` would raise for it, returned, not raised. Raises ``ArgumentError`` as
        ``verify_jwt`` does, and for ``tokens`` that are no sequence of tokens.
        """
        number = _material_key(key_no)
        if number is None:
            error = InvalidSignatureError(f"no key: key_no: {key_no} names no key; the keys are 1 and 2")
            _checker(issuer, audience, leeway, require, typ, now)  # the arguments are still checked
            return [error for _ in _batch(tokens)]
        return _verify_jwt_batch(tokens, number, None, None, issuer, audience, leeway, require, typ, now)

    def verify_jwt(self, token: Union[str, BytesLike], key_no: Optional[int] = None, *,
                   issuer: Optional[str] = None, audience: Optional[str] = None, leeway: Seconds = 0,
                   require: Iterable[str] = (), typ: Optional[str] = None,
                   now: Optional[Instant] = None) -> VerifiedJwt:
        """The key, header and claims of a valid JWT; raises an ``InvalidTokenError`` subclass otherwise.

        The key is key ``key_no`` of the installed key material ("kid" optional) or, without one, the
        key of the two whose thumbprint the header's "kid" is. Then, in this order: ``typ`` (compared
        as RFC 7515 says: case aside, "application/" implied), the claims' form, the ``require``d
        claims, "nbf" and "iat" (not after now + ``leeway``), "exp" (after now - ``leeway``), "iss"
        (``issuer`` when given), "aud" (holds ``audience`` when given; a token with "aud" is refused
        when none is expected, as PyJWT does). ``leeway`` is seconds or a ``timedelta``; ``now``
        (seconds since the epoch or an aware ``datetime``) replaces the system clock, for tests and
        replays.

        Raises ``MalformedTokenError``, ``InvalidSignatureError`` (also for no key material or a key
        number that names no key), ``ExpiredTokenError``, ``ImmatureTokenError``,
        ``InvalidAudienceError``, ``InvalidIssuerError``, ``MissingClaimError``, ``InvalidTypeError``,
        for any text; ``ArgumentError`` for arguments that are no such values (a negative leeway).
        Writes nothing to standard output.
        """
        number = _material_key(key_no)
        if number is None:
            raise InvalidSignatureError(f"no key: key_no: {key_no} names no key; the keys are 1 and 2")
        return _verify_jwt(token, number, None, None, issuer, audience, leeway, require, typ, now)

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


for _public in (LibraryInfo, Signature):
    # Shown, pickled and named in tracebacks as the public names they are.
    _public.__module__ = "orvane"
