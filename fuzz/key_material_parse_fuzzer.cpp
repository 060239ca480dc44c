// SPDX-License-Identifier: Apache-2.0
// The key material file parser on arbitrary bytes, both format versions.
//
// Defined outcomes: KeyMaterialError (or ArgumentException / CryptographicException) for a file it
// refuses, or key material that serializes back consistently. A version-1 file serializes back to
// exactly the input, since the format has one encoding for each material (fixed layout, lengths
// given, digest over everything, no trailing bytes). A version-2 file is refused without a passphrase
// ("needs a passphrase") and parsed with the fixed passphrase of the seeds (fuzz/make_seeds.py, cheap
// scrypt parameters); what it yields must read back from its own version-1 file unchanged.
//
// Version-2 inputs whose scrypt parameters are within the library's bounds but cost more than
// N*r*p = 2^12 are skipped: each would spend up to seconds in scrypt and reach no code that cheap
// parameters do not. Parameters outside the bounds still reach the parser, which refuses them before
// deriving anything.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <orvane/orvane.hpp>

#include "signing/key_material_file.hpp"

namespace {

constexpr std::string_view kPassphrase = "fuzz passphrase";

std::uint32_t Uint32At(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// Whether deriving the key of this version-2 file would take the library more than a moment.
bool CostlyDerivation(std::span<const std::uint8_t> file) {
  if (file.size() < 28) return false;
  const Orvane::ScryptParameters parameters{Uint32At(file, 16), Uint32At(file, 20), Uint32At(file, 24)};
  try {
    Orvane::CheckScryptParameters(parameters);
  } catch (const Orvane::KeyMaterialError&) {
    return false;  // refused before any derivation
  }
  return (std::uint64_t{1} << parameters.log2_n) * parameters.r * parameters.p > (std::uint64_t{1} << 12);
}

bool SameMaterial(const Orvane::KeyMaterial& a, const Orvane::KeyMaterial& b) {
  return a.wrapped_words == b.wrapped_words && a.scramble_key == b.scramble_key &&
         a.key1_record == b.key1_record && a.key2_record == b.key2_record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  std::optional<Orvane::KeyMaterial> material;
  try {
    material = Orvane::KeyMaterial::Parse(file);
    const auto serialized = material->Serialize();
    if (!std::equal(serialized.begin(), serialized.end(), file.begin(), file.end())) __builtin_trap();
    return 0;
  } catch (const Orvane::KeyMaterialError& error) {
    if (error.GetCause() != Orvane::KeyMaterialError::Cause::kNeedsPassphrase) return 0;
  } catch (const Orvane::ArgumentException&) {
    return 0;
  } catch (const Orvane::CryptographicException&) {
    return 0;
  }
  if (CostlyDerivation(file)) return 0;
  try {
    material = Orvane::KeyMaterial::Parse(file, kPassphrase);
    if (!SameMaterial(Orvane::KeyMaterial::Parse(material->Serialize()), *material)) __builtin_trap();
  } catch (const Orvane::KeyMaterialError&) {
  } catch (const Orvane::ArgumentException&) {
  } catch (const Orvane::CryptographicException&) {
  }
  return 0;
}
