// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Orvane {

// Base64url (RFC 4648, section 5) without padding, as JOSE uses it.
struct Base64Url {
  static std::string Encode(std::span<const std::uint8_t> bytes);

  // The bytes of `text`, or nullopt unless `text` is the canonical unpadded encoding of some bytes:
  // only the 64 characters of the url alphabet, no "=", no length of 1 modulo 4, and zero bits in the
  // unused low bits of the last character.
  static std::optional<std::vector<std::uint8_t>> Decode(std::string_view text);
};

}  // namespace Orvane
