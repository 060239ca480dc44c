# SPDX-License-Identifier: Apache-2.0
"""Orvane: RSASSA-PKCS1-v1_5 / SHA-256 signatures with two wrapped RSA-2048 keys, from Python.

A thin layer over the C interface of the shared library ``liborvane.so.1``, loaded with ctypes from the
path in the environment variable ``ORVANE_LIBRARY`` or, without it, as the system finds it.

- Install key material first: ``orvane.set_key_material(orvane.KeyMaterial.load(path))``.
- ``Signature`` signs and verifies with key 1 or 2; its JWS and JWT methods make and check RS256 JSON
  Web Signatures and JSON Web Tokens whose ``kid`` names the key.
- ``PublicKey`` and ``JwkSet`` verify signatures, JWSs and JWTs with public keys alone: no key
  material, no dump.
- ``certificate_request``, ``self_signed_certificate`` and ``issue_certificate`` make PKCS#10
  requests and X.509 certificates for the installed keys, as PEM text.
- A refused JWT raises an ``InvalidTokenError`` whose subclass says why (``ExpiredTokenError``, ...).
- ``None`` is an absent input, ``b""`` an empty one, as in C. Data may be ``bytes``, ``bytearray`` or
  ``memoryview``.
- Every key load writes the key's public part to the process's standard output (file descriptor 1,
  through the C library's buffered ``stdout``), not to ``sys.stdout``; see ``flush_dump``.
- Calls release the GIL: threads sign in parallel. Everything here may be used from any thread.
"""

from __future__ import annotations

from . import _library
from ._arguments import BytesLike as BytesLike
from ._arguments import Instant as Instant
from ._arguments import PathLike as PathLike
from ._arguments import Seconds as Seconds
from ._arguments import Text as Text
from ._certificates import certificate_request, issue_certificate, self_signed_certificate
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
    TpmError,
    WrongPassphraseError,
)
from ._jws import VerifiedJws
from ._jwt import VerifiedJwt
from ._key_material import KeyMaterial, clear_key_material, flush_dump, set_key_material
from ._public_keys import JwkSet, PublicKey
from ._signature import LibraryInfo, Signature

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
    "TpmError",
    "WrongPassphraseError",
    "certificate_request",
    "clear_key_material",
    "flush_dump",
    "issue_certificate",
    "self_signed_certificate",
    "set_key_material",
]

__version__ = "1.0"

#: The length of every signature in bytes.
SIGNATURE_SIZE = _library.SIGNATURE_SIZE
