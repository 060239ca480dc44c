// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <openssl/crypto.h>

namespace Orvane {

// An allocator that wipes every block with OPENSSL_cleanse before releasing it, so that a vector
// using it never leaves its bytes behind in freed memory, including the blocks it leaves on growth.
template <typename T>
struct CleansingAllocator {
  using value_type = T;

  CleansingAllocator() noexcept = default;
  template <typename U>
  CleansingAllocator(const CleansingAllocator<U>& /*other*/) noexcept {
  }  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }

  friend bool operator==(const CleansingAllocator& /*a*/, const CleansingAllocator& /*b*/) noexcept {
    return true;
  }
};

// The owning type for every buffer that holds key material: AES key, IV, decrypted records, private
// key components and encoded private keys.
using SecretBytes = std::vector<std::uint8_t, CleansingAllocator<std::uint8_t>>;

}  // namespace Orvane
