// SPDX-License-Identifier: Apache-2.0
#include "token.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <sys/mman.h>

#include <openssl/crypto.h>

#include <orvane/errors.hpp>
#include <orvane/sha256.hpp>

#include "debug_log.hpp"
#include "regular_file.hpp"
#include "signing/key_loader.hpp"

namespace OrvanePkcs11 {

namespace {

// Larger than any key material file the library writes or reads (two records of 64 KiB).
constexpr std::size_t kMaxKeyMaterialFileSize = std::size_t{256} * 1024;

std::vector<std::uint8_t> WithoutLeadingZeros(std::span<const std::uint8_t> number) {
  const auto first = std::find_if(number.begin(), number.end(), [](std::uint8_t b) { return b != 0; });
  return {first, number.end()};
}

std::string SerialOf(std::span<const std::uint8_t> file) {
  Orvane::Sha256 hash;
  hash.Update(file);
  const auto digest = hash.Final();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string serial;
  for (std::size_t i = 0; i < 8; ++i) {
    serial += kHex[digest[i] >> 4];
    serial += kHex[digest[i] & 0xF];
  }
  return serial;
}

std::string FileProblem(const std::system_error& error) {
  switch (error.code().value()) {
    case ENOENT:
      return "key material file missing";
    case EACCES:
      return "key material file unreadable";
    case EISDIR:
      return "key material path is a folder";
    case EFBIG:
      return "key material file too large";
    case EINVAL:
      return "key material path is not a regular file";
    default:
      return "key material file cannot be read";
  }
}

}  // namespace

UnlockedMaterial::UnlockedMaterial(const Orvane::KeyMaterial& material) {
  std::vector<std::uint8_t> bytes = material.Serialize();
  version1_file_.assign(bytes.begin(), bytes.end());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  // Best effort, as the secret-bytes type's own locking: an older kernel leaves the material usable.
  const std::span<std::uint8_t> pages = Pages();
  if (madvise(pages.data(), pages.size(), MADV_WIPEONFORK) != 0) DebugLog("MADV_WIPEONFORK failed");
}

UnlockedMaterial::~UnlockedMaterial() {
  // The block goes back to the secret-bytes type as it gave it.
  const std::span<std::uint8_t> pages = Pages();
  madvise(pages.data(), pages.size(), MADV_KEEPONFORK);
}

std::span<std::uint8_t> UnlockedMaterial::Pages() noexcept {
  // The secret-bytes type gives each block whole pages of its own, starting at a page boundary.
  const std::size_t page = Orvane::SecretPages::PageSize();
  return {version1_file_.data(), (version1_file_.size() + page - 1) / page * page};
}

Orvane::KeyMaterial UnlockedMaterial::Material() const { return Orvane::KeyMaterial::Parse(version1_file_); }

void WipeMaterial(Orvane::KeyMaterial& material) {
  if (material.wrapped_words)
    OPENSSL_cleanse(material.wrapped_words->data(), sizeof(*material.wrapped_words));
  OPENSSL_cleanse(&material.scramble_key, sizeof material.scramble_key);
  for (auto* record : {&material.key1_record, &material.key2_record}) {
    if (*record) OPENSSL_cleanse((*record)->data(), (*record)->size());
  }
}

std::array<PublicKeyParts, 2> PublicPartsOf(const Orvane::KeyMaterial& material) {
  std::array<PublicKeyParts, 2> parts;
  for (std::int32_t key_no = 1; key_no <= 2; ++key_no) {
    const Orvane::PublicKeyPart part = Orvane::LoadPublicKeyPart(material, key_no);
    parts[static_cast<std::size_t>(key_no - 1)] = {WithoutLeadingZeros(part.modulus),
                                                   WithoutLeadingZeros(part.exponent)};
  }
  return parts;
}

Orvane::KeyMaterial Unlock(std::span<const std::uint8_t> file, std::string_view pin) {
  return Orvane::KeyMaterial::Parse(file, pin);
}

Token Token::Load(const SlotEntry& entry) {
  Token token;
  token.label = entry.label;
  if (!entry.problem.empty()) {
    token.problem = entry.problem;
    return token;
  }
  const auto fail = [&](const std::string& why) {
    token.problem = "line " + std::to_string(entry.line) + ": " + why;
    token.material.reset();
    token.protected_file.clear();
    token.public_keys.reset();
    return token;
  };

  std::vector<std::uint8_t> bytes;
  try {
    bytes = ReadRegularFile(entry.path, kMaxKeyMaterialFileSize);
  } catch (const UnsafeFileError& error) {
    return fail("key material file " + error.Why());
  } catch (const std::system_error& error) {
    return fail(FileProblem(error));
  }
  try {
    token.serial = SerialOf(bytes);
    Orvane::KeyMaterial material;
    try {
      material = Orvane::KeyMaterial::Parse(bytes);
    } catch (const Orvane::KeyMaterialError& error) {
      if (error.GetCause() != Orvane::KeyMaterialError::Cause::kNeedsPassphrase) throw;
      token.version = 2;
      token.protected_file = std::move(bytes);
      return token;
    }
    token.version = 1;
    token.public_keys = PublicPartsOf(material);
    token.material = std::make_shared<const UnlockedMaterial>(material);
    WipeMaterial(material);
    return token;
  } catch (const Orvane::KeyMaterialError& error) {
    DebugLog(entry.path.string() + ": " + error.what());
    return fail("not a key material file, or damaged");
  } catch (const std::exception& error) {
    DebugLog(entry.path.string() + ": " + error.what());
    return fail("key material damaged: a key does not load");
  }
}

}  // namespace OrvanePkcs11
