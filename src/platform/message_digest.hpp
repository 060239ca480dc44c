// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/hash_algorithm.hpp"

namespace Orvane {

// A streaming hash of one of the SHA-2 functions, on OpenSSL's digest context. One object hashes one
// message; not shared between threads. The data is not secret: nothing is wiped.
class MessageDigest {
 public:
  // Throws CryptographicException when OpenSSL cannot provide the algorithm.
  explicit MessageDigest(HashAlgorithm algorithm);
  ~MessageDigest();
  MessageDigest(MessageDigest&&) noexcept;
  MessageDigest& operator=(MessageDigest&&) noexcept;
  MessageDigest(const MessageDigest&) = delete;
  MessageDigest& operator=(const MessageDigest&) = delete;

  HashAlgorithm Algorithm() const noexcept { return algorithm_; }

  // Appends `data` to the message. Throws CryptographicException when OpenSSL fails.
  void Update(std::span<const std::uint8_t> data);

  // The digest of everything given to Update. The object cannot be used afterwards. Throws
  // CryptographicException when OpenSSL fails.
  std::vector<std::uint8_t> Final();

  // The digest of `data` in one call.
  static std::vector<std::uint8_t> Compute(HashAlgorithm algorithm, std::span<const std::uint8_t> data);

 private:
  struct Context;
  HashAlgorithm algorithm_;
  std::unique_ptr<Context> context_;
};

}  // namespace Orvane
