// SPDX-License-Identifier: Apache-2.0
// The freed-memory scanner: the replaced operator new and delete, OpenSSL's allocation hooks, and the
// scan of every block they free.
#include "freed_memory_scanner.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <openssl/crypto.h>

#include "platform/secret_bytes.hpp"
#include "test_support.hpp"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define ORVANE_MARK_DEFINED(p, n) VALGRIND_MAKE_MEM_DEFINED(p, n)
#else
#define ORVANE_MARK_DEFINED(p, n) ((void)(p), (void)(n))
#endif

namespace Orvane::testing {

Scanner scanner;
LiveBlocks live;

namespace {

// Whether an OpenSSL free call comes from its key decoders (providers/implementations/encode_decode/
// decode_*.c: PEM to DER, DER to key), which release their copies of a decoded key unwiped.
bool FreedByKeyDecoder(const char* file) {
  return file != nullptr && std::strstr(file, "encode_decode/decode_") != nullptr;
}

void Allocated(void* p) {
  if (scanner.active && p != nullptr) live.Insert(p);
}

void Scan(const void* block, std::size_t size, const char* freed_by, const char* file, int line) {
  if (!scanner.active || block == nullptr) return;
  live.Erase(block);
  if (size < kWindow) return;
  ORVANE_MARK_DEFINED(block, size);
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  for (std::size_t i = 0; i + kWindow <= size; ++i) {
    if (!scanner.first_two[static_cast<std::size_t>(bytes[i]) << 8 | bytes[i + 1]]) continue;
    SecretWindow probe{};
    std::memcpy(probe.bytes.data(), bytes + i, kWindow);
    const auto found = std::lower_bound(scanner.windows->begin(), scanner.windows->end(), probe);
    if (found == scanner.windows->end() || found->bytes != probe.bytes) continue;
    if (scanner.decoder_blocks_apart && FreedByKeyDecoder(file)) {
      ++scanner.decoder_block_count;
      return;
    }
    if (scanner.hit_count < scanner.hits.size()) {
      scanner.hits[scanner.hit_count] = {found->name, found->offset, size, freed_by, file, line};
    }
    ++scanner.hit_count;
    return;  // one report per block
  }
}

// Every block starts zeroed, so that what the scan finds in it was written during its own life and
// not left there by an earlier, unscanned user of the same memory.
void* ZeroedMalloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) std::memset(p, 0, malloc_usable_size(p));
  Allocated(p);
  return p;
}

void* HookMalloc(std::size_t num, const char* /*file*/, int /*line*/) { return ZeroedMalloc(num); }

void HookFree(void* addr, const char* file, int line) {
  if (addr != nullptr) Scan(addr, malloc_usable_size(addr), "OPENSSL_free", file, line);
  std::free(addr);
}

// Never lets libc move a block behind the scanner's back: a new block, a copy, then the old one is
// scanned and freed.
void* HookRealloc(void* addr, std::size_t num, const char* file, int line) {
  if (addr == nullptr) return ZeroedMalloc(num);
  if (num == 0) {
    HookFree(addr, file, line);
    return nullptr;
  }
  void* moved = ZeroedMalloc(num);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, addr, std::min(num, malloc_usable_size(addr)));
  Scan(addr, malloc_usable_size(addr), "OPENSSL_realloc", file, line);
  std::free(addr);
  return moved;
}

}  // namespace

// Installed before main, ahead of any OpenSSL allocation.
const bool hooks_installed = CRYPTO_set_mem_functions(HookMalloc, HookRealloc, HookFree) == 1;

namespace {

void* New(std::size_t size) {
  if (void* p = ZeroedMalloc(size)) return p;
  throw std::bad_alloc();
}
void* NewAligned(std::size_t size, std::align_val_t alignment) {
  const auto a = static_cast<std::size_t>(alignment);
  if (void* p = std::aligned_alloc(a, (std::max<std::size_t>(size, 1) + a - 1) / a * a)) {
    std::memset(p, 0, malloc_usable_size(p));
    Allocated(p);
    return p;
  }
  throw std::bad_alloc();
}
void Delete(void* p) noexcept {
  if (p != nullptr) Scan(p, malloc_usable_size(p), "operator delete", nullptr, 0);
  std::free(p);
}

}  // namespace

void AddWindows(std::vector<SecretWindow>& windows, const char* name, std::span<const std::uint8_t> secret) {
  for (std::size_t i = 0; i + kWindow <= secret.size(); ++i) {
    SecretWindow w{{}, name, i};
    std::copy_n(secret.begin() + static_cast<std::ptrdiff_t>(i), kWindow, w.bytes.begin());
    if (std::any_of(w.bytes.begin(), w.bytes.end(), [](std::uint8_t b) { return b != 0; }))
      windows.push_back(w);
  }
}

// A number both as bytes, most significant first, and as a BIGNUM holds it in memory: little-endian
// words, least significant first, which on this platform is the whole number byte-reversed.
void AddNumberWindows(std::vector<SecretWindow>& windows, const char* name,
                      std::span<const std::uint8_t> number) {
  AddWindows(windows, name, number);
  const std::vector<std::uint8_t> reversed(number.rbegin(), number.rend());
  AddWindows(windows, name, reversed);
}

void AddPrivateComponents(std::vector<SecretWindow>& windows, std::span<const std::uint8_t> pem,
                          const char* const names[6]) {
  RSACryptoServiceProvider rsa(2048);
  rsa.ImportPrivateKey(pem);
  const RSAParameters p = rsa.ExportParameters(true);
  const SecretBytes* components[6] = {&p.D, &p.P, &p.Q, &p.DP, &p.DQ, &p.InverseQ};
  for (std::size_t i = 0; i < 6; ++i) AddNumberWindows(windows, names[i], *components[i]);
}

Scanning::Scanning(const std::vector<SecretWindow>& windows, bool decoder_blocks_apart) {
  scanner.windows = &windows;
  scanner.decoder_blocks_apart = decoder_blocks_apart;
  scanner.decoder_block_count = 0;
  scanner.first_two.fill(false);
  for (const SecretWindow& w : windows)
    scanner.first_two[static_cast<std::size_t>(w.bytes[0]) << 8 | w.bytes[1]] = true;
  scanner.hit_count = 0;
  live.slots.fill(nullptr);
  live.overflow = false;
  scanner.active = true;
}

Scanning::~Scanning() {
  // Released secret blocks are wiped and kept for reuse; freed here, each passes the scan.
  Orvane::SecretPages::FreeKept();
  for (void*& p : live.slots) {
    if (p != nullptr && p != LiveBlocks::kRemoved) {
      void* block = p;
      Scan(block, malloc_usable_size(block), "still allocated after the call", nullptr, 0);
    }
  }
  scanner.active = false;
}

std::string DescribeHits() {
  std::string text;
  for (std::size_t i = 0; i < std::min(scanner.hit_count, scanner.hits.size()); ++i) {
    const Hit& h = scanner.hits[i];
    text += std::string("  ") + h.secret + " bytes " + std::to_string(h.secret_offset) + ".." +
            std::to_string(h.secret_offset + kWindow) + " in a block of " + std::to_string(h.block_size) +
            " bytes (" + h.freed_by +
            (h.file != nullptr ? std::string(" at ") + h.file + ":" + std::to_string(h.line) : "") + ")\n";
  }
  return text;
}

}  // namespace Orvane::testing

void* operator new(std::size_t size) { return Orvane::testing::New(size); }
void* operator new[](std::size_t size) { return Orvane::testing::New(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Orvane::testing::ZeroedMalloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Orvane::testing::ZeroedMalloc(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return Orvane::testing::NewAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return Orvane::testing::NewAligned(size, alignment);
}
void operator delete(void* p) noexcept { Orvane::testing::Delete(p); }
void operator delete[](void* p) noexcept { Orvane::testing::Delete(p); }
void operator delete(void* p, std::size_t) noexcept { Orvane::testing::Delete(p); }
void operator delete[](void* p, std::size_t) noexcept { Orvane::testing::Delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Orvane::testing::Delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Orvane::testing::Delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { Orvane::testing::Delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Orvane::testing::Delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Orvane::testing::Delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Orvane::testing::Delete(p); }
