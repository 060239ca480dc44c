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


for _error in (OrvaneError, ArgumentError, CryptographicError, KeyMaterialError, WrongPassphraseError):
    # Shown, pickled and named in tracebacks as the public names they are.
    _error.__module__ = "orvane"
