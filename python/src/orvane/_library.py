# SPDX-License-Identifier: Apache-2.0
"""The one place that loads liborvane and declares the C functions the package calls.

Every call goes through `call`, which turns a status code into the package's exception with the C
layer's message. ctypes releases the GIL for the duration of each call of a CDLL function, so calls from
several threads run in parallel inside the library.
"""

from __future__ import annotations

import ctypes
import operator
import os
from ctypes import POINTER, c_char_p, c_int, c_int32, c_size_t, c_uint8, c_void_p
from typing import Any, Callable, Optional, Union

from ._errors import ArgumentError, CryptographicError, KeyMaterialError, OrvaneError, TpmError, WrongPassphraseError

OK = 0
INVALID = 1
NO_KEY = 2
INVALID_ARGUMENT = 3
CRYPTO_ERROR = 4
BUFFER_TOO_SMALL = 5
FORMAT_ERROR = 6
IO_ERROR = 7
INTERNAL_ERROR = 8
ABSENT = 9
WRONG_PASSPHRASE = 10
TPM_ERROR = 11

SIGNATURE_SIZE = 256

#: The environment variable that names the library file to load instead of the system's.
LIBRARY_VARIABLE = "ORVANE_LIBRARY"


def _load() -> ctypes.CDLL:
    path = os.environ.get(LIBRARY_VARIABLE) or "liborvane.so.1"
    try:
        return ctypes.CDLL(path)
    except OSError as error:
        raise ImportError(
            f"orvane: cannot load the Orvane library {path!r} ({error}); install liborvane1 "
            f"or set {LIBRARY_VARIABLE} to the path of liborvane.so.1"
        ) from error


lib = _load()

_status = c_int
_bytes = c_void_p  # an input buffer: NULL for absent
_size_p = POINTER(c_size_t)


def _declare(name: str, restype: object, *argtypes: object) -> None:
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)


_declare("orvane_last_error", c_char_p)
_declare("orvane_sign", _status, _bytes, c_size_t, c_int32, _bytes, c_size_t)
_declare("orvane_verify", _status, _bytes, c_size_t, _bytes, c_size_t, c_int32)
_declare("orvane_sign_batch", _status, POINTER(c_void_p), POINTER(c_size_t), c_size_t, c_int32, _bytes, c_size_t)
_declare(
    "orvane_verify_batch",
    _status,
    POINTER(c_void_p),
    POINTER(c_size_t),
    POINTER(c_void_p),
    POINTER(c_size_t),
    c_size_t,
    c_int32,
    _bytes,
)
_declare("orvane_sign_digest", _status, _bytes, c_size_t, c_int32, _bytes, c_size_t)
_declare("orvane_verify_digest", _status, _bytes, c_size_t, _bytes, c_size_t, c_int32)
_declare("orvane_clear_key_material", _status)
_declare("orvane_key_material_wrap", _status, _bytes, c_size_t, _bytes, c_size_t, POINTER(c_void_p))
_declare("orvane_key_material_parse", _status, _bytes, c_size_t, POINTER(c_void_p))
_declare("orvane_key_material_load", _status, c_char_p, POINTER(c_void_p))
_declare("orvane_key_material_parse_with_passphrase", _status, _bytes, c_size_t, _bytes, c_size_t, POINTER(c_void_p))
_declare("orvane_key_material_load_with_passphrase", _status, c_char_p, _bytes, c_size_t, POINTER(c_void_p))
_declare("orvane_key_material_load_with_tpm", _status, c_char_p, c_char_p, POINTER(c_void_p))
_declare("orvane_key_material_install", _status, c_void_p)
_declare("orvane_key_material_free", None, c_void_p)
_declare("orvane_build_timestamp", _status, c_void_p, c_size_t, _size_p)
_declare("orvane_os_version", _status, c_void_p, c_size_t, _size_p)
_declare("orvane_library_info", _status, c_int, c_void_p, c_size_t, _size_p)
_declare("orvane_library_version", _status, POINTER(c_int), POINTER(c_int), POINTER(c_int), POINTER(c_int))
_declare("orvane_jwk", _status, c_int32, c_void_p, c_size_t, _size_p)
_declare("orvane_jwk_set", _status, c_void_p, c_size_t, _size_p)
_declare("orvane_cert_request", _status, c_int32, c_char_p, POINTER(c_char_p), c_size_t, c_void_p, c_size_t, _size_p)
_declare("orvane_cert_self_sign", _status, c_int32, c_char_p, c_int32, c_int, c_char_p, POINTER(c_char_p), c_size_t,
         c_void_p, c_size_t, _size_p)
_declare("orvane_cert_issue", _status, c_int32, c_char_p, c_char_p, c_int32, c_char_p, c_void_p, c_size_t, _size_p)
_declare("orvane_jws_sign", _status, _bytes, c_size_t, c_int32, c_char_p, c_void_p, c_size_t, _size_p)
_declare("orvane_jws_verify", _status, _bytes, c_size_t, POINTER(c_int32), _bytes, c_size_t, _size_p)

# Public keys, JWK Sets and verified tokens: handles of their own, freed by their owners.
_handle_p = POINTER(c_void_p)
for _source in ("pem", "der", "jwk"):
    _declare(f"orvane_public_key_from_{_source}", _status, _bytes, c_size_t, _handle_p)
_declare("orvane_public_key_free", None, c_void_p)
for _text in ("kid", "thumbprint", "pem", "jwk"):
    _declare(f"orvane_public_key_{_text}", _status, c_void_p, c_void_p, c_size_t, _size_p)
_declare("orvane_public_key_verify", _status, c_void_p, _bytes, c_size_t, _bytes, c_size_t)
_declare("orvane_public_key_verify_digest", _status, c_void_p, _bytes, c_size_t, _bytes, c_size_t)
_declare("orvane_public_key_verify_batch", _status, c_void_p, POINTER(c_void_p), POINTER(c_size_t),
         POINTER(c_void_p), POINTER(c_size_t), c_size_t, _bytes)
_declare("orvane_jwks_parse", _status, _bytes, c_size_t, _handle_p)
_declare("orvane_jwks_free", None, c_void_p)
_declare("orvane_jwks_size", _status, c_void_p, _size_p, _size_p)
_declare("orvane_jwks_find", _status, c_void_p, _bytes, c_size_t, _handle_p)
_declare("orvane_token_key_no", c_int32, c_void_p)
for _text in ("kid", "header", "claims"):
    _declare(f"orvane_token_{_text}", _status, c_void_p, c_void_p, c_size_t, _size_p)
_declare("orvane_token_payload", _status, c_void_p, _bytes, c_size_t, _size_p)
_declare("orvane_token_free", None, c_void_p)
_declare("orvane_jws_check", _status, _bytes, c_size_t, c_int32, c_void_p, c_void_p, POINTER(c_int), _handle_p)
_declare("orvane_jws_sign_batch", _status, POINTER(c_void_p), POINTER(c_size_t), c_size_t, c_int32, c_char_p,
         c_void_p, c_size_t, _size_p)
_declare("orvane_jws_check_batch", _status, POINTER(c_void_p), POINTER(c_size_t), c_size_t, c_int32, c_void_p,
         c_void_p, POINTER(c_int), POINTER(c_void_p))

#: The clock of a signer or validator: seconds since the epoch.
Clock = ctypes.CFUNCTYPE(ctypes.c_double, c_void_p)


class JwtSignOptions(ctypes.Structure):
    _fields_ = [
        ("size", c_size_t),
        ("has_expires_in", c_int),
        ("expires_in", ctypes.c_int64),
        ("has_not_before", c_int),
        ("not_before", ctypes.c_int64),
        ("no_issued_at", c_int),
        ("typ", c_char_p),
        ("extra_header", c_char_p),
        ("clock", Clock),
        ("clock_context", c_void_p),
    ]


class JwtValidator(ctypes.Structure):
    _fields_ = [
        ("size", c_size_t),
        ("issuer", c_char_p),
        ("audience", c_char_p),
        ("leeway", ctypes.c_double),
        ("required_claims", POINTER(c_char_p)),
        ("required_claim_count", c_size_t),
        ("typ", c_char_p),
        ("clock", Clock),
        ("clock_context", c_void_p),
    ]


_declare("orvane_jwt_sign", _status, _bytes, c_size_t, c_int32, POINTER(JwtSignOptions), c_void_p, c_size_t,
         _size_p)
_declare("orvane_jwt_verify", _status, _bytes, c_size_t, POINTER(JwtValidator), c_int32, c_void_p, c_void_p,
         POINTER(c_int), _handle_p)
_declare("orvane_jwt_sign_batch", _status, POINTER(c_void_p), POINTER(c_size_t), c_size_t, c_int32,
         POINTER(JwtSignOptions), c_void_p, c_size_t, _size_p)
_declare("orvane_jwt_verify_batch", _status, POINTER(c_void_p), POINTER(c_size_t), c_size_t, POINTER(JwtValidator),
         c_int32, c_void_p, c_void_p, POINTER(c_int))

# The reasons of orvane_jwt_verify, in the order of its enum.
JWT_MALFORMED, JWT_SIGNATURE, JWT_EXPIRED, JWT_NOT_YET_VALID, JWT_AUDIENCE, JWT_ISSUER = 1, 2, 3, 4, 5, 6
JWT_MISSING_CLAIM, JWT_TYPE, JWT_NO_KEY = 7, 8, 9

_EXCEPTIONS = {
    INVALID_ARGUMENT: ArgumentError,
    CRYPTO_ERROR: CryptographicError,
    FORMAT_ERROR: KeyMaterialError,
    IO_ERROR: KeyMaterialError,
    WRONG_PASSPHRASE: WrongPassphraseError,
    TPM_ERROR: TpmError,
}


def last_error() -> str:
    message: Optional[bytes] = lib.orvane_last_error()
    return (message or b"").decode("utf-8", "replace")


def check(status: int, accept: tuple[int, ...] = (OK,)) -> int:
    """Returns `status` if it is one of `accept`; raises the exception of any other, with its message."""
    if status in accept:
        return status
    raise _EXCEPTIONS.get(status, OrvaneError)(last_error())


def call(function: Callable[..., int], *arguments: object, accept: tuple[int, ...] = (OK,)) -> int:
    """Calls `function` and returns its status if it is one of `accept`; raises for any other."""
    return check(function(*arguments), accept)


class Handle:
    """Owns one handle of the C interface and frees it, once, when the last reference goes.

    Copying gives the same object, so two owners of one handle cannot exist; it cannot be pickled.
    """

    __slots__ = ("value", "_free")

    def __init__(self, value: Optional[int], free: Callable[[Any], None]) -> None:
        if not value:
            raise OrvaneError("the library returned no handle")
        self.value: Optional[int] = value
        self._free = free

    def __del__(self) -> None:
        value, self.value = getattr(self, "value", None), None
        if value:
            self._free(value)

    def __copy__(self) -> "Handle":
        return self

    def __deepcopy__(self, memo: object) -> "Handle":
        return self

    def __reduce__(self) -> Any:
        raise TypeError("orvane objects hold library handles and cannot be pickled")


def new_handle(function: Callable[..., int], *arguments: object, free: Callable[[Any], None]) -> Handle:
    """Calls a C function whose last argument receives a new handle, and owns what it gives."""
    out = c_void_p()
    call(function, *arguments, ctypes.byref(out))
    return Handle(out.value, free)


_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1


def key_number(value: object, name: str = "key_no") -> int:
    """`value` as a key number for a C int32_t argument; ArgumentError for anything else.

    ctypes would wrap 2**32 + 1 to 1 and refuse a str with its own error; bool is refused too.
    """
    if isinstance(value, (bool, str, bytes, bytearray)):
        raise ArgumentError(f"{name}: expected an int, not {type(value).__name__}")
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise ArgumentError(f"{name}: expected an int, not {type(value).__name__}") from None
    if not _INT32_MIN <= number <= _INT32_MAX:
        raise ArgumentError(f"{name}: {number} is outside the 32-bit range of key numbers")
    return number


def path(value: object, name: str = "path") -> bytes:
    """A path as the NUL-terminated bytes the C interface takes; ArgumentError for one it cannot be."""
    try:
        encoded = os.fsencode(value)  # type: ignore[arg-type]
    except (TypeError, UnicodeError) as error:
        raise ArgumentError(f"{name}: {error}") from None
    if b"\0" in encoded:
        raise ArgumentError(f"{name}: contains a NUL character")
    return encoded


def utf8(value: object, name: str) -> bytes:
    """A text as NUL-terminated UTF-8 for the C interface; ArgumentError for one it cannot be."""
    if not isinstance(value, str):
        raise ArgumentError(f"{name}: expected str, not {type(value).__name__}")
    if "\0" in value:
        raise ArgumentError(f"{name}: contains a NUL character")
    try:
        return value.encode("utf-8")
    except UnicodeEncodeError:
        raise ArgumentError(f"{name}: not valid Unicode (a lone surrogate)") from None


BytesLike = Union[bytes, bytearray, memoryview]


class Input:
    """A pointer and a length for bytes, bytearray or memoryview data, or NULL for None.

    bytes are passed in place; a writable contiguous buffer too; anything else is copied once. The object
    keeps the memory alive for as long as it exists.
    """

    __slots__ = ("pointer", "length", "_keep")

    def __init__(self, data: Optional[BytesLike], name: str) -> None:
        if data is None:
            self.pointer: Optional[int] = None
            self.length = 0
            self._keep: object = None
            return
        if isinstance(data, bytes):
            keep: Any = ctypes.c_char_p(data)
            self.length = len(data)
        elif isinstance(data, (bytearray, memoryview)):
            view = memoryview(data)
            if not view.c_contiguous or view.readonly or view.itemsize != 1:
                copy = view.tobytes()
                keep = ctypes.c_char_p(copy)
                self.length = len(copy)
            else:
                view = view.cast("B")
                self.length = view.nbytes
                # A zero-length view still gives a valid, non-NULL address: empty, not absent.
                keep = (c_uint8 * self.length).from_buffer(view) if self.length else (c_uint8 * 1)()
        else:
            raise ArgumentError(f"{name}: expected bytes, bytearray or memoryview, not {type(data).__name__}")
        self._keep = keep
        self.pointer = ctypes.cast(keep, c_void_p).value


def text(
    function: Callable[..., int], *arguments: object, accept: tuple[int, ...] = (OK,), size: int = 256,
    whole: bool = False
) -> Optional[str]:
    """The text a C function writes to a caller buffer, or None for an accepted status other than OK.

    A buffer of `size` bytes is tried first, then one of the size the function asks for. `whole` keeps
    the NULs inside the text (texts written one after another), up to the size the function gives.
    """
    while True:
        buffer = ctypes.create_string_buffer(size)
        needed = c_size_t(0)
        status = function(*arguments, buffer, size, ctypes.byref(needed))
        if status == BUFFER_TOO_SMALL and needed.value > size:
            size = needed.value
            continue
        if check(status, accept) != OK:
            return None
        return (buffer.raw[: needed.value] if whole else buffer.value).decode("utf-8")



class Passphrase:
    """A passphrase as a pointer and a length, for the duration of a `with` block.

    bytes, bytearray and writable contiguous views are passed in place. A str is encoded as UTF-8
    straight into a buffer of our own (str.encode would leave a copy in freed memory), and any other
    view copied into one; that buffer is zeroed when the block ends.
    """

    __slots__ = ("pointer", "length", "_buffer", "_input")

    def __init__(self, value: Union[str, "BytesLike"]) -> None:
        self._buffer: Optional[ctypes.Array[c_uint8]] = None
        self._input: Optional[Input] = None
        if isinstance(value, str):
            self._buffer = _utf8_buffer(value)
            self.length = len(self._buffer) if value else 0
        elif isinstance(value, memoryview) and (value.readonly or not value.c_contiguous):
            view = value.cast("B") if value.c_contiguous else value
            if view.ndim != 1 or view.itemsize != 1:
                raise ArgumentError("passphrase: expected a one-dimensional view of bytes")
            self._buffer = (c_uint8 * max(view.nbytes, 1))()
            memoryview(self._buffer).cast("B")[: view.nbytes] = view
            self.length = view.nbytes
        else:
            self._input = Input(value, "passphrase")
            self.pointer: Optional[int] = self._input.pointer
            self.length = self._input.length
            return
        self.pointer = ctypes.addressof(self._buffer)

    def __enter__(self) -> "Passphrase":
        return self

    def __exit__(self, *exception: object) -> None:
        if self._buffer is not None:
            ctypes.memset(self._buffer, 0, ctypes.sizeof(self._buffer))
        self._buffer = self._input = None


def _utf8_buffer(text: str) -> "ctypes.Array[c_uint8]":
    size = 0
    for character in text:
        point = ord(character)
        if 0xD800 <= point <= 0xDFFF:
            raise ArgumentError("passphrase: not valid Unicode (a lone surrogate)")
        size += 1 if point < 0x80 else 2 if point < 0x800 else 3 if point < 0x10000 else 4
    buffer = (c_uint8 * max(size, 1))()
    at = 0
    for character in text:
        point = ord(character)
        if point < 0x80:
            buffer[at] = point
            at += 1
            continue
        count = 2 if point < 0x800 else 3 if point < 0x10000 else 4
        buffer[at] = {2: 0xC0, 3: 0xE0, 4: 0xF0}[count] | (point >> (6 * (count - 1)))
        for index in range(1, count):
            buffer[at + index] = 0x80 | ((point >> (6 * (count - 1 - index))) & 0x3F)
        at += count
    return buffer

def flush_standard_output() -> None:
    """Flushes the C library's standard output stream, where Orvane writes its public-key dump."""
    ctypes.CDLL(None).fflush(None)
