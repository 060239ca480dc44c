// SPDX-License-Identifier: Apache-2.0
#include "platform/message_digest.hpp"

#include <new>
#include <string>

#include <openssl/evp.h>

#include "platform/cryptographic_exception.hpp"
#include "platform/openssl_ptr.hpp"

namespace Orvane {

// Hashes a message in pieces through an OpenSSL digest context that each object owns alone. The
// constructor starts the context, each Update feeds it and Final closes it, in that order; Compute
// runs the three for data already in one piece.
struct MessageDigest::Context {
  std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>> md;
};

MessageDigest::MessageDigest(HashAlgorithm algorithm)
    : algorithm_(algorithm), context_(std::make_unique<Context>()) {
  context_->md.reset(EVP_MD_CTX_new());
  if (!context_->md) throw std::bad_alloc();
  if (EVP_DigestInit_ex(context_->md.get(), OpenSslDigest(algorithm), /*impl=*/nullptr) != 1)
    throw OpenSslError(std::string(HashName(algorithm)) + " is not available");
}

// Defaulted here, where Context is a complete type, as unique_ptr needs to delete it. A move
// leaves the source with a null context_, so it may then only be destroyed or assigned to.
MessageDigest::~MessageDigest() = default;
MessageDigest::MessageDigest(MessageDigest&&) noexcept = default;
MessageDigest& MessageDigest::operator=(MessageDigest&&) noexcept = default;

void MessageDigest::Update(std::span<const std::uint8_t> data) {
  if (EVP_DigestUpdate(context_->md.get(), data.data(), data.size()) != 1)
    throw OpenSslError(std::string(HashName(algorithm_)) + " failed");
}

std::vector<std::uint8_t> MessageDigest::Final() {
  std::vector<std::uint8_t> digest(DigestLength(algorithm_));
  unsigned int length = 0;
  // OpenSSL writes as many bytes as its own digest has, so the table's length, 48 for kSha384,
  // must agree with it.
  if (EVP_DigestFinal_ex(context_->md.get(), digest.data(), &length) != 1 || length != digest.size())
    throw OpenSslError(std::string(HashName(algorithm_)) + " failed");
  return digest;
}

std::vector<std::uint8_t> MessageDigest::Compute(HashAlgorithm algorithm,
                                                 std::span<const std::uint8_t> data) {
  MessageDigest digest(algorithm);
  digest.Update(data);
  return digest.Final();
}

}  // namespace Orvane
