// SPDX-License-Identifier: Apache-2.0
// Compact JSON Web Signatures (RFC 7515) with RS256: signing with the key material, verifying with it,
// with a public key or with a JWK Set, each refusal with its reason.

#include <orvane/jose.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <orvane/errors.hpp>
#include <orvane/public_key.hpp>
#include <orvane/signature.hpp>

#include "jose/base64url.hpp"
#include "jose/compact_signing.hpp"
#include "jose/json_object.hpp"
#include "jose/material_public_keys.hpp"
#include "platform/hash_algorithm.hpp"
#include "platform/sha256_managed.hpp"
#include "signing/key_material_setting.hpp"
#include "signing/key_refusal.hpp"
#include "signing/loaded_key.hpp"

namespace Orvane {

namespace {

// Signs and verifies compact RS256 tokens. Verification has two stages: ParseJws makes the checks
// that need no key, then its caller finds the public key and Checked tests the signature, giving
// out header and payload only when it holds. Signing goes through SignCompactBatch, which joins
// one encoded header to each payload, signs the digests chunk by chunk and appends the signatures.
// A call that uses the key material takes it once and passes that pointer on, so lookup and use
// see the same keys.
constexpr std::size_t kSignatureSize = 256;

std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A compact JWS whose form is right and whose header names RS256; the key is still to be found.
struct ParsedJws {
  // A view into the caller's token, not a copy: the token must outlive this struct, which holds
  // because Checked uses it within the same call.
  std::string_view signing_input;
  std::optional<std::string> kid;
  JsonObject header;
  std::vector<std::uint8_t> payload;
  std::vector<std::uint8_t> signature;
};

// Everything about `jws` that needs no key, in the order jose.hpp gives; with `keys`, a kid that
// names an entry the set skipped too.
Verification<JwsStatus, ParsedJws> ParseJws(std::string_view jws, const JwkSet* keys = nullptr) {
  // Exactly two dots are accepted: "a.b.c" has them at 1 and 3 and splits into "a", "b" and "c",
  // while "a.b" and "a.b.c.d" are malformed. Empty parts are left to the later steps.
  const std::size_t first_dot = jws.find('.');
  if (first_dot == std::string_view::npos) return JwsStatus::kMalformed;
  const std::size_t second_dot = jws.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos || jws.find('.', second_dot + 1) != std::string_view::npos)
    return JwsStatus::kMalformed;
  const std::string_view header_part = jws.substr(0, first_dot);
  const std::string_view payload_part = jws.substr(first_dot + 1, second_dot - first_dot - 1);
  const std::string_view signature_part = jws.substr(second_dot + 1);

  // The size is known from the encoded length before anything is decoded.
  if (header_part.size() * 3 / 4 > kMaxJwsHeaderSize) return JwsStatus::kHeaderTooLarge;
  auto header_bytes = Base64Url::Decode(header_part);
  if (!header_bytes) return JwsStatus::kMalformed;
  ParsedJsonObject header = ParseJsonObject(*header_bytes);
  if (header.status == JsonObjectParse::kMalformed) return JwsStatus::kMalformed;
  if (header.status == JsonObjectParse::kDuplicateMember) return JwsStatus::kDuplicateMember;
  const auto& members = header.value;

  // The algorithm first: only RS256, never "none" nor an HMAC keyed with a public key.
  const auto alg = members.find("alg");
  // A missing or non-string alg is a fault of form, while another name is an unsupported
  // algorithm. The comparison is exact, so "rs256" is refused too.
  if (alg == members.end() || !alg->is_string()) return JwsStatus::kMalformed;
  if (*alg != "RS256") return JwsStatus::kUnsupportedAlgorithm;
  // Extensions that must be understood (RFC 7515, 4.1.11): this library understands none.
  if (members.contains("crit")) return JwsStatus::kCriticalHeader;
  const auto kid = members.find("kid");
  // Refused even for the overloads that ignore kid, so that the string reads below cannot throw on
  // another type.
  if (kid != members.end() && !kid->is_string()) return JwsStatus::kMalformed;
  const auto typ = members.find("typ");
  if (typ != members.end() && !typ->is_string()) return JwsStatus::kMalformed;
  if (keys != nullptr && kid != members.end()) {
    const std::string& name = kid->get_ref<const std::string&>();
    // Find goes first, so a usable key wins over a skipped entry of the same name. The payload and
    // signature are not yet decoded, so a fault in them does not hide this answer.
    if (keys->Find(name) == nullptr && keys->WhyUnusable(name) != nullptr) return JwsStatus::kUnusableKey;
  }

  auto payload = Base64Url::Decode(payload_part);
  auto signature = Base64Url::Decode(signature_part);
  // An RSA signature is as long as the modulus, so 256 bytes means a 2048-bit key; unpadded, that
  // is 342 characters of base64url.
  if (!payload || !signature || signature->size() != kSignatureSize) return JwsStatus::kMalformed;
  ParsedJws parsed;
  // What was signed is the encoded text up to the second dot, "a.b" of "a.b.c", so it is taken as
  // received and not rebuilt from the decoded parts.
  parsed.signing_input = jws.substr(0, second_dot);
  // Copied out before the next statement moves header.value, which the kid iterator points into.
  if (kid != members.end()) parsed.kid = kid->get<std::string>();
  parsed.header = JsonObjectAccess::Make(std::string(header_bytes->begin(), header_bytes->end()),
                                         std::move(header.value));
  parsed.payload = std::move(*payload);
  parsed.signature = std::move(*signature);
  return parsed;
}

// The verifying paths meet here. key_no is only carried into the result, with 0 for a key that did
// not come from the material. Header and payload are moved out, so the caller must not use parsed
// afterwards.
JwsResult Checked(ParsedJws&& parsed, const PublicKey& key, std::int32_t key_no) {
  if (!key.Verify(AsBytes(parsed.signing_input), parsed.signature)) return JwsStatus::kInvalidSignature;
  return VerifiedJws{key_no, parsed.kid.value_or(std::string()), std::move(parsed.header),
                     std::move(parsed.payload)};
}

bool HasWrappedWords(const std::shared_ptr<const KeyMaterial>& material) {
  return material && material->wrapped_words;
}

// The token by the key of `material` its kid names. Each key is loaded only when needed, so a
// damaged key does not stop the other key's tokens; when neither key is the token's and one could not
// be loaded, that failure is the answer.
JwsResult VerifyBySelectedKey(std::string_view jws, const std::shared_ptr<const KeyMaterial>& material) {
  // The token is parsed before the material is looked at, so a malformed one is reported as such
  // even when there is no key.
  auto parsed = ParseJws(jws);
  if (!parsed) return parsed.GetStatus();
  if (!HasWrappedWords(material)) return JwsStatus::kNoKey;
  if (!parsed->kid) return JwsStatus::kMissingKid;
  std::exception_ptr load_failure;
  for (const std::int32_t key_no : {1, 2}) {
    std::optional<PublicKey> key;
    try {
      key = MaterialPublicKeys::Get(material, key_no);
    } catch (const std::exception&) {
      // The loop goes on because the token may belong to the other key. If key 1 fails to load and
      // key 2 matches, the token is checked as usual; if key 2 does not match, key 1's failure is
      // thrown, since the kid could have been its own.
      if (!load_failure) load_failure = std::current_exception();
      continue;
    }
    // The kid is compared with the thumbprint that SignCompactBatch writes. A match settles the
    // answer: if the signature then fails, the other key is not tried.
    if (key->Thumbprint() == *parsed->kid) return Checked(std::move(*parsed), *key, key_no);
  }
  if (load_failure) std::rethrow_exception(load_failure);
  return JwsStatus::kUnknownKid;
}

// The caller's number picks the key, and the token's kid is not compared with it. KeyRefusal has
// to come before Get, which dereferences the material and uses key_no - 1 as an index.
JwsResult VerifyByNumberedKey(std::string_view jws, const std::shared_ptr<const KeyMaterial>& material,
                              std::int32_t key_no) {
  auto parsed = ParseJws(jws);
  if (!parsed) return parsed.GetStatus();
  if (KeyRefusal(material.get(), key_no) != Refusal::kNone) return JwsStatus::kNoKey;
  return Checked(std::move(*parsed), MaterialPublicKeys::Get(material, key_no), key_no);
}

// The header members after "alg" and "kid" of a JWS with `typ`.
nlohmann::ordered_json JwsHeaderMembers(std::optional<std::string_view> typ) {
  nlohmann::ordered_json members = nlohmann::ordered_json::object();
  if (typ) members["typ"] = std::string(*typ);
  return members;
}

}  // namespace

// JwtResult::Reason compares these texts with those of JwtStatusName and drops a repeated one, so
// a change here can change its messages.
const char* JwsStatusName(JwsStatus status) noexcept {
  switch (status) {
    case JwsStatus::kValid:
      return "valid";
    case JwsStatus::kMalformed:
      return "malformed";
    case JwsStatus::kHeaderTooLarge:
      return "header too large";
    case JwsStatus::kDuplicateMember:
      return "duplicate member";
    case JwsStatus::kUnsupportedAlgorithm:
      return "algorithm";
    case JwsStatus::kCriticalHeader:
      return "crit";
    case JwsStatus::kMissingKid:
      return "missing kid";
    case JwsStatus::kUnknownKid:
      return "unknown kid";
    case JwsStatus::kInvalidSignature:
      return "signature";
    case JwsStatus::kNoKey:
      return "no key";
    case JwsStatus::kUnusableKey:
      return "unusable key";
  }
  return "unknown";
}

std::string CompactHeader(const std::string& kid, const nlohmann::ordered_json& members, const char* name) {
  nlohmann::ordered_json header = {{"alg", "RS256"}, {"kid", kid}};
  // Assignment by name would overwrite alg or kid, so the members must not hold them;
  // HeaderMembers in jwt.cpp refuses both. The ordered type keeps alg and kid first in the text.
  for (const auto& member : members.items()) header[member.key()] = member.value();
  std::string text;
  try {
    text = header.dump();
  } catch (const nlohmann::json::type_error&) {
    throw ArgumentException(name, "is not UTF-8");
  }
  // This is the limit ParseJws applies, so a header signed here is not too large there: 4 bytes
  // encode to 6 characters, and 6 * 3 / 4 gives 4 again.
  if (text.size() > kMaxJwsHeaderSize)
    throw ArgumentException(name,
                            "makes the header longer than " + std::to_string(kMaxJwsHeaderSize) + " bytes");
  return text;
}

// Builds a header only for the exceptions it may throw. The kid of 43 letters lets the size be
// tested before a key is loaded, which holds for the real header as long as thumbprints have that
// length.
void CheckCompactHeader(const nlohmann::ordered_json& members, const char* name) {
  CompactHeader(std::string(43, 'k'), members, name);
}

// Unfit header members throw ArgumentException, while a key that is refused or fails to sign gives
// nullopt with the cause in *refusal, which may be null. It is all or nothing: one failed chunk
// discards the whole batch.
std::optional<std::vector<std::string>> SignCompactBatch(
    const nlohmann::ordered_json& header_members, const char* header_name,
    std::span<const std::span<const std::uint8_t>> payloads, std::int32_t key_no, Refusal* refusal) {
  const auto refused = [refusal](Refusal why) -> std::optional<std::vector<std::string>> {
    if (refusal != nullptr) *refusal = why;
    return std::nullopt;
  };
  if (refusal != nullptr) *refusal = Refusal::kNone;
  // A header that could never be signed is refused before anything else.
  CheckCompactHeader(header_members, header_name);
  // One material for the whole call: the key the kid names is the key that signs.
  const std::shared_ptr<const KeyMaterial> material = CurrentKeyMaterial();
  if (const Refusal why = KeyRefusal(material.get(), key_no); why != Refusal::kNone) return refused(why);
  const std::string header =
      CompactHeader(MaterialPublicKeys::Get(material, key_no).Thumbprint(), header_members, header_name);
  // The header is the same for the whole batch, so it is encoded once, dot included.
  const std::string prefix = Base64Url::Encode(AsBytes(header)) + ".";

  std::vector<std::string> tokens;
  tokens.reserve(payloads.size());
  // Until the last loop each token holds just its signing input, header.payload, which is what the
  // chunks hash.
  for (const auto payload : payloads) tokens.push_back(prefix + Base64Url::Encode(payload));
  // As Signature::SignBatch: one load (and one dump) per chunk, every signature checked after signing.
  std::vector<std::vector<std::uint8_t>> signatures;
  signatures.reserve(tokens.size());
  Refusal why = Refusal::kNone;
  const bool signed_all = ForEachChunk(tokens.size(), [&](std::size_t start, std::size_t n) {
    std::vector<std::array<std::uint8_t, 32>> digests;
    digests.reserve(n);
    for (std::size_t i = start; i < start + n; ++i)
      digests.push_back(SHA256Managed::ComputeHash(AsBytes(tokens[i])));
    const std::optional<LoadedKey> key = LoadedKey::Load(material.get(), key_no, {}, why);
    if (!key) return false;
    try {
      // Appended in token order, which relies on the chunks arriving in ascending order:
      // signatures[i] must belong to tokens[i].
      for (const auto& digest : digests)
        signatures.push_back(key->SignDigest(HashAlgorithm::kSha256, digest));
    } catch (const CryptographicException&) {
      why = Refusal::kSigningFailed;
      return false;
    }
    return true;
  });
  if (!signed_all) return refused(why);
  for (std::size_t i = 0; i < tokens.size(); ++i) tokens[i] += "." + Base64Url::Encode(signatures[i]);
  return tokens;
}

// Builds the header the same way as SignJwsBatch, so it throws for the same typ values without
// needing a key.
void CheckJwsTyp(std::optional<std::string_view> typ) { CheckCompactHeader(JwsHeaderMembers(typ), "typ"); }

std::optional<std::vector<std::string>> SignJwsBatch(std::span<const std::span<const std::uint8_t>> payloads,
                                                     std::int32_t key_no, std::optional<std::string_view> typ,
                                                     Refusal& refusal) {
  return SignCompactBatch(JwsHeaderMembers(typ), "typ", payloads, key_no, &refusal);
}

std::optional<std::vector<std::string>> SignJwsBatch(std::span<const std::span<const std::uint8_t>> payloads,
                                                     std::int32_t key_no,
                                                     std::optional<std::string_view> typ) {
  Refusal refusal{};
  return SignJwsBatch(payloads, key_no, typ, refusal);
}

std::optional<std::string> SignJws(std::span<const std::uint8_t> payload, std::int32_t key_no,
                                   std::optional<std::string_view> typ, Refusal& refusal) {
  const std::array<std::span<const std::uint8_t>, 1> payloads = {payload};
  auto jws = SignJwsBatch(payloads, key_no, typ, refusal);
  if (!jws) return std::nullopt;
  return std::move(jws->front());
}

std::optional<std::string> SignJws(std::span<const std::uint8_t> payload, std::int32_t key_no,
                                   std::optional<std::string_view> typ) {
  Refusal refusal{};
  return SignJws(payload, key_no, typ, refusal);
}

JwsResult VerifyJws(std::string_view jws) { return VerifyBySelectedKey(jws, CurrentKeyMaterial()); }

JwsResult VerifyJws(std::string_view jws, std::int32_t key_no) {
  return VerifyByNumberedKey(jws, CurrentKeyMaterial(), key_no);
}

JwsResult VerifyJws(std::string_view jws, const PublicKey& key) {
  auto parsed = ParseJws(jws);
  if (!parsed) return parsed.GetStatus();
  return Checked(std::move(*parsed), key, 0);
}

JwsResult VerifyJws(std::string_view jws, const JwkSet& keys) {
  // Passing the set lets ParseJws tell a skipped entry, kUnusableKey, from a name the set does not
  // know, kUnknownKid.
  auto parsed = ParseJws(jws, &keys);
  if (!parsed) return parsed.GetStatus();
  if (!parsed->kid) return JwsStatus::kMissingKid;
  const PublicKey* key = keys.Find(*parsed->kid);
  if (key == nullptr) return JwsStatus::kUnknownKid;
  return Checked(std::move(*parsed), *key, 0);
}

// Results stand in the order of the tokens, and a refused token does not stop the rest. An
// exception from loading a key does end the whole call.
std::vector<JwsResult> VerifyJwsBatch(std::span<const std::string_view> tokens) {
  const auto material = CurrentKeyMaterial();
  std::vector<JwsResult> results;
  results.reserve(tokens.size());
  for (const std::string_view token : tokens) results.push_back(VerifyBySelectedKey(token, material));
  return results;
}

std::vector<JwsResult> VerifyJwsBatch(std::span<const std::string_view> tokens, std::int32_t key_no) {
  const auto material = CurrentKeyMaterial();
  std::vector<JwsResult> results;
  results.reserve(tokens.size());
  // A refusal of key_no shows as kNoKey on each well-formed token, not as one answer for the
  // batch.
  for (const std::string_view token : tokens) results.push_back(VerifyByNumberedKey(token, material, key_no));
  return results;
}

}  // namespace Orvane
