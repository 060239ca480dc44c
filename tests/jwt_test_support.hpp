// SPDX-License-Identifier: Apache-2.0
// The fixture of the JOSE tests: the test keys installed, tokens forged with OpenSSL, and OpenSSL's own
// encodings of the keys' public parts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "jose/base64url.hpp"
#include "test_support.hpp"

namespace Orvane::testing {

inline constexpr std::int64_t kNow = 1'700'000'000;

inline std::string Text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }
inline std::string B64(std::string_view text) { return Base64Url::Encode(Bytes(text)); }

inline JwtClock FixedClock(double at) {
  return [at] {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(at)));
  };
}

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

class JwtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallMaterial(WrapKeyMaterial(keys_[0], keys_[1]));
    kid1_ = PublicKey::FromPem(OpenSslPublicKey(keys_[0], true)).Thumbprint();
  }
  void TearDown() override { SetKeyMaterial(nullptr); }

  // A token with this header and payload, signed by OpenSSL with the private key of `key_no`.
  std::string Forge(const std::string& header, std::string_view payload, std::int32_t key_no = 1) const {
    const std::string input = B64(header) + "." + B64(payload);
    return input + "." + Base64Url::Encode(OpenSslSign(keys_[key_no - 1], Bytes(input)));
  }
  std::string ForgeClaims(std::string_view claims) const {
    return Forge(R"({"alg":"RS256","typ":"JWT"})", claims);
  }

  const std::vector<std::uint8_t> keys_[2] = {TestKey1(), TestKey2()};
  const PublicKey key1_ = PublicKey::FromPem(OpenSslPublicKey(keys_[0], true));
  std::string kid1_;
};

}  // namespace Orvane::testing
