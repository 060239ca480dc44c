// SPDX-License-Identifier: Apache-2.0
// JSON Web Keys (RFC 7517) of the library's two keys and their RFC 7638 thumbprints.

#include <orvane/jose.hpp>

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include <orvane/errors.hpp>

#include "jose/base64url.hpp"
#include "platform/sha256_managed.hpp"
#include "signing/key_loader.hpp"

namespace Orvane {

namespace {

std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An unsigned integer without its leading zero bytes, as JWA wants "n" and "e" (RFC 7518, 6.3.1).
template <typename Bytes>
std::span<const std::uint8_t> Minimal(const Bytes& value) {
  std::span<const std::uint8_t> bytes(value.data(), value.size());
  while (bytes.size() > 1 && bytes.front() == 0) bytes = bytes.subspan(1);
  return bytes;
}

// The public members of an RSA key, base64url, and its thumbprint.
struct PublicJwk {
  std::string n;
  std::string e;
  std::string kid;
};

// The JWK of key `key_no` of `material`, loaded and checked without the dump.
PublicJwk LoadJwk(const KeyMaterial& material, std::int32_t key_no) {
  const PublicKeyPart key = LoadPublicKeyPart(material, key_no);
  const auto modulus = Minimal(key.modulus);
  const auto exponent = Minimal(key.exponent);
  return {Base64Url::Encode(modulus), Base64Url::Encode(exponent), JwkThumbprint(modulus, exponent)};
}

nlohmann::ordered_json JwkJson(const PublicJwk& jwk) {
  return {{"kty", "RSA"}, {"n", jwk.n}, {"e", jwk.e}, {"alg", "RS256"}, {"use", "sig"}, {"kid", jwk.kid}};
}

std::array<std::uint8_t, 32> Sha256(std::string_view text) {
  return SHA256Managed::ComputeHash(AsBytes(text));
}

}  // namespace

std::string JwkThumbprint(std::span<const std::uint8_t> modulus, std::span<const std::uint8_t> exponent) {
  // The required members in lexicographic order, no whitespace (RFC 7638, 3.2).
  const std::string canonical = R"({"e":")" + Base64Url::Encode(Minimal(exponent)) +
                                R"(","kty":"RSA","n":")" + Base64Url::Encode(Minimal(modulus)) + R"("})";
  return Base64Url::Encode(Sha256(canonical));
}

std::string ExportPublicKeyJwk(const KeyMaterial& material, std::int32_t key_no) {
  return JwkJson(LoadJwk(material, key_no)).dump();
}

std::string ExportJwkSet(const KeyMaterial& material) {
  nlohmann::ordered_json keys = nlohmann::ordered_json::array();
  for (const std::int32_t key_no : {1, 2}) keys.push_back(JwkJson(LoadJwk(material, key_no)));
  return nlohmann::ordered_json{{"keys", keys}}.dump();
}

}  // namespace Orvane
