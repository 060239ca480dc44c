// SPDX-License-Identifier: Apache-2.0
// The objects of every token: for keys 1 and 2 a private and a public RSA key object, and the
// certificates of its configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "cryptoki.hpp"
#include "token.hpp"

namespace OrvanePkcs11 {

struct KeyObject {
  std::size_t slot = 0;  // index into the module's slot table
  std::int32_t key_no = 1;
  bool is_private = true;

  // Handles are fixed: four per slot, never 0 (CK_INVALID_HANDLE).
  CK_OBJECT_HANDLE Handle() const noexcept;
  static std::optional<KeyObject> FromHandle(CK_OBJECT_HANDLE handle, std::size_t slot_count) noexcept;
};

// A certificate object of a token: the one at `position` in its token's list of certificates.
struct CertificateObject {
  std::size_t slot = 0;
  std::size_t position = 0;

  // Handles of their own, above every key object's: kCertificateHandles + slot * kPerSlot + position + 1.
  static constexpr CK_OBJECT_HANDLE kCertificateHandles = CK_OBJECT_HANDLE{1} << 20;
  static constexpr std::size_t kPerSlot = 2 * kMaxCertificatesPerLine;
  CK_OBJECT_HANDLE Handle() const noexcept;
  static std::optional<CertificateObject> FromHandle(CK_OBJECT_HANDLE handle, std::size_t slot_count) noexcept;
};

// The attributes of one object and their values, as PKCS#11 encodes them (CK_ULONG and CK_BBOOL in
// the machine's representation, byte strings as they are).
class Attributes {
 public:
  // The attributes of `object` of a token of version `version` whose public parts are `keys`.
  Attributes(const KeyObject& object, int version, const PublicKeyParts& keys);

  // The attributes of the certificate object of `certificate`: CKO_CERTIFICATE, CKC_X_509, public,
  // CKA_ID and CKA_LABEL those of key N's objects for key N's own certificate (category 1, token
  // user), and ids and labels of their own for the chain's (category 2, authority).
  explicit Attributes(const TokenCertificate& certificate);

  // C_GetAttributeValue over `attributes[0..count)`: every entry is answered; the result is the
  // first of CKR_ATTRIBUTE_SENSITIVE, CKR_ATTRIBUTE_TYPE_INVALID, CKR_BUFFER_TOO_SMALL met, or CKR_OK.
  CK_RV Read(CK_ATTRIBUTE* attributes, CK_ULONG count) const;

  // True when every attribute of the search template is present here with the same value.
  bool Match(const CK_ATTRIBUTE* search, CK_ULONG count) const;

 private:
  const std::vector<std::uint8_t>* Find(CK_ATTRIBUTE_TYPE type) const;

  bool is_private_;
  std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::vector<std::uint8_t>>> values_;
};

// True for the attributes of a private key that never leave the token (the private exponent, the
// primes and the CRT values).
bool IsSensitiveAttribute(CK_ATTRIBUTE_TYPE type) noexcept;

}  // namespace OrvanePkcs11
