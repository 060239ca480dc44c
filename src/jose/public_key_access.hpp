// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include <orvane/public_key.hpp>

#include "platform/rsa_crypto_service_provider.hpp"

namespace Orvane {

// The library's way into a PublicKey's key object.
struct PublicKeyAccess {
  static const RSACryptoServiceProvider& Rsa(const PublicKey& key);

  // The PublicKey of the public key in `rsa`, known by `kid` (its thumbprint when empty). Throws
  // ArgumentException naming `name` unless the key is RSA-2048.
  static PublicKey Make(RSACryptoServiceProvider rsa, std::string kid, const char* name);
};

}  // namespace Orvane
