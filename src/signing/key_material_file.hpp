// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <orvane/key_material.hpp>

namespace Orvane {

// The scrypt parameters of a version-2 key material file: N = 2^log2_n, block size r, parallelism p.
struct ScryptParameters {
  std::uint32_t log2_n;
  std::uint32_t r;
  std::uint32_t p;
};

// What KeyMaterial::Serialize(passphrase) writes: 128 MiB and about 0.4 s per derivation here.
inline constexpr ScryptParameters kDefaultScryptParameters{17, 8, 1};

// The most a file may make the library spend on one derivation, so that no header costs more than
// 256 MiB and about 4 times the defaults' time:
// - memory: everything OpenSSL allocates for it, ScryptMemory() below;
// - work: N·r·p, at most 3 times the defaults' (the slowest shapes, r = 2 over 128 MiB, take about 1.1
//   times as long per unit as the defaults);
// - r·p: PBKDF2's part grows with r·p alone (about 2 µs a unit here), which N·r·p barely counts when N
//   is small: N = 2, r = 1, p = 10^6 took 4.4 times the defaults' time.
inline constexpr std::uint64_t kMaxScryptMemory = std::uint64_t{256} * 1024 * 1024;
inline constexpr std::uint64_t kMaxScryptWork = std::uint64_t{3} << 20;
inline constexpr std::uint64_t kMaxScryptRTimesP = std::uint64_t{1} << 12;

// The bytes OpenSSL allocates for one derivation: the working blocks V, X and T, 128·r·(N + 2), and B,
// 128·r·p, which PBKDF2 copies once more as its salt. Each factor must be below 2^32 (log2 N below 64).
constexpr std::uint64_t ScryptMemory(std::uint32_t log2_n, std::uint64_t r, std::uint64_t p) {
  return 128 * r * ((std::uint64_t{1} << log2_n) + 2) + 2 * (128 * r * p);
}

// Throws KeyMaterialError, saying which bound is passed, unless `parameters` are within the bounds
// above, at least 1 each, and N is below 2^(16·r) as scrypt requires.
void CheckScryptParameters(const ScryptParameters& parameters);

// The bytes of the version-2 file of `material` under `passphrase`, its key derived with
// `parameters`. Serialize(passphrase) is this with the defaults; the tests write cheap files with it.
// Throws as Serialize(passphrase) does, and KeyMaterialError for parameters out of bounds.
std::vector<std::uint8_t> SerializeVersion2(const KeyMaterial& material, std::string_view passphrase,
                                            const ScryptParameters& parameters);

// The bytes of the version-3 file of `material`, its key sealed by the TPM of `options` under the
// sha256 bank's `pcrs`. KeyMaterial::Serialize(tpm, pcrs) is this.
std::vector<std::uint8_t> SerializeVersion3(const KeyMaterial& material, const TpmOptions& options,
                                            std::span<const std::uint32_t> pcrs);

// The same with `key` (32 bytes) as the sealed key instead of a random one: for the tests, which look
// for it in freed memory. Throws ArgumentException ("key") for another length.
std::vector<std::uint8_t> SerializeVersion3(const KeyMaterial& material, const TpmOptions& options,
                                            std::span<const std::uint32_t> pcrs, std::span<const std::uint8_t> key);

}  // namespace Orvane
