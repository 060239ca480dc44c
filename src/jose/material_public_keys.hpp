// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>

#include <orvane/key_material.hpp>
#include <orvane/public_key.hpp>

namespace Orvane {

// The public parts of the two keys of a key material, for naming keys by kid and for verifying
// tokens. They are no secret, so each is loaded once (as ExportPublicKeyJwk loads it: checked, no
// dump) and kept for as long as its material lives; a key that fails to load is tried again next
// time. Safe to call from any thread.
struct MaterialPublicKeys {
  // The public key of key `key_no` (1 or 2) of `material`, which must have wrapped words. Throws what
  // a key load throws, the message naming the key.
  static PublicKey Get(const std::shared_ptr<const KeyMaterial>& material, std::int32_t key_no);
};

}  // namespace Orvane
