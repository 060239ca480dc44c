// SPDX-License-Identifier: Apache-2.0
#include "token.hpp"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

#include <sys/mman.h>

#include <orvane/errors.hpp>
#include <orvane/public_key.hpp>
#include <orvane/sha256.hpp>

#include "debug_log.hpp"
#include "platform/secret_bytes.hpp"
#include "platform/x509.hpp"
#include "regular_file.hpp"
#include "signing/key_loader.hpp"

namespace OrvanePkcs11 {

namespace {

// Larger than any key material file the library writes or reads (two records of 64 KiB).
constexpr std::size_t kMaxKeyMaterialFileSize = std::size_t{256} * 1024;

// Gives a big-endian number its shortest form: 00 01 00 01 becomes 01 00 01. An empty or all-zero
// input gives an empty vector.
std::vector<std::uint8_t> WithoutLeadingZeros(std::span<const std::uint8_t> number) {
  const auto first = std::find_if(number.begin(), number.end(), [](std::uint8_t b) { return b != 0; });
  return {first, number.end()};
}

// The first 8 bytes of the file's SHA-256 as 16 lowercase hex digits, the width of the standard's
// serialNumber field. It is taken over the file as stored, so rewriting the file with other bytes
// gives the token another serial.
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

// Short texts without the path, because they end up in the slot's description; Token::Load puts
// the line number in front.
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

// The certificates of the `certificate` line `line`, or why there are none.
std::vector<TokenCertificate> ReadCertificates(const CertificateLine& line, std::string& problem) {
  const std::string key = "key " + std::to_string(line.key_no) + "'s certificate";
  std::vector<std::uint8_t> bytes;
  try {
    // From here on each failure sets `problem` and returns an empty list, so a line gives all of
    // its certificates or none.
    bytes = ReadRegularFile(line.path, kMaxCertificateFileBytes);
  } catch (const UnsafeFileError& error) {
    problem = key + " not shown: file " + error.Why();
    return {};
  } catch (const std::system_error& error) {
    problem = key + " not shown: " +
              (error.code().value() == EFBIG    ? std::string("file over 1 MiB")
               : error.code().value() == ENOENT ? std::string("file missing")
                                                : std::string("file cannot be read"));
    return {};
  }
  std::vector<Orvane::X509Certificate> parsed;
  try {
    parsed = Orvane::X509Certificate::AllFromPem(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the file, so it must not be reported as a damaged
    // certificate.
    throw;
  } catch (const std::exception& error) {
    DebugLog(line.path.string() + ": " + error.what());
    problem = key + " not shown: a certificate is damaged";
    return {};
  }
  if (parsed.empty()) {
    problem = key + " not shown: no certificate in file";
    return {};
  }
  if (parsed.size() > kMaxCertificatesPerLine) {
    problem = key + " not shown: over " + std::to_string(kMaxCertificatesPerLine) + " certificates";
    return {};
  }
  std::vector<TokenCertificate> certificates;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    // The index `i` keeps the certificate's place in its file, counted from 0.
    certificates.push_back({line.line, line.key_no, i, parsed[i].Der(), parsed[i].SubjectDer(),
                            parsed[i].IssuerDer(), parsed[i].SerialNumberDer(), parsed[i].NotBeforeDate(),
                            parsed[i].NotAfterDate(), parsed[i].CheckValue()});
  }
  return certificates;
}

// A bad certificate line does not fail the token: its reason is added to certificate_problems and
// the other lines are still read.
void LoadCertificates(const SlotEntry& entry, Token& token) {
  for (const CertificateLine& line : entry.certificates) {
    std::string problem;
    std::vector<TokenCertificate> certificates = ReadCertificates(line, problem);
    if (!problem.empty()) {
      token.certificate_problems.push_back("line " + std::to_string(line.line) + ": " + problem);
      DebugLog("token '" + token.label + "': " + token.certificate_problems.back() + " (" +
               line.path.string() + ")");
    }
    for (TokenCertificate& certificate : certificates) token.certificates.push_back(std::move(certificate));
  }
  // The sort must be stable: CheckCertificates takes the first certificate of a key as the key's
  // own, which holds only while the file order is kept. Key 2's A and B followed by key 1's C
  // become C, A, B.
  std::stable_sort(token.certificates.begin(), token.certificates.end(),
                   [](const TokenCertificate& a, const TokenCertificate& b) { return a.key_no < b.key_no; });
}

}  // namespace

// Needs the public keys, which a passphrase-protected token lacks after Token::Load; until they
// are set this returns with its certificates unchecked.
void CheckCertificates(Token& token) {
  if (!token.public_keys) return;
  for (const std::int32_t key_no : {1, 2}) {
    // Only the key's first certificate is compared with the key; the others stand or fall with it.
    const auto first = std::find_if(token.certificates.begin(), token.certificates.end(),
                                    [&](const TokenCertificate& c) { return c.key_no == key_no; });
    if (first == token.certificates.end()) continue;
    const PublicKeyParts& key = (*token.public_keys)[static_cast<std::size_t>(key_no - 1)];
    bool matches = false;
    try {
      const std::string pem = Orvane::PublicKey::FromComponents(key.modulus, key.exponent).Pem();
      matches = Orvane::X509Certificate::FromDer(first->der, "certificate").HasPublicKey(pem);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& error) {
      // `matches` stays false, so a certificate or key that cannot be compared is treated as a
      // mismatch.
      DebugLog("token '" + token.label + "': " + error.what());
    }
    if (matches) continue;
    // A client would sign under another key's identity: none of the line's certificates is shown.
    const std::string owner = "key " + std::to_string(key_no) + "'s";
    // The message is built before the erase below, which invalidates `first`.
    std::string problem = "line " + std::to_string(first->line) + ": ";
    problem += owner;
    problem += " certificate not shown: its key is not ";
    problem += owner;
    token.certificate_problems.push_back(std::move(problem));
    DebugLog("token '" + token.label + "': " + token.certificate_problems.back());
    std::erase_if(token.certificates, [&](const TokenCertificate& c) { return c.key_no == key_no; });
  }
}

// Keeps the material as serialized bytes in the secret-bytes type. Serialize() returns an ordinary
// vector, so that copy is wiped before its memory is freed.
UnlockedMaterial::UnlockedMaterial(const Orvane::KeyMaterial& material) {
  std::vector<std::uint8_t> bytes = material.Serialize();
  version1_file_.assign(bytes.begin(), bytes.end());
  Orvane::Wipe(bytes.data(), bytes.size());
  // Best effort, as the secret-bytes type's own locking: an older kernel leaves the material usable.
  const std::span<std::uint8_t> pages = Pages();
  // After a fork the child reads zeros in these pages instead of the key material.
  if (madvise(pages.data(), pages.size(), MADV_WIPEONFORK) != 0) DebugLog("MADV_WIPEONFORK failed");
}

UnlockedMaterial::~UnlockedMaterial() {
  // The block goes back to the secret-bytes type as it gave it.
  const std::span<std::uint8_t> pages = Pages();
  // Without this, the block's next user would find its data zeroed in a forked child.
  madvise(pages.data(), pages.size(), MADV_KEEPONFORK);
}

// madvise works on whole pages, so the length is rounded up: with 4096-byte pages, 5000 bytes give
// (5000 + 4095) / 4096 = 2 pages, or 8192 bytes, while exactly 4096 stay one page.
std::span<std::uint8_t> UnlockedMaterial::Pages() noexcept {
  // The secret-bytes type gives each block whole pages of its own, starting at a page boundary.
  const std::size_t page = Orvane::SecretPages::PageSize();
  return {version1_file_.data(), (version1_file_.size() + page - 1) / page * page};
}

// Parses the bytes anew on each call, with no PIN, so the caller gets a KeyMaterial of its own,
// separate from the bytes kept here.
Orvane::KeyMaterial UnlockedMaterial::Material() const { return Orvane::KeyMaterial::Parse(version1_file_); }

// Overwrites the secrets in place and leaves the members set, so the material must not be used for
// keys afterwards.
void WipeMaterial(Orvane::KeyMaterial& material) {
  if (material.wrapped_words) Orvane::Wipe(material.wrapped_words->data(), sizeof(*material.wrapped_words));
  Orvane::Wipe(&material.scramble_key, sizeof material.scramble_key);
  // Pointers to the records, since a list of the records themselves would hold copies and the
  // originals would stay unwiped.
  for (auto* record : {&material.key1_record, &material.key2_record}) {
    if (*record) Orvane::Wipe((*record)->data(), (*record)->size());
  }
}

// Key 1 goes to index 0 and key 2 to index 1, the order CheckCertificates relies on. Both keys
// must load: an exception from either leaves the function, and Token::Load then fails the whole
// token.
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

// A file that cannot be used gives a token with `problem` set instead of an exception, so one bad
// entry need not stop the others. Running out of memory is passed on.
Token Token::Load(const SlotEntry& entry) {
  Token token;
  token.label = entry.label;
  if (!entry.problem.empty()) {
    token.problem = entry.problem;
    return token;
  }
  // Clears what a load that stopped half-way may have set, so a failed token holds no keys. It
  // changes the captured `token` and returns a copy of it.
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
    // Taken before parsing because the protected branch moves `bytes` away.
    token.serial = SerialOf(bytes);
    Orvane::KeyMaterial material;
    try {
      // Parsing without a PIN is also the test for protection: kNeedsPassphrase marks a token that
      // needs login, and other causes are rethrown to the handlers further down.
      material = Orvane::KeyMaterial::Parse(bytes);
    } catch (const Orvane::KeyMaterialError& error) {
      if (error.GetCause() != Orvane::KeyMaterialError::Cause::kNeedsPassphrase) throw;
      token.version = 2;
      // The file is kept as it was read, still protected, since Unlock needs both these bytes and
      // the PIN.
      token.protected_file = std::move(bytes);
      LoadCertificates(entry, token);
      return token;
    }
    // A file sealed by a TPM opens here, through the TPM, and from then on is a token without login.
    token.version = static_cast<int>(Orvane::KeyMaterial::ReadFormat(bytes).version);
    token.public_keys = PublicPartsOf(material);
    token.material = std::make_shared<const UnlockedMaterial>(material);
    // Only after the public parts and the UnlockedMaterial copy have been taken: both read
    // `material`, which is useless once wiped.
    WipeMaterial(material);
    LoadCertificates(entry, token);
    // Needs both the public keys and the sorted certificates, so it comes last.
    CheckCertificates(token);
    return token;
  } catch (const Orvane::KeyMaterialError& error) {
    DebugLog(entry.path.string() + ": " + error.what());
    // The TPM's refusal is the reason itself, whole in the slot's 64 characters where it can be
    // ("PCR 16 no longer has the value the file was sealed under"): without the line number.
    if (error.GetCause() == Orvane::KeyMaterialError::Cause::kTpm) {
      // Called only for its clearing of `token`; the text it sets is replaced on the next line.
      fail("");
      token.problem = error.what();
      return token;
    }
    return fail("not a key material file, or damaged");
  } catch (const std::bad_alloc&) {
    throw;  // C_Initialize answers CKR_HOST_MEMORY: the token is not damaged
  } catch (const std::exception& error) {
    DebugLog(entry.path.string() + ": " + error.what());
    // Reached by errors other than KeyMaterialError, such as a key that fails to load in
    // PublicPartsOf; the detail goes only to the debug log.
    return fail("key material damaged: a key does not load");
  }
}

}  // namespace OrvanePkcs11
