// SPDX-License-Identifier: Apache-2.0
// The public streaming SHA-256, on OpenSSL's digest context.

#include <orvane/sha256.hpp>

#include <stdexcept>
#include <string>

#include <openssl/evp.h>

#include "platform/cryptographic_exception.hpp"
#include "platform/openssl_ptr.hpp"
#include "platform/sha256_managed.hpp"

namespace Orvane {

// Hashes data piece by piece through one OpenSSL digest context kept in a heap-allocated state.
// The constructor starts the digest, Update feeds it, and Final ends it by dropping the state. A
// null state therefore marks an object that has ended or been moved from, and both calls test for
// it before they touch the context.
struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>> context;
};

namespace {

[[noreturn]] void ThrowEnded(const char* operation) {
  throw std::logic_error(std::string("Orvane::Sha256::") + operation + ": the hash has ended");
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context.reset(EVP_MD_CTX_new());
  if (!state_->context ||
      EVP_DigestInit_ex(state_->context.get(), SHA256Managed::Algorithm(), /*impl=*/nullptr) != 1) {
    throw OpenSslError("SHA-256 failed");
  }
}

// Defaulted here, where State is complete, because destroying it needs the full type.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

void Sha256::Update(std::span<const std::uint8_t> data) {
  if (!state_) ThrowEnded("Update");
  if (EVP_DigestUpdate(state_->context.get(), data.data(), data.size()) != 1)
    throw OpenSslError("SHA-256 failed");
}

std::array<std::uint8_t, 32> Sha256::Final() {
  if (!state_) ThrowEnded("Final");
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  const bool done =
      EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) == 1 && length == digest.size();
  // Dropped before the result is checked, so the object has ended even if OpenSSL failed, and a
  // second Final throws instead of reaching a finalized context.
  state_.reset();
  if (!done) throw OpenSslError("SHA-256 failed");
  return digest;
}

}  // namespace Orvane
