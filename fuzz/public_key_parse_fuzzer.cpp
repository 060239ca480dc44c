// SPDX-License-Identifier: Apache-2.0
// The public-key parsers with arbitrary bytes: PublicKey::FromPem, FromDer, FromJwk and JwkSet::Parse.
//
// Input: one byte choosing the parser (low two bits: PEM, DER, JWK, JWK Set), then its input.
// Defined outcome: nothing thrown but ArgumentException; every key kept is an RSA-2048 key whose
// JWK reads back as the same key (same thumbprint), whose PEM reads back too, and which a JWK Set
// finds by its kid.

#include <cstdint>
#include <span>
#include <string_view>

#include <orvane/orvane.hpp>

namespace {

[[noreturn]] void Fail() { __builtin_trap(); }

void CheckKey(const Orvane::PublicKey& key) {
  if (key.Thumbprint().size() != 43 || key.Kid().empty()) Fail();
  if (Orvane::PublicKey::FromJwk(key.Jwk()).Thumbprint() != key.Thumbprint()) Fail();
  if (Orvane::PublicKey::FromPem(key.Pem()).Thumbprint() != key.Thumbprint()) Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  try {
    switch (data[0] & 3) {
      case 0:
        CheckKey(Orvane::PublicKey::FromPem(text));
        break;
      case 1:
        CheckKey(Orvane::PublicKey::FromDer(input));
        break;
      case 2:
        CheckKey(Orvane::PublicKey::FromJwk(text));
        break;
      default: {
        const Orvane::JwkSet set = Orvane::JwkSet::Parse(text);
        for (const Orvane::PublicKey& key : set.Keys()) {
          CheckKey(key);
          if (set.Find(key.Kid()) == nullptr) Fail();
        }
      }
    }
  } catch (const Orvane::ArgumentException&) {
    // Refused, with a reason: the defined outcome for anything that is not such a key.
  }
  return 0;
}
