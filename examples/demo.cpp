// A small host program: makes throw-away key material, signs a sample with each key and verifies it.

#include <cstdio>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <orvane/orvane.hpp>

namespace {

// A fresh RSA-2048 private key as PKCS#8 DER. Demo only: a real host wraps keys it already has.
std::vector<std::uint8_t> ThrowAwayKey() {
  EVP_PKEY* key =
      EVP_PKEY_Q_keygen(/*libctx=*/nullptr, /*propq=*/nullptr, "RSA", static_cast<std::size_t>(2048));
  unsigned char* der = nullptr;
  // With der null, i2d_PrivateKey allocates the buffer itself and points der at it. A failed key
  // generation gives length -1 without calling it, so the result stays empty, which main takes as
  // failure.
  const int length = key != nullptr ? i2d_PrivateKey(key, &der) : -1;
  std::vector<std::uint8_t> result;
  if (length > 0) result.assign(der, der + length);
  // The buffer holds the private key in plain form, so it is wiped as it is freed. The guard keeps
  // a negative length from turning into a huge size_t.
  OPENSSL_clear_free(der, length > 0 ? static_cast<std::size_t>(length) : 0);
  EVP_PKEY_free(key);
  return result;
}

}  // namespace

int main() {
  std::vector<std::uint8_t> key1 = ThrowAwayKey();
  std::vector<std::uint8_t> key2 = ThrowAwayKey();
  if (key1.empty() || key2.empty()) {
    std::fputs("demo: could not generate RSA keys\n", stderr);
    return 1;
  }
  Orvane::SetKeyMaterial(std::make_shared<const Orvane::KeyMaterial>(Orvane::WrapKeyMaterial(key1, key2)));
  // The plain keys are wiped only after WrapKeyMaterial has read them; from here on both vectors
  // hold nothing usable.
  OPENSSL_cleanse(key1.data(), key1.size());
  OPENSSL_cleanse(key2.data(), key2.size());

  constexpr std::string_view kSample = "Orvane demo: the quick brown fox jumps over the lazy dog\n";
  const std::span<const std::uint8_t> sample(reinterpret_cast<const std::uint8_t*>(kSample.data()),
                                             kSample.size());
  Orvane::Signature signature;
  bool all_ok = true;
  for (const std::int32_t key_no : {1, 2}) {
    const auto signed_bytes = signature.Sign(sample, key_no);
    // The && keeps an absent signature from being dereferenced; it counts as not valid.
    const bool valid = signed_bytes && signature.Verify(sample, *signed_bytes, key_no);
    std::printf("key %d: %zu-byte signature, %s\n", key_no, signed_bytes ? signed_bytes->size() : 0,
                valid ? "verifies" : "DOES NOT VERIFY");
    if (signed_bytes) {
      std::printf("  ");
      // Prints the first 16 bytes as 32 hex digits, enough to tell the two signatures apart.
      for (std::size_t i = 0; i < 16; ++i) std::printf("%02x", (*signed_bytes)[i]);
      std::printf("...\n");
    }
    // One failure sticks, yet the loop goes on, so key 2 is still tried and reported when key 1
    // fails.
    all_ok = all_ok && valid;
  }
  std::printf("%s\n", all_ok ? "demo: all signatures verify" : "demo: FAILED");
  return all_ok ? 0 : 1;
}
