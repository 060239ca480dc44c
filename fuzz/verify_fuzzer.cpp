// SPDX-License-Identifier: Apache-2.0
// Verify, VerifyDigest, VerifyBatch and VerifyDigestBatch with arbitrary signatures, messages and
// digests against the two fixed test-only keys, checked against OpenSSL's own RSASSA-PKCS1-v1_5
// verification with the key's public part.
//
// Input: one selector byte (bits 0-1: key number 1, 2, 0 or 3; bit 2: message absent; bit 3:
// signature absent; bits 4-5: the call), a 16-bit little-endian length, then the call's bytes:
// - 0, Verify: the length is the signature's; the signature, then the message.
// - 1, VerifyDigest: the same, with the message bytes taken as the digest (any length).
// - 2, VerifyBatch, and 3, VerifyDigestBatch: the length is ignored; up to 8 items follow, each a
//   16-bit little-endian signature length, the signature, a 16-bit message (or digest) length and the
//   message (lengths are cut to what is left). Bits 2 and 3 are ignored.
// Defined outcome: exactly OpenSSL's verdict, for every item (false for an absent argument, a number
// that names no key, or a digest that is not 32 bytes). No exception may leave the library for this
// valid key material.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <orvane/orvane.hpp>

#include "fuzz_support.hpp"

namespace {

using Orvane::fuzzing::OpenSslVerify;
using Orvane::fuzzing::PkeyPtr;

struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// OpenSSL's verdict on `sig` for a message whose SHA-256 digest is `digest` (false unless 32 bytes).
bool OpenSslVerifyDigest(EVP_PKEY* key, std::span<const std::uint8_t> digest,
                         std::span<const std::uint8_t> sig) {
  if (digest.size() != 32) return false;
  const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
    __builtin_trap();
  }
  const bool valid = EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size()) == 1;
  ERR_clear_error();
  return valid;
}

// Takes a 16-bit little-endian length and then that many bytes (or what is left) from the front of `in`.
std::span<const std::uint8_t> TakeField(std::span<const std::uint8_t>& in) {
  std::size_t length = 0;
  if (in.size() >= 2) {
    length = static_cast<std::size_t>(in[0] | in[1] << 8);
    in = in.subspan(2);
  } else {
    in = {};
  }
  const std::span<const std::uint8_t> field = in.first(std::min(length, in.size()));
  in = in.subspan(field.size());
  return field;
}

std::array<PkeyPtr, 2>& Keys() {
  static std::array<PkeyPtr, 2> keys;
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  Keys() = Orvane::fuzzing::InstallTestKeys();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return -1;  // not in the input format; keep it out of the corpus
  static constexpr std::array<std::int32_t, 4> kKeyNumbers = {1, 2, 0, 3};
  const std::int32_t key_no = kKeyNumbers[data[0] & 3U];
  const bool known_key = key_no == 1 || key_no == 2;
  EVP_PKEY* const key = known_key ? Keys()[static_cast<std::size_t>(key_no - 1)].get() : nullptr;
  const unsigned call = (data[0] >> 4) & 3U;
  std::span<const std::uint8_t> rest(data + 3, size - 3);
  Orvane::Signature signature;

  if (call == 0 || call == 1) {
    const bool message_absent = (data[0] & 4U) != 0;
    const bool signature_absent = (data[0] & 8U) != 0;
    const std::size_t signature_size =
        std::min<std::size_t>(rest.size(), static_cast<std::size_t>(data[1] | data[2] << 8));
    const std::span<const std::uint8_t> sig = rest.first(signature_size);
    const std::span<const std::uint8_t> message = rest.subspan(signature_size);
    bool verdict = false;
    bool expected = false;
    if (call == 0) {
      std::optional<std::span<const std::uint8_t>> input_data;
      std::optional<std::span<const std::uint8_t>> sign_data;
      if (!message_absent) input_data = message;
      if (!signature_absent) sign_data = sig;
      verdict = signature.Verify(input_data, sign_data, key_no);
      expected = !message_absent && !signature_absent && known_key && OpenSslVerify(key, message, sig);
    } else {
      verdict = signature.VerifyDigest(message, sig, key_no);
      expected = known_key && OpenSslVerifyDigest(key, message, sig);
    }
    if (verdict != expected) __builtin_trap();
    return 0;
  }

  constexpr std::size_t kMaxItems = 8;
  std::vector<std::span<const std::uint8_t>> signatures;
  std::vector<std::span<const std::uint8_t>> messages;
  while (!rest.empty() && signatures.size() < kMaxItems) {
    signatures.push_back(TakeField(rest));
    messages.push_back(TakeField(rest));
  }
  std::vector<bool> verdicts;
  std::vector<bool> expected;
  if (call == 2) {
    std::vector<Orvane::SignedMessage> items;
    for (std::size_t i = 0; i < signatures.size(); ++i) {
      items.push_back({messages[i], signatures[i]});
      expected.push_back(known_key && OpenSslVerify(key, messages[i], signatures[i]));
    }
    verdicts = signature.VerifyBatch(items, key_no);
  } else {
    std::vector<Orvane::SignedDigest> items;
    for (std::size_t i = 0; i < signatures.size(); ++i) {
      items.push_back({messages[i], signatures[i]});
      expected.push_back(known_key && OpenSslVerifyDigest(key, messages[i], signatures[i]));
    }
    verdicts = signature.VerifyDigestBatch(items, key_no);
  }
  if (verdicts != expected) __builtin_trap();
  return 0;
}
