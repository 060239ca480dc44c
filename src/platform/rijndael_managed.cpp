// SPDX-License-Identifier: Apache-2.0
#include "platform/rijndael_managed.hpp"

#include <climits>
#include <string>

#include <openssl/evp.h>

#include "platform/cryptographic_exception.hpp"
#include "platform/fetched.hpp"
#include "platform/libcrypto.hpp"
#include "platform/openssl_ptr.hpp"

namespace Orvane {

namespace {

// Encrypts and decrypts whole blocks with AES-256-CBC through OpenSSL. The constructor checks and
// keeps the key and IV; Encrypt and Decrypt both go through Transform, which makes a new context
// for each call. Every call therefore starts again from the same IV, and nothing chains from one
// call to the next.
constexpr std::size_t kBlockSize = 16;

const EVP_CIPHER* Aes256Cbc() {
  RequireLibcrypto();
  // Fetched once, and again on the next call when the fetch failed.
  static Fetched<EVP_CIPHER, EVP_CIPHER_free> fetched;
  EVP_CIPHER* const cipher =
      fetched.Get([] { return EVP_CIPHER_fetch(/*libctx=*/nullptr, "AES-256-CBC", /*properties=*/nullptr); });
  if (cipher == nullptr) throw OpenSslError("AES-256-CBC is not available");
  return cipher;
}

}  // namespace

RijndaelManaged::RijndaelManaged(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv)
    : key_(key.begin(), key.end()), iv_(iv.begin(), iv.end()) {
  // EVP_CipherInit_ex2 takes bare pointers without lengths, so a shorter key or IV would be read
  // past its end.
  if (key_.size() != 32) {
    throw CryptographicException("AES key is " + std::to_string(key_.size()) + " bytes; AES-256 needs 32");
  }
  if (iv_.size() != kBlockSize) {
    throw CryptographicException("AES IV is " + std::to_string(iv_.size()) + " bytes; CBC needs 16");
  }
}

SecretBytes RijndaelManaged::Decrypt(std::span<const std::uint8_t> cipher_text) const {
  return Transform<SecretBytes>(cipher_text, /*encrypt=*/false);
}

std::vector<std::uint8_t> RijndaelManaged::Encrypt(std::span<const std::uint8_t> plain_text) const {
  return Transform<std::vector<std::uint8_t>>(plain_text, /*encrypt=*/true);
}

// Output sets only the container of the result: SecretBytes for plain text, an ordinary vector for
// cipher text.
template <typename Output>
Output RijndaelManaged::Transform(std::span<const std::uint8_t> input, bool encrypt) const {
  // An input of 40 bytes leaves 8 over and is refused; an empty one passes.
  if (input.size() % kBlockSize != 0) {
    throw CryptographicException("AES-CBC input of " + std::to_string(input.size()) +
                                 " bytes is not a whole number of 16-byte blocks");
  }
  // OpenSSL takes the length as an int. This keeps the cast below in range with a block to spare.
  if (input.size() > INT_MAX - kBlockSize) throw CryptographicException("AES-CBC input is too long");

  // The context holds the expanded key; EVP_CIPHER_CTX_free wipes it.
  const EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  // Padding is on by default and must be off before the first update: encrypting 32 bytes would
  // otherwise give 48, more than `output` holds.
  if (!ctx ||
      EVP_CipherInit_ex2(ctx.get(), Aes256Cbc(), key_.data(), iv_.data(), encrypt ? 1 : 0,
                         /*params=*/nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), /*pad=*/0) != 1) {
    throw OpenSslError("AES-256-CBC setup failed");
  }
  Output output(input.size());
  int written = 0;
  int final_written = 0;
  // `written` tells the final call where to continue, and the two counts together must fill
  // `output` exactly.
  if (EVP_CipherUpdate(ctx.get(), output.data(), &written, input.data(), static_cast<int>(input.size())) !=
          1 ||
      EVP_CipherFinal_ex(ctx.get(), output.data() + written, &final_written) != 1 ||
      static_cast<std::size_t>(written) + static_cast<std::size_t>(final_written) != input.size()) {
    throw OpenSslError("AES-256-CBC failed");
  }
  return output;
}

}  // namespace Orvane
