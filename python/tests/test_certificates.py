# SPDX-License-Identifier: Apache-2.0
"""Requests and certificates from Python, checked with python3-cryptography."""

from __future__ import annotations

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.padding import PKCS1v15
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

import orvane


def public_pem(private_key: bytes) -> bytes:
    key = serialization.load_pem_private_key(private_key, password=None)
    return key.public_key().public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)


def test_a_root_issues_a_certificate_for_a_request(private_keys: dict[int, bytes]) -> None:
    root = x509.load_pem_x509_certificate(
        orvane.self_signed_certificate(2, "/CN=Py Root/O=Example", 30, ca=True).encode())
    request_pem = orvane.certificate_request(1, "/CN=py signer/O=Example", ["DNS:py.example.org", "IP:192.0.2.1"])
    request = x509.load_pem_x509_csr(request_pem.encode())
    assert request.is_signature_valid
    leaf = x509.load_pem_x509_certificate(
        orvane.issue_certificate(2, orvane.self_signed_certificate(2, "/CN=Py Root/O=Example", 30, ca=True),
                                 request_pem, 10, usage="clientAuth").encode())

    # Signed by key 2, for key 1, as their own PEMs give them.
    root.public_key().verify(leaf.signature, leaf.tbs_certificate_bytes, PKCS1v15(), leaf.signature_hash_algorithm)
    assert leaf.public_key().public_bytes(serialization.Encoding.PEM,
                                          serialization.PublicFormat.SubjectPublicKeyInfo) == public_pem(private_keys[1])
    assert leaf.subject.get_attributes_for_oid(NameOID.COMMON_NAME)[0].value == "py signer"
    assert leaf.issuer == root.subject
    assert root.extensions.get_extension_for_class(x509.BasicConstraints).value.ca
    assert not leaf.extensions.get_extension_for_class(x509.BasicConstraints).value.ca
    assert list(leaf.extensions.get_extension_for_class(x509.ExtendedKeyUsage).value) == [
        ExtendedKeyUsageOID.CLIENT_AUTH]
    names = leaf.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
    assert [str(n.value) for n in names] == ["py.example.org", "192.0.2.1"]
    assert leaf.extensions.get_extension_for_class(x509.AuthorityKeyIdentifier).value.key_identifier == \
        root.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value.digest


@pytest.mark.parametrize(("call", "argument"), [
    (lambda: orvane.certificate_request(1, "CN=x"), "subject"),
    (lambda: orvane.certificate_request(1, "/CN=x", ["RID:1.2"]), "names"),
    (lambda: orvane.self_signed_certificate(1, "/CN=x", 0), "days"),
    (lambda: orvane.self_signed_certificate(1, "/CN=x", 1, usage="anything"), "usage"),
    (lambda: orvane.issue_certificate(2, "no certificate", orvane.certificate_request(1, "/CN=x"), 1), "ca_certificate"),
    (lambda: orvane.issue_certificate(2, orvane.self_signed_certificate(2, "/CN=r", 1, ca=True), "no request", 1),
     "request"),
    (lambda: orvane.certificate_request(1, 7), "subject"),  # type: ignore[arg-type]
])
def test_refusals_name_the_argument(call, argument: str) -> None:  # type: ignore[no-untyped-def]
    with pytest.raises(orvane.ArgumentError, match=f"^{argument}"):
        call()
