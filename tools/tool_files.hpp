// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <memory>

#include <string.h>  // explicit_bzero

namespace OrvaneTool {

// A file that cannot be read or written; the message names it.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An allocator that wipes every block before releasing it, for buffers that hold private keys.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>& /*other*/) noexcept {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    explicit_bzero(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  friend bool operator==(const WipingAllocator& /*a*/, const WipingAllocator& /*b*/) noexcept { return true; }
};

using WipedBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// The bytes of the file `path`, or of standard input for "-". Throws FileError.
std::vector<std::uint8_t> ReadBytes(const std::string& path);

// The bytes of the file `path` in a buffer that is wiped when released. Throws FileError.
WipedBytes ReadSecretBytes(const std::string& path);

// Replaces the file `path` by `bytes` atomically (a temporary file beside it, flushed, renamed over
// it). `owner_only` gives mode 0600; otherwise the file gets 0666 less the umask. Throws FileError,
// leaving `path` as it was.
void WriteBytes(const std::string& path, const std::uint8_t* bytes, std::size_t size, bool owner_only);

// True when `path` names an existing directory.
bool IsDirectory(const std::string& path);

}  // namespace OrvaneTool
