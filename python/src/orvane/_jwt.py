# SPDX-License-Identifier: Apache-2.0
"""JWTs: what a valid one carries, the C validator and signing options, the error of a refused token,
and checking one or a batch."""

from __future__ import annotations

import ctypes
import functools
import time
from collections.abc import Mapping
from ctypes import c_int, c_size_t, c_void_p
from dataclasses import dataclass
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

from . import _library
from ._arguments import (
    BytesLike,
    Instant,
    Seconds,
    _instant,
    _json_bytes,
    _json_text,
    _seconds,
    _whole_seconds,
)
from ._errors import (
    ArgumentError,
    ExpiredTokenError,
    ImmatureTokenError,
    InvalidAudienceError,
    InvalidIssuerError,
    InvalidSignatureError,
    InvalidTokenError,
    InvalidTypeError,
    MalformedTokenError,
    MissingClaimError,
)
from ._tokens import _batch, _segment_json, _token_bytes, _token_json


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

# The library's reason names the claim first after the status ("missing claim: aud", "malformed:
# exp", "expired: exp 1700000000 is at or before now 1700000100", "audience: aud ..."), except where
# the JWS was refused: then a JWS reason follows ("malformed: duplicate member", "signature: unknown
# kid"), or nothing.
_JWS_REASON_NAMES = ("header too large", "duplicate member", "algorithm", "crit", "missing kid", "unknown kid",
                     "unusable key")


def _token_error(reason: int, message: str) -> InvalidTokenError:
    _, _, detail = message.partition(": ")
    claim = None
    if reason not in (_library.JWT_SIGNATURE, _library.JWT_NO_KEY) and detail and not any(
            detail == name or detail.startswith(name + ":") for name in _JWS_REASON_NAMES):
        claim = detail.split(" ", 1)[0]
    return _TOKEN_ERRORS.get(reason, InvalidTokenError)(message or "invalid token", claim)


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
                from ._signature import Signature  # which imports this module

                kids = {str((Signature().jwk(k) or {}).get("kid")): k for k in (1, 2)}
            number = kids.get(str(header.get("kid")))
        results.append(VerifiedJwt(number if public_key is None and jwk_set is None else None,
                                   header.get("kid"), header, _segment_json(claims_segment)))
    return results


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


# Shown, pickled and named in tracebacks as the public name it is.
VerifiedJwt.__module__ = "orvane"
