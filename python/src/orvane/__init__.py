# SPDX-License-Identifier: Apache-2.0
"""Orvane: RSASSA-PKCS1-v1_5 / SHA-256 signatures with two wrapped RSA-2048 keys, from Python.

A thin layer over the C interface of the shared library ``liborvane.so.1``, loaded with ctypes from the
path in the environment variable ``ORVANE_LIBRARY`` or, without it, as the system finds it.

- Install key material first: ``orvane.set_key_material(orvane.KeyMaterial.load(path))``.
- ``Signature`` signs and verifies with key 1 or 2; its JWS and JWT methods make and check RS256 JSON
  Web Signatures and JSON Web Tokens whose ``kid`` names the key.
- ``PublicKey`` and ``JwkSet`` verify signatures, JWSs and JWTs with public keys alone: no key
  material, no dump.
- A refused JWT raises an ``InvalidTokenError`` whose subclass says why (``ExpiredTokenError``, ...).
- ``None`` is an absent input, ``b""`` an empty one, as in C. Data may be ``bytes``, ``bytearray`` or
  ``memoryview``.
- Every key load writes the key's public part to the process's standard output (file descriptor 1,
  through the C library's buffered ``stdout``), not to ``sys.stdout``; see ``flush_dump``.
- Calls release the GIL: threads sign in parallel. Everything here may be used from any thread.
"""

from __future__ import annotations

import base64
import ctypes
import datetime
import functools
import json
import math
import os
import time
from collections.abc import Mapping
from ctypes import c_int, c_int32, c_size_t, c_uint8, c_void_p
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, Iterable, List, NoReturn, Optional, Sequence, Tuple, Union, cast

from . import _library
from ._errors import (
    ArgumentError,
    CryptographicError,
    ExpiredTokenError,
    ImmatureTokenError,
    InvalidAudienceError,
    InvalidIssuerError,
    InvalidSignatureError,
    InvalidTokenError,
    InvalidTypeError,
    KeyMaterialError,
    MalformedTokenError,
    MissingClaimError,
    OrvaneError,
    WrongPassphraseError,
)

__all__ = [
    "ArgumentError",
    "CryptographicError",
    "ExpiredTokenError",
    "ImmatureTokenError",
    "InvalidAudienceError",
    "InvalidIssuerError",
    "InvalidSignatureError",
    "InvalidTokenError",
    "InvalidTypeError",
    "JwkSet",
    "KeyMaterial",
    "KeyMaterialError",
    "LibraryInfo",
    "MalformedTokenError",
    "MissingClaimError",
    "OrvaneError",
    "PublicKey",
    "SIGNATURE_SIZE",
    "Signature",
    "VerifiedJws",
    "VerifiedJwt",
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
#: Text the library reads as UTF-8: a str, or its bytes.
Text = Union[str, bytes, bytearray, memoryview]
#: A length of time: seconds, or a timedelta.
Seconds = Union[int, float, datetime.timedelta]
#: A point in time: seconds since the epoch, or an aware datetime.
Instant = Union[int, float, datetime.datetime]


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
    """What a valid JWS carries: the key that signed it, its payload and its protected header.

    ``key_no`` is 1 or 2 for the key material's keys, ``None`` for a ``PublicKey`` or a ``JwkSet``;
    ``kid`` the header's "kid" (``None`` without one). Objects compare by ``key_no`` and ``payload``.
    """

    key_no: Optional[int]
    payload: bytes
    kid: Optional[str] = field(default=None, compare=False)
    header: Dict[str, Any] = field(default_factory=dict, compare=False)


@dataclass(frozen=True)
class VerifiedJwt:
    """What a valid JWT carries: the key that signed it, its protected header and its claims.

    ``key_no`` is 1 or 2 for the key material's keys, ``None`` for a ``PublicKey`` or a ``JwkSet``;
    ``kid`` the header's "kid" (``None`` without one).
    """

    key_no: Optional[int]
    kid: Optional[str]
    header: Dict[str, Any]
    claims: Dict[str, Any]


def _signature_buffers(count: int) -> ctypes.Array[c_uint8]:
    return (c_uint8 * max(count * SIGNATURE_SIZE, 1))()


def _pointer(owner: object) -> Optional[int]:
    """The C handle of a KeyMaterial, PublicKey or JwkSet made by its class methods."""
    handle = getattr(owner, "_handle", None)
    if not isinstance(handle, _library.Handle):
        raise ArgumentError(f"{type(owner).__name__}() was not made by its class methods")
    return handle.value


def _text(value: object, name: str) -> _library.Input:
    """UTF-8 text for the C interface: a str encoded, bytes-like data as it is."""
    if isinstance(value, str):
        try:
            value = value.encode("utf-8")
        except UnicodeEncodeError:
            raise ArgumentError(f"{name}: not valid Unicode (a lone surrogate)") from None
    return _library.Input(value, name)  # type: ignore[arg-type]


def _json_bytes(value: Mapping[str, Any], name: str) -> bytes:
    """A mapping as the UTF-8 of a compact JSON object."""
    try:
        return json.dumps(value, separators=(",", ":"), ensure_ascii=False, allow_nan=False).encode("utf-8")
    except (TypeError, ValueError) as error:  # UnicodeEncodeError (a lone surrogate) included
        raise ArgumentError(f"{name}: {error}") from None


def _json_text(value: object, name: str) -> _library.Input:
    """A JSON object for the C interface: a Mapping serialised, or its text as it is."""
    return _library.Input(_json_bytes(value, name), name) if isinstance(value, Mapping) else _text(value, name)


def _whole_seconds(value: object, name: str) -> int:
    if isinstance(value, datetime.timedelta):
        value = value.total_seconds()
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not float(value).is_integer():
        raise ArgumentError(f"{name}: expected whole seconds (an int or a timedelta), not {value!r}")
    return int(value)


def _seconds(value: object, name: str) -> float:
    if isinstance(value, datetime.timedelta):
        return value.total_seconds()
    if isinstance(value, bool) or not isinstance(value, (int, float)) or math.isnan(value):
        raise ArgumentError(f"{name}: expected seconds (a number or a timedelta), not {value!r}")
    return float(value)


def _instant(value: object) -> float:
    if isinstance(value, datetime.datetime):
        if value.tzinfo is None:
            raise ArgumentError("now: a datetime with a time zone, not a naive one")
        return value.timestamp()
    return _seconds(value, "now")


def _fixed_clock(now: Instant) -> Any:
    """A clock for a C options struct that always says `now`."""
    seconds = _instant(now)
    return _library.Clock(lambda context: seconds)


@functools.lru_cache(maxsize=64)
def _validator(issuer: Optional[str], audience: Optional[str], leeway: float, require: Tuple[str, ...],
               typ: Optional[str]) -> Tuple[_library.JwtValidator, object]:
    """The C validator for these expectations (and what its pointers point into), made once."""
    names = [_library.utf8(claim, "require") for claim in require]
    required = (ctypes.c_char_p * max(len(names), 1))(*names)
    validator = _library.JwtValidator(
        size=ctypes.sizeof(_library.JwtValidator),
        issuer=None if issuer is None else _library.utf8(issuer, "issuer"),
        audience=None if audience is None else _library.utf8(audience, "audience"),
        leeway=leeway,
        required_claims=required,
        required_claim_count=len(names),
        typ=None if typ is None else _library.utf8(typ, "typ"),
    )
    return validator, required


_TOKEN_ERRORS = {
    _library.JWT_MALFORMED: MalformedTokenError,
    _library.JWT_SIGNATURE: InvalidSignatureError,
    _library.JWT_EXPIRED: ExpiredTokenError,
    _library.JWT_NOT_YET_VALID: ImmatureTokenError,
    _library.JWT_AUDIENCE: InvalidAudienceError,
    _library.JWT_ISSUER: InvalidIssuerError,
    _library.JWT_MISSING_CLAIM: MissingClaimError,
    _library.JWT_TYPE: InvalidTypeError,
    _library.JWT_NO_KEY: InvalidSignatureError,
}

# Where the reason's text names a claim ("missing claim: aud", "malformed: exp"), and the JWS
# reasons that may follow "malformed: " instead.
_CLAIM_REASONS = (_library.JWT_MALFORMED, _library.JWT_MISSING_CLAIM, _library.JWT_NOT_YET_VALID)
_JWS_REASON_NAMES = {"header too large", "duplicate member", "algorithm", "crit", "missing kid", "unknown kid"}


def _token_error(reason: int, message: str) -> InvalidTokenError:
    _, _, detail = message.partition(": ")
    claim = detail if reason in _CLAIM_REASONS and detail and detail not in _JWS_REASON_NAMES else None
    return _TOKEN_ERRORS.get(reason, InvalidTokenError)(message or "invalid token", claim)


def _token_bytes(token: object, name: str) -> Tuple[object, int, object]:
    """A token to check as a pointer argument (bytes pass as their own), a length and what keeps the
    pointer valid. A str that no token can be (a lone surrogate) becomes ".", as malformed."""
    if isinstance(token, str):
        try:
            data = token.encode("utf-8")
        except UnicodeEncodeError:
            data = b"."
        return data, len(data), None
    source = _library.Input(token, name)  # type: ignore[arg-type]
    return source.pointer, source.length, source


def _token_json(function: Callable[..., int], token: Union[c_void_p, int],
                buffer: "ctypes.Array[ctypes.c_char]") -> Dict[str, Any]:
    """A JSON object of a verified token (its header, its claims) through `buffer`."""
    _library.check(function(token, buffer, len(buffer), None))
    found: Dict[str, Any] = _decode_json(buffer.value.decode("utf-8"))
    return found


_decode_json = json.JSONDecoder().decode


def _checker(issuer: Optional[str], audience: Optional[str], leeway: Seconds, require: Iterable[str],
             typ: Optional[str], now: Optional[Instant]) -> Tuple[_library.JwtValidator, object]:
    """The C validator for these expectations, with its own clock when `now` is given, and what must
    live as long as it."""
    if isinstance(require, str):
        raise ArgumentError("require: expected a sequence of claim names, not one str")
    slack = _seconds(leeway, "leeway")
    try:
        shared, _keep = _validator(issuer, audience, slack, tuple(require), typ)
    except ArgumentError:
        raise
    except TypeError as error:  # an unhashable expectation, which no str is
        raise ArgumentError(f"issuer, audience, require and typ take str: {error}") from None
    validator = shared
    clock = None
    if now is not None:  # a copy with its own clock; `shared` keeps what its pointers point into
        validator = _library.JwtValidator.from_buffer_copy(shared)
        clock = validator.clock = _fixed_clock(now)
    return validator, (clock, shared, _keep)


def _verify_jwt(token: object, key_no: int, public_key: Optional[int], jwk_set: Optional[int],
                issuer: Optional[str], audience: Optional[str], leeway: Seconds, require: Iterable[str],
                typ: Optional[str], now: Optional[Instant]) -> VerifiedJwt:
    validator, _keep = _checker(issuer, audience, leeway, require, typ, now)
    data, length, _source = _token_bytes(token, "token")
    reason = c_int(0)
    verified = c_void_p()
    status = _library.lib.orvane_jwt_verify(data, length, validator, key_no, public_key, jwk_set,
                                            ctypes.byref(reason), ctypes.byref(verified))
    if status in (_library.INVALID, _library.NO_KEY):
        raise _token_error(reason.value, _library.last_error())
    _library.check(status)
    try:
        buffer = ctypes.create_string_buffer(length + 1)  # header and claims are never longer than the token
        header = _token_json(_library.lib.orvane_token_header, verified, buffer)
        claims = _token_json(_library.lib.orvane_token_claims, verified, buffer)
        return VerifiedJwt(_library.lib.orvane_token_key_no(verified) or None, header.get("kid"), header, claims)
    finally:
        _library.lib.orvane_token_free(verified)


def _segment_json(segment: bytes) -> Dict[str, Any]:
    """The JSON object of a base64url segment of a token the library has found valid."""
    found: Dict[str, Any] = _decode_json(base64.urlsafe_b64decode(segment + b"=" * (-len(segment) % 4)).decode("utf-8"))
    return found


def _verify_jwt_batch(tokens: Sequence[Union[str, BytesLike]], key_no: int, public_key: Optional[int],
                      jwk_set: Optional[int], issuer: Optional[str], audience: Optional[str], leeway: Seconds,
                      require: Iterable[str], typ: Optional[str],
                      now: Optional[Instant]) -> List[Union[VerifiedJwt, InvalidTokenError]]:
    """Checks every token in one C call, at one instant (``now`` or the clock read once)."""
    _batch(tokens)
    instant = time.time() if now is None else now
    validator, _keep = _checker(issuer, audience, leeway, require, typ, instant)
    for i, token in enumerate(tokens):
        if token is None:  # as verify_jwt refuses one
            raise ArgumentError(f"tokens[{i}]: must not be absent")
    items = [_token_bytes(token, f"tokens[{i}]") for i, token in enumerate(tokens)]
    texts = [data if isinstance(data, bytes) else ctypes.string_at(data, length)  # type: ignore[arg-type]
             for data, length, _ in items]
    count = len(items)
    size = max(count, 1)
    reasons = (c_int * size)()
    status = _library.lib.orvane_jwt_verify_batch(
        (c_void_p * size)(*[ctypes.cast(ctypes.c_char_p(text), c_void_p).value for text in texts]),
        (c_size_t * size)(*[len(text) for text in texts]),
        count, validator, key_no, public_key, jwk_set, reasons)
    if status == _library.NO_KEY:
        message = _library.last_error()
        return [_token_error(_library.JWT_NO_KEY, message) for _ in range(count)]
    _library.check(status)
    kids: Dict[str, int] = {}
    results: List[Union[VerifiedJwt, InvalidTokenError]] = []
    for text, reason in zip(texts, reasons[:count]):
        if reason != 0:
            # The reason's text and claim, as a single check at the same instant gives them.
            try:
                _verify_jwt(text, key_no, public_key, jwk_set, issuer, audience, leeway, require, typ, instant)
            except InvalidTokenError as error:
                results.append(error)
                continue
            results.append(_token_error(reason, "invalid token"))  # the key material changed meanwhile
            continue
        header_segment, claims_segment, _ = text.split(b".")
        header = _segment_json(header_segment)
        number: Optional[int] = key_no or None
        if public_key is None and jwk_set is None and number is None:
            if not kids:  # the key the kid names; both have one once a token has verified
                kids = {str((Signature().jwk(k) or {}).get("kid")): k for k in (1, 2)}
            number = kids.get(str(header.get("kid")))
        results.append(VerifiedJwt(number if public_key is None and jwk_set is None else None,
                                   header.get("kid"), header, _segment_json(claims_segment)))
    return results


def _batch(tokens: object) -> Sequence[Union[str, BytesLike]]:
    if isinstance(tokens, (str, bytes, bytearray, memoryview)) or not isinstance(tokens, Sequence):
        raise ArgumentError(f"tokens: expected a sequence of tokens, not {type(tokens).__name__}")
    return tokens


def _claims_text(claims: object, name: str) -> _library.Input:
    if not isinstance(claims, Mapping):
        raise ArgumentError(f"{name}: expected a mapping of claims, not {type(claims).__name__}")
    return _json_text(claims, name)


def _sign_options(expires_in: Optional[Seconds], not_before: Optional[Seconds],
                  headers: Optional[Mapping[str, Any]]) -> Tuple[_library.JwtSignOptions, Optional[bytes]]:
    """The C signing options (and the extra header they point to)."""
    extra = None
    if headers is not None:
        if not isinstance(headers, Mapping):
            raise ArgumentError(f"headers: expected a mapping of header members, not {type(headers).__name__}")
        extra = _json_bytes(headers, "headers")
    options = _library.JwtSignOptions(size=ctypes.sizeof(_library.JwtSignOptions), extra_header=extra)
    if expires_in is not None:
        options.has_expires_in, options.expires_in = 1, _whole_seconds(expires_in, "expires_in")
    if not_before is not None:
        options.has_not_before, options.not_before = 1, _whole_seconds(not_before, "not_before")
    return options, extra


def _token_bound(claims_length: int, extra: Optional[bytes]) -> int:
    """The size of a token, NUL included, at most: sized ahead as orvane.h says, so the key loads once."""
    return 2 * (claims_length + len(extra or b"")) + 12 * 3 + 700


def _jws_bound(payload_length: int, typ: Optional[bytes]) -> int:
    """The size of a JWS, NUL included, at most: sized ahead as orvane.h says, so the key loads once."""
    return payload_length * 4 // 3 + 512 + 8 * len(typ or b"")


def _read_jws(verified: Union[c_void_p, int], size: int) -> VerifiedJws:
    """What the handle of a verified JWS of `size` bytes holds; the caller frees the handle."""
    payload = (c_uint8 * max(size, 1))()  # never longer than the token
    length = c_size_t(0)
    _library.call(_library.lib.orvane_token_payload, verified, payload, size, ctypes.byref(length))
    header = _token_json(_library.lib.orvane_token_header, verified, ctypes.create_string_buffer(size + 1))
    return VerifiedJws(_library.lib.orvane_token_key_no(verified) or None, bytes(payload)[: length.value],
                       header.get("kid"), header)


def _verify_jws(jws: object, key_no: int, public_key: Optional[int], jwk_set: Optional[int]) -> Optional[VerifiedJws]:
    data, size, _source = _token_bytes(jws, "jws")
    verified = c_void_p()
    status = _library.call(_library.lib.orvane_jws_check, data, size, key_no, public_key, jwk_set, None,
                           ctypes.byref(verified), accept=(_library.OK, _library.INVALID, _library.NO_KEY))
    if status != _library.OK:
        return None
    try:
        return _read_jws(verified, size)
    finally:
        _library.lib.orvane_token_free(verified)


def _verify_jws_batch(tokens: object, key_no: int, public_key: Optional[int],
                      jwk_set: Optional[int]) -> List[Optional[VerifiedJws]]:
    """Checks every token in one C call: per token its VerifiedJws, or None as verify_jws gives it."""
    items = [_token_bytes(token, f"tokens[{i}]") for i, token in enumerate(_batch(tokens))]
    count = len(items)
    size = max(count, 1)
    pointers = [ctypes.cast(ctypes.c_char_p(data), c_void_p).value if isinstance(data, bytes)
                else cast(Optional[int], data) for data, _, _ in items]
    reasons = (c_int * size)()
    handles = (c_void_p * size)()
    _library.call(_library.lib.orvane_jws_check_batch, (c_void_p * size)(*pointers),
                  (c_size_t * size)(*[length for _, length, _ in items]), count, key_no, public_key, jwk_set,
                  reasons, handles, accept=(_library.OK, _library.NO_KEY))
    verified: List[Optional[int]] = list(handles[:count])
    try:
        return [None if handle is None else _read_jws(handle, item[1]) for handle, item in zip(verified, items)]
    finally:
        for handle in verified:
            if handle is not None:
                _library.lib.orvane_token_free(handle)


def _material_key(key_no: Optional[int]) -> Optional[int]:
    """The C key number for a check with the key material: 0 lets the kid choose; None for a key
    number that can name no key (0 itself, which C reserves for "by kid")."""
    if key_no is None:
        return 0
    number = _library.key_number(key_no)
    return number or None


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
            error = InvalidSignatureError(f"no key: key_no {key_no} names no key; the keys are 1 and 2")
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
            raise InvalidSignatureError(f"no key: key_no {key_no} names no key; the keys are 1 and 2")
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


class PublicKey:
    """The public part of an RSA-2048 key: verifies signatures, JWSs and JWTs without key material.

    Made by ``from_pem``, ``from_der`` or ``from_jwk``; the class takes no arguments. Immutable, holds
    nothing secret, keeps its parsed key, loads nothing and writes nothing to standard output; any
    number of threads may use one at once.
    """

    __slots__ = ("_handle", "_kid")

    @classmethod
    def _own(cls, function: Callable[..., int], source: _library.Input) -> "PublicKey":
        key = cls()
        handle = _library.new_handle(function, source.pointer, source.length, free=_library.lib.orvane_public_key_free)
        setattr(key, "_handle", handle)
        setattr(key, "_kid", _library.text(_library.lib.orvane_public_key_kid, handle.value))
        return key

    @classmethod
    def from_pem(cls, pem: Text) -> "PublicKey":
        """The key of a SubjectPublicKeyInfo PEM ("-----BEGIN PUBLIC KEY-----"), text or its bytes.

        Raises ``ArgumentError`` for anything else, a key that is not RSA and an RSA key whose modulus
        is not 2048 bits.
        """
        return cls._own(_library.lib.orvane_public_key_from_pem, _text(pem, "pem"))

    @classmethod
    def from_der(cls, der: BytesLike) -> "PublicKey":
        """The key of a DER SubjectPublicKeyInfo; raises as ``from_pem`` does."""
        return cls._own(_library.lib.orvane_public_key_from_der, _library.Input(der, "der"))

    @classmethod
    def from_jwk(cls, jwk: Union[Text, Mapping[str, Any]]) -> "PublicKey":
        """The key of a JWK, a mapping or its JSON text: "kty" "RSA" with "n" and "e".

        "alg", when present, must be "RS256", "use" "sig" and "key_ops" hold "verify"; its "kid" is
        kept. Raises ``ArgumentError`` otherwise and for a modulus that is not 2048 bits.
        """
        return cls._own(_library.lib.orvane_public_key_from_jwk, _json_text(jwk, "jwk"))

    @property
    def kid(self) -> str:
        """The JWK's "kid" for a key from a JWK that has one, else ``thumbprint``."""
        kid: str = getattr(self, "_kid")
        return kid

    @property
    def thumbprint(self) -> str:
        """The RFC 7638 SHA-256 thumbprint, base64url: the "kid" this library gives its own keys."""
        return _library.text(_library.lib.orvane_public_key_thumbprint, _pointer(self)) or ""

    def pem(self) -> str:
        """The key as a SubjectPublicKeyInfo PEM."""
        return _library.text(_library.lib.orvane_public_key_pem, _pointer(self), size=512) or ""

    def jwk(self) -> Dict[str, str]:
        """The key as a JWK: ``kty`` "RSA", ``n``, ``e``, ``alg`` "RS256", ``use`` "sig", ``kid``."""
        found: Dict[str, str] = json.loads(_library.text(_library.lib.orvane_public_key_jwk, _pointer(self),
                                                         size=512) or "{}")
        return found

    def verify(self, data: BytesLike, signature: BytesLike) -> bool:
        """Whether ``signature`` is a valid RSASSA-PKCS1-v1_5 / SHA-256 signature of ``data``."""
        source = _library.Input(data, "data")
        checked = _library.Input(signature, "signature")
        return _library.call(_library.lib.orvane_public_key_verify, _pointer(self), source.pointer, source.length,
                             checked.pointer, checked.length, accept=(_library.OK, _library.INVALID)) == _library.OK

    def verify_digest(self, digest: BytesLike, signature: BytesLike) -> bool:
        """Whether ``signature`` is valid for the message whose SHA-256 digest is ``digest``.

        Raises ``ArgumentError`` unless ``digest`` is 32 bytes.
        """
        source = _library.Input(digest, "digest")
        checked = _library.Input(signature, "signature")
        return _library.call(_library.lib.orvane_public_key_verify_digest, _pointer(self), source.pointer,
                             source.length, checked.pointer, checked.length,
                             accept=(_library.OK, _library.INVALID)) == _library.OK

    def verify_batch(self, items: Sequence[Tuple[BytesLike, BytesLike]]) -> List[bool]:
        """For each (message, signature) pair, whether the signature is valid."""
        messages = [_library.Input(message, "items") for message, _ in items]
        signatures = [_library.Input(signature, "items") for _, signature in items]
        count = len(messages)
        size = max(count, 1)
        results = (c_uint8 * size)()
        _library.call(
            _library.lib.orvane_public_key_verify_batch,
            _pointer(self),
            (c_void_p * size)(*[item.pointer for item in messages]),
            (c_size_t * size)(*[item.length for item in messages]),
            (c_void_p * size)(*[item.pointer for item in signatures]),
            (c_size_t * size)(*[item.length for item in signatures]),
            count,
            results,
        )
        return [bool(results[i]) for i in range(count)]

    def verify_jws(self, jws: Union[str, BytesLike]) -> Optional[VerifiedJws]:
        """The payload and header of a compact JWS valid under this key ("kid" optional), or ``None``."""
        return _verify_jws(jws, 0, _pointer(self), None)

    def verify_jws_batch(self, tokens: Sequence[Union[str, BytesLike]]) -> List[Optional[VerifiedJws]]:
        """Each token checked with this key as ``verify_jws`` checks it: per token its ``VerifiedJws``
        or ``None``."""
        return _verify_jws_batch(tokens, 0, _pointer(self), None)

    def verify_jwt(self, token: Union[str, BytesLike], *, issuer: Optional[str] = None,
                   audience: Optional[str] = None, leeway: Seconds = 0, require: Iterable[str] = (),
                   typ: Optional[str] = None, now: Optional[Instant] = None) -> VerifiedJwt:
        """A JWT checked with this key ("kid" optional) as ``Signature.verify_jwt`` checks one."""
        return _verify_jwt(token, 0, _pointer(self), None, issuer, audience, leeway, require, typ, now)

    def verify_jwt_batch(self, tokens: Sequence[Union[str, BytesLike]], *, issuer: Optional[str] = None,
                         audience: Optional[str] = None, leeway: Seconds = 0, require: Iterable[str] = (),
                         typ: Optional[str] = None,
                         now: Optional[Instant] = None) -> List[Union[VerifiedJwt, InvalidTokenError]]:
        """Each token checked with this key as ``Signature.verify_jwt_batch`` checks them: per token its
        ``VerifiedJwt`` or its ``InvalidTokenError`` instance, returned, not raised."""
        return _verify_jwt_batch(tokens, 0, _pointer(self), None, issuer, audience, leeway, require, typ, now)

    def __repr__(self) -> str:
        return f"orvane.PublicKey(kid={getattr(self, '_kid', None)!r})"


class JwkSet:
    """A JWK Set's RS256 keys, found by "kid": verifies JWSs and JWTs from the issuer that publishes it.

    Made by ``parse``; the class takes no arguments. Immutable, holds nothing secret; any number of
    threads may use one at once.
    """

    __slots__ = ("_handle", "_count", "_skipped")

    @classmethod
    def parse(cls, jwks: Union[Text, Mapping[str, Any]]) -> "JwkSet":
        """Reads a JWK Set, ``{"keys": [...]}``, a mapping or its JSON text.

        Entries that cannot verify RS256 are skipped, as RFC 7517 asks (another "kty", "alg" or "use",
        an RSA key that is not 2048 bits, no valid JWK); one without "kid" is known by its thumbprint.
        Raises ``ArgumentError`` for anything that is not an object with a "keys" array.
        """
        source = _json_text(jwks, "jwks")
        keys = cls()
        handle = _library.new_handle(_library.lib.orvane_jwks_parse, source.pointer, source.length,
                                     free=_library.lib.orvane_jwks_free)
        count, skipped = c_size_t(0), c_size_t(0)
        _library.call(_library.lib.orvane_jwks_size, handle.value, ctypes.byref(count), ctypes.byref(skipped))
        setattr(keys, "_handle", handle)
        setattr(keys, "_count", count.value)
        setattr(keys, "_skipped", skipped.value)
        return keys

    def __len__(self) -> int:
        """The number of keys kept."""
        count: int = getattr(self, "_count")
        return count

    @property
    def skipped(self) -> int:
        """The number of entries skipped."""
        skipped: int = getattr(self, "_skipped")
        return skipped

    def find(self, kid: str) -> Optional[PublicKey]:
        """The first key whose kid is ``kid``, or ``None``."""
        source = _text(kid, "kid")
        out = c_void_p()
        status = _library.call(_library.lib.orvane_jwks_find, _pointer(self), source.pointer, source.length,
                               ctypes.byref(out), accept=(_library.OK, _library.ABSENT))
        if status != _library.OK:
            return None
        key = PublicKey()
        handle = _library.Handle(out.value, _library.lib.orvane_public_key_free)
        setattr(key, "_handle", handle)
        setattr(key, "_kid", _library.text(_library.lib.orvane_public_key_kid, handle.value))
        return key

    def verify_jws(self, jws: Union[str, BytesLike]) -> Optional[VerifiedJws]:
        """The payload and header of a compact JWS valid under the key its "kid" names, or ``None``."""
        return _verify_jws(jws, 0, None, _pointer(self))

    def verify_jws_batch(self, tokens: Sequence[Union[str, BytesLike]]) -> List[Optional[VerifiedJws]]:
        """Each token checked with the key its "kid" names, as ``verify_jws`` checks it: per token its
        ``VerifiedJws`` or ``None``."""
        return _verify_jws_batch(tokens, 0, None, _pointer(self))

    def verify_jwt(self, token: Union[str, BytesLike], *, issuer: Optional[str] = None,
                   audience: Optional[str] = None, leeway: Seconds = 0, require: Iterable[str] = (),
                   typ: Optional[str] = None, now: Optional[Instant] = None) -> VerifiedJwt:
        """A JWT checked with the key its "kid" names, as ``Signature.verify_jwt`` checks one; a token
        without "kid", or with one the set does not hold, raises ``InvalidSignatureError``."""
        return _verify_jwt(token, 0, None, _pointer(self), issuer, audience, leeway, require, typ, now)

    def verify_jwt_batch(self, tokens: Sequence[Union[str, BytesLike]], *, issuer: Optional[str] = None,
                         audience: Optional[str] = None, leeway: Seconds = 0, require: Iterable[str] = (),
                         typ: Optional[str] = None,
                         now: Optional[Instant] = None) -> List[Union[VerifiedJwt, InvalidTokenError]]:
        """Each token checked with the key its "kid" names, as ``Signature.verify_jwt_batch`` checks
        them: per token its ``VerifiedJwt`` or its ``InvalidTokenError`` instance, returned, not raised."""
        return _verify_jwt_batch(tokens, 0, None, _pointer(self), issuer, audience, leeway, require, typ, now)

    def __repr__(self) -> str:
        return f"orvane.JwkSet({len(self)} keys)"
