// SPDX-License-Identifier: Apache-2.0
// Turning a key number into a loaded key: unwrapping the AES key and IV, decrypting the key record,
// reading its header, placing its components, the public-key dump and the import.

#include "signing/key_loader.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <orvane/errors.hpp>

#include "platform/console.hpp"
#include "platform/rijndael_managed.hpp"
#include "platform/secret_bytes.hpp"
#include "signing/dump_bytes.hpp"
#include "signing/key_refusal.hpp"

namespace Orvane {

namespace {

// The diagnostic lines name the private operation through which a signing call loads its key.
constexpr std::string_view kName = "Orvane::Signature::set_rsa_param";
// Every error a record raises is the key material's fault, not the caller's.
constexpr ArgumentErrorKind kMalformed = ArgumentErrorKind::kMalformedKeyMaterial;
constexpr int kKeySizeBits = 2048;
constexpr std::size_t kIvSize = 16;
constexpr std::size_t kAesKeySize = 32;
constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kComponentCount = 8;
// Room for the whole dump of a 2048-bit key: two labels and 17 lines of at most 89 bytes.
constexpr std::size_t kDumpReserve = 2 * 16 + 17 * 89;

// The names the record header gives its eight size fields, in record order.
constexpr std::array<std::string_view, kComponentCount> kSizeFieldNames = {
    "modulus size", "size_Exponent", "size_D", "size_P", "size_Q", "size_DP", "size_DQ", "size_InverseQ",
};
constexpr std::array<std::string_view, kComponentCount> kComponentNames = {
    "Modulus", "Exponent", "D", "P", "Q", "DP", "DQ", "InverseQ",
};

std::string KeyName(std::int32_t key_no) { return "key " + std::to_string(key_no); }

// The signed 32-bit little-endian integer at `offset` of the decrypted record.
std::int32_t ReadInt32(const SecretBytes& record, std::size_t offset, std::string_view field,
                       std::int32_t key_no) {
  if (offset + 4 > record.size()) {
    throw ArgumentException(std::string(field),
                            KeyName(key_no) + ": the decrypted record has " + std::to_string(record.size()) +
                                " bytes and ends before its " + std::to_string(kHeaderSize) + "-byte header",
                            kMalformed);
  }
  const auto value = static_cast<std::uint32_t>(record[offset]) |
                     static_cast<std::uint32_t>(record[offset + 1]) << 8 |
                     static_cast<std::uint32_t>(record[offset + 2]) << 16 |
                     static_cast<std::uint32_t>(record[offset + 3]) << 24;
  return static_cast<std::int32_t>(value);
}

// "{name} {label} = {value}\n" as a line, so that an empty line follows it.
template <typename Number>
void WriteDiagnostic(std::string_view label, Number value) {
  Console::WriteLine(std::string(kName) + " " + std::string(label) + " = " + std::to_string(value) + "\n");
}

// Copies component `index` of `size` bytes from the record at `offset` into `target`, right-aligned,
// so that a shorter component keeps its value as an unsigned number.
void PlaceComponent(const SecretBytes& record, std::size_t offset, std::int32_t size, SecretBytes& target,
                    std::size_t index, std::int32_t key_no) {
  const std::string name(kComponentNames[index]);
  if (size < 0) {
    throw ArgumentException(name,
                            KeyName(key_no) + ": " + std::string(kSizeFieldNames[index]) + " is negative (" +
                                std::to_string(size) + ")",
                            kMalformed);
  }
  const auto length = static_cast<std::size_t>(size);
  if (offset + length > record.size()) {
    throw ArgumentException(name,
                            KeyName(key_no) + ": " + std::to_string(length) + " bytes at offset " +
                                std::to_string(offset) + " run past the end of the " +
                                std::to_string(record.size()) + "-byte decrypted record",
                            kMalformed);
  }
  if (length > target.size()) {
    throw ArgumentException(name,
                            KeyName(key_no) + ": " + std::to_string(length) + " bytes do not fit its " +
                                std::to_string(target.size()) + "-byte buffer",
                            kMalformed);
  }
  std::copy_n(record.begin() + static_cast<std::ptrdiff_t>(offset), length,
              target.end() - static_cast<std::ptrdiff_t>(length));
}

// "Modulus:" and "Exponent:" with the hex dumps of their whole buffers. One write: concurrent loads then
// take the stream's lock once per load, where four writes made it the point at which they queued.
void WritePublicKeyDump(const RSAParameters& parameters) {
  std::string dump = "Modulus:\n";
  dump.reserve(kDumpReserve);
  AppendDumpLines(dump, parameters.Modulus, static_cast<std::ptrdiff_t>(parameters.Modulus.size()));
  dump += "Exponent:\n";
  AppendDumpLines(dump, parameters.Exponent, static_cast<std::ptrdiff_t>(parameters.Exponent.size()));
  Console::Write(dump);
}

}  // namespace

std::optional<NoKey> LoadKey(const KeyMaterial& material, std::int32_t key_no, const KeyLoadOptions& options,
                             RSACryptoServiceProvider& rsa) {
  // 1. Unwrap the IV and the AES key.
  SecretBytes iv(kIvSize);
  SecretBytes key(kAesKeySize);
  std::optional<std::span<const std::uint32_t>> words;
  if (material.wrapped_words) words = *material.wrapped_words;
  if (!UnwrapAesIvAndKey(material.scramble_key, iv, key, words)) return NoKey::kNoWrappedWords;

  // 2. Choose the record.
  const std::optional<std::vector<std::uint8_t>>* chosen = nullptr;
  if (key_no == 1) {
    chosen = &material.key1_record;
  } else if (key_no == 2) {
    chosen = &material.key2_record;
  } else {
    return NoKey::kNoSuchKey;
  }
  std::optional<std::span<const std::uint8_t>> cipher_text;
  if (chosen->has_value()) cipher_text = **chosen;

  // 3. Decrypt it.
  const SecretBytes record = DecryptKeyRecord(key, iv, cipher_text);

  // 4 and 5. Read the header.
  const std::int32_t total_size = ReadInt32(record, 0, "total_size", key_no);
  if (options.write_diagnostics) WriteDiagnostic("total_size", total_size);
  std::array<std::int32_t, kComponentCount> sizes{};
  for (std::size_t i = 0; i < kComponentCount; ++i)
    sizes[i] = ReadInt32(record, 4 + 4 * i, kSizeFieldNames[i], key_no);
  if (options.write_diagnostics) {
    for (std::size_t i = 0; i < kComponentCount; ++i) WriteDiagnostic(kSizeFieldNames[i], sizes[i]);
  }

  // 6. Take the key shape from the key object.
  RSAParameters parameters = rsa.ExportParameters(true);
  if (options.write_diagnostics) WriteDiagnostic("rsa modulus size", parameters.Modulus.size());

  // 7. Place the components, in record order.
  const std::array<SecretBytes*, kComponentCount> targets = {
      &parameters.Modulus, &parameters.Exponent, &parameters.D,  &parameters.P,
      &parameters.Q,       &parameters.DP,       &parameters.DQ, &parameters.InverseQ,
  };
  std::size_t offset = kHeaderSize;
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    PlaceComponent(record, offset, sizes[i], *targets[i], i, key_no);
    offset += static_cast<std::size_t>(sizes[i]);
  }

  // 8. The public part, before the import: a record the import refuses has been dumped too.
  if (options.write_dump) WritePublicKeyDump(parameters);

  // 9. Import: every component is checked; a verify path gives OpenSSL only the public part.
  rsa.ImportParameters(parameters, options.include_private_parameters);
  return std::nullopt;
}

RSACryptoServiceProvider LoadKeyObject(const KeyMaterial& material, std::int32_t key_no,
                                       const KeyLoadOptions& options) {
  if (const Refusal refusal = KeyRefusal(&material, key_no); refusal != Refusal::kNone)
    ThrowNoKey(refusal, key_no);
  RSACryptoServiceProvider rsa(kKeySizeBits);
  LoadKey(material, key_no, options, rsa);
  return rsa;
}

PublicKeyPart LoadPublicKeyPart(const KeyMaterial& material, std::int32_t key_no) {
  const RSACryptoServiceProvider rsa =
      LoadKeyObject(material, key_no,
                    {.include_private_parameters = false, .write_dump = false, .write_diagnostics = false});
  const RSAParameters parameters = rsa.ExportParameters(/*include_private_parameters=*/false);
  return {{parameters.Modulus.begin(), parameters.Modulus.end()},
          {parameters.Exponent.begin(), parameters.Exponent.end()}};
}

bool UnwrapAesIvAndKey(std::uint32_t scramble_key, std::optional<std::span<std::uint8_t>> iv,
                       std::optional<std::span<std::uint8_t>> key,
                       std::optional<std::span<const std::uint32_t>> in) {
  if (!iv || !key || !in) return false;
  // Each word gives four bytes, least significant first: words 0 to 3 the IV, words 4 to 11 the key.
  std::size_t w = 0;
  std::uint32_t t = 0;
  for (const std::span<std::uint8_t> target : {*iv, *key}) {
    for (std::size_t i = 0; i < target.size(); ++i) {
      if (i % 4 == 0) t = (*in)[w++] ^ scramble_key;
      target[i] = static_cast<std::uint8_t>(t >> (8 * (i % 4)));
    }
  }
  Wipe(&t, sizeof t);
  return true;
}

SecretBytes DecryptKeyRecord(std::optional<std::span<const std::uint8_t>> Key,
                             std::optional<std::span<const std::uint8_t>> IV,
                             std::optional<std::span<const std::uint8_t>> cipherText) {
  if (!cipherText || cipherText->empty())
    throw ArgumentException("cipherText", "must not be absent or empty", kMalformed);
  if (!Key || Key->empty()) throw ArgumentException("Key", "must not be absent or empty", kMalformed);
  if (!IV || IV->empty()) throw ArgumentException("IV", "must not be absent or empty", kMalformed);
  // The cipher object wipes its copy of the key and IV when it goes, on success and on failure.
  const RijndaelManaged aes(*Key, *IV);
  return aes.Decrypt(*cipherText);
}

}  // namespace Orvane
