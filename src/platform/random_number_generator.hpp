// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <span>

namespace Orvane {

struct RandomNumberGenerator {
  // Fills `data` from OpenSSL's private random generator. Throws CryptographicException if it fails.
  static void GetBytes(std::span<std::uint8_t> data);
};

}  // namespace Orvane
