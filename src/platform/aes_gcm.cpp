// SPDX-License-Identifier: Apache-2.0
#include "platform/aes_gcm.hpp"

#include <climits>
#include <string>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "platform/cryptographic_exception.hpp"
#include "platform/fetched.hpp"
#include "platform/libcrypto.hpp"
#include "platform/openssl_ptr.hpp"

namespace Orvane {

namespace {

const EVP_CIPHER* Aes256Gcm() {
  RequireLibcrypto();
  // Fetched once, and again on the next call when the fetch failed.
  static Fetched<EVP_CIPHER, EVP_CIPHER_free> fetched;
  EVP_CIPHER* const cipher =
      fetched.Get([] { return EVP_CIPHER_fetch(/*libctx=*/nullptr, "AES-256-GCM", /*properties=*/nullptr); });
  if (cipher == nullptr) throw OpenSslError("AES-256-GCM is not available");
  return cipher;
}

void CheckSizes(std::span<const std::uint8_t> nonce, std::size_t text_size, std::size_t aad_size) {
  if (nonce.size() != AesGcm::kNonceSize) {
    throw CryptographicException("AES-GCM nonce is " + std::to_string(nonce.size()) + " bytes; it needs 12");
  }
  if (text_size > INT_MAX || aad_size > INT_MAX) throw CryptographicException("AES-GCM input is too long");
}

// A context set up for one encryption or decryption under `key` and `nonce` (12 bytes, GCM's default
// IV length), with `associated_data` already fed in. EVP_CIPHER_CTX_free wipes the expanded key.
EvpCipherCtxPtr Start(const SecretBytes& key, std::span<const std::uint8_t> nonce,
                      std::span<const std::uint8_t> associated_data, bool encrypt) {
  EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int ignored = 0;
  if (!ctx ||
      EVP_CipherInit_ex2(ctx.get(), Aes256Gcm(), key.data(), nonce.data(), encrypt ? 1 : 0,
                         /*params=*/nullptr) != 1 ||
      (!associated_data.empty() &&
       EVP_CipherUpdate(ctx.get(), /*out=*/nullptr, &ignored, associated_data.data(),
                        static_cast<int>(associated_data.size())) != 1)) {
    throw OpenSslError("AES-256-GCM setup failed");
  }
  return ctx;
}

}  // namespace

AesGcm::AesGcm(std::span<const std::uint8_t> key) : key_(key.begin(), key.end()) {
  if (key_.size() != kKeySize) {
    throw CryptographicException("AES key is " + std::to_string(key_.size()) + " bytes; AES-256 needs 32");
  }
}

std::vector<std::uint8_t> AesGcm::Encrypt(std::span<const std::uint8_t> nonce,
                                          std::span<const std::uint8_t> plain_text,
                                          std::span<const std::uint8_t> associated_data, Tag& tag) const {
  CheckSizes(nonce, plain_text.size(), associated_data.size());
  const EvpCipherCtxPtr ctx = Start(key_, nonce, associated_data, /*encrypt=*/true);
  std::vector<std::uint8_t> cipher_text(plain_text.size());
  int written = 0;
  int final_written = 0;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag.data(), tag.size()),
      OSSL_PARAM_construct_end(),
  };
  if ((!plain_text.empty() && EVP_CipherUpdate(ctx.get(), cipher_text.data(), &written, plain_text.data(),
                                               static_cast<int>(plain_text.size())) != 1) ||
      EVP_CipherFinal_ex(ctx.get(), cipher_text.data() + written, &final_written) != 1 ||
      static_cast<std::size_t>(written) + static_cast<std::size_t>(final_written) != plain_text.size() ||
      EVP_CIPHER_CTX_get_params(ctx.get(), params) != 1) {
    throw OpenSslError("AES-256-GCM encryption failed");
  }
  return cipher_text;
}

std::optional<SecretBytes> AesGcm::Decrypt(std::span<const std::uint8_t> nonce,
                                           std::span<const std::uint8_t> cipher_text,
                                           std::span<const std::uint8_t> associated_data,
                                           const Tag& tag) const {
  CheckSizes(nonce, cipher_text.size(), associated_data.size());
  const EvpCipherCtxPtr ctx = Start(key_, nonce, associated_data, /*encrypt=*/false);
  // GCM decrypts before it authenticates: these bytes are wiped unless the tag matches.
  SecretBytes plain_text(cipher_text.size());
  int written = 0;
  Tag expected = tag;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, expected.data(), expected.size()),
      OSSL_PARAM_construct_end(),
  };
  if ((!cipher_text.empty() && EVP_CipherUpdate(ctx.get(), plain_text.data(), &written, cipher_text.data(),
                                                static_cast<int>(cipher_text.size())) != 1) ||
      EVP_CIPHER_CTX_set_params(ctx.get(), params) != 1) {
    throw OpenSslError("AES-256-GCM decryption failed");
  }
  int final_written = 0;
  if (EVP_CipherFinal_ex(ctx.get(), plain_text.data() + written, &final_written) != 1) {
    // A tag that does not match is the expected outcome of a wrong key or changed bytes, not an
    // OpenSSL failure; nothing of it is left on the error queue for a later call to report.
    ERR_clear_error();
    return std::nullopt;
  }
  if (static_cast<std::size_t>(written) + static_cast<std::size_t>(final_written) != cipher_text.size()) {
    throw CryptographicException("AES-256-GCM decryption gave a plaintext of the wrong length");
  }
  return plain_text;
}

}  // namespace Orvane
