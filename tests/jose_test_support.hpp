// SPDX-License-Identifier: Apache-2.0
// Public keys as OpenSSL writes them, for the JOSE tests: the independent side of their comparisons.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "jose/base64url.hpp"
#include "test_support.hpp"

namespace Orvane::testing {

// The SubjectPublicKeyInfo of a private key, encoded by OpenSSL (PEM or DER).
inline std::string OpenSslPublicKey(std::span<const std::uint8_t> private_key, bool pem) {
  const EvpPkeyPtr key = DecodeKey(private_key);
  if (!pem) {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key.get(), &der);
    std::string text(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return text;
  }
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key.get());
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return text;
}

// The JWK of a private key's public part, from OpenSSL's own reading of the key.
inline std::string OpenSslJwk(std::span<const std::uint8_t> private_key, const std::string& extra = "") {
  const EvpPkeyPtr key = DecodeKey(private_key);
  const auto component = [&](const char* name) {
    BIGNUM* raw = nullptr;
    EVP_PKEY_get_bn_param(key.get(), name, &raw);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(raw)));
    BN_bn2bin(raw, bytes.data());
    BN_free(raw);
    return Base64Url::Encode(bytes);
  };
  return R"({"kty":"RSA","n":")" + component(OSSL_PKEY_PARAM_RSA_N) + R"(","e":")" +
         component(OSSL_PKEY_PARAM_RSA_E) + "\"" + extra + "}";
}

}  // namespace Orvane::testing
