// SPDX-License-Identifier: Apache-2.0
// Key loading from arbitrary decrypted records: the input, zero-filled to whole AES blocks, is the
// plaintext of both key records. Covers the header and its sizes, component placement, the import
// and, when the record holds a usable key, signing and verifying with it.
//
// Defined outcomes: a signature that verifies, an absent signature, or ArgumentException /
// CryptographicException from the load. Anything else is a finding.

#include <cstdint>
#include <memory>
#include <span>

#include <orvane/orvane.hpp>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  Orvane::fuzzing::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> record(data, size);
  Orvane::SetKeyMaterial(
      std::make_shared<const Orvane::KeyMaterial>(Orvane::fuzzing::MaterialFromPlainRecords(record, record)));

  static constexpr std::uint8_t kMessage[] = {'f', 'u', 'z', 'z'};
  Orvane::Signature signature;
  try {
    const auto signed_message = signature.Sign(kMessage, 1);
    // A key the load accepts must sign: its signature is 256 bytes and verifies under the same key.
    if (signed_message && (signed_message->size() != 256 || !signature.Verify(kMessage, *signed_message, 2)))
      __builtin_trap();
  } catch (const Orvane::ArgumentException&) {
  } catch (const Orvane::CryptographicException&) {
  }
  return 0;
}
