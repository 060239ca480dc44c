// SPDX-License-Identifier: Apache-2.0
#include "benchmark_fixture.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace OrvaneBench {

// Prepares the state the benchmarks read and proves that the library and plain OpenSSL produce the
// same signatures from it. SetUp drives the rest: it reads two PEM keys, installs them as key
// material, splits the first into its RSA components, then signs the messages and a token. Results
// live in the one static Fixture, which helpers read back, so Digest needs its hash and FreshKey
// its components filled first. Failed steps throw through Check.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("benchmark setup: ") + what);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Check(in.good(), "cannot read a test key");
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const Orvane::JwtValidator& JwtValidatorOfBench() {
  static const Orvane::JwtValidator validator({.audience = "bench"});
  return validator;
}

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

PkeyPtr DecodePrivateKey(const Bytes& pem) {
  EVP_PKEY* raw = nullptr;
  // The decoder keeps the address of `raw` and writes the key there, so `raw` is declared first
  // and outlives it.
  const DecoderPtr decoder(
      OSSL_DECODER_CTX_new_for_pkey(&raw, nullptr, nullptr, "RSA", EVP_PKEY_KEYPAIR, nullptr, nullptr));
  const unsigned char* data = pem.data();
  std::size_t length = pem.size();
  // The decoder advances `data` and lowers `length` as it reads, hence the local copies.
  Check(decoder && OSSL_DECODER_from_data(decoder.get(), &data, &length) == 1 && raw != nullptr,
        "cannot decode the test key");
  return PkeyPtr(raw);
}

std::array<OSSL_PARAM, 3> Pkcs1Sha256() {
  // Size 0 makes OpenSSL measure the strings itself. The entries only point at the literals, which
  // live for the whole program, so the array can be returned by value.
  return {
      OSSL_PARAM_construct_utf8_string(OSSL_SIGNATURE_PARAM_PAD_MODE, const_cast<char*>("pkcs1"), 0),
      OSSL_PARAM_construct_utf8_string(OSSL_SIGNATURE_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_end(),
  };
}

std::array<unsigned char, 32> Digest(const Bytes& message) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  Check(EVP_Digest(message.data(), message.size(), digest.data(), &length, Shared().sha256, nullptr) == 1,
        "SHA-256");
  return digest;
}

Bytes EvpSign(EVP_PKEY* key, const Bytes& message) {
  const auto digest = Digest(message);
  auto params = Pkcs1Sha256();
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  // A 2048-bit modulus gives 2048 / 8 = 256 signature bytes. `length` passes that capacity in, so
  // a larger key would fail the check.
  Bytes signature(256);
  std::size_t length = signature.size();
  Check(ctx && EVP_PKEY_sign_init_ex(ctx.get(), params.data()) == 1 &&
            EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest.data(), digest.size()) == 1,
        "EVP_PKEY_sign");
  return signature;
}

bool EvpVerify(EVP_PKEY* key, const Bytes& message, const Bytes& signature) {
  const auto digest = Digest(message);
  auto params = Pkcs1Sha256();
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  Check(ctx && EVP_PKEY_verify_init_ex(ctx.get(), params.data()) == 1, "EVP_PKEY_verify_init_ex");
  // A mismatch and an OpenSSL error both give false; only a failed setup throws.
  return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

PkeyPtr FreshKey() {
  // The builder stores pointers to these numbers, so they must stay alive until
  // OSSL_PARAM_BLD_to_param has copied them.
  std::array<BnPtr, 8> bn;
  const ParamBldPtr builder(OSSL_PARAM_BLD_new());
  Check(builder != nullptr, "OSSL_PARAM_BLD_new");
  for (std::size_t i = 0; i < bn.size(); ++i) {
    const Bytes& c = Shared().components[i];
    bn[i].reset(BN_bin2bn(c.data(), static_cast<int>(c.size()), nullptr));
    Check(bn[i] && OSSL_PARAM_BLD_push_BN(builder.get(), kComponentNames[i], bn[i].get()) == 1, "BN");
  }
  const ParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  Check(params && ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
            EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) == 1,
        "EVP_PKEY_fromdata");
  return PkeyPtr(key);
}

void SetUp() {
  Fixture& f = Shared();
  f.pem = ReadFile(ORVANE_BENCH_DATA_DIR "/test_only_rsa2048_key1.pem");
  const Bytes pem2 = ReadFile(ORVANE_BENCH_DATA_DIR "/test_only_rsa2048_key2.pem");
  const auto material = std::make_shared<const Orvane::KeyMaterial>(Orvane::WrapKeyMaterial(f.pem, pem2));
  Orvane::SetKeyMaterial(material);
  f.material = material;
  f.protected_file = material->Serialize(kPassphrase);
  std::string no_tpm;
  // Without a TPM the sealed fields stay empty, and the version-3 benchmarks skip themselves.
  if (auto started = Orvane::testing::Swtpm::Start(&no_tpm)) f.tpm.emplace(std::move(*started));
  if (f.tpm) {
    const Orvane::TpmOptions tpm{f.tpm->Tcti()};
    f.sealed_file = material->Serialize(tpm);
    f.sealed_material = std::make_shared<const Orvane::KeyMaterial>(Orvane::KeyMaterial::Parse(f.sealed_file, tpm));
  }
  f.key = DecodePrivateKey(f.pem);
  for (std::size_t i = 0; i < f.components.size(); ++i) {
    BIGNUM* raw = nullptr;
    // With `raw` null, OpenSSL allocates the number and the caller must free it.
    Check(EVP_PKEY_get_bn_param(f.key.get(), kComponentNames[i], &raw) == 1, "component");
    const BnPtr value(raw);
    // Leading zero bytes are dropped: an exponent of 65537 would take three bytes, 01 00 01.
    f.components[i].resize(static_cast<std::size_t>(BN_num_bytes(value.get())));
    BN_bn2bin(value.get(), f.components[i].data());
  }
  // Must precede the signing loop, since EvpSign hashes through this field.
  f.sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  Check(f.sha256 != nullptr, "SHA256");
  for (const std::size_t size : kSizes) {
    Bytes message(size);
    // Keeps the low byte: 7, 138, then 269 - 256 = 13. The pattern repeats every 256 bytes.
    for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<std::uint8_t>(i * 131 + 7);
    f.signatures[size] = EvpSign(f.key.get(), message);
    f.messages[size] = std::move(message);
  }
  const auto jwt = Orvane::SignJwt(kJwtClaims, 1, {.expires_in = std::chrono::hours(24 * 365)});
  Check(jwt.has_value(), "SignJwt");
  f.jwt = *jwt;
  f.public_key = Orvane::PublicKey::FromPem(Orvane::ExportPublicKeyPem(*material, 1));
  Check(JwtValidatorOfBench().Verify(f.jwt).IsValid() &&
            JwtValidatorOfBench().Verify(f.jwt, *f.public_key).IsValid(),
        "JwtValidator::Verify");
  // The three ways must agree before they are compared.
  Orvane::Signature signature;
  // PKCS #1 v1.5 padding has no randomness, so equal keys and messages must give identical bytes.
  Check(signature.Sign(f.messages[32], 1) == f.signatures[32], "Signature::Sign differs from OpenSSL");
  Check(EvpSign(FreshKey().get(), f.messages[32]) == f.signatures[32], "the fresh key differs");
}

}  // namespace OrvaneBench
