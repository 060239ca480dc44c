// SPDX-License-Identifier: Apache-2.0
#include "platform/scrypt.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "platform/cryptographic_exception.hpp"
#include "platform/fetched.hpp"
#include "platform/libcrypto.hpp"
#include "platform/openssl_ptr.hpp"

namespace Orvane {

namespace {

EVP_KDF* ScryptKdf() {
  RequireLibcrypto();
  // Fetched once, and again on the next call when the fetch failed.
  static Fetched<EVP_KDF, EVP_KDF_free> fetched;
  EVP_KDF* const kdf =
      fetched.Get([] { return EVP_KDF_fetch(/*libctx=*/nullptr, "SCRYPT", /*properties=*/nullptr); });
  if (kdf == nullptr) throw OpenSslError("scrypt is not available");
  return kdf;
}

}  // namespace

SecretBytes Scrypt::DeriveKey(std::string_view passphrase, std::span<const std::uint8_t> salt,
                              std::uint32_t log2_n, std::uint32_t r, std::uint32_t p,
                              std::uint64_t max_memory, std::size_t length) {
  if (log2_n == 0 || log2_n > 63) throw CryptographicException("scrypt: log2 N must be from 1 to 63");
  std::uint64_t n = std::uint64_t{1} << log2_n;
  std::uint64_t r64 = r;
  std::uint64_t p64 = p;
  // OpenSSL copies the passphrase and salt into the context; EVP_KDF_CTX_free wipes its copy of the
  // passphrase. The casts only satisfy OSSL_PARAM's non-const pointer: nothing is written through them.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(passphrase.data()),
                                        passphrase.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_R, &r64),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_P, &p64),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &max_memory),
      OSSL_PARAM_construct_end(),
  };
  const EvpKdfCtxPtr ctx(EVP_KDF_CTX_new(ScryptKdf()));
  SecretBytes key(length);
  if (!ctx || EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1) {
    throw OpenSslError("scrypt key derivation failed");
  }
  return key;
}

}  // namespace Orvane
