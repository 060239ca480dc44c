// SPDX-License-Identifier: Apache-2.0
// RSA-2048 public keys from SubjectPublicKeyInfo or JWK, and JWK Sets of them.

#include <orvane/public_key.hpp>

#include <array>
#include <string>
#include <utility>

#include <orvane/errors.hpp>
#include <orvane/jose.hpp>

#include "jose/base64url.hpp"
#include "jose/json_object.hpp"
#include "jose/public_key_access.hpp"
#include "platform/rsa_crypto_service_provider.hpp"
#include "platform/sha256_managed.hpp"

namespace Orvane {

namespace {

// Builds RSA-2048 public keys from PEM, DER, a JWK or raw components and verifies SHA-256
// signatures with them. Each way in loads a provider and ends in PublicKeyAccess::Make, which
// checks the key size and computes the stored texts, thumbprint and kid once; the PublicKey
// methods then only read them. JwkSet::Parse sends each entry through the same JWK path, keeping
// usable keys and recording a kid and a reason for the rest, which Find and WhyUnusable later
// search. Refused input surfaces as ArgumentException naming the caller's parameter, while a
// failed verification is just false.
constexpr int kKeySizeBits = 2048;
constexpr std::size_t kDigestSize = 32;

// Drops leading zero bytes but keeps the last byte: 00 01 00 01 becomes 01 00 01, and 00 00
// becomes 00. The result is a view into the caller's buffer, which must outlive it.
std::span<const std::uint8_t> Minimal(std::span<const std::uint8_t> value) {
  while (value.size() > 1 && value.front() == 0) value = value.subspan(1);
  return value;
}

// The base64url member `name` of a JWK, or ArgumentException naming the JWK.
std::vector<std::uint8_t> Base64UrlMember(const nlohmann::ordered_json& jwk, const char* name) {
  const auto member = jwk.find(name);
  if (member == jwk.end() || !member->is_string())
    throw ArgumentException("jwk", std::string("has no string member \"") + name + "\"");
  auto bytes = Base64Url::Decode(member->get<std::string>());
  // Text that decodes to no bytes is refused together with text that does not decode, so callers
  // get at least one byte.
  if (!bytes || bytes->empty())
    throw ArgumentException("jwk", std::string("\"") + name + "\" is not base64url without padding");
  return std::move(*bytes);
}

// The members of a private or secret JWK (RFC 7518, 6.3.2 and 6.4.1): none belongs in a public key.
constexpr const char* kPrivateMembers[] = {"d", "p", "q", "dp", "dq", "qi", "oth", "k"};

// Refuses the JWK `jwk` unless it is an RSA key for RS256 signatures that may be verified.
void CheckJwkUse(const nlohmann::ordered_json& jwk) {
  const auto kty = jwk.find("kty");
  if (kty == jwk.end()) throw ArgumentException("jwk", "has no \"kty\"");
  // A "kty" of another JSON type compares unequal to the string, so it is refused here too.
  if (*kty != "RSA") throw ArgumentException("jwk", "\"kty\" is not \"RSA\"");
  // The mere presence of such a member is enough to refuse, whatever its value, null included.
  for (const char* name : kPrivateMembers) {
    if (jwk.contains(name))
      throw ArgumentException("jwk", std::string("holds the private member \"") + name +
                                         "\": a published key must hold its public part only");
  }
  // "alg", "use" and "key_ops" are optional: absent ones pass, but one that is present must allow
  // RS256 verification.
  const auto alg = jwk.find("alg");
  if (alg != jwk.end() && *alg != "RS256") throw ArgumentException("jwk", "\"alg\" is not \"RS256\"");
  const auto use = jwk.find("use");
  if (use != jwk.end() && *use != "sig") throw ArgumentException("jwk", "\"use\" is not \"sig\"");
  const auto key_ops = jwk.find("key_ops");
  if (key_ops != jwk.end()) {
    // Other operations may stand beside it: ["sign", "verify"] passes, while ["sign"] or the bare
    // string "verify" does not.
    const bool verifies =
        key_ops->is_array() && std::find(key_ops->begin(), key_ops->end(), "verify") != key_ops->end();
    if (!verifies) throw ArgumentException("jwk", "\"key_ops\" does not hold \"verify\"");
  }
  // FromJwkObject reads "kid" as a string without checking. A wrong type caught here becomes an
  // ArgumentException, which JwkSet::Parse can skip, and not a JSON library error, which it does
  // not catch.
  const auto kid = jwk.find("kid");
  if (kid != jwk.end() && !kid->is_string()) throw ArgumentException("jwk", "\"kid\" is not a string");
}

PublicKey FromJwkObject(const nlohmann::ordered_json& jwk) {
  CheckJwkUse(jwk);
  const std::vector<std::uint8_t> n = Base64UrlMember(jwk, "n");
  const std::vector<std::uint8_t> e = Base64UrlMember(jwk, "e");
  const auto kid = jwk.find("kid");
  // FromComponents names its own parameter, "modulus", which a JWK caller never passed; the error
  // is thrown again under "jwk". JwkSet::Parse also counts on that name when it trims the message.
  try {
    return PublicKey::FromComponents(n, e, kid == jwk.end() ? std::string() : kid->get<std::string>());
  } catch (const ArgumentException& error) {
    throw ArgumentException("jwk", error.what());
  }
}

}  // namespace

// The state behind a PublicKey. Make fills it completely before handing it over, and nothing here
// changes it afterwards. Both base64url texts hold the numbers without leading zero bytes.
struct PublicKey::Key {
  RSACryptoServiceProvider rsa{kKeySizeBits};
  std::string modulus_b64;
  std::string exponent_b64;
  std::string thumbprint;
  std::string kid;
};

const RSACryptoServiceProvider& PublicKeyAccess::Rsa(const PublicKey& key) { return key.key_->rsa; }

PublicKey PublicKeyAccess::Make(RSACryptoServiceProvider rsa, std::string kid, const char* name) {
  // The provider takes on the size of the imported key, so the size asked for at construction
  // proves nothing: a 3072-bit key is refused only here.
  if (rsa.KeySize() != kKeySizeBits)
    throw ArgumentException(
        name, "an RSA key of " + std::to_string(rsa.KeySize()) + " bits; only RSA-2048 keys are supported");
  auto key = std::make_shared<PublicKey::Key>();
  // The numbers are read back from the provider and not taken from the input, so one key gives the
  // same texts and thumbprint whether it came as PEM, DER or JWK.
  const RSAParameters parameters = rsa.ExportParameters(/*include_private_parameters=*/false);
  // Both spans point into `parameters`, which must stay alive until the thumbprint is computed.
  const auto modulus = Minimal(parameters.Modulus);
  const auto exponent = Minimal(parameters.Exponent);
  key->modulus_b64 = Base64Url::Encode(modulus);
  key->exponent_b64 = Base64Url::Encode(exponent);
  key->thumbprint = JwkThumbprint(modulus, exponent);
  // An explicit empty "kid" in a JWK ends up here as well and is replaced by the thumbprint.
  key->kid = kid.empty() ? key->thumbprint : std::move(kid);
  key->rsa = std::move(rsa);
  return PublicKey(std::move(key));
}

PublicKey PublicKey::FromPem(std::string_view pem) {
  RSACryptoServiceProvider rsa(kKeySizeBits);
  try {
    rsa.ImportPublicKey(std::span(reinterpret_cast<const std::uint8_t*>(pem.data()), pem.size()), "PEM");
  } catch (const CryptographicException& error) {
    throw ArgumentException("pem", error.what());
  }
  // The empty kid makes the thumbprint the key's name; "pem" lets a refusal over key size name
  // this method's parameter.
  return PublicKeyAccess::Make(std::move(rsa), {}, "pem");
}

PublicKey PublicKey::FromDer(std::span<const std::uint8_t> der) {
  RSACryptoServiceProvider rsa(kKeySizeBits);
  try {
    rsa.ImportPublicKey(der, "DER");
  } catch (const CryptographicException& error) {
    throw ArgumentException("der", error.what());
  }
  return PublicKeyAccess::Make(std::move(rsa), {}, "der");
}

PublicKey PublicKey::FromJwk(std::string_view jwk) {
  const ParsedJsonObject parsed = ParseJsonObject(jwk);
  // A repeated member is refused outright, since JSON readers differ on which of the two values
  // counts.
  if (parsed.status != JsonObjectParse::kOk)
    throw ArgumentException("jwk", parsed.status == JsonObjectParse::kDuplicateMember
                                       ? "a member is named twice"
                                       : "not a JSON object");
  return FromJwkObject(parsed.value);
}

PublicKey PublicKey::FromComponents(std::span<const std::uint8_t> modulus,
                                    std::span<const std::uint8_t> exponent, std::string kid) {
  RSACryptoServiceProvider rsa(kKeySizeBits);
  try {
    rsa.ImportPublicComponents(modulus, exponent);
  } catch (const CryptographicException& error) {
    throw ArgumentException("modulus", error.what());
  }
  return PublicKeyAccess::Make(std::move(rsa), std::move(kid), "modulus");
}

const std::string& PublicKey::Kid() const noexcept { return key_->kid; }

const std::string& PublicKey::Thumbprint() const noexcept { return key_->thumbprint; }

std::string PublicKey::Pem() const { return key_->rsa.ExportSubjectPublicKeyInfoPem(); }

// The ordered JSON type keeps the members in the order written here. The kid is written even when
// it is the thumbprint, so FromJwk on the result gives a key of the same kid.
std::string PublicKey::Jwk() const {
  return nlohmann::ordered_json{{"kty", "RSA"},   {"n", key_->modulus_b64}, {"e", key_->exponent_b64},
                                {"alg", "RS256"}, {"use", "sig"},           {"kid", key_->kid}}
      .dump();
}

bool PublicKey::VerifyDigest(std::span<const std::uint8_t> sha256_digest,
                             std::span<const std::uint8_t> signature) const {
  // A digest of the wrong length cannot match any signature, so it counts as a failed
  // verification, not as an error.
  if (sha256_digest.size() != kDigestSize) return false;
  try {
    return key_->rsa.VerifyHash(sha256_digest, HashAlgorithm::kSha256, signature);
  } catch (const CryptographicException&) {
    return false;
  }
}

bool PublicKey::Verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) const {
  return VerifyDigest(SHA256Managed::ComputeHash(message), signature);
}

// Result i belongs to item i. A bad signature gives false at its place and does not stop the rest;
// no items give an empty result.
std::vector<bool> PublicKey::VerifyBatch(std::span<const SignedMessage> items) const {
  std::vector<bool> results;
  results.reserve(items.size());
  for (const SignedMessage& item : items) results.push_back(Verify(item.data, item.signature));
  return results;
}

std::vector<bool> PublicKey::VerifyDigestBatch(std::span<const SignedDigest> items) const {
  std::vector<bool> results;
  results.reserve(items.size());
  for (const SignedDigest& item : items) results.push_back(VerifyDigest(item.digest, item.signature));
  return results;
}

namespace {

// The kid a skipped entry would be known by: its "kid", else the thumbprint of its "n" and "e" when
// they decode; empty when it has neither.
std::string SkippedKid(const nlohmann::ordered_json& entry) {
  if (!entry.is_object()) return {};
  const auto kid = entry.find("kid");
  // A "kid" that is present but not a string gives an empty result; the thumbprint is used only
  // when the member is absent.
  if (kid != entry.end()) return kid->is_string() ? kid->get<std::string>() : std::string();
  const auto n = entry.find("n");
  const auto e = entry.find("e");
  if (n == entry.end() || e == entry.end() || !n->is_string() || !e->is_string()) return {};
  const auto modulus = Base64Url::Decode(n->get<std::string>());
  const auto exponent = Base64Url::Decode(e->get<std::string>());
  if (!modulus || !exponent || modulus->empty() || exponent->empty()) return {};
  return JwkThumbprint(*modulus, *exponent);
}

}  // namespace

JwkSet JwkSet::Parse(std::string_view json) {
  const ParsedJsonObject parsed = ParseJsonObject(json);
  if (parsed.status != JsonObjectParse::kOk)
    throw ArgumentException("jwks", parsed.status == JsonObjectParse::kDuplicateMember
                                        ? "a member is named twice"
                                        : "not a JSON object");
  const auto keys = parsed.value.find("keys");
  if (keys == parsed.value.end() || !keys->is_array())
    throw ArgumentException("jwks", "has no \"keys\" array");
  JwkSet set;
  for (std::size_t i = 0; i < keys->size(); ++i) {
    const auto& entry = (*keys)[i];
    // One unusable entry does not spoil the set. Only ArgumentException is treated that way;
    // another exception ends the whole parse.
    try {
      if (!entry.is_object()) throw ArgumentException("jwk", "not a JSON object");
      set.keys_.push_back(FromJwkObject(entry));
    } catch (const ArgumentException& error) {
      ++set.skipped_;
      // The reason without the "jwk: " that every entry's refusal starts with.
      const std::string_view reason = std::string_view(error.what()).substr(error.ParamName().size() + 2);
      // The index counts from 0. An EC key in second place throws `jwk: "kty" is not "RSA"`;
      // cutting 3 + 2 characters leaves `entry 1: "kty" is not "RSA"`.
      set.unusable_.emplace_back(SkippedKid(entry), "entry " + std::to_string(i) + ": " + std::string(reason));
    }
  }
  // A set returned by Parse holds at least one key. The detailed reason is added only when a
  // single entry was skipped; with several, the general text stands alone.
  if (set.keys_.empty()) {
    std::string why = keys->empty() ? "has no keys" : "has no RSA-2048 RS256 key";
    if (set.unusable_.size() == 1) why += " (" + set.unusable_.front().second + ")";
    throw ArgumentException("jwks", why);
  }
  return set;
}

// Explains a failed key lookup for a token by its header's kid. The signature is not checked here,
// and a header that cannot be read gives null, not an exception.
const std::string* JwkSet::WhyUnusableFor(std::string_view jws) const {
  const std::string_view header_part = jws.substr(0, jws.find('.'));
  // Four base64url characters carry three bytes, so 400 characters mean 300 bytes: an oversized
  // header is turned away before it is decoded. Without a dot the whole text is taken as the
  // header.
  if (header_part.size() * 3 / 4 > kMaxJwsHeaderSize) return nullptr;
  const auto header_bytes = Base64Url::Decode(header_part);
  if (!header_bytes) return nullptr;
  const ParsedJsonObject header = ParseJsonObject(*header_bytes);
  if (header.status != JsonObjectParse::kOk) return nullptr;
  const auto kid = header.value.find("kid");
  if (kid == header.value.end() || !kid->is_string()) return nullptr;
  return WhyUnusable(kid->get_ref<const std::string&>());
}

const std::string* JwkSet::WhyUnusable(std::string_view kid) const noexcept {
  // Entries without a known kid are stored under an empty one, so an empty kid must not match
  // them.
  if (kid.empty()) return nullptr;
  for (const auto& [entry_kid, why] : unusable_) {
    // The pointer refers to text owned by this set, so it must not be used after the set is gone.
    if (entry_kid == kid) return &why;
  }
  return nullptr;
}

// When several keys share a kid, the first in the order of the "keys" array is returned.
const PublicKey* JwkSet::Find(std::string_view kid) const noexcept {
  for (const PublicKey& key : keys_) {
    if (key.Kid() == kid) return &key;
  }
  return nullptr;
}

}  // namespace Orvane
