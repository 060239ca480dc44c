// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include <orvane/export.h>

namespace Orvane {

// A streaming SHA-256: feed the data in pieces of any size with `Update`, then take the 32-byte digest
// with `Final`. Memory use does not grow with the data, so a file of any size can be hashed as it is
// read, and its digest signed or checked with `Signature::SignDigest` and `Signature::VerifyDigest`.
//
// One object hashes one piece of data. It is not shared between threads (use one per thread); it can
// be moved but not copied. The data is not secret to the library: nothing is wiped.
class Sha256 {
 public:
  // Starts an empty hash. Throws CryptographicException if OpenSSL cannot provide SHA-256.
  ORVANE_EXPORT Sha256();
  ORVANE_EXPORT ~Sha256();
  ORVANE_EXPORT Sha256(Sha256&& other) noexcept;
  ORVANE_EXPORT Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Appends `data` (which may be empty) to the data hashed. Throws std::logic_error after `Final` or
  // on a moved-from object, CryptographicException if OpenSSL fails.
  ORVANE_EXPORT void Update(std::span<const std::uint8_t> data);

  // Ends this hash and returns the digest of everything given to `Update` (of the empty string if
  // nothing was). Throws std::logic_error when called again or on a moved-from object; `Update` after it
  // throws too. Throws CryptographicException if OpenSSL fails.
  ORVANE_EXPORT std::array<std::uint8_t, 32> Final();

 private:
  struct State;                   // OpenSSL's digest context, in the platform layer
  std::unique_ptr<State> state_;  // null once ended or moved from
};

}  // namespace Orvane
