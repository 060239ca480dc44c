// SPDX-License-Identifier: Apache-2.0
// JSON Web Keys and compact JSON Web Signatures (RS256) over the library's two keys.

#include <orvane/jose.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include <orvane/errors.hpp>

#include "jose/base64url.hpp"
#include "platform/crypto_config.hpp"
#include "platform/rsa_crypto_service_provider.hpp"
#include "platform/sha256_managed.hpp"
#include "signing/checked_signing.hpp"
#include "signing/key_loader.hpp"
#include "signing/key_material_setting.hpp"

namespace Orvane {

namespace {

constexpr int kKeySizeBits = 2048;
constexpr std::size_t kSignatureSize = kKeySizeBits / 8;
// No header of ours comes near this; a larger one is refused before it is parsed.
constexpr std::size_t kMaxHeaderSize = 4096;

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

// The RS256 signature of `signing_input` with key `key_no` of `material`, loaded, dumped and checked
// after signing as `Signature::Sign` does it; nullopt when signing fails.
std::optional<std::vector<std::uint8_t>> SignRs256(const KeyMaterial& material, std::int32_t key_no,
                                                   std::string_view signing_input) {
  const RSACryptoServiceProvider rsa = LoadKeyObject(material, key_no, {});
  try {
    return SignHashChecked(rsa, Sha256(signing_input), CryptoConfig::MapNameToOID("SHA256"), key_no);
  } catch (const CryptographicException&) {
    return std::nullopt;
  }
}

// True when `signature` is the RS256 signature of `signing_input` under key `key_no` of `material`,
// loaded (public part only) and dumped as `Signature::Verify` does it.
bool VerifyRs256(const KeyMaterial& material, std::int32_t key_no, std::string_view signing_input,
                 std::span<const std::uint8_t> signature) {
  const RSACryptoServiceProvider rsa = LoadKeyObject(material, key_no, {.include_private_parameters = false});
  try {
    return rsa.VerifyHash(Sha256(signing_input), CryptoConfig::MapNameToOID("SHA256"), signature);
  } catch (const CryptographicException&) {
    return false;
  }
}

// The parts of a compact JWS whose form is right and whose header names RS256 and some key id.
struct ParsedJws {
  std::string_view signing_input;
  std::string kid;
  std::vector<std::uint8_t> payload;
  std::vector<std::uint8_t> signature;
};

// The JSON object of `text` with one member per name, or nullopt.
std::optional<nlohmann::json> ParseHeader(std::span<const std::uint8_t> text) {
  std::set<std::string> names;
  bool duplicate = false;
  const auto on_event = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 &&
        !names.insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  nlohmann::json header =
      nlohmann::json::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/false);
  if (duplicate || !header.is_object()) return std::nullopt;
  return header;
}

std::optional<ParsedJws> ParseJws(std::string_view jws) {
  const std::size_t first_dot = jws.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  const std::size_t second_dot = jws.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos || jws.find('.', second_dot + 1) != std::string_view::npos)
    return std::nullopt;
  const std::string_view header_part = jws.substr(0, first_dot);
  const std::string_view payload_part = jws.substr(first_dot + 1, second_dot - first_dot - 1);
  const std::string_view signature_part = jws.substr(second_dot + 1);

  if (header_part.size() > kMaxHeaderSize) return std::nullopt;
  const auto header_bytes = Base64Url::Decode(header_part);
  if (!header_bytes) return std::nullopt;
  const auto header = ParseHeader(*header_bytes);
  if (!header) return std::nullopt;

  // The algorithm first: only RS256, never "none" nor an HMAC keyed with our public key.
  const auto alg = header->find("alg");
  if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "RS256") return std::nullopt;
  const auto kid = header->find("kid");
  if (kid == header->end() || !kid->is_string()) return std::nullopt;
  const auto typ = header->find("typ");
  if (typ != header->end() && !typ->is_string()) return std::nullopt;
  // Extensions that must be understood: this library understands none.
  if (header->contains("crit")) return std::nullopt;

  auto payload = Base64Url::Decode(payload_part);
  auto signature = Base64Url::Decode(signature_part);
  if (!payload || !signature || signature->size() != kSignatureSize) return std::nullopt;
  return ParsedJws{jws.substr(0, second_dot), kid->get<std::string>(), std::move(*payload),
                   std::move(*signature)};
}

bool KeyAvailable(const std::shared_ptr<const KeyMaterial>& material) {
  return material && material->wrapped_words;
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

std::optional<std::string> SignJws(std::span<const std::uint8_t> payload, std::int32_t key_no,
                                   std::optional<std::string_view> typ) {
  if (key_no != 1 && key_no != 2) return std::nullopt;
  const std::string payload_part = Base64Url::Encode(payload);

  // One material for the whole call: the key the kid names is the key that signs.
  const std::shared_ptr<const KeyMaterial> material = CurrentKeyMaterial();
  if (!KeyAvailable(material)) return std::nullopt;
  const PublicJwk jwk = LoadJwk(*material, key_no);

  nlohmann::ordered_json header = {{"alg", "RS256"}, {"kid", jwk.kid}};
  std::string header_text;
  if (typ) header["typ"] = std::string(*typ);
  try {
    header_text = header.dump();
  } catch (const nlohmann::json::type_error&) {
    throw ArgumentException("typ", "is not UTF-8");
  }

  const std::string signing_input = Base64Url::Encode(AsBytes(header_text)) + "." + payload_part;
  const auto signature = SignRs256(*material, key_no, signing_input);
  if (!signature) return std::nullopt;
  return signing_input + "." + Base64Url::Encode(*signature);
}

std::optional<VerifiedJws> VerifyJws(std::string_view jws) {
  auto parsed = ParseJws(jws);
  if (!parsed) return std::nullopt;

  // One material for the whole call: the key the kid names is the key that verifies.
  const std::shared_ptr<const KeyMaterial> material = CurrentKeyMaterial();
  if (!KeyAvailable(material)) return std::nullopt;
  for (const std::int32_t key_no : {1, 2}) {
    if (LoadJwk(*material, key_no).kid != parsed->kid) continue;
    if (!VerifyRs256(*material, key_no, parsed->signing_input, parsed->signature)) return std::nullopt;
    return VerifiedJws{key_no, std::move(parsed->payload)};
  }
  return std::nullopt;
}

}  // namespace Orvane
