// SPDX-License-Identifier: Apache-2.0
// Verify with an arbitrary signature and message against the two fixed test-only keys, checked
// against OpenSSL's own RSASSA-PKCS1-v1_5 verification with the key's public part.
//
// Input: one selector byte (bits 0-1: key number 1, 2, 0 or 3; bit 2: message absent; bit 3:
// signature absent), a 16-bit little-endian signature length, the signature, then the message.
// Defined outcome: exactly OpenSSL's verdict (false for an absent argument or a number that names no
// key). No exception may leave Verify for this valid key material.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <openssl/decoder.h>
#include <openssl/evp.h>

#include <orvane/orvane.hpp>

#include "fuzz_support.hpp"

namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

PkeyPtr DecodePrivateKey(const std::vector<std::uint8_t>& pem) {
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(&key, /*input_type=*/nullptr,
                                                            /*input_struct=*/nullptr, "RSA", EVP_PKEY_KEYPAIR,
                                                            /*libctx=*/nullptr, /*propquery=*/nullptr);
  const unsigned char* data = pem.data();
  std::size_t length = pem.size();
  const int ok = OSSL_DECODER_from_data(decoder, &data, &length);
  OSSL_DECODER_CTX_free(decoder);
  if (ok != 1) __builtin_trap();
  return PkeyPtr(key);
}

bool OpenSslVerify(EVP_PKEY* key, std::span<const std::uint8_t> message, std::span<const std::uint8_t> sig) {
  const std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit_ex(ctx.get(), /*pctx=*/nullptr, "SHA256", /*libctx=*/nullptr,
                                      /*props=*/nullptr, key, /*params=*/nullptr) != 1) {
    __builtin_trap();
  }
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

std::array<PkeyPtr, 2>& Keys() {
  static std::array<PkeyPtr, 2> keys;
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  Orvane::fuzzing::SilenceStdout();
  const std::vector<std::uint8_t> key1 = Orvane::fuzzing::TestData("test_only_rsa2048_key1.pem");
  const std::vector<std::uint8_t> key2 = Orvane::fuzzing::TestData("test_only_rsa2048_key2.pem");
  Orvane::SetKeyMaterial(std::make_shared<const Orvane::KeyMaterial>(Orvane::WrapKeyMaterial(key1, key2)));
  Keys()[0] = DecodePrivateKey(key1);
  Keys()[1] = DecodePrivateKey(key2);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return -1;  // not in the input format; keep it out of the corpus
  static constexpr std::array<std::int32_t, 4> kKeyNumbers = {1, 2, 0, 3};
  const std::int32_t key_no = kKeyNumbers[data[0] & 3U];
  const bool message_absent = (data[0] & 4U) != 0;
  const bool signature_absent = (data[0] & 8U) != 0;
  const std::span<const std::uint8_t> rest(data + 3, size - 3);
  const std::size_t signature_size =
      std::min<std::size_t>(rest.size(), static_cast<std::size_t>(data[1] | data[2] << 8));
  const std::span<const std::uint8_t> sig = rest.first(signature_size);
  const std::span<const std::uint8_t> message = rest.subspan(signature_size);

  std::optional<std::span<const std::uint8_t>> input_data;
  std::optional<std::span<const std::uint8_t>> sign_data;
  if (!message_absent) input_data = message;
  if (!signature_absent) sign_data = sig;

  const bool verdict = Orvane::Signature().Verify(input_data, sign_data, key_no);
  const bool expected = !message_absent && !signature_absent && (key_no == 1 || key_no == 2) &&
                        OpenSslVerify(Keys()[static_cast<std::size_t>(key_no - 1)].get(), message, sig);
  if (verdict != expected) __builtin_trap();
  return 0;
}
