# SPDX-License-Identifier: Apache-2.0
"""The types the public calls take, and how their arguments become the C interface's."""

from __future__ import annotations

import datetime
import json
import math
import os
from collections.abc import Mapping
from typing import Any, Optional, Union

from . import _library
from ._errors import ArgumentError


BytesLike = Union[bytes, bytearray, memoryview]
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
#: Text the library reads as UTF-8: a str, or its bytes.
Text = Union[str, bytes, bytearray, memoryview]
#: A length of time: seconds, or a timedelta.
Seconds = Union[int, float, datetime.timedelta]
#: A point in time: seconds since the epoch, or an aware datetime.
Instant = Union[int, float, datetime.datetime]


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
