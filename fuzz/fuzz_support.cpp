// SPDX-License-Identifier: Apache-2.0
#include "fuzz_support.hpp"

#include <openssl/decoder.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/rijndael_managed.hpp"
#include "platform/secret_bytes.hpp"

namespace Orvane::fuzzing {

namespace {

constexpr std::uint32_t kMask = 0x5A3C'96E1;
constexpr std::size_t kBlockSize = 16;

// Computed rather than random, so an input behaves the same on every run. The cast wraps modulo
// 256: byte 1 is 54, and byte 6 is 299 - 256 = 43.
std::array<std::uint8_t, 16> FixedIv() {
  std::array<std::uint8_t, 16> iv{};
  for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<std::uint8_t>(0x31 * i + 5);
  return iv;
}

std::array<std::uint8_t, 32> FixedKey() {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x4B + 11 * i);
  return key;
}

std::vector<std::uint8_t> Encrypt(const RijndaelManaged& aes, std::span<const std::uint8_t> record) {
  SecretBytes padded(record.begin(), record.end());
  // Rounds up to whole blocks: 17 bytes become 32, 16 stay 16 and 0 stay 0.
  padded.resize((padded.size() + kBlockSize - 1) / kBlockSize * kBlockSize, 0);
  return aes.Encrypt(padded);
}

}  // namespace

void SilenceStdout() {
  // Text still buffered must leave through the old descriptor, or the switch below would discard
  // it.
  std::fflush(stdout);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) std::abort();
  close(null);
}

std::vector<std::uint8_t> TestData(const std::string& name) {
  std::ifstream in(std::string(ORVANE_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  if (!in) std::abort();
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

KeyMaterial MaterialFromPlainRecords(std::span<const std::uint8_t> record1,
                                     std::span<const std::uint8_t> record2) {
  const std::array<std::uint8_t, 16> iv = FixedIv();
  const std::array<std::uint8_t, 32> key = FixedKey();
  KeyMaterial material;
  material.scramble_key = kMask;
  // Twelve words carry 48 bytes: the IV in words 0 to 3, then the key in words 4 to 11.
  std::array<std::uint32_t, 12> words{};
  for (std::size_t w = 0; w < words.size(); ++w) {
    std::uint32_t t = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::size_t n = 4 * w + i;
      // The lowest byte comes first. Word 0 packs 05 36 67 98 into 0x98673605, which the mask
      // turns into 0xC25BA0E4.
      t |= static_cast<std::uint32_t>(n < iv.size() ? iv[n] : key[n - iv.size()]) << (8 * i);
    }
    words[w] = t ^ kMask;
  }
  material.wrapped_words = words;
  // The cipher takes the same key and IV that were packed above; records encrypted under others
  // would not match the material.
  const RijndaelManaged aes(key, iv);
  material.key1_record = Encrypt(aes, record1);
  material.key2_record = Encrypt(aes, record2);
  return material;
}

PkeyPtr DecodePrivateKey(const std::vector<std::uint8_t>& pem) {
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(&key, /*input_type=*/nullptr,
                                                            /*input_struct=*/nullptr, "RSA", EVP_PKEY_KEYPAIR,
                                                            /*libctx=*/nullptr, /*propquery=*/nullptr);
  // OSSL_DECODER_from_data moves the pointer and reduces the length it is given, so it works on
  // copies.
  const unsigned char* data = pem.data();
  std::size_t length = pem.size();
  const int ok = OSSL_DECODER_from_data(decoder, &data, &length);
  OSSL_DECODER_CTX_free(decoder);
  if (ok != 1) __builtin_trap();
  return PkeyPtr(key);
}

bool OpenSslVerify(EVP_PKEY* key, std::span<const std::uint8_t> message, std::span<const std::uint8_t> sig) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestVerifyInit_ex(ctx, /*pctx=*/nullptr, "SHA256", /*libctx=*/nullptr,
                                                /*props=*/nullptr, key, /*params=*/nullptr) != 1) {
    __builtin_trap();
  }
  // Only 1 means valid; a mismatch and an error during the check both give false, while a failed
  // set-up traps above.
  const bool valid = EVP_DigestVerify(ctx, sig.data(), sig.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return valid;
}

std::vector<std::uint8_t> OpenSslBase64UrlDecode(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // Fills up to a multiple of four: 342 characters, the length for a 256-byte signature, need 2,
  // while a multiple of four needs none.
  const std::size_t padding = (4 - standard.size() % 4) % 4;
  standard.append(padding, '=');
  std::vector<std::uint8_t> bytes(standard.size() / 4 * 3 + 3);
  const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(standard.data()),
                                     static_cast<int>(standard.size()));
  if (length < 0) __builtin_trap();  // the library accepted a part that is not base64url
  // EVP_DecodeBlock counts padding as zero bytes. The 344 padded characters give 258, less 2 is
  // 256.
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

std::array<PkeyPtr, 2> InstallTestKeys() {
  // Comes first because a key load writes to standard output.
  SilenceStdout();
  const std::vector<std::uint8_t> key1 = TestData("test_only_rsa2048_key1.pem");
  const std::vector<std::uint8_t> key2 = TestData("test_only_rsa2048_key2.pem");
  SetKeyMaterial(std::make_shared<const KeyMaterial>(WrapKeyMaterial(key1, key2)));
  // OpenSSL decodes the same bytes the library was given, so both sides hold the same keys; key
  // number n is at index n - 1.
  return {DecodePrivateKey(key1), DecodePrivateKey(key2)};
}

}  // namespace Orvane::fuzzing
