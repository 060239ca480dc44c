// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <orvane/export.h>
#include <orvane/key_material.hpp>

namespace Orvane {

// X.509 for the keys: a PKCS#10 request for a key, a self-signed certificate (a leaf, or a root CA),
// and certificates that a key holding a CA certificate issues for requests (RFC 2986, RFC 5280).
//
// Every structure is signed with sha256WithRSAEncryption by key `key_no` of `material`, one key load
// and one signature each, on the key path every signature takes: the key is unwrapped and loaded for
// the call, its public part put into the structure (or compared with the issuer's), the digest of
// the to-be-signed bytes signed and the signature checked with the key's public part, and the key
// wiped. Nothing is written to standard output. Results are PEM text. The functions touch nothing
// shared; any number may run at once.
//
// SUBJECT is written as `openssl req -subj` takes it: "/CN=release signer/O=Example", each attribute
// "/TYPE=VALUE" (TYPE a name such as CN, O, OU, C, L, ST, emailAddress, or a dotted OID), "+" in place
// of "/" to add an attribute to the same RDN, and "\" to take the next character as it is (so "\/"
// and "\+" are part of a value). An attribute with an empty value is left out, as openssl does. Values
// are UTF-8 and encoded as UTF8String, except where the attribute type requires another (countryName:
// two letters, PrintableString).
//
// NAMES are subjectAltName entries, each "DNS:name", "IP:address" (IPv4 or IPv6), "email:address" or
// "URI:uri".
//
// USAGE is a comma-separated list of extendedKeyUsage purposes: codeSigning, clientAuth, serverAuth,
// emailProtection, timeStamping (which RFC 3161 wants alone, and is then critical). Empty means
// codeSigning for a leaf and no extendedKeyUsage for a CA.
//
// The profile: a serial number of 16 random bytes (the first with its top bit cleared and the next
// bit set, so that it is positive and always 16 bytes long); notBefore now and notAfter now + DAYS
// days (1 <= DAYS <= 36500); subject and authority key identifiers (the SHA-1 of the key). A leaf has
// basicConstraints CA:FALSE and keyUsage digitalSignature, a CA basicConstraints CA:TRUE and keyUsage
// keyCertSign and cRLSign, all critical.
//
// Errors: `ArgumentException` naming "subject", "names", "days", "usage", "request" or
// "ca_certificate" for an argument at fault (kind kInvalidArgument); an error of kind kNoKey
// ("material", then "key_no"), and the errors of a key load, as `ExportPublicKeyPem` throws them;
// `CryptographicException` when OpenSSL fails or a signature does not verify. Every argument that can
// be checked without the key is checked before the key, and the key before any key is loaded: a call
// with key number 0 checks the arguments alone (it throws an error of kind kNoKey when they are good).

// The smallest and largest DAYS.
inline constexpr std::int32_t kMinCertificateDays = 1;
inline constexpr std::int32_t kMaxCertificateDays = 36500;

// A PKCS#10 request (PEM, "-----BEGIN CERTIFICATE REQUEST-----") for key `key_no`, with the subject
// `subject` and, when `names` is not empty, a requested subjectAltName of them.
ORVANE_EXPORT std::string CreateCertificateRequest(const KeyMaterial& material, std::int32_t key_no,
                                                   std::string_view subject,
                                                   std::span<const std::string> names = {});

// A self-signed X.509 v3 certificate (PEM) for key `key_no`: a leaf, or with `ca` a root CA.
ORVANE_EXPORT std::string CreateSelfSignedCertificate(const KeyMaterial& material, std::int32_t key_no,
                                                      std::string_view subject, std::int32_t days,
                                                      bool ca = false, std::string_view usage = {},
                                                      std::span<const std::string> names = {});

// A leaf certificate (PEM) for the request `request_pem`, issued by key `key_no`, whose certificate is
// `ca_certificate_pem` (its first certificate counts): the request's subject, public key and
// requested subjectAltName are copied; its other requested extensions are not. Throws
// `ArgumentException` ("request") for text that holds no request, a request whose signature does not
// verify or whose subject is empty, and ("ca_certificate") for text that holds no certificate, a
// certificate that is not a CA's (basicConstraints CA:TRUE, keyCertSign if it has a keyUsage) or one
// whose public key is not key `key_no`'s.
ORVANE_EXPORT std::string IssueCertificate(const KeyMaterial& material, std::int32_t key_no,
                                           std::string_view ca_certificate_pem, std::string_view request_pem,
                                           std::int32_t days, std::string_view usage = {});

}  // namespace Orvane
