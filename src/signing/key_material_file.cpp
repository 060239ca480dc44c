// SPDX-License-Identifier: Apache-2.0
// Key material files. Both versions share a body: the wrapped words, the mask and two
// length-prefixed records.
//   Version 1: magic, version, the body, and the SHA-256 of all that precedes it.
//   Version 2: magic, version, the key derivation and its parameters, salt, nonce, then the body
//              encrypted with AES-256-GCM under a key derived from a passphrase with scrypt, and the
//              tag. Every byte before the encrypted body is authenticated as associated data.
//   Version 3: magic, version, the primary key's template, the primary's name, the sealed object's
//              public and private areas, the PCR policy, nonce, then the body encrypted with
//              AES-256-GCM under the key that the TPM unseals, and the tag; every byte before the
//              encrypted body is associated data.

#include "signing/key_material_file.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <orvane/errors.hpp>
#include <orvane/key_material.hpp>

#include "platform/aes_gcm.hpp"
#include "platform/file.hpp"
#include "platform/random_number_generator.hpp"
#include "platform/scrypt.hpp"
#include "platform/secret_bytes.hpp"
#include "platform/sha256_managed.hpp"
#include "platform/tpm.hpp"

namespace Orvane {

namespace {

// Reads and writes key material in three on-disk layouts that share one body encoding. On the way
// in, the magic and version pick a parser, which walks the bytes through one Reader. The encrypted
// versions settle the shape of the outer layout first, then obtain a key, authenticate, and run a
// second Reader over the decrypted body. On the way out, the header is built first and then serves
// as the associated data for the encryption, so the field order of each writer and its parser must
// stay the same. The path-taking calls wrap these steps and put the path in front of a parse
// error's message.
constexpr std::string_view kMagic = "ORVANEKM";
constexpr std::uint32_t kPlainVersion = 1;
constexpr std::uint32_t kPassphraseVersion = 2;
constexpr std::uint32_t kSealedVersion = 3;
constexpr std::uint32_t kScrypt = 1;  // the one key derivation version 2 names
constexpr std::uint32_t kSrkTemplate = 1;  // the one primary key template version 3 names
constexpr std::uint32_t kSha256Bank = 0x000b;  // TPM_ALG_SHA256, the one PCR bank version 3 names
// Caps the length that an area of a version-3 header may claim, and enters kMaxSealedOverhead, so
// raising it also raises kMaxFileSize.
constexpr std::size_t kMaxTpmAreaSize = 1024;  // far above any TPM2B_NAME, TPM2B_PUBLIC, TPM2B_PRIVATE
constexpr std::size_t kMaxPcrs = 24;
constexpr std::size_t kWordCount = 12;
constexpr std::size_t kMaxRecordSize = std::size_t{64} * 1024;
constexpr std::size_t kDigestSize = 32;
constexpr std::size_t kSaltSize = 16;
// Twelve words (48 bytes), the mask (4) and two length prefixes (4 + 4) make 60 bytes, the body
// when both records are empty. The smallest version-1 file is therefore 44 + 60 = 104 bytes.
constexpr std::size_t kMinBodySize = 4 * kWordCount + 4 + 4 + 4;
constexpr std::size_t kMaxBodySize = kMinBodySize + 2 * kMaxRecordSize;
constexpr std::size_t kPlainOverhead = kMagic.size() + 4 + kDigestSize;
// Magic, version, key derivation, log2 N, r, p, salt and nonce: the associated data.
constexpr std::size_t kPassphraseHeaderSize =
    kMagic.size() + std::size_t{4} * 5 + kSaltSize + AesGcm::kNonceSize;
constexpr std::size_t kPassphraseOverhead = kPassphraseHeaderSize + AesGcm::kTagSize;
// Magic, version, template, three length-prefixed areas, the PCR count, bank, PCRs and policy digest,
// nonce and tag, each at their largest.
constexpr std::size_t kMaxSealedOverhead = kMagic.size() + 4 + 4 + 3 * (4 + kMaxTpmAreaSize) + 4 + 4 +
                                           kMaxPcrs * (4 + 32) + 32 + AesGcm::kNonceSize + AesGcm::kTagSize;
// Limits how much LoadFile reads before the version is known, so it has to fit the largest of the
// three layouts. The encrypted parsers check their own upper bound again, because Parse takes
// bytes that never met this limit.
constexpr std::size_t kMaxFileSize =
    std::max({kPlainOverhead, kPassphraseOverhead, kMaxSealedOverhead}) + kMaxBodySize;

constexpr std::string_view kWrongPassphrase = "wrong passphrase or damaged file";

// Reads bytes front to back; every read checks that the bytes are there. `subject` names the bytes in
// messages ("the file").
class Reader {
 public:
  // Both arguments are kept as views, not copies, so the bytes and the text behind `subject` must
  // outlive the reader and the spans it hands out.
  Reader(std::span<const std::uint8_t> bytes, std::string_view subject) : bytes_(bytes), subject_(subject) {}

  std::size_t offset() const noexcept { return offset_; }
  // Cannot wrap: Take is the one place that moves offset_, and it never moves it past the end.
  std::size_t remaining() const noexcept { return bytes_.size() - offset_; }

  std::span<const std::uint8_t> Take(std::size_t count, std::string_view field) {
    // Compares with what is left instead of adding `count` to the offset, so a huge count cannot
    // overflow the sum and slip through. A failed read leaves the offset where it was.
    if (count > remaining()) {
      throw KeyMaterialError("truncated: " + std::string(subject_) + " has " + std::to_string(bytes_.size()) +
                             " bytes and ends in " + std::string(field) + ", which needs " +
                             std::to_string(count) + " bytes at offset " + std::to_string(offset_));
    }
    const auto taken = bytes_.subspan(offset_, count);
    offset_ += count;
    return taken;
  }

  std::uint32_t TakeUint32(std::string_view field) {
    const auto b = Take(4, field);
    // Least significant byte first, whatever the host's byte order: the bytes 0b 00 00 00 give 11,
    // the PCR bank number. The casts come before the shifts because a byte promoted to int would
    // overflow its sign bit at << 24.
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }

  std::vector<std::uint8_t> TakeRecord(std::int32_t key_no) {
    const std::string name = "the record of key " + std::to_string(key_no);
    const std::uint32_t length = TakeUint32("the length of " + name);
    // Checked before Take, so an absurd length is reported as such and not as a truncated file.
    // 65536 is accepted and 65537 refused. A length of 0 gives an empty record.
    if (length > kMaxRecordSize) {
      throw KeyMaterialError(name + " is " + std::to_string(length) + " bytes, longer than 64 KiB (" +
                             std::to_string(kMaxRecordSize) + ")");
    }
    const auto record = Take(length, name);
    return {record.begin(), record.end()};
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::string_view subject_;
  std::size_t offset_ = 0;
};

// The wrapped words, the mask and both records.
KeyMaterial ReadBody(Reader& reader) {
  // Reads in the order AppendBody writes and does not look for leftover bytes; each caller checks
  // what must follow. A record that was absent when written comes back present but empty, which
  // DecryptKeyRecord refuses in the same way as an absent one.
  KeyMaterial material;
  std::array<std::uint32_t, kWordCount> words{};
  for (std::uint32_t& word : words) word = reader.TakeUint32("the wrapped words");
  material.wrapped_words = words;
  material.scramble_key = reader.TakeUint32("the scramble mask");
  material.key1_record = reader.TakeRecord(1);
  material.key2_record = reader.TakeRecord(2);
  return material;
}

// The inverse of Reader::TakeUint32: 0x0102 goes out as 02 01 00 00. It is a template because
// plaintext bodies are gathered in SecretBytes while headers and finished files are plain vectors.
template <typename Bytes>
void AppendUint32(Bytes& out, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

template <typename Bytes>
void AppendRecord(Bytes& out, const std::optional<std::vector<std::uint8_t>>& record, std::int32_t key_no) {
  // An absent record is written as length 0 with no bytes after it, exactly like an empty one, so
  // the difference does not survive a round trip.
  const std::size_t length = record ? record->size() : 0;
  // The same limit as in TakeRecord, so no record is written that the parser would refuse for its
  // length. It also keeps the cast to 32 bits below lossless.
  if (length > kMaxRecordSize) {
    throw KeyMaterialError("the record of key " + std::to_string(key_no) + " is " + std::to_string(length) +
                           " bytes, longer than 64 KiB (" + std::to_string(kMaxRecordSize) + ")");
  }
  AppendUint32(out, static_cast<std::uint32_t>(length));
  if (record) out.insert(out.end(), record->begin(), record->end());
}

template <typename Bytes>
void AppendBody(Bytes& out, const KeyMaterial& material) {
  if (!material.wrapped_words) throw KeyMaterialError("the key material has no wrapped words to write");
  // Reserves the exact final size up front: records of 1200 bytes each need 60 + 2400 = 2460 more
  // bytes. No append below then moves the buffer and leaves key bytes behind in a released block.
  out.reserve(out.size() + kMinBodySize + (material.key1_record ? material.key1_record->size() : 0) +
              (material.key2_record ? material.key2_record->size() : 0));
  for (const std::uint32_t word : *material.wrapped_words) AppendUint32(out, word);
  AppendUint32(out, material.scramble_key);
  AppendRecord(out, material.key1_record, 1);
  AppendRecord(out, material.key2_record, 2);
}

// Shared by the calls that take a passphrase, for reading and writing alike. An empty passphrase
// is the caller's mistake, hence ArgumentException and not KeyMaterialError.
void CheckPassphrase(std::string_view passphrase) {
  if (passphrase.empty()) throw ArgumentException("passphrase", "must not be empty");
}

// Reads the magic and the version; returns the version, which is 1 or 2.
std::uint32_t ReadVersion(Reader& reader, std::span<const std::uint8_t> bytes) {
  // Compares just the bytes that are there. A file cut to "ORV" matches so far and is reported as
  // truncated by the Take below, while one starting "XRV" is reported as wrong magic. An empty
  // file counts as truncated.
  const auto magic = bytes.first(std::min(bytes.size(), kMagic.size()));
  if (!std::equal(magic.begin(), magic.end(), kMagic.begin())) {
    throw KeyMaterialError("not a key material file: wrong magic (a key material file starts with \"" +
                           std::string(kMagic) + "\")");
  }
  reader.Take(kMagic.size(), "the magic");
  const std::uint32_t version = reader.TakeUint32("the format version");
  // ParseFile relies on this check: after handling versions 1 and 3 it treats whatever is left as
  // version 2, so a version added here needs its own branch there.
  if (version != kPlainVersion && version != kPassphraseVersion && version != kSealedVersion) {
    throw KeyMaterialError("unknown format version " + std::to_string(version) +
                           " (this library reads versions 1, 2 and 3)");
  }
  return version;
}

// The rest of a version-1 file, after its version.
KeyMaterial ParsePlain(Reader& reader, std::span<const std::uint8_t> bytes) {
  // The body has to be parsed before the digest can be checked, since the record lengths decide
  // where the digest starts. A damaged length may therefore show up as a truncated file, an
  // oversized record or trailing bytes instead of a digest mismatch.
  KeyMaterial material = ReadBody(reader);
  // The digest covers every byte before it.
  const std::size_t digest_offset = reader.offset();
  const auto stored_digest = reader.Take(kDigestSize, "the SHA-256 digest");
  // Nothing after the digest is covered by it, so extra bytes must be refused here or they would
  // pass unnoticed.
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

// The rest of a version-2 file, after its version. Every check that needs no key comes before the
// derivation, so that a file refused for its shape costs nothing.
KeyMaterial ParseWithPassphrase(Reader& reader, std::span<const std::uint8_t> bytes,
                                std::string_view passphrase) {
  const std::uint32_t derivation = reader.TakeUint32("the key derivation");
  if (derivation != kScrypt) {
    throw KeyMaterialError("unknown key derivation " + std::to_string(derivation) +
                           " (this library knows 1, scrypt)");
  }
  ScryptParameters parameters{};
  parameters.log2_n = reader.TakeUint32("the scrypt parameter log2 N");
  parameters.r = reader.TakeUint32("the scrypt parameter r");
  parameters.p = reader.TakeUint32("the scrypt parameter p");
  // The parameters come from the file and are not yet authenticated, which the tag can do only
  // after the derivation has run. Their memory and work must therefore be bounded here.
  CheckScryptParameters(parameters);
  const auto salt = reader.Take(kSaltSize, "the salt");
  const auto nonce = reader.Take(AesGcm::kNonceSize, "the nonce");
  // Also keeps the subtraction that sizes the encrypted body from wrapping below zero.
  if (reader.remaining() < kMinBodySize + AesGcm::kTagSize) {
    throw KeyMaterialError("truncated: the file has " + std::to_string(bytes.size()) +
                           " bytes; a version-2 file has at least " +
                           std::to_string(kPassphraseOverhead + kMinBodySize));
  }
  // kMaxFileSize allows for the longer version-3 header, so an oversized version-2 file can get
  // through LoadFile and is stopped here, before the derivation.
  if (reader.remaining() > kMaxBodySize + AesGcm::kTagSize) {
    throw KeyMaterialError("trailing bytes: the file has " + std::to_string(bytes.size()) +
                           " bytes; a version-2 file has at most " +
                           std::to_string(kPassphraseOverhead + kMaxBodySize));
  }
  // Takes everything but the tag, so the tag ends exactly at the end of the file and no check for
  // trailing bytes is needed after it.
  const auto cipher_text = reader.Take(reader.remaining() - AesGcm::kTagSize, "the encrypted body");
  AesGcm::Tag tag{};
  const auto stored_tag = reader.Take(AesGcm::kTagSize, "the tag");
  std::copy(stored_tag.begin(), stored_tag.end(), tag.begin());

  const SecretBytes key = Scrypt::DeriveKey(passphrase, salt, parameters.log2_n, parameters.r, parameters.p,
                                            kMaxScryptMemory, AesGcm::kKeySize);
  // The associated data is the fixed-size header, magic to nonce: 8 + 5 * 4 + 16 bytes plus the
  // nonce. SerializeVersion2 passes the same bytes to Encrypt; a field added on one side alone
  // would make every file fail here.
  const std::optional<SecretBytes> body =
      AesGcm(key).Decrypt(nonce, cipher_text, bytes.first(kPassphraseHeaderSize), tag);
  // A wrong passphrase and a changed byte look the same from here, and must: one error for both.
  if (!body) throw KeyMaterialError(std::string(kWrongPassphrase), KeyMaterialError::Cause::kWrongPassphrase);

  // Only a holder of the passphrase can have written a body that does not parse.
  Reader body_reader(*body, "the decrypted body");
  KeyMaterial material = ReadBody(body_reader);
  // The tag vouches for the bytes but not for their layout, so a body with something after its
  // second record is still refused.
  if (body_reader.remaining() != 0) {
    throw KeyMaterialError("trailing bytes: " + std::to_string(body_reader.remaining()) +
                           " bytes after the records in the decrypted body");
  }
  return material;
}

// The header of a version-3 file after its version, up to and with the nonce.
struct SealedHeader {
  SealedSecret sealed;
  // A view into the file's bytes, unlike `sealed`, whose areas are copied; the header must not
  // outlive the buffer it was read from.
  std::span<const std::uint8_t> nonce;
};

std::vector<std::uint8_t> TakeArea(Reader& reader, const std::string& name) {
  const std::uint32_t length = reader.TakeUint32("the length of " + name);
  // Empty areas are refused as well as long ones, so a header that passes has some bytes in each
  // of the three areas.
  if (length == 0 || length > kMaxTpmAreaSize) {
    throw KeyMaterialError(name + " is " + std::to_string(length) + " bytes; this library reads 1 to " +
                           std::to_string(kMaxTpmAreaSize));
  }
  const auto area = reader.Take(length, name);
  return {area.begin(), area.end()};
}

// Used by ParseSealed and by KeyMaterial::ReadFormat, so it works from the bytes alone and never
// asks the TPM. The reads mirror the order in which SerializeVersion3 writes the fields.
SealedHeader ReadSealedHeader(Reader& reader) {
  const std::uint32_t primary_template = reader.TakeUint32("the primary key's template");
  if (primary_template != kSrkTemplate) {
    throw KeyMaterialError("unknown primary key template " + std::to_string(primary_template) +
                           " (this library knows 1, the TCG's ECC P-256 SRK template)");
  }
  SealedHeader header;
  header.sealed.primary_name = TakeArea(reader, "the primary key's name");
  header.sealed.public_area = TakeArea(reader, "the sealed object's public area");
  header.sealed.private_area = TakeArea(reader, "the sealed object's private area");
  const std::uint32_t count = reader.TakeUint32("the PCR count");
  if (count > kMaxPcrs) {
    throw KeyMaterialError("the PCR policy names " + std::to_string(count) + " PCRs; a TPM has 24");
  }
  // With a count of 0 the bank, the PCR list and the policy digest are all missing from the file,
  // and the nonce follows the count directly.
  if (count > 0) {
    const std::uint32_t bank = reader.TakeUint32("the PCR bank");
    if (bank != kSha256Bank) {
      throw KeyMaterialError("unknown PCR bank " + std::to_string(bank) + " (this library knows 11, sha256)");
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      SealedSecret::Pcr pcr{reader.TakeUint32("the PCR list"), {}};
      // Strictly ascending order rules out duplicates too: 0, 7, 7 fails at the third entry, and
      // an index of 24 fails by itself. The i > 0 test keeps back() away from the empty list on
      // the first pass.
      if (pcr.index >= kMaxPcrs || (i > 0 && pcr.index <= header.sealed.pcrs.back().index)) {
        throw KeyMaterialError("the PCR list is not ascending PCRs 0 to 23");
      }
      const auto value = reader.Take(pcr.value.size(), "the PCR values");
      std::copy(value.begin(), value.end(), pcr.value.begin());
      header.sealed.pcrs.push_back(pcr);
    }
    const auto digest = reader.Take(header.sealed.policy_digest.size(), "the policy digest");
    std::copy(digest.begin(), digest.end(), header.sealed.policy_digest.begin());
  }
  header.nonce = reader.Take(AesGcm::kNonceSize, "the nonce");
  return header;
}

// The rest of a version-3 file, after its version. The shape is checked before the TPM is asked.
KeyMaterial ParseSealed(Reader& reader, std::span<const std::uint8_t> bytes, const TpmOptions& options) {
  const SealedHeader header = ReadSealedHeader(reader);
  // Unlike version 2, this header has no fixed size, since the areas and the PCR list vary, so the
  // length of the associated data is taken from where the reader stands after the nonce. Read it
  // before the body is taken.
  const std::size_t header_size = reader.offset();
  if (reader.remaining() < kMinBodySize + AesGcm::kTagSize) {
    throw KeyMaterialError("truncated: the file has " + std::to_string(bytes.size()) +
                           " bytes; its version-3 header of " + std::to_string(header_size) +
                           " bytes leaves no room for the smallest body and the tag");
  }
  if (reader.remaining() > kMaxBodySize + AesGcm::kTagSize) {
    throw KeyMaterialError("trailing bytes: the file has " + std::to_string(bytes.size()) +
                           " bytes; after its version-3 header there may be at most " +
                           std::to_string(kMaxBodySize + AesGcm::kTagSize));
  }
  const auto cipher_text = reader.Take(reader.remaining() - AesGcm::kTagSize, "the encrypted body");
  AesGcm::Tag tag{};
  const auto stored_tag = reader.Take(AesGcm::kTagSize, "the tag");
  std::copy(stored_tag.begin(), stored_tag.end(), tag.begin());

  const SecretBytes key = Tpm(options.tcti).Unseal(header.sealed);
  // The length of an unsealed secret is set by whoever sealed it, not by this layout, so it is
  // checked before it is used as an AES-256 key.
  if (key.size() != AesGcm::kKeySize) {
    throw KeyMaterialError("damaged: the file fails authentication: its sealed key is " +
                               std::to_string(key.size()) + " bytes, not 32",
                           KeyMaterialError::Cause::kTpm);
  }
  const std::optional<SecretBytes> body =
      AesGcm(key).Decrypt(header.nonce, cipher_text, bytes.first(header_size), tag);
  // No passphrase is involved here, so the failure is reported as damage, with the TPM cause
  // instead of the passphrase one.
  if (!body) {
    throw KeyMaterialError("damaged: the file fails authentication", KeyMaterialError::Cause::kTpm);
  }
  Reader body_reader(*body, "the decrypted body");
  KeyMaterial material = ReadBody(body_reader);
  if (body_reader.remaining() != 0) {
    throw KeyMaterialError("trailing bytes: " + std::to_string(body_reader.remaining()) +
                           " bytes after the records in the decrypted body");
  }
  return material;
}

// The version in the file decides which credentials count: a passphrase given for a version-1 or
// version-3 file is ignored, and the TPM options matter for version 3 alone. Callers that pass no
// options get default ones.
KeyMaterial ParseFile(std::span<const std::uint8_t> bytes, std::optional<std::string_view> passphrase,
                      const TpmOptions& tpm = {}) {
  Reader reader(bytes, "the file");
  const std::uint32_t version = ReadVersion(reader, bytes);
  if (version == kPlainVersion) return ParsePlain(reader, bytes);
  if (version == kSealedVersion) return ParseSealed(reader, bytes, tpm);
  // The separate cause lets a caller react to this case; the embedding tool uses it to print how
  // to make a version-1 copy.
  if (!passphrase) {
    throw KeyMaterialError(
        "needs a passphrase: the file is format version 2, its keys encrypted under a passphrase",
        KeyMaterialError::Cause::kNeedsPassphrase);
  }
  return ParseWithPassphrase(reader, bytes, *passphrase);
}

KeyMaterial LoadFile(const std::filesystem::path& path, std::optional<std::string_view> passphrase,
                     const TpmOptions& tpm = {}) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = File::ReadAllBytes(path, kMaxFileSize);
  } catch (const std::system_error& error) {
    // This error means the content is too long for the format, so it is worded like the parser's
    // own trailing-bytes errors and does not get the kFile cause that other read failures get.
    if (error.code() == std::errc::file_too_large) {
      throw KeyMaterialError(path.string() +
                             ": trailing bytes: the file is larger than any key material file (" +
                             std::to_string(kMaxFileSize) + " bytes at most)");
    }
    throw KeyMaterialError(error.what(), KeyMaterialError::Cause::kFile);
  }
  try {
    return ParseFile(bytes, passphrase, tpm);
  } catch (const KeyMaterialError& error) {
    // Rethrown as a new error to add the path; the cause must be handed on, or callers could no
    // longer tell a missing passphrase from damage.
    throw KeyMaterialError(path.string() + ": " + error.what(), error.GetCause());
  }
}

void SaveFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  try {
    // Mode 0600 gives read and write access to the owner alone. It applies to all three versions,
    // and matters most for version 1, whose body is not encrypted.
    File::WriteAllBytes(path, bytes, /*mode=*/0600);
  } catch (const std::system_error& error) {
    throw KeyMaterialError(error.what(), KeyMaterialError::Cause::kFile);
  }
}

// Runs `serialize`, naming `path` in what it throws.
template <typename F>
std::vector<std::uint8_t> SerializeFor(const std::filesystem::path& path, F&& serialize) {
  try {
    return serialize();
  } catch (const KeyMaterialError& error) {
    throw KeyMaterialError(path.string() + ": " + error.what(), error.GetCause());
  }
}

}  // namespace

// Applied to parameters read from a file and to those about to be written, so nothing is written
// that the parser would refuse. The order matters: each check keeps the arithmetic of the later
// ones in range.
void CheckScryptParameters(const ScryptParameters& parameters) {
  const auto [log2_n, r, p] = parameters;
  const std::string named = "scrypt parameters log2 N " + std::to_string(log2_n) + ", r " +
                            std::to_string(r) + ", p " + std::to_string(p) + " are out of range: ";
  if (log2_n < 1 || r < 1 || p < 1) throw KeyMaterialError(named + "each must be at least 1");
  // scrypt's own limit on N, which bites for small r: with r = 1, log2 N may be 15 but not 16.
  // From r = 4 on the limit is 2^64 or more, far above the bound of 21 below, and testing r first
  // keeps 16 * r from overflowing for a huge r.
  if (r <= 3 && log2_n >= 16 * r) throw KeyMaterialError(named + "scrypt needs N below 2^(16*r)");
  // Widened before multiplying, because two large 32-bit values from a file could wrap to a small
  // product and pass the next check.
  const std::uint64_t r_times_p = std::uint64_t{r} * p;
  if (r_times_p > kMaxScryptRTimesP) {
    throw KeyMaterialError(named + "r*p is " + std::to_string(r_times_p) + "; this library allows at most " +
                           std::to_string(kMaxScryptRTimesP) + " (2^12)");
  }
  const std::string memory_bound =
      "this library allows at most " + std::to_string(kMaxScryptMemory) + " bytes (256 MiB) of memory";
  // 2^21 blocks of 128 bytes alone are the whole bound; below that the count cannot overflow.
  if (log2_n > 21) throw KeyMaterialError(named + "they need more than 256 MiB of memory; " + memory_bound);
  // For log2 N = 17 and r = 8 the table of blocks alone takes 128 * 8 * 2^17 bytes, or 128 MiB.
  const std::uint64_t memory = ScryptMemory(log2_n, r, p);
  if (memory > kMaxScryptMemory) {
    throw KeyMaterialError(named + "they need " + std::to_string(memory) + " bytes of memory; " +
                           memory_bound);
  }
  // Limits time, which p raises while barely touching memory. With log2 N = 17 and r = 8, p = 3
  // gives exactly 3 * 2^20 and is allowed, while p = 4 is refused. The checks above hold the shift
  // to 21 and r*p to 2^12, so the product is at most 2^33 and needs the 64-bit type.
  const std::uint64_t work = (std::uint64_t{1} << log2_n) * r_times_p;
  if (work > kMaxScryptWork) {
    throw KeyMaterialError(named + "N*r*p is " + std::to_string(work) + "; this library allows at most " +
                           std::to_string(kMaxScryptWork) + " (3 * 2^20)");
  }
}

std::vector<std::uint8_t> SerializeVersion2(const KeyMaterial& material, std::string_view passphrase,
                                            const ScryptParameters& parameters) {
  // Both checks and the building of the body come before the derivation, so bad input fails before
  // the expensive step.
  CheckPassphrase(passphrase);
  CheckScryptParameters(parameters);
  SecretBytes body;
  AppendBody(body, material);

  std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
  AppendUint32(out, kPassphraseVersion);
  AppendUint32(out, kScrypt);
  AppendUint32(out, parameters.log2_n);
  AppendUint32(out, parameters.r);
  AppendUint32(out, parameters.p);
  std::array<std::uint8_t, kSaltSize> salt{};
  std::array<std::uint8_t, AesGcm::kNonceSize> nonce{};
  RandomNumberGenerator::GetBytes(salt);
  // A fresh key per file (the salt is fresh), so a random nonce never meets its key twice.
  RandomNumberGenerator::GetBytes(nonce);
  out.insert(out.end(), salt.begin(), salt.end());
  out.insert(out.end(), nonce.begin(), nonce.end());

  const SecretBytes key = Scrypt::DeriveKey(passphrase, salt, parameters.log2_n, parameters.r, parameters.p,
                                            kMaxScryptMemory, AesGcm::kKeySize);
  AesGcm::Tag tag{};
  // At this point `out` holds exactly the header, magic to nonce, and is authenticated as such.
  // The ciphertext and tag may be appended only after this call.
  const std::vector<std::uint8_t> cipher_text = AesGcm(key).Encrypt(nonce, body, out, tag);
  out.insert(out.end(), cipher_text.begin(), cipher_text.end());
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

std::vector<std::uint8_t> SerializeVersion3(const KeyMaterial& material, const TpmOptions& options,
                                            std::span<const std::uint32_t> pcrs) {
  // Draws a new random key for each file and keeps it in SecretBytes; it is not returned, so
  // afterwards it can be had only by unsealing.
  SecretBytes key(AesGcm::kKeySize);
  RandomNumberGenerator::GetBytes(key);
  return SerializeVersion3(material, options, pcrs, key);
}

std::vector<std::uint8_t> SerializeVersion3(const KeyMaterial& material, const TpmOptions& options,
                                            std::span<const std::uint32_t> pcrs, std::span<const std::uint8_t> key) {
  // This overload takes the key from its caller, who must not use one key for many files: the
  // reasoning about the nonce below rests on a fresh key each time.
  if (key.size() != AesGcm::kKeySize) throw ArgumentException("key", "must be 32 bytes");
  SecretBytes body;
  // Built before the TPM is asked, so material without wrapped words or with an oversized record
  // fails without sealing anything.
  AppendBody(body, material);
  const SealedSecret sealed = Tpm(options.tcti).Seal(key, pcrs);

  std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
  AppendUint32(out, kSealedVersion);
  AppendUint32(out, kSrkTemplate);
  // Name, public area, private area: ReadSealedHeader takes them in this order and has no tags to
  // tell them apart.
  for (const auto* area : {&sealed.primary_name, &sealed.public_area, &sealed.private_area}) {
    AppendUint32(out, static_cast<std::uint32_t>(area->size()));
    out.insert(out.end(), area->begin(), area->end());
  }
  AppendUint32(out, static_cast<std::uint32_t>(sealed.pcrs.size()));
  // The count of 0 written above tells the reader that the bank, list and digest are left out, so
  // the two conditions must agree.
  if (!sealed.pcrs.empty()) {
    AppendUint32(out, kSha256Bank);
    for (const auto& pcr : sealed.pcrs) {
      AppendUint32(out, pcr.index);
      out.insert(out.end(), pcr.value.begin(), pcr.value.end());
    }
    out.insert(out.end(), sealed.policy_digest.begin(), sealed.policy_digest.end());
  }
  // A fresh key per file, so a random nonce never meets its key twice.
  std::array<std::uint8_t, AesGcm::kNonceSize> nonce{};
  RandomNumberGenerator::GetBytes(nonce);
  out.insert(out.end(), nonce.begin(), nonce.end());
  AesGcm::Tag tag{};
  const std::vector<std::uint8_t> cipher_text = AesGcm(key).Encrypt(nonce, body, out, tag);
  out.insert(out.end(), cipher_text.begin(), cipher_text.end());
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

KeyMaterial KeyMaterial::Parse(std::span<const std::uint8_t> bytes) { return ParseFile(bytes, std::nullopt); }

KeyMaterial KeyMaterial::Parse(std::span<const std::uint8_t> bytes, const TpmOptions& tpm) {
  return ParseFile(bytes, std::nullopt, tpm);
}

// Tells the version, and for version 3 the PCRs, from the header alone: no digest is checked,
// nothing is decrypted and neither passphrase nor TPM is needed. Success does not mean that the
// file would parse. The PCR list stays empty for versions 1 and 2.
KeyMaterialFormat KeyMaterial::ReadFormat(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes, "the file");
  KeyMaterialFormat format;
  format.version = ReadVersion(reader, bytes);
  if (format.version == kSealedVersion) {
    // Naming the member directly on the returned header keeps the whole temporary alive for the
    // loop. Reaching it through a function that returns a reference would not do so before C++23.
    for (const auto& pcr : ReadSealedHeader(reader).sealed.pcrs) format.pcrs.push_back(pcr.index);
  }
  return format;
}

KeyMaterial KeyMaterial::Parse(std::span<const std::uint8_t> bytes, std::string_view passphrase) {
  CheckPassphrase(passphrase);
  return ParseFile(bytes, passphrase);
}

std::vector<std::uint8_t> KeyMaterial::Serialize() const {
  std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
  // Room for the whole file, its digest included, before the wrapped words go in: a vector that grew
  // after that would release its old block, which holds them, unwiped.
  out.reserve(kMagic.size() + 4 + kMinBodySize + (key1_record ? key1_record->size() : 0) +
              (key2_record ? key2_record->size() : 0) + 32);
  AppendUint32(out, kPlainVersion);
  // The reserve inside AppendBody asks for less than is already reserved here, so it does not move
  // the buffer.
  AppendBody(out, *this);
  const auto digest = SHA256Managed::ComputeHash(out);
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

std::vector<std::uint8_t> KeyMaterial::Serialize(std::string_view passphrase) const {
  return SerializeVersion2(*this, passphrase, kDefaultScryptParameters);
}

KeyMaterial KeyMaterial::Load(const std::filesystem::path& path) { return LoadFile(path, std::nullopt); }

KeyMaterial KeyMaterial::Load(const std::filesystem::path& path, std::string_view passphrase) {
  // Refused before the file is opened, and for every version, even one that would not use the
  // passphrase.
  CheckPassphrase(passphrase);
  return LoadFile(path, passphrase);
}

KeyMaterial KeyMaterial::Load(const std::filesystem::path& path, const TpmOptions& tpm) {
  return LoadFile(path, std::nullopt, tpm);
}

std::vector<std::uint8_t> KeyMaterial::Serialize(const TpmOptions& tpm, std::span<const std::uint32_t> pcrs) const {
  return SerializeVersion3(*this, tpm, pcrs);
}

void KeyMaterial::Save(const std::filesystem::path& path, const TpmOptions& tpm,
                       std::span<const std::uint32_t> pcrs) const {
  // The whole file is serialized in memory before SaveFile is entered, so a TPM or serialization
  // error leaves an existing file at `path` untouched. The other two Save calls work the same way.
  SaveFile(path, SerializeFor(path, [&] { return Serialize(tpm, pcrs); }));
}

void KeyMaterial::Save(const std::filesystem::path& path) const {
  SaveFile(path, SerializeFor(path, [&] { return Serialize(); }));
}

void KeyMaterial::Save(const std::filesystem::path& path, std::string_view passphrase) const {
  SaveFile(path, SerializeFor(path, [&] { return Serialize(passphrase); }));
}

}  // namespace Orvane
