// SPDX-License-Identifier: Apache-2.0
// JwtValidator::Verify with arbitrary tokens, with each kind of key, claims included.
//
// Input: one byte choosing the key (low two bits: the key material's kid lookup, key number 1, key
// 1's PublicKey, a JWK Set of both keys; bit 2: "sub" required), then the token. The validator
// expects the issuer "fuzz-issuer" and the audience "fuzz", with 30 s of leeway at a fixed clock.
// Defined outcome: no exception; a valid token is one whose signature OpenSSL verifies with the key
// that signed it and whose claims, read again here, keep every rule; a refusal for a time or an
// audience has the claim that breaks it.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <orvane/orvane.hpp>

#include "fuzz_support.hpp"

namespace {

using Orvane::fuzzing::PkeyPtr;

constexpr double kNow = 1'700'000'000;
constexpr double kLeeway = 30;

struct Fixture {
  std::array<PkeyPtr, 2> keys;
  std::optional<Orvane::PublicKey> key1;
  std::optional<Orvane::JwkSet> set;
  std::optional<Orvane::JwtValidator> validator;
  std::optional<Orvane::JwtValidator> requiring_sub;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

[[noreturn]] void Fail() { __builtin_trap(); }

// Part `index` of the token, decoded by OpenSSL.
std::vector<std::uint8_t> Part(std::string_view token, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = token.find('.', start) + 1;
  const std::size_t end = token.find('.', start);
  return Orvane::fuzzing::OpenSslBase64UrlDecode(
      token.substr(start, end == std::string_view::npos ? end : end - start));
}

// The rules, applied again to the claims of a token the validator accepted.
void CheckValidClaims(const nlohmann::json& claims, bool sub_required) {
  if (!claims.is_object()) Fail();
  const auto number = [&](const char* name) -> std::optional<double> {
    if (!claims.contains(name)) return std::nullopt;
    if (!claims[name].is_number()) Fail();
    return claims[name].get<double>();
  };
  if (const auto exp = number("exp"); exp && *exp <= kNow - kLeeway) Fail();
  if (const auto nbf = number("nbf"); nbf && *nbf > kNow + kLeeway) Fail();
  if (const auto iat = number("iat"); iat && *iat > kNow + kLeeway) Fail();
  if (!claims.contains("iss") || claims["iss"] != "fuzz-issuer") Fail();
  if (!claims.contains("aud")) Fail();
  const auto& aud = claims["aud"];
  const bool held = aud.is_string()
                        ? aud == "fuzz"
                        : aud.is_array() && std::find(aud.begin(), aud.end(), "fuzz") != aud.end();
  if (!held) Fail();
  if (sub_required && !claims.contains("sub")) Fail();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  Fixture& fixture = Shared();
  fixture.keys = Orvane::fuzzing::InstallTestKeys();
  const auto material = Orvane::WrapKeyMaterial(Orvane::fuzzing::TestData("test_only_rsa2048_key1.pem"),
                                                Orvane::fuzzing::TestData("test_only_rsa2048_key2.pem"));
  fixture.key1 = Orvane::PublicKey::FromJwk(Orvane::ExportPublicKeyJwk(material, 1));
  fixture.set = Orvane::JwkSet::Parse(Orvane::ExportJwkSet(material));
  Orvane::JwtValidatorOptions options;
  options.issuer = "fuzz-issuer";
  options.audience = "fuzz";
  options.leeway = std::chrono::duration<double>(kLeeway);
  options.clock = [] {
    return std::chrono::system_clock::time_point(std::chrono::seconds(static_cast<std::int64_t>(kNow)));
  };
  fixture.validator.emplace(options);
  options.required_claims = {"sub"};
  fixture.requiring_sub.emplace(options);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Fixture& fixture = Shared();
  const int mode = data[0] & 3;
  const bool sub_required = (data[0] & 4) != 0;
  const std::string_view token(reinterpret_cast<const char*>(data + 1), size - 1);
  const Orvane::JwtValidator& validator = sub_required ? *fixture.requiring_sub : *fixture.validator;
  const Orvane::JwtResult result = mode == 0   ? validator.Verify(token)
                                   : mode == 1 ? validator.Verify(token, 1)
                                   : mode == 2 ? validator.Verify(token, *fixture.key1)
                                               : validator.Verify(token, *fixture.set);
  if (!result) {
    // A refusal for a claim names the claim, and a valid JWS is behind every claims refusal.
    const auto status = result.GetStatus();
    if (status == Orvane::JwtStatus::kValid) Fail();
    if ((status == Orvane::JwtStatus::kExpired && result.Claim() != "exp") ||
        (status == Orvane::JwtStatus::kWrongAudience && result.Claim() != "aud") ||
        (status == Orvane::JwtStatus::kWrongIssuer && result.Claim() != "iss"))
      Fail();
    return 0;
  }

  // The signature, checked by OpenSSL with the key that made it: key 1 unless the kid chose key 2.
  const std::size_t second_dot = token.rfind('.');
  const std::vector<std::uint8_t> signature = Part(token, 2);
  const int key_no = mode == 0   ? result->key_no
                     : mode == 3 ? (result->kid == fixture.set->Keys()[0].Kid() ? 1 : 2)
                                 : 1;
  if (key_no != 1 && key_no != 2) Fail();
  const std::string_view input = token.substr(0, second_dot);
  if (!Orvane::fuzzing::OpenSslVerify(
          fixture.keys[static_cast<std::size_t>(key_no - 1)].get(),
          std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), signature))
    Fail();
  const std::vector<std::uint8_t> payload = Part(token, 1);
  if (result->claims.Text() != std::string(payload.begin(), payload.end())) Fail();
  CheckValidClaims(nlohmann::json::parse(payload.begin(), payload.end(), nullptr, /*allow_exceptions=*/false),
                   sub_required);
  return 0;
}
