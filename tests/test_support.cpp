// SPDX-License-Identifier: Apache-2.0
#include "test_support.hpp"

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <openssl/decoder.h>
#include <openssl/evp.h>

#include "platform/rijndael_managed.hpp"

namespace Orvane::testing {

namespace {

// Supplies the tests with keys, key material and an independent reference for signatures.
// PlainRecord lays a key's components out as a plaintext record, MaterialFromPlainRecords encrypts
// such records and masks the AES key and IV that open them, and InstallMaterial makes the result
// current. OpenSslSign and OpenSslVerify work directly on the decoded key, apart from the code
// under test. Failures in the OpenSSL helpers and in reading files throw, except that
// OpenSslVerify answers false.
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

}  // namespace

EvpPkeyPtr DecodeKey(std::span<const std::uint8_t> private_key) {
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* decoder =
      OSSL_DECODER_CTX_new_for_pkey(&key, nullptr, nullptr, "RSA", EVP_PKEY_KEYPAIR, nullptr, nullptr);
  // The decoder advances the pointer and reduces the length it is given, so it works on local
  // copies of the span's ends.
  const unsigned char* data = private_key.data();
  std::size_t length = private_key.size();
  const int ok = OSSL_DECODER_from_data(decoder, &data, &length);
  OSSL_DECODER_CTX_free(decoder);
  if (ok != 1) throw std::runtime_error("test key does not decode");
  return EvpPkeyPtr(key);
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> TestData(const std::string& name) {
  return ReadFile(std::string(ORVANE_TEST_DATA_DIR) + "/" + name);
}

// The result is a view that owns nothing, so the text must outlive it. String literals always do.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::uint8_t> TestAesKey() {
  std::vector<std::uint8_t> key(32);
  // Runs from 0x10 to 0x10 + 7 × 31 = 0xE9, so no value wraps and all 32 bytes differ; a misplaced
  // byte therefore shows.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x10 + 7 * i);
  return key;
}

std::vector<std::uint8_t> TestIv() {
  std::vector<std::uint8_t> iv(16);
  // Counts down from 0xF0 to 0xF0 - 45 = 0xC3, again without repeats.
  for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<std::uint8_t>(0xF0 - 3 * i);
  return iv;
}

SecretBytes PlainRecord(std::span<const std::uint8_t> private_key, std::vector<std::int32_t> sizes,
                        std::size_t record_size) {
  RSACryptoServiceProvider rsa(2048);
  rsa.ImportPrivateKey(private_key);
  const RSAParameters p = rsa.ExportParameters(true);
  const std::vector<const SecretBytes*> components = {&p.Modulus, &p.Exponent, &p.D,  &p.P,
                                                      &p.Q,       &p.DP,       &p.DQ, &p.InverseQ};
  // An empty list means the key's natural sizes. Otherwise the caller must give all eight, because
  // they are indexed without a check.
  if (sizes.empty()) {
    for (const SecretBytes* c : components) sizes.push_back(static_cast<std::int32_t>(c->size()));
  }
  // At least the 36-byte header is allocated here; the resize at the end then cuts the record to
  // the requested size, even below the header.
  SecretBytes record(std::max<std::size_t>(record_size, 36), 0);
  auto put = [&record](std::size_t offset, std::int32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (offset + i < record.size())
        record[offset + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
    }
  };
  std::size_t offset = 36;
  for (std::size_t i = 0; i < components.size(); ++i) {
    put(4 + 4 * i, sizes[i]);
    // A negative size is written to the header as it is but takes up no bytes, so the following
    // components stay in place.
    const std::size_t size = sizes[i] < 0 ? 0 : static_cast<std::size_t>(sizes[i]);
    const SecretBytes& c = *components[i];
    // Keep the low-order bytes: a shorter size drops leading bytes, a longer one pads with zeros.
    for (std::size_t k = 0; k < size && offset + k < record.size(); ++k) {
      // Exponent 00 00 03 with size 1 takes from_end 1, the 03. A 256-byte modulus with size 257
      // starts at from_end 257, beyond the component, and gets a zero first.
      const std::size_t from_end = size - k;  // 1 is the last byte
      record[offset + k] = from_end <= c.size() ? c[c.size() - from_end] : 0;
    }
    // Advances by the full size even when the copy stopped at the record's end, so the leading
    // word gives the intended end.
    offset += size;
  }
  put(0, static_cast<std::int32_t>(offset));
  record.resize(record_size);
  return record;
}

KeyMaterial MaterialFromPlainRecords(const std::optional<SecretBytes>& record1,
                                     const std::optional<SecretBytes>& record2) {
  const std::vector<std::uint8_t> key = TestAesKey();
  const std::vector<std::uint8_t> iv = TestIv();
  // The IV comes before the key: 16 + 32 = 48 bytes, exactly the twelve words below.
  std::vector<std::uint8_t> plain(iv);
  plain.insert(plain.end(), key.begin(), key.end());
  KeyMaterial material;
  material.scramble_key = kTestMask;
  std::array<std::uint32_t, 12> words{};
  for (std::size_t w = 0; w < words.size(); ++w) {
    std::uint32_t t = 0;
    // Little-endian packing: the IV's first bytes F0 ED EA E7 become 0xE7EAEDF0, which is then
    // XORed with the mask.
    for (std::size_t i = 0; i < 4; ++i) t |= static_cast<std::uint32_t>(plain[4 * w + i]) << (8 * i);
    words[w] = t ^ kTestMask;
  }
  material.wrapped_words = words;
  const RijndaelManaged aes(key, iv);
  // A record that was not given stays unset in the material, and its key is then missing.
  if (record1) material.key1_record = aes.Encrypt(*record1);
  if (record2) material.key2_record = aes.Encrypt(*record2);
  return material;
}

void InstallMaterial(KeyMaterial material) {
  SetKeyMaterial(std::make_shared<const KeyMaterial>(std::move(material)));
}

std::vector<std::uint8_t> OpenSslSign(std::span<const std::uint8_t> private_key,
                                      std::span<const std::uint8_t> data, const char* digest) {
  auto key = DecodeKey(private_key);
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  std::size_t length = 0;
  // The first EVP_DigestSign call, with no output buffer, only reports the largest size the
  // signature can have.
  if (EVP_DigestSignInit_ex(ctx.get(), nullptr, digest, nullptr, nullptr, key.get(), nullptr) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1) {
    throw std::runtime_error("OpenSSL signing failed");
  }
  std::vector<std::uint8_t> signature(length);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()) != 1) {
    throw std::runtime_error("OpenSSL signing failed");
  }
  // The second call sets length to the bytes actually written, which may be fewer than first
  // reported.
  signature.resize(length);
  return signature;
}

bool OpenSslVerify(std::span<const std::uint8_t> private_key, std::span<const std::uint8_t> data,
                   std::span<const std::uint8_t> signature) {
  auto key = DecodeKey(private_key);
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  // A bad signature and a failed setup both give false, since the verify call runs only after a
  // successful init.
  return EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty line: "a\n" gives one line, and empty text gives none.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t Utf8Length(const std::string& text) {
  // Counts the bytes that are not continuation bytes (10xxxxxx), one per character: 例 is E4 BE 8B
  // and only E4 counts.
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace Orvane::testing
