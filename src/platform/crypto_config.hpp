// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace Orvane {

struct CryptoConfig {
  // The dotted object identifier of the hash algorithm `name` ("SHA256"), or an empty text for a name
  // it does not know.
  static std::string_view MapNameToOID(std::string_view name);
};

}  // namespace Orvane
