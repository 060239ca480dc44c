# SPDX-License-Identifier: Apache-2.0
"""X.509 for the installed keys: a PKCS#10 request, a self-signed certificate, an issued certificate."""

from __future__ import annotations

import ctypes
from typing import Iterable, Optional

from . import _library


def _names(names: Iterable[str]) -> "ctypes.Array[ctypes.c_char_p]":
    encoded = [_library.utf8(name, f"names[{i}]") for i, name in enumerate(names)]
    return (ctypes.c_char_p * max(len(encoded), 1))(*encoded)


def _bound(*texts: bytes) -> int:
    """The buffer size orvane.h gives for a certificate of these texts."""
    return 2 * sum(len(t) for t in texts) + 8192


def certificate_request(key_no: int, subject: str, names: Iterable[str] = ()) -> str:
    """A PKCS#10 request (PEM) for installed key ``key_no``, signed by it.

    ``subject`` is written as ``openssl req -subj`` takes it ("/CN=release signer/O=Example");
    ``names`` are subjectAltName entries, "DNS:…", "IP:…", "email:…" or "URI:…". Raises
    ``ArgumentError`` naming the argument at fault, ``KeyMaterialError`` for damaged material and
    ``OrvaneError`` when no key material is installed or the number names no key.
    """
    listed = list(names)
    subject_text = _library.utf8(subject, "subject")
    array = _names(listed)
    return _library.text(_library.lib.orvane_cert_request, _library.key_number(key_no), subject_text, array,
                         len(listed), size=_bound(subject_text, *[n.encode() for n in listed])) or ""


def self_signed_certificate(key_no: int, subject: str, days: int, *, ca: bool = False,
                            usage: Optional[str] = None, names: Iterable[str] = ()) -> str:
    """A self-signed X.509 v3 certificate (PEM) for installed key ``key_no``, valid for ``days`` days.

    A leaf, or with ``ca`` a root CA. ``usage`` is a comma-separated list of extendedKeyUsage
    purposes (codeSigning, clientAuth, serverAuth, emailProtection, timeStamping; by default
    codeSigning for a leaf, none for a CA). Raises as ``certificate_request`` does, ``days`` outside
    1 to 36500 included.
    """
    listed = list(names)
    subject_text = _library.utf8(subject, "subject")
    usage_text = None if usage is None else _library.utf8(usage, "usage")
    return _library.text(_library.lib.orvane_cert_self_sign, _library.key_number(key_no), subject_text,
                         _library.key_number(days, "days"), 1 if ca else 0, usage_text, _names(listed),
                         len(listed), size=_bound(subject_text, *[n.encode() for n in listed])) or ""


def issue_certificate(key_no: int, ca_certificate: str, request: str, days: int, *,
                      usage: Optional[str] = None) -> str:
    """A leaf certificate (PEM) for the PEM ``request``, issued by installed key ``key_no``.

    ``ca_certificate`` is key ``key_no``'s CA certificate (PEM). The request's signature is checked and
    its subject, key and subjectAltName copied. Raises ``ArgumentError`` ("request", "ca_certificate")
    for a request that does not verify, or a CA certificate that is not a CA's or not key
    ``key_no``'s, and as ``self_signed_certificate`` does.
    """
    ca_text = _library.utf8(ca_certificate, "ca_certificate")
    request_text = _library.utf8(request, "request")
    usage_text = None if usage is None else _library.utf8(usage, "usage")
    return _library.text(_library.lib.orvane_cert_issue, _library.key_number(key_no), ca_text, request_text,
                         _library.key_number(days, "days"), usage_text,
                         size=_bound(ca_text, request_text)) or ""
