// SPDX-License-Identifier: Apache-2.0
// Making key material: each private key becomes a key record (header, the eight components at their
// key-shape lengths, zero fill to 1200 bytes) encrypted with a fresh AES-256 key and IV, which are
// then scrambled into the twelve wrapped words.

#include <array>
#include <string>

#include <orvane/errors.hpp>
#include <orvane/key_material.hpp>

#include "platform/random_number_generator.hpp"
#include "platform/rijndael_managed.hpp"
#include "platform/rsa_crypto_service_provider.hpp"

namespace Orvane {

namespace {

constexpr int kKeySizeBits = 2048;
constexpr std::size_t kRecordSize = 1200;
constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kExponentBytes = 3;

void WriteInt32(SecretBytes& record, std::size_t offset, std::size_t value) {
  for (std::size_t i = 0; i < 4; ++i) record[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The plaintext record of the private key `encoded`, named `name` ("key1" or "key2") in errors.
SecretBytes RecordOf(std::span<const std::uint8_t> encoded, const std::string& name) {
  RSACryptoServiceProvider rsa(kKeySizeBits);
  try {
    rsa.ImportPrivateKey(encoded);
  } catch (const CryptographicException& error) {
    throw CryptographicException(name + ": " + error.what());
  }
  if (rsa.KeySize() != kKeySizeBits) {
    throw ArgumentException(
        name, "the key is RSA-" + std::to_string(rsa.KeySize()) + "; only RSA-2048 keys can be wrapped");
  }
  const RSAParameters parameters = rsa.ExportParameters(true);
  if (parameters.Exponent.size() != kExponentBytes) {
    throw ArgumentException(name, "the public exponent needs " + std::to_string(parameters.Exponent.size()) +
                                      " bytes; at most 3 can be wrapped");
  }

  const std::array<const SecretBytes*, 8> components = {
      &parameters.Modulus, &parameters.Exponent, &parameters.D,  &parameters.P,
      &parameters.Q,       &parameters.DP,       &parameters.DQ, &parameters.InverseQ,
  };
  SecretBytes record(kRecordSize, 0);
  std::size_t offset = kHeaderSize;
  for (std::size_t i = 0; i < components.size(); ++i) {
    WriteInt32(record, 4 + 4 * i, components[i]->size());
    std::copy(components[i]->begin(), components[i]->end(),
              record.begin() + static_cast<std::ptrdiff_t>(offset));
    offset += components[i]->size();
  }
  WriteInt32(record, 0, offset);
  return record;
}

}  // namespace

KeyMaterial WrapKeyMaterial(std::span<const std::uint8_t> key1_private_key,
                            std::span<const std::uint8_t> key2_private_key) {
  const SecretBytes record1 = RecordOf(key1_private_key, "key1");
  const SecretBytes record2 = RecordOf(key2_private_key, "key2");

  SecretBytes iv(16);
  SecretBytes key(32);
  std::array<std::uint8_t, 4> mask_bytes{};
  RandomNumberGenerator::GetBytes(iv);
  RandomNumberGenerator::GetBytes(key);
  RandomNumberGenerator::GetBytes(mask_bytes);

  KeyMaterial material;
  material.scramble_key =
      static_cast<std::uint32_t>(mask_bytes[0]) | static_cast<std::uint32_t>(mask_bytes[1]) << 8 |
      static_cast<std::uint32_t>(mask_bytes[2]) << 16 | static_cast<std::uint32_t>(mask_bytes[3]) << 24;
  // Words 0 to 3 from the IV, 4 to 11 from the key, each least significant byte first.
  std::array<std::uint32_t, 12> words{};
  SecretBytes plain_words(iv);
  plain_words.insert(plain_words.end(), key.begin(), key.end());
  for (std::size_t w = 0; w < words.size(); ++w) {
    std::uint32_t t = 0;
    for (std::size_t i = 0; i < 4; ++i) t |= static_cast<std::uint32_t>(plain_words[4 * w + i]) << (8 * i);
    words[w] = t ^ material.scramble_key;
  }
  material.wrapped_words = words;

  const RijndaelManaged aes(key, iv);
  material.key1_record = aes.Encrypt(record1);
  material.key2_record = aes.Encrypt(record2);
  return material;
}

}  // namespace Orvane
