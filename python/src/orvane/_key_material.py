# SPDX-License-Identifier: Apache-2.0
"""Key material, its installation, and the dump that every key load writes."""

from __future__ import annotations

from typing import Optional, Union

from . import _library
from ._arguments import BytesLike, PathLike
from ._errors import ArgumentError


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
    def load(cls, path: PathLike, passphrase: Optional[Union[str, BytesLike]] = None,
             tpm_tcti: Optional[str] = None) -> "KeyMaterial":
        """Reads the key material file ``path``; a passphrase-protected one (version 2) needs ``passphrase``.

        A file sealed by a TPM (version 3) needs no passphrase: it opens with the TPM that ``tpm_tcti``
        names, a tpm2-tss TCTI configuration (``"device:/dev/tpmrm0"``,
        ``"swtpm:host=127.0.0.1,port=2321"``), or else the one the environment variable
        ``ORVANE_TPM_TCTI`` names, or else tpm2-tss's default. ``TpmError`` says why the TPM does not
        open it. ``tpm_tcti`` goes with no passphrase (``ArgumentError``).

        ``passphrase`` is a ``str`` (taken as UTF-8) or bytes-like, used as it is (nothing trimmed);
        the copy made of a ``str`` is wiped, and the library keeps none. A file without a passphrase
        (version 1) ignores it. Deriving the key from a passphrase takes about half a second.

        Raises ``KeyMaterialError``, naming the file, when it cannot be read or does not parse;
        ``WrongPassphraseError`` when a protected file does not open with ``passphrase`` (or none is
        given); ``ArgumentError`` for an empty passphrase or a path with a NUL character.
        """
        encoded = _library.path(path)
        free = _library.lib.orvane_key_material_free
        if tpm_tcti is not None:
            if passphrase is not None:
                raise ArgumentError("tpm_tcti: a TPM-sealed file has no passphrase; give one or the other")
            return cls._own(_library.new_handle(_library.lib.orvane_key_material_load_with_tpm, encoded,
                                                _library.utf8(tpm_tcti, "tpm_tcti"), free=free))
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


for _public in (KeyMaterial, set_key_material, clear_key_material, flush_dump):
    # Shown, pickled and named in tracebacks as the public names they are.
    _public.__module__ = "orvane"
