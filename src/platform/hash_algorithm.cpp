// SPDX-License-Identifier: Apache-2.0
#include "platform/hash_algorithm.hpp"

#include <string>

#include <openssl/evp.h>

#include "platform/cryptographic_exception.hpp"
#include "platform/fetched.hpp"
#include "platform/libcrypto.hpp"

namespace Orvane {

namespace {

// Ties each HashAlgorithm to its constants and to the OpenSSL digest that computes it. A lookup by
// algorithm indexes this table directly, so the rows must stand in the enum's order, while a
// lookup by object identifier scans them. OpenSslDigest checks that libcrypto is ready, fetches
// under the name in the row and keeps the result in a slot with the same index.
constexpr std::array<HashAlgorithmInfo, 3> kTable = {{
    {HashAlgorithm::kSha256,
     "SHA256",
     "2.16.840.1.101.3.4.2.1",
     32,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00,
      0x04, 0x20}},
    {HashAlgorithm::kSha384,
     "SHA384",
     "2.16.840.1.101.3.4.2.2",
     48,
     {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00,
      0x04, 0x30}},
    {HashAlgorithm::kSha512,
     "SHA512",
     "2.16.840.1.101.3.4.2.3",
     64,
     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00,
      0x04, 0x40}},
}};

// The enumerators count from 0, so kSha384 gives row 1. The range is not checked: `algorithm` must
// be one of the enumerators.
constexpr std::size_t IndexOf(HashAlgorithm algorithm) noexcept {
  return static_cast<std::size_t>(algorithm);
}

// A row out of order stops the build here; otherwise InfoOf would return another algorithm's
// length and prefix with no error.
static_assert(kTable[IndexOf(HashAlgorithm::kSha256)].algorithm == HashAlgorithm::kSha256 &&
              kTable[IndexOf(HashAlgorithm::kSha384)].algorithm == HashAlgorithm::kSha384 &&
              kTable[IndexOf(HashAlgorithm::kSha512)].algorithm == HashAlgorithm::kSha512);

// Copies the name because EVP_MD_fetch needs a terminated string, which a string_view does not
// promise. Returns null on failure; OpenSslDigest turns that into an exception.
EVP_MD* Fetch(HashAlgorithm algorithm) noexcept {
  const std::string name(InfoOf(algorithm).name);
  return EVP_MD_fetch(/*libctx=*/nullptr, name.c_str(), /*properties=*/nullptr);
}

}  // namespace

const HashAlgorithmInfo& InfoOf(HashAlgorithm algorithm) noexcept { return kTable[IndexOf(algorithm)]; }

std::span<const HashAlgorithmInfo> HashAlgorithms() noexcept { return kTable; }

std::optional<HashAlgorithm> HashAlgorithmOfOid(std::string_view oid) noexcept {
  // Compares the whole dotted text, so an identifier with a part missing or added matches no row.
  for (const HashAlgorithmInfo& info : kTable) {
    if (info.oid == oid) return info.algorithm;
  }
  return std::nullopt;
}

const EVP_MD* OpenSslDigest(HashAlgorithm algorithm) {
  RequireLibcrypto();
  // Fetched once (an implicit fetch on every operation takes OpenSSL's store lock each time), and
  // fetched again on the next call when that fetch failed.
  static std::array<Fetched<EVP_MD, EVP_MD_free>, kTable.size()> digests;
  const EVP_MD* md = digests[IndexOf(algorithm)].Get([algorithm] { return Fetch(algorithm); });
  if (md == nullptr) throw OpenSslError(std::string(HashName(algorithm)) + " is not available");
  return md;
}

}  // namespace Orvane
