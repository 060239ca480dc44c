// SPDX-License-Identifier: Apache-2.0
// The freed-memory scanner of the memory hygiene tests.
//
// The binary that links it replaces the global operator new and delete and installs OpenSSL's
// allocation hooks before OpenSSL allocates anything, so that every block freed through either is
// scanned just before it is released, and every block starts zeroed so that only what was written
// during its life can be found in it. While a case runs, a freed block that holds any 16-byte window of a
// private component (D, P, Q, DP, DQ, InverseQ) of either test key, in either byte order (a BIGNUM holds its
// words least significant first), of the AES key or IV, or of the private part of a decrypted record is a
// failure, reported with the OpenSSL source line that freed it.
//
// WrapKeyMaterial decodes PEM keys. OpenSSL 3.0's key decoders (PEM to DER, DER to key) free their
// own copies of the decoded key without wiping them, which Orvane cannot change (the header of
// WrapKeyMaterial says so): in its row, a block freed from OpenSSL's decoder sources
// (providers/implementations/encode_decode/decode_*.c, as OpenSSL reports the free call) is counted
// and printed, not failed. Every other block of that row, Orvane's own and OpenSSL's key, number
// and cipher objects, is held to the same rule as in the other rows.
//
// Blocks allocated during a case and still alive after it are scanned at its end as well. Not seen:
// libc's own allocations (plain malloc outside OpenSSL and C++), the stack and registers (AES-CBC
// decryption leaves plaintext blocks in dead stack frames), secrets held only in a transformed form
// (Montgomery representations), and blocks allocated before a case that keep a secret written during
// it.
//
// Valgrind replaces operator new and delete itself; run this binary under it with
// --soname-synonyms=somalloc=nouserintercepts so that the replacements here stay in place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Orvane::testing {

inline constexpr std::size_t kWindow = 16;

struct SecretWindow {
  std::array<std::uint8_t, kWindow> bytes;
  const char* name;  // the secret it comes from
  std::size_t offset;

  friend bool operator<(const SecretWindow& a, const SecretWindow& b) { return a.bytes < b.bytes; }
};

struct Hit {
  const char* secret;
  std::size_t secret_offset;
  std::size_t block_size;
  const char* freed_by;
  const char* file;
  int line;
};

// The scanner's state. It is touched from inside allocation functions, so it never allocates.
struct Scanner {
  bool active = false;
  const std::vector<SecretWindow>* windows = nullptr;  // sorted
  std::array<bool, 1 << 16> first_two{};               // prefilter on a window's first two bytes
  std::array<Hit, 32> hits{};
  std::size_t hit_count = 0;
  // The known limit of key decoding: blocks that OpenSSL's key decoders free are counted here instead.
  bool decoder_blocks_apart = false;
  std::size_t decoder_block_count = 0;
};

// The blocks allocated while a case runs and not yet freed, so that those still alive after it can be
// scanned as well: an open-addressing set of addresses that never allocates.
struct LiveBlocks {
  static constexpr std::size_t kSlots = std::size_t{1} << 17;
  static inline char removed_marker;
  static inline void* const kRemoved = &removed_marker;
  std::array<void*, kSlots> slots{};
  bool overflow = false;

  static std::size_t Home(const void* p) {
    return (reinterpret_cast<std::uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15u % kSlots;
  }
  void Insert(void* p) {
    for (std::size_t i = Home(p), n = 0; n < kSlots; i = (i + 1) % kSlots, ++n) {
      if (slots[i] == nullptr || slots[i] == kRemoved) {
        slots[i] = p;
        return;
      }
    }
    overflow = true;
  }
  void Erase(const void* p) {
    for (std::size_t i = Home(p), n = 0; n < kSlots && slots[i] != nullptr; i = (i + 1) % kSlots, ++n) {
      if (slots[i] == p) {
        slots[i] = kRemoved;
        return;
      }
    }
  }
};

// The scanner's state and its set of live blocks; the tests read what a case found from them.
extern Scanner scanner;
extern LiveBlocks live;

// Whether OpenSSL's allocation hooks were installed before OpenSSL allocated anything.
extern const bool hooks_installed;

// Every 16-byte window of `secret` that is not all zero (leading zero padding is not a secret).

void AddWindows(std::vector<SecretWindow>& windows, const char* name, std::span<const std::uint8_t> secret);

// A number both as bytes, most significant first, and as a BIGNUM holds it in memory: little-endian
// words, least significant first, which on this platform is the whole number byte-reversed.

void AddNumberWindows(std::vector<SecretWindow>& windows, const char* name,
                      std::span<const std::uint8_t> number);

// The windows of the six private components (D, P, Q, DP, DQ, InverseQ) of the key `pem`, named by `names`.
void AddPrivateComponents(std::vector<SecretWindow>& windows, std::span<const std::uint8_t> pem,
                          const char* const names[6]);

// Turns the scanner on for its lifetime; at its end, the blocks allocated meanwhile and still alive
// are scanned too.
// With `decoder_blocks_apart`, blocks that OpenSSL's key decoders free are counted, not failed.
class Scanning {
 public:
  Scanning(const std::vector<SecretWindow>& windows, bool decoder_blocks_apart);
  ~Scanning();
  Scanning(const Scanning&) = delete;
  Scanning& operator=(const Scanning&) = delete;
};

// The hits of the last scan, one line each.
std::string DescribeHits();

}  // namespace Orvane::testing
