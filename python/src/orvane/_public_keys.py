# SPDX-License-Identifier: Apache-2.0
"""Public keys and JWK Sets: verifying without key material."""

from __future__ import annotations

import ctypes
import json
from collections.abc import Mapping
from ctypes import c_size_t, c_uint8, c_void_p
from typing import Any, Callable, Dict, Iterable, List, Optional, Sequence, Tuple, Union

from . import _library
from ._arguments import BytesLike, Instant, Seconds, Text, _json_text, _pointer, _text
from ._errors import InvalidTokenError
from ._jws import VerifiedJws, _verify_jws, _verify_jws_batch
from ._jwt import VerifiedJwt, _verify_jwt, _verify_jwt_batch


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
        an RSA key that is not 2048 bits, private members such as "d", no valid JWK); one without "kid"
        is known by its thumbprint, and a token whose kid names a skipped entry is refused saying why
        ("signature: unusable key: entry 0: ... only RSA-2048 keys are supported"). Raises
        ``ArgumentError`` for anything that is not an object with a "keys" array, and for a set that
        keeps no key (empty, or of unusable entries only), as the tool does.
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


for _public in (PublicKey, JwkSet):
    # Shown, pickled and named in tracebacks as the public names they are.
    _public.__module__ = "orvane"
