// SPDX-License-Identifier: Apache-2.0
#include "platform/message_digest.hpp"

#include <string>

#include <openssl/evp.h>

#include "platform/cryptographic_exception.hpp"
#include "platform/openssl_ptr.hpp"

namespace Orvane {

namespace {

// Hashes a message in steps through OpenSSL's digest context. The constructor allocates and
// initializes the context, Update feeds it any number of times, and Final reads the result once;
// Compute runs that sequence on a temporary object. Three switches map the algorithm to its
// OpenSSL method, length and name, and must stay in step. In each, SHA-256 is also the result for
// a value outside the enum, since it is returned after the switch.
const EVP_MD* Md(HashAlgorithm algorithm) noexcept {
  switch (algorithm) {
    case HashAlgorithm::kSha384:
      return EVP_sha384();
    case HashAlgorithm::kSha512:
      return EVP_sha512();
    case HashAlgorithm::kSha256:
      break;
  }
  return EVP_sha256();
}

}  // namespace

std::size_t DigestLength(HashAlgorithm algorithm) noexcept {
  switch (algorithm) {
    case HashAlgorithm::kSha384:
      return 48;
    case HashAlgorithm::kSha512:
      return 64;
    case HashAlgorithm::kSha256:
      break;
  }
  return 32;
}

std::string_view HashName(HashAlgorithm algorithm) noexcept {
  switch (algorithm) {
    case HashAlgorithm::kSha384:
      return "SHA384";
    case HashAlgorithm::kSha512:
      return "SHA512";
    case HashAlgorithm::kSha256:
      break;
  }
  return "SHA256";
}

struct MessageDigest::Context {
  std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>> md;
};

MessageDigest::MessageDigest(HashAlgorithm algorithm)
    : algorithm_(algorithm), context_(std::make_unique<Context>()) {
  context_->md.reset(EVP_MD_CTX_new());
  // A throw here leaks nothing: context_ is already constructed, so its destructor releases
  // whatever was allocated.
  if (!context_->md || EVP_DigestInit_ex(context_->md.get(), Md(algorithm), /*impl=*/nullptr) != 1)
    throw OpenSslError(std::string(HashName(algorithm)) + " is not available");
}

// Defaulted here rather than in the header because destroying or replacing the unique_ptr needs
// the complete Context. A moved-from object has a null context_, so it may only be destroyed or
// assigned to.
MessageDigest::~MessageDigest() = default;
MessageDigest::MessageDigest(MessageDigest&&) noexcept = default;
MessageDigest& MessageDigest::operator=(MessageDigest&&) noexcept = default;

void MessageDigest::Update(std::span<const std::uint8_t> data) {
  if (EVP_DigestUpdate(context_->md.get(), data.data(), data.size()) != 1)
    throw OpenSslError(std::string(HashName(algorithm_)) + " failed");
}

std::vector<std::uint8_t> MessageDigest::Final() {
  // OpenSSL writes the digest straight into this buffer, so DigestLength must match the method Md
  // chose: 48 bytes for SHA-384, for example.
  std::vector<std::uint8_t> digest(DigestLength(algorithm_));
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->md.get(), digest.data(), &length) != 1 || length != digest.size())
    throw OpenSslError(std::string(HashName(algorithm_)) + " failed");
  return digest;
}

std::vector<std::uint8_t> MessageDigest::Compute(HashAlgorithm algorithm, std::span<const std::uint8_t> data) {
  MessageDigest digest(algorithm);
  digest.Update(data);
  return digest.Final();
}

}  // namespace Orvane
