// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

#include <orvane/key_material.hpp>

#include "platform/rsa_crypto_service_provider.hpp"

namespace Orvane {

// A key of some given key material, loaded and checked as a signing call would load it but without
// writing the public-key dump: for exporting a key's public part and for naming keys by thumbprint.
struct PublicKeyLoader {
  // Loads key `key_no` of `material` into `rsa`, a 2048-bit key object. Throws `ArgumentException`
  // ("key_no") for a number other than 1 or 2 and ("material") for material without wrapped words,
  // and the errors of a key load (see `Signature::Sign`) for a record that cannot be loaded.
  static void Load(const KeyMaterial& material, std::int32_t key_no, RSACryptoServiceProvider& rsa);
};

}  // namespace Orvane
