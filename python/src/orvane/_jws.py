# SPDX-License-Identifier: Apache-2.0
"""Compact JWS (RS256): what a valid one carries, and checking one or a batch."""

from __future__ import annotations

import ctypes
from ctypes import c_int, c_size_t, c_uint8, c_void_p
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Union, cast

from . import _library
from ._tokens import _batch, _token_bytes, _token_json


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


# Shown, pickled and named in tracebacks as the public name it is.
VerifiedJws.__module__ = "orvane"
