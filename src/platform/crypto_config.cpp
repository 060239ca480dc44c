// SPDX-License-Identifier: Apache-2.0
#include "platform/crypto_config.hpp"

#include "platform/hash_algorithm.hpp"

namespace Orvane {

// Searches the HashAlgorithms table for an exact, case-sensitive name and returns the first
// match's identifier.
std::string_view CryptoConfig::MapNameToOID(std::string_view name) {
  for (const HashAlgorithmInfo& info : HashAlgorithms()) {
    if (info.name == name) return info.oid;
  }
  return {};
}

}  // namespace Orvane
