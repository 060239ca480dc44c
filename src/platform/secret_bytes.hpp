// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include <openssl/crypto.h>

namespace Orvane {

// Overwrites the `size` bytes at `data` so that the stores cannot be dropped as dead ones
// (OPENSSL_cleanse): for a buffer that held a secret and is not SecretBytes. Callers outside this
// folder wipe through it rather than call OpenSSL themselves.
inline void Wipe(void* data, std::size_t size) noexcept { OPENSSL_cleanse(data, size); }

// The pages under secret bytes. Every block is whole pages of its own, so that locking, unlocking or
// marking one never touches a page that holds anything else (locks do not nest: munlock unlocks a page
// for every block on it). Locking and marking cost system calls and the kernel's memory-map lock, so
// released one-page blocks (nearly every secret: keys, IVs, components, records) are wiped and kept,
// still locked, for the next allocation; a call then costs no system call at all.
//
// Thread safety: any number of threads may allocate and release at once.
class SecretPages {
 public:
  static std::size_t PageSize() noexcept {
    static const std::size_t size = [] {
      const long page = sysconf(_SC_PAGESIZE);
      return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
    }();
    return size;
  }

  // A block for `bytes`, locked in memory so that it never reaches swap, and left out of core dumps.
  // Both are best effort: without the right to lock more (RLIMIT_MEMLOCK) or where the kernel cannot
  // leave pages out of a dump, the block is still wiped when it is released. Throws std::bad_alloc.
  static void* Allocate(std::size_t bytes) {
    const std::size_t size = BlockSize(bytes);
    if (size == PageSize()) {
      if (void* kept = Kept().Take()) return kept;
    }
    void* block = ::operator new(size, std::align_val_t{PageSize()});
    (void)mlock(block, size);
    (void)madvise(block, size, MADV_DONTDUMP);
    return block;
  }

  // Wipes the block of Allocate(bytes); keeps it for reuse, or gives its pages back to core dumps,
  // unlocks and frees it.
  static void Release(void* block, std::size_t bytes) noexcept {
    const std::size_t size = WholePages(bytes);
    // Only the first `bytes` were ever the caller's; a kept block is handed out wiped.
    OPENSSL_cleanse(block, bytes);
    if (size == PageSize() && Kept().Put(block)) return;
    (void)madvise(block, size, MADV_DODUMP);
    (void)munlock(block, size);
    ::operator delete(block, std::align_val_t{PageSize()});
  }

  // Frees every kept block, so that a check of freed memory sees each secret block released.
  static void FreeKept() noexcept {
    for (KeptBlocks& kept : AllKept()) {
      while (void* block = kept.Take()) {
        (void)madvise(block, PageSize(), MADV_DODUMP);
        (void)munlock(block, PageSize());
        ::operator delete(block, std::align_val_t{PageSize()});
      }
    }
  }

 private:
  // The size of the block that holds `bytes`: at least one page, a whole number of pages.
  static std::size_t BlockSize(std::size_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max() - PageSize()) throw std::bad_array_new_length();
    return WholePages(bytes);
  }

  // The same for a size that BlockSize has already accepted.
  static std::size_t WholePages(std::size_t bytes) noexcept {
    const std::size_t page = PageSize();
    return bytes == 0 ? page : (bytes + page - 1) / page * page;
  }

  // Wiped one-page blocks, locked and out of core dumps, waiting for reuse. One set for each of 16
  // groups of threads, so that threads signing at once seldom wait for each other: at most 32 blocks a
  // set, 2 MiB in all with 4 KiB pages.
  class alignas(64) KeptBlocks {
   public:
    void* Take() noexcept {
      const std::lock_guard<std::mutex> lock(mutex_);
      return count_ == 0 ? nullptr : blocks_[--count_];
    }
    bool Put(void* block) noexcept {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (count_ == blocks_.size()) return false;
      blocks_[count_++] = block;
      return true;
    }

   private:
    std::mutex mutex_;
    std::array<void*, 32> blocks_{};
    std::size_t count_ = 0;
  };

  // Never destroyed, so that secrets released during the exit of the process still find them. Built in
  // static storage: a first use cannot fail for want of memory.
  static std::array<KeptBlocks, 16>& AllKept() noexcept {
    alignas(std::array<KeptBlocks, 16>) static std::byte storage[sizeof(std::array<KeptBlocks, 16>)];
    static auto* const all = new (storage) std::array<KeptBlocks, 16>;
    return *all;
  }

  // The set of the calling thread's group; threads join the groups in turn.
  static KeptBlocks& Kept() noexcept {
    static std::atomic<std::size_t> next_group{0};
    thread_local const std::size_t group = next_group.fetch_add(1, std::memory_order_relaxed) % 16;
    return AllKept()[group];
  }
};

// An allocator that wipes every block with OPENSSL_cleanse before releasing it, so that a vector
// using it never leaves its bytes behind in freed memory, including the blocks it leaves on growth.
// Its blocks are locked in memory and left out of core dumps where the platform allows (SecretPages).
template <typename T>
struct CleansingAllocator {
  using value_type = T;

  CleansingAllocator() noexcept = default;
  template <typename U>
  CleansingAllocator(const CleansingAllocator<U>& /*other*/) noexcept {
  }  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(SecretPages::Allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { SecretPages::Release(p, n * sizeof(T)); }

  friend bool operator==(const CleansingAllocator& /*a*/, const CleansingAllocator& /*b*/) noexcept {
    return true;
  }
};

// The owning type for every buffer that holds key material or a passphrase: AES key, IV, decrypted
// records, private key components, encoded private keys, derived keys and passphrases.
using SecretBytes = std::vector<std::uint8_t, CleansingAllocator<std::uint8_t>>;

}  // namespace Orvane
