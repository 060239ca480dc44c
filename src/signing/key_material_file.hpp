// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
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

// The most a file may make the library spend on one derivation: the memory OpenSSL allocates for it,
// 128·r·(N + p + 2) bytes, and the work N·r·p (4 times the defaults').
inline constexpr std::uint64_t kMaxScryptMemory = std::uint64_t{256} * 1024 * 1024;
inline constexpr std::uint64_t kMaxScryptWork = std::uint64_t{1} << 22;

// Throws KeyMaterialError, saying which bound is passed, unless `parameters` are within the bounds
// above, at least 1 each, and N is below 2^(16·r) as scrypt requires.
void CheckScryptParameters(const ScryptParameters& parameters);

// The bytes of the version-2 file of `material` under `passphrase`, its key derived with
// `parameters`. Serialize(passphrase) is this with the defaults; the tests write cheap files with it.
// Throws as Serialize(passphrase) does, and KeyMaterialError for parameters out of bounds.
std::vector<std::uint8_t> SerializeVersion2(const KeyMaterial& material, std::string_view passphrase,
                                            const ScryptParameters& parameters);

}  // namespace Orvane
