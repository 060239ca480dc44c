# SPDX-License-Identifier: Apache-2.0
"""The exceptions of the package: one per kind of failure the C interface reports, and the reasons a
JSON Web Token is refused."""


class OrvaneError(Exception):
    """Base class of every error the library reports; raised as such for internal failures."""


class ArgumentError(OrvaneError, ValueError, TypeError):
    """An argument cannot be used: an empty private key, a digest that is not 32 bytes, a key number
    that is not a 32-bit int, a text with a NUL character, data that is not bytes-like.

    Both a ``ValueError`` and a ``TypeError``, so that either ``except`` catches a wrong value and a
    wrong type alike.
    """


class CryptographicError(OrvaneError):
    """A cryptographic operation failed: bytes that are no private key, a record that does not decrypt."""


class KeyMaterialError(OrvaneError):
    """Key material cannot be used: a key material file that cannot be read or does not parse, or an
    installed record that is absent, empty or malformed.

    Not an OSError: most of its causes are the contents of a file (wrong magic, damaged digest,
    truncated), and the library reports a file that cannot be read with the same kind and a message
    naming the file, not with an errno.
    """


class WrongPassphraseError(KeyMaterialError):
    """Passphrase-protected key material that does not open: a wrong passphrase, none given, or a
    damaged file (the two cannot be told apart)."""


class TpmError(KeyMaterialError):
    """TPM-sealed key material (version 3) that the TPM does not open; the message says why: no TPM
    reachable ("cannot reach the TPM at ..."), a file bound to another TPM, a PCR that no longer has
    the value the file was sealed under, a damaged file ("fails authentication")."""


class InvalidTokenError(OrvaneError):
    """A JSON Web Token that is refused; the subclass says why, ``reason`` in the library's words.

    ``reason`` is one line for a person that says what was expected and what was found, e.g.
    "expired: exp 1700000000 is at or before now 1700000100", 'audience: aud "web" does not hold the
    expected "api"', "missing claim: aud", "signature: unknown kid"; ``claim`` names the claim at fault
    where there is one ("exp" for an expired token, "aud" for a wrong or missing audience, "iss",
    "nbf", "iat", a malformed claim; "typ", a header member, for a wrong type), else ``None`` (a
    refused JWS: a bad signature, an unknown kid, a malformed header).
    """

    def __init__(self, reason: str, claim: "str | None" = None) -> None:
        super().__init__(reason)
        self.reason = reason
        self.claim = claim


class MalformedTokenError(InvalidTokenError):
    """Not a compact JWS, or claims that are not a JSON object of well-formed claims (a NumericDate
    that is not a number, an "aud" that is neither a string nor an array of strings, a member twice)."""


class InvalidSignatureError(InvalidTokenError):
    """The signature does not verify, or no key can check it: another "alg", a missing or unknown
    "kid", a key number that names no key, no key material installed."""


class ExpiredTokenError(InvalidTokenError):
    """"exp" is at or before now minus the leeway."""


class ImmatureTokenError(InvalidTokenError):
    """"nbf", or "iat", is after now plus the leeway."""


class InvalidAudienceError(InvalidTokenError):
    """The expected audience is not in "aud", or the token has an "aud" and none is expected."""


class InvalidIssuerError(InvalidTokenError):
    """"iss" is not the expected issuer."""


class MissingClaimError(InvalidTokenError):
    """A required claim is absent ("iss" and "aud" are required when they are expected)."""


class InvalidTypeError(InvalidTokenError):
    """The header's "typ" is not the expected type, or absent when one is expected."""


for _error in (OrvaneError, ArgumentError, CryptographicError, KeyMaterialError, WrongPassphraseError,
               InvalidTokenError, MalformedTokenError, InvalidSignatureError, ExpiredTokenError,
               ImmatureTokenError, InvalidAudienceError, InvalidIssuerError, MissingClaimError, InvalidTypeError):
    # Shown, pickled and named in tracebacks as the public names they are.
    _error.__module__ = "orvane"
