// SPDX-License-Identifier: Apache-2.0
#include "platform/random_number_generator.hpp"

#include <openssl/rand.h>

#include "platform/cryptographic_exception.hpp"

namespace Orvane {

// Turns any result but 1 from RAND_priv_bytes into an exception, so callers have no return value
// to check.
void RandomNumberGenerator::GetBytes(std::span<std::uint8_t> data) {
  if (RAND_priv_bytes(data.data(), static_cast<int>(data.size())) != 1) {
    throw OpenSslError("random generator failed");
  }
}

}  // namespace Orvane
