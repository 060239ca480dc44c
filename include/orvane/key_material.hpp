#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <orvane/export.h>

namespace Orvane {

// The library's one setting: the two RSA private keys in wrapped form.
//
// Words 0 to 3 of `wrapped_words` carry the AES-256-CBC IV and words 4 to 11 the AES key, each word
// XORed with `scramble_key` and read least significant byte first. Each record is a key record
// encrypted under that key and IV. An absent record and an empty one are distinct; both are refused
// when their key is used.
struct KeyMaterial {
  std::optional<std::array<std::uint32_t, 12>> wrapped_words;  // absent: no key material supplied
  std::uint32_t scramble_key = 0;
  std::optional<std::vector<std::uint8_t>> key1_record;
  std::optional<std::vector<std::uint8_t>> key2_record;
};

// Installs `material` as the process-wide key material; nullptr removes it. Safe to call at any time
// from any thread: every `Signature::Sign` and `Signature::Verify` call works on the material that was
// installed when it started, whole.
ORVANE_EXPORT void SetKeyMaterial(std::shared_ptr<const KeyMaterial> material);

// Wraps two RSA-2048 private keys into fresh key material. Each key is PEM or DER, PKCS#8 or PKCS#1,
// unencrypted. A fresh AES key, IV and scramble mask are drawn from OpenSSL's random generator. The
// caller keeps ownership of the key bytes; every copy made here is wiped.
//
// Throws `ArgumentException` ("key1" or "key2") for a key that is not RSA-2048 or whose public exponent
// needs more than 3 bytes, and `CryptographicException` for bytes that do not decode as a private key.
ORVANE_EXPORT KeyMaterial WrapKeyMaterial(std::span<const std::uint8_t> key1_private_key,
                                          std::span<const std::uint8_t> key2_private_key);

}  // namespace Orvane
