// SPDX-License-Identifier: Apache-2.0
// The key material file parser on arbitrary bytes.
//
// Defined outcomes: KeyMaterialError (or ArgumentException / CryptographicException) for a file it
// refuses, or key material that serializes back to exactly the input, since the format has one
// encoding for each material (fixed layout, lengths given, digest over everything, no trailing bytes).

#include <algorithm>
#include <cstdint>
#include <span>

#include <orvane/orvane.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  try {
    const Orvane::KeyMaterial material = Orvane::KeyMaterial::Parse(file);
    const auto serialized = material.Serialize();
    if (!std::equal(serialized.begin(), serialized.end(), file.begin(), file.end())) __builtin_trap();
  } catch (const Orvane::KeyMaterialError&) {
  } catch (const Orvane::ArgumentException&) {
  } catch (const Orvane::CryptographicException&) {
  }
  return 0;
}
