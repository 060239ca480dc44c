// SPDX-License-Identifier: Apache-2.0
// Requests and certificates for the keys: the arguments are read into the profile's fields, the
// structure is built (platform/x509), and the SHA-256 digest of its to-be-signed bytes is signed on
// the key path like any other digest.
#include <orvane/certificate.hpp>

#include <array>
#include <string>
#include <vector>

#include <orvane/errors.hpp>

#include "certificate/certificate_text.hpp"
#include "platform/message_digest.hpp"
#include "platform/random_number_generator.hpp"
#include "platform/x509.hpp"
#include "signing/loaded_key.hpp"

namespace Orvane {
namespace {

void CheckDays(std::int32_t days) {
  if (days < kMinCertificateDays || days > kMaxCertificateDays) {
    throw ArgumentException("days", std::to_string(days) + " is out of range (" +
                                        std::to_string(kMinCertificateDays) + " to " +
                                        std::to_string(kMaxCertificateDays) + ")");
  }
}

std::vector<GeneralName> ParseNames(std::span<const std::string> names) {
  std::vector<GeneralName> parsed;
  parsed.reserve(names.size());
  for (const std::string& name : names) parsed.push_back(ParseGeneralName(name));
  return parsed;
}

CertificateExtensions Extensions(bool ca, std::string_view usage) {
  CertificateExtensions extensions{.ca = ca, .extended_key_usages = ParseUsage(usage)};
  if (extensions.extended_key_usages.empty() && !ca) extensions.extended_key_usages = {"codeSigning"};
  // RFC 3161: a time-stamping unit's certificate has this one purpose, in a critical extension.
  extensions.extended_key_usage_critical = extensions.extended_key_usages == std::vector<std::string>{"timeStamping"};
  return extensions;
}

// A fresh serial number: 16 random bytes, the first with its top bit cleared (a positive INTEGER) and
// the bit after it set (so the INTEGER is never shorter).
std::array<std::uint8_t, 16> SerialNumber() {
  std::array<std::uint8_t, 16> serial{};
  RandomNumberGenerator::GetBytes(serial);
  serial[0] = static_cast<std::uint8_t>((serial[0] & 0x7f) | 0x40);
  return serial;
}

// Key `key_no` of `material`, loaded for one structure: its public part goes into the structure or is
// compared with the issuer's, and it signs the structure once.
LoadedKey LoadSigningKey(const KeyMaterial& material, std::int32_t key_no) {
  // Refused, before anything is decrypted, in the order and words of every door (see KeyRefusal).
  return LoadedKey::LoadOrThrow(material, key_no, {.write_dump = false});
}

// Signs the SHA-256 digest of the to-be-signed bytes of `builder` with `key`, as any other digest,
// and returns the PEM, checked under the key's public part `signer_spki_pem`.
std::string Sign(X509Builder& builder, const LoadedKey& key, std::string_view signer_spki_pem) {
  const std::vector<std::uint8_t> digest = MessageDigest::Compute(HashAlgorithm::kSha256, builder.ToBeSigned());
  builder.SetSignature(key.SignDigest(HashAlgorithm::kSha256, digest));
  return builder.Pem(signer_spki_pem);
}

}  // namespace

std::string CreateCertificateRequest(const KeyMaterial& material, std::int32_t key_no, std::string_view subject,
                                     std::span<const std::string> names) {
  const std::vector<NameAttribute> attributes = ParseSubject(subject);
  const std::vector<GeneralName> alt_names = ParseNames(names);

  X509Builder builder(X509Builder::Kind::kRequest);
  builder.SetSubject(attributes);
  builder.SetSubjectAltNames(alt_names);
  const LoadedKey key = LoadSigningKey(material, key_no);
  const std::string public_key = key.PublicKeyPem();
  builder.SetPublicKey(public_key);
  return Sign(builder, key, public_key);
}

std::string CreateSelfSignedCertificate(const KeyMaterial& material, std::int32_t key_no, std::string_view subject,
                                        std::int32_t days, bool ca, std::string_view usage,
                                        std::span<const std::string> names) {
  CheckDays(days);
  const CertificateExtensions extensions = Extensions(ca, usage);
  const std::vector<NameAttribute> attributes = ParseSubject(subject);
  const std::vector<GeneralName> alt_names = ParseNames(names);

  X509Builder builder(X509Builder::Kind::kCertificate);
  builder.SetSerialNumber(SerialNumber());
  builder.SetValidity(days);
  builder.SetSubject(attributes);
  builder.SetSubjectAltNames(alt_names);  // checks the addresses before a key is loaded
  const LoadedKey key = LoadSigningKey(material, key_no);
  const std::string public_key = key.PublicKeyPem();
  builder.SetPublicKey(public_key);
  builder.SetSelfIssued(extensions);
  return Sign(builder, key, public_key);
}

std::string IssueCertificate(const KeyMaterial& material, std::int32_t key_no, std::string_view ca_certificate_pem,
                             std::string_view request_pem, std::int32_t days, std::string_view usage) {
  CheckDays(days);
  const CertificateExtensions extensions = Extensions(/*ca=*/false, usage);
  const X509Request request = X509Request::FromPem(request_pem, "request");
  if (!request.SignatureVerifies()) throw ArgumentException("request", "its signature does not verify");
  if (request.SubjectIsEmpty()) throw ArgumentException("request", "its subject is empty");
  const X509Certificate issuer = X509Certificate::FromPem(ca_certificate_pem, "ca_certificate");
  if (!issuer.IsCa()) {
    throw ArgumentException("ca_certificate",
                            "not a CA certificate (it needs basicConstraints CA:TRUE and keyUsage keyCertSign)");
  }
  const LoadedKey key = LoadSigningKey(material, key_no);
  const std::string public_key = key.PublicKeyPem();
  if (!issuer.HasPublicKey(public_key)) {
    throw ArgumentException("ca_certificate",
                            "its public key is not key " + std::to_string(key_no) + "'s: key " +
                                std::to_string(key_no) + " cannot issue under it");
  }

  X509Builder builder(X509Builder::Kind::kCertificate);
  builder.SetSerialNumber(SerialNumber());
  builder.SetValidity(days);
  builder.SetSubject(request);
  builder.SetPublicKey(request);
  builder.SetIssuer(issuer, extensions);
  builder.CopySubjectAltNames(request);
  return Sign(builder, key, public_key);
}

}  // namespace Orvane
