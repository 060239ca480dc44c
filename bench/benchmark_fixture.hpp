// SPDX-License-Identifier: Apache-2.0
// What the benchmarks share: the test key as the library and as plain OpenSSL hold it, the messages and
// their signatures, a JWT, the key material in its three file versions, and OpenSSL's own sign and
// verify. SetUp makes it all once, before any benchmark runs, and checks that the three ways agree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <orvane/orvane.hpp>

#include "swtpm.hpp"

namespace OrvaneBench {

using Bytes = std::vector<std::uint8_t>;

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using DecoderPtr = std::unique_ptr<OSSL_DECODER_CTX, Deleter<OSSL_DECODER_CTX_free>>;

inline constexpr std::array<const char*, 8> kComponentNames = {
    OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
    OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
    OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
    OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
};

inline constexpr std::array<std::size_t, 3> kSizes = {32, 1024, 1 << 20};

// Throws, naming `what`, unless `ok`.
void Check(bool ok, const char* what);

// The bytes of the file `path`.
Bytes ReadFile(const std::string& path);

// Everything the benchmarks share, made once before any of them runs.
struct Fixture {
  Bytes pem;
  PkeyPtr key;                      // the limit's key, loaded once
  std::array<Bytes, 8> components;  // the floor's input, the same key as eight big-endian numbers
  EVP_MD* sha256 = nullptr;         // fetched once; both references hash with it
  std::map<std::size_t, Bytes> messages;
  std::map<std::size_t, Bytes> signatures;
  Bytes protected_file;                         // the material above as a version-2 file under kPassphrase
  std::string jwt;                              // a JWT of kJwtClaims by key 1, valid for kJwtValidator
  std::optional<Orvane::PublicKey> public_key;  // key 1's public part, as a verifying host keeps it
  std::shared_ptr<const Orvane::KeyMaterial> material;         // installed between the benchmarks
  std::optional<Orvane::testing::Swtpm> tpm;                   // absent: no swtpm here
  Bytes sealed_file;                                           // the material as a version-3 file
  std::shared_ptr<const Orvane::KeyMaterial> sealed_material;  // read back from it
};

// A JWT as a service issues one: a few claims, an audience, an expiry far ahead.
inline constexpr std::string_view kJwtClaims = R"({"sub":"benchmark","aud":"bench","scope":"read write"})";

// The validator of the benchmark's JWTs: audience "bench".
const Orvane::JwtValidator& JwtValidatorOfBench();

inline constexpr std::string_view kPassphrase = "benchmark passphrase";

// The one Fixture, filled by SetUp.
Fixture& Shared();

// The RSA private key of a PEM file, decoded by OpenSSL.
PkeyPtr DecodePrivateKey(const Bytes& pem);

// RSASSA-PKCS1-v1_5 with SHA-256, as OSSL_PARAMs of a signature operation.
std::array<OSSL_PARAM, 3> Pkcs1Sha256();

// The SHA-256 of `message`.
std::array<unsigned char, 32> Digest(const Bytes& message);

// OpenSSL's signature of `message` with `key`, and its check of one.
Bytes EvpSign(EVP_PKEY* key, const Bytes& message);
bool EvpVerify(EVP_PKEY* key, const Bytes& message, const Bytes& signature);

// A new key object from the eight components, as a plain OpenSSL program that keeps no key would make it.

PkeyPtr FreshKey();

// Fills Shared() and checks that the library, the loaded key and a fresh key sign alike.
void SetUp();

}  // namespace OrvaneBench
