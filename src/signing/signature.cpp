// SPDX-License-Identifier: Apache-2.0
#include <orvane/signature.hpp>

#include <string>

#include <orvane/errors.hpp>

#include "platform/console.hpp"
#include "platform/crypto_config.hpp"
#include "platform/rsa_crypto_service_provider.hpp"
#include "platform/sha256_managed.hpp"

namespace Orvane {

namespace {

constexpr int kKeySizeBits = 2048;

// The two lines that report a cryptographic error caught while signing or verifying.
void WriteCaughtError(const CryptographicException& error) {
  Console::WriteLine("例外が発生\n");
  Console::WriteLine(error.what());
}

}  // namespace

std::optional<std::vector<std::uint8_t>> Signature::Sign(
    std::optional<std::span<const std::uint8_t>> input_data, std::int32_t key_no) {
  static constexpr std::string_view kName = "Orvane::Signature::Sign";
  if (!input_data) {
    if (debug_print) Console::WriteLine(std::string(kName) + " No input data.");
    return std::nullopt;
  }
  const auto digest = SHA256Managed::ComputeHash(*input_data);

  std::optional<std::vector<std::uint8_t>> result;
  {
    RSACryptoServiceProvider rsa(kKeySizeBits);
    if (!set_rsa_param(rsa, key_no)) {
      if (debug_print) Console::WriteLine(std::string(kName) + " rsa param set failed.");
    } else {
      try {
        result = rsa.SignHash(digest, CryptoConfig::MapNameToOID("SHA256"));
      } catch (const CryptographicException& error) {
        if (debug_print) WriteCaughtError(error);
      }
    }
  }  // the key object is released here, before anything else is written

  if (debug_print) Console::WriteLine(result ? "sign success" : "sign error!");
  return result;
}

bool Signature::Verify(std::optional<std::span<const std::uint8_t>> input_data,
                       std::optional<std::span<const std::uint8_t>> sign_data, std::int32_t key_no) {
  static constexpr std::string_view kName = "Orvane::Signature::Verify";
  if (!input_data || !sign_data) return false;
  const auto digest = SHA256Managed::ComputeHash(*input_data);

  bool result = false;
  {
    RSACryptoServiceProvider rsa(kKeySizeBits);
    if (!set_rsa_param(rsa, key_no)) {
      if (debug_print) Console::WriteLine(std::string(kName) + " rsa param set failed.");
    } else {
      try {
        result = rsa.VerifyHash(digest, CryptoConfig::MapNameToOID("SHA256"), *sign_data);
      } catch (const CryptographicException& error) {
        if (debug_print) WriteCaughtError(error);
      }
    }
  }

  if (debug_print) Console::WriteLine(result ? "verify success" : "verify error!");
  return result;
}

}  // namespace Orvane
