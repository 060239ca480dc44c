// SPDX-License-Identifier: Apache-2.0
// The mechanisms the module offers, and what each one signs.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "cryptoki.hpp"
#include "platform/message_digest.hpp"

namespace OrvanePkcs11 {

// Every mechanism signs and verifies with the tokens' RSA-2048 keys (RSASSA-PKCS1-v1_5).
// CKM_RSA_PKCS takes a DER DigestInfo of a SHA-256, SHA-384 or SHA-512 digest; the others hash the
// data themselves.
inline constexpr std::array<CK_MECHANISM_TYPE, 4> kMechanisms = {
    CKM_RSA_PKCS,
    CKM_SHA256_RSA_PKCS,
    CKM_SHA384_RSA_PKCS,
    CKM_SHA512_RSA_PKCS,
};

inline constexpr CK_ULONG kKeyBits = 2048;
inline constexpr CK_ULONG kSignatureLength = kKeyBits / 8;

inline bool IsMechanism(CK_MECHANISM_TYPE type) noexcept {
  for (const CK_MECHANISM_TYPE known : kMechanisms) {
    if (known == type) return true;
  }
  return false;
}

// The hash that a hash-and-sign mechanism applies to its data; nullopt for CKM_RSA_PKCS.
inline std::optional<Orvane::HashAlgorithm> HashOf(CK_MECHANISM_TYPE type) noexcept {
  switch (type) {
    case CKM_SHA256_RSA_PKCS:
      return Orvane::HashAlgorithm::kSha256;
    case CKM_SHA384_RSA_PKCS:
      return Orvane::HashAlgorithm::kSha384;
    case CKM_SHA512_RSA_PKCS:
      return Orvane::HashAlgorithm::kSha512;
    default:
      return std::nullopt;
  }
}

// The name PKCS#11 gives `type`, one of kMechanisms: "CKM_SHA256_RSA_PKCS", ...
inline std::string_view MechanismName(CK_MECHANISM_TYPE type) noexcept {
  switch (type) {
    case CKM_RSA_PKCS:
      return "CKM_RSA_PKCS";
    case CKM_SHA256_RSA_PKCS:
      return "CKM_SHA256_RSA_PKCS";
    case CKM_SHA384_RSA_PKCS:
      return "CKM_SHA384_RSA_PKCS";
    case CKM_SHA512_RSA_PKCS:
      return "CKM_SHA512_RSA_PKCS";
    default:
      return "CKM_VENDOR_DEFINED";
  }
}

}  // namespace OrvanePkcs11
