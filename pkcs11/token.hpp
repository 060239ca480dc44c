// SPDX-License-Identifier: Apache-2.0
// A token: the key material file of one configuration line, read once when the module starts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/key_material.hpp>

#include "configuration.hpp"
#include "platform/secret_bytes.hpp"

namespace OrvanePkcs11 {

// The public part of one key: big-endian modulus and public exponent without leading zeros.
struct PublicKeyParts {
  std::vector<std::uint8_t> modulus;
  std::vector<std::uint8_t> exponent;
};

// Key material that can sign: the version-1 form of a token's material (for a version-2 file, what
// C_Login unlocked). The bytes stay wrapped as the library keeps them, in the library's secret-bytes
// type, whose blocks are whole pages locked in memory and left out of core dumps; these pages are also
// zeroed in a child after fork (MADV_WIPEONFORK). They are wiped when the last holder lets go.
// Immutable and shareable between threads.
class UnlockedMaterial {
 public:
  explicit UnlockedMaterial(const Orvane::KeyMaterial& material);
  ~UnlockedMaterial();
  UnlockedMaterial(const UnlockedMaterial&) = delete;
  UnlockedMaterial& operator=(const UnlockedMaterial&) = delete;

  // A copy of the material for one signing or verifying call. The caller wipes it with
  // `WipeMaterial` when the call is done.
  Orvane::KeyMaterial Material() const;

  // The bytes, for the tests.
  std::span<const std::uint8_t> Bytes() const noexcept { return version1_file_; }

 private:
  // The whole pages of version1_file_'s block.
  std::span<std::uint8_t> Pages() noexcept;

  Orvane::SecretBytes version1_file_;
};

// Overwrites every byte of `material`'s wrapped words, mask and records.
void WipeMaterial(Orvane::KeyMaterial& material);

// The most certificates of one `certificate` line (key N's and its chain), and the largest file.
inline constexpr std::size_t kMaxCertificatesPerLine = 16;
inline constexpr std::size_t kMaxCertificateFileBytes = 1 << 20;

// One certificate a token shows: key N's own (`chain_index` 0) or the certificate at that place in its
// chain (1, 2, ...), with the fields its object carries, all DER but the dates.
struct TokenCertificate {
  std::size_t line = 0;  // of its `certificate` line
  std::int32_t key_no = 1;
  std::size_t chain_index = 0;
  std::vector<std::uint8_t> der;
  std::vector<std::uint8_t> subject;
  std::vector<std::uint8_t> issuer;
  std::vector<std::uint8_t> serial_number;
  std::string start_date;  // YYYYMMDD, UTC
  std::string end_date;
  std::vector<std::uint8_t> check_value;  // the first three bytes of the SHA-1 of `der`
};

// What one configuration line gave. A token is `present` when its file was read and understood;
// otherwise `problem` says why (for the slot description).
struct Token {
  std::string label;
  std::string problem;  // empty when present
  int version = 0;      // 1, 2 or 3 (sealed by a TPM, opened when read) when present
  std::string serial;   // 16 hex digits from the file's digest
  // Versions 1 and 3: the material, from the start. Version 2: the file's bytes, opened by C_Login.
  std::shared_ptr<const UnlockedMaterial> material;
  std::vector<std::uint8_t> protected_file;
  // The two keys' public parts; for version 2 only known after the first login.
  std::optional<std::array<PublicKeyParts, 2>> public_keys;
  // The certificates of its `certificate` lines, key 1's first. A version-1 token keeps only those
  // whose first certificate is its key's; a version-2 token shows them before login, and at the first
  // login drops every line whose first certificate is not its key's (CheckCertificates).
  std::vector<TokenCertificate> certificates;
  // Why a `certificate` line shows nothing ("line 4: key 1's certificate not shown: ..."), in order.
  std::vector<std::string> certificate_problems;

  bool present() const noexcept { return problem.empty(); }

  // Reads the token of `entry`. Never throws for a file that cannot be used: the token is then not
  // present and says why.
  static Token Load(const SlotEntry& entry);
};

// Drops the certificates of every line whose first certificate's public key is not its key's, saying
// so in `certificate_problems` and the debug log. Needs `public_keys`.
void CheckCertificates(Token& token);

// The public parts of both keys of `material`, each loaded and checked as a signing call would.
// Throws the library's errors for a key that does not load.
std::array<PublicKeyParts, 2> PublicPartsOf(const Orvane::KeyMaterial& material);

// The version-1 material of the version-2 file `file` under `pin`. Throws the library's
// KeyMaterialError (cause kWrongPassphrase for a wrong PIN).
Orvane::KeyMaterial Unlock(std::span<const std::uint8_t> file, std::string_view pin);

}  // namespace OrvanePkcs11
