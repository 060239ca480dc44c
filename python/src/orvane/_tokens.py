# SPDX-License-Identifier: Apache-2.0
"""What the JWS and JWT calls share: tokens as C arguments, the JSON of a verified token, and the key
number of a check with the key material."""

from __future__ import annotations

import base64
import ctypes
import json
from ctypes import c_void_p
from typing import Any, Callable, Dict, Optional, Sequence, Tuple, Union

from . import _library
from ._arguments import BytesLike
from ._errors import ArgumentError, MalformedTokenError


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


_decode_json = json.JSONDecoder().decode


def _json_object(text: bytes) -> Dict[str, Any]:
    """The JSON object of a header or claims text that the library has verified: the one place where a
    token's JSON becomes a dict. The library refuses what this decoder could not read (a byte order
    mark, nesting deeper than Python's recursion allows), so it does not fail for a verified token;
    should it ever, the refusal is still an ``InvalidTokenError``."""
    try:
        found = _decode_json(text.decode("utf-8"))
    except (ValueError, RecursionError) as error:  # UnicodeDecodeError and JSONDecodeError are ValueErrors
        raise MalformedTokenError(f"malformed: {type(error).__name__}") from None
    if not isinstance(found, dict):
        raise MalformedTokenError("malformed")
    return found


def _token_json(function: Callable[..., int], token: Union[c_void_p, int],
                buffer: "ctypes.Array[ctypes.c_char]") -> Dict[str, Any]:
    """A JSON object of a verified token (its header, its claims), as the library gives it, through
    `buffer`."""
    _library.check(function(token, buffer, len(buffer), None))
    return _json_object(buffer.value)


def _segment_json(segment: bytes) -> Dict[str, Any]:
    """The JSON object of a base64url segment of a token the library has found valid: the same bytes
    the library gives for it."""
    return _json_object(base64.urlsafe_b64decode(segment + b"=" * (-len(segment) % 4)))


def _batch(tokens: object) -> Sequence[Union[str, BytesLike]]:
    if isinstance(tokens, (str, bytes, bytearray, memoryview)) or not isinstance(tokens, Sequence):
        raise ArgumentError(f"tokens: expected a sequence of tokens, not {type(tokens).__name__}")
    return tokens


def _material_key(key_no: Optional[int]) -> Optional[int]:
    """The C key number for a check with the key material: 0 lets the kid choose; None for a key
    number that can name no key (0 itself, which C reserves for "by kid")."""
    if key_no is None:
        return 0
    number = _library.key_number(key_no)
    return number or None
