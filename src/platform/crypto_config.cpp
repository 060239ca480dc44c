// SPDX-License-Identifier: Apache-2.0
#include "platform/crypto_config.hpp"

namespace Orvane {

// Compares `name` exactly, case included, with three SHA-2 names; the views returned for them
// point at string literals and stay valid.
std::string_view CryptoConfig::MapNameToOID(std::string_view name) {
  if (name == "SHA256") return "2.16.840.1.101.3.4.2.1";
  if (name == "SHA384") return "2.16.840.1.101.3.4.2.2";
  if (name == "SHA512") return "2.16.840.1.101.3.4.2.3";
  return {};
}

}  // namespace Orvane
