// SPDX-License-Identifier: Apache-2.0
// The key material file, format version 1: magic, version, the wrapped words, the mask, two
// length-prefixed records and the SHA-256 of all that precedes it.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <system_error>

#include <orvane/errors.hpp>
#include <orvane/key_material.hpp>

#include "platform/file.hpp"
#include "platform/sha256_managed.hpp"

namespace Orvane {

namespace {

constexpr std::string_view kMagic = "ORVANEKM";
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kWordCount = 12;
constexpr std::size_t kMaxRecordSize = std::size_t{64} * 1024;
constexpr std::size_t kDigestSize = 32;
constexpr std::size_t kMinFileSize = kMagic.size() + 4 + 4 * kWordCount + 4 + 4 + 4 + kDigestSize;
constexpr std::size_t kMaxFileSize = kMinFileSize + 2 * kMaxRecordSize;

// Reads the file front to back; every read checks that the bytes are there.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t offset() const noexcept { return offset_; }
  std::size_t remaining() const noexcept { return bytes_.size() - offset_; }

  std::span<const std::uint8_t> Take(std::size_t count, std::string_view field) {
    if (count > remaining()) {
      throw KeyMaterialError("truncated: the file has " + std::to_string(bytes_.size()) +
                             " bytes and ends in " + std::string(field) + ", which needs " +
                             std::to_string(count) + " bytes at offset " + std::to_string(offset_));
    }
    const auto taken = bytes_.subspan(offset_, count);
    offset_ += count;
    return taken;
  }

  std::uint32_t TakeUint32(std::string_view field) {
    const auto b = Take(4, field);
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }

  std::vector<std::uint8_t> TakeRecord(std::int32_t key_no) {
    const std::string name = "the record of key " + std::to_string(key_no);
    const std::uint32_t length = TakeUint32("the length of " + name);
    if (length > kMaxRecordSize) {
      throw KeyMaterialError(name + " is " + std::to_string(length) + " bytes, longer than 64 KiB (" +
                             std::to_string(kMaxRecordSize) + ")");
    }
    const auto record = Take(length, name);
    return {record.begin(), record.end()};
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

void AppendUint32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void AppendRecord(std::vector<std::uint8_t>& out, const std::optional<std::vector<std::uint8_t>>& record,
                  std::int32_t key_no) {
  const std::size_t length = record ? record->size() : 0;
  if (length > kMaxRecordSize) {
    throw KeyMaterialError("the record of key " + std::to_string(key_no) + " is " + std::to_string(length) +
                           " bytes, longer than 64 KiB (" + std::to_string(kMaxRecordSize) + ")");
  }
  AppendUint32(out, static_cast<std::uint32_t>(length));
  if (record) out.insert(out.end(), record->begin(), record->end());
}

}  // namespace

KeyMaterial KeyMaterial::Parse(std::span<const std::uint8_t> bytes) {
  const auto magic = bytes.first(std::min(bytes.size(), kMagic.size()));
  if (!std::equal(magic.begin(), magic.end(), kMagic.begin())) {
    throw KeyMaterialError("not a key material file: wrong magic (a key material file starts with \"" +
                           std::string(kMagic) + "\")");
  }
  Reader reader(bytes);
  reader.Take(kMagic.size(), "the magic");
  const std::uint32_t version = reader.TakeUint32("the format version");
  if (version != kVersion) {
    throw KeyMaterialError("unknown format version " + std::to_string(version) +
                           " (this library reads version " + std::to_string(kVersion) + ")");
  }

  KeyMaterial material;
  std::array<std::uint32_t, kWordCount> words{};
  for (std::uint32_t& word : words) word = reader.TakeUint32("the wrapped words");
  material.wrapped_words = words;
  material.scramble_key = reader.TakeUint32("the scramble mask");
  material.key1_record = reader.TakeRecord(1);
  material.key2_record = reader.TakeRecord(2);

  // The digest covers every byte before it.
  const std::size_t digest_offset = reader.offset();
  const auto stored_digest = reader.Take(kDigestSize, "the SHA-256 digest");
  if (reader.remaining() != 0) {
    throw KeyMaterialError("trailing bytes: " + std::to_string(reader.remaining()) +
                           " bytes after the digest, which ends at offset " +
                           std::to_string(reader.offset()));
  }
  const auto digest = SHA256Managed::ComputeHash(bytes.first(digest_offset));
  if (!std::equal(digest.begin(), digest.end(), stored_digest.begin())) {
    throw KeyMaterialError("damaged: the SHA-256 digest does not match the contents");
  }
  return material;
}

std::vector<std::uint8_t> KeyMaterial::Serialize() const {
  if (!wrapped_words) throw KeyMaterialError("the key material has no wrapped words to write");
  std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
  out.reserve(kMinFileSize + (key1_record ? key1_record->size() : 0) +
              (key2_record ? key2_record->size() : 0));
  AppendUint32(out, kVersion);
  for (const std::uint32_t word : *wrapped_words) AppendUint32(out, word);
  AppendUint32(out, scramble_key);
  AppendRecord(out, key1_record, 1);
  AppendRecord(out, key2_record, 2);
  const auto digest = SHA256Managed::ComputeHash(out);
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

KeyMaterial KeyMaterial::Load(const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = File::ReadAllBytes(path, kMaxFileSize);
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::file_too_large) {
      throw KeyMaterialError(path.string() +
                             ": trailing bytes: the file is larger than any key material file (" +
                             std::to_string(kMaxFileSize) + " bytes at most)");
    }
    throw KeyMaterialError(error.what(), KeyMaterialError::Cause::kFile);
  }
  try {
    return Parse(bytes);
  } catch (const KeyMaterialError& error) {
    throw KeyMaterialError(path.string() + ": " + error.what(), error.GetCause());
  }
}

void KeyMaterial::Save(const std::filesystem::path& path) const {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = Serialize();
  } catch (const KeyMaterialError& error) {
    throw KeyMaterialError(path.string() + ": " + error.what(), error.GetCause());
  }
  try {
    File::WriteAllBytes(path, bytes, /*mode=*/0600);
  } catch (const std::system_error& error) {
    throw KeyMaterialError(error.what(), KeyMaterialError::Cause::kFile);
  }
}

}  // namespace Orvane
