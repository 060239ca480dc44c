// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hash_algorithm.hpp"
#include "platform/openssl_ptr.hpp"
#include "platform/rsa_parameters.hpp"
#include "platform/secret_bytes.hpp"

namespace Orvane {

// An RSA key object for one modulus size, empty until a key is imported. Not shared between threads.
class RSACryptoServiceProvider {
 public:
  explicit RSACryptoServiceProvider(int key_size_bits);

  int KeySize() const noexcept { return key_size_bits_; }

  // The components of the current key, each in a buffer of the key shape: Modulus and D of
  // KeySize()/8 bytes, P, Q, DP, DQ and InverseQ of half that, Exponent of 3 bytes (the length of
  // 65537) or more if the key's exponent needs it; shorter values are left-padded with zeros. An
  // empty object answers with zero-filled buffers of the shape. Without `include_private_parameters`
  // only Modulus and Exponent are filled. Throws CryptographicException for a key whose primes do not
  // fit the shape.
  RSAParameters ExportParameters(bool include_private_parameters) const;

  // Replaces the current key by the private key `parameters`, or, without
  // `include_private_parameters`, by its public part alone: then only Modulus and Exponent reach
  // OpenSSL's key object, which can verify but not sign. Either way all eight components are checked
  // first: throws CryptographicException, leaving the object as it was, unless they form a consistent
  // key of KeySize() bits: an odd public exponent of at least 3, P·Q = Modulus, E·DP ≡ 1 mod P−1,
  // E·DQ ≡ 1 mod Q−1 and InverseQ·Q ≡ 1 mod P.
  void ImportParameters(const RSAParameters& parameters, bool include_private_parameters = true);

  // For the tests: when set, called on every import with OpenSSL's names of the parameters passed to
  // the key object and the selection asked for (EVP_PKEY_KEYPAIR or EVP_PKEY_PUBLIC_KEY). Set it only
  // while no other thread imports a key.
  using ImportObserver = void (*)(std::span<const std::string_view> names, int selection);
  static inline ImportObserver import_observer = nullptr;

  // Replaces the current key by an unencrypted RSA private key in PEM or DER, PKCS#8 or PKCS#1, and
  // sets KeySize() to its modulus size. Throws CryptographicException for anything else, and for a
  // key whose components do not agree (an exponent that is 1 or even, P·Q not the modulus, D, DP, DQ
  // or InverseQ not matching): the checks of ImportParameters, and D's agreement with DP and DQ.
  void ImportPrivateKey(std::span<const std::uint8_t> encoded);

  // Replaces the current key by the RSA public key of a SubjectPublicKeyInfo, `format` "PEM" or "DER"
  // (a DER one with nothing after it), and sets KeySize() to its modulus size. Throws
  // CryptographicException for anything else, a private key included.
  void ImportPublicKey(std::span<const std::uint8_t> encoded, const char* format);

  // Replaces the current key by the public key of `modulus` and `exponent` (unsigned, most
  // significant byte first) and sets KeySize() to the modulus size. Throws CryptographicException for
  // an even modulus, an even exponent or one below 3, or a failure in OpenSSL.
  void ImportPublicComponents(std::span<const std::uint8_t> modulus, std::span<const std::uint8_t> exponent);

  // Replaces the current key by a fresh random key of KeySize() bits with the public exponent 65537.
  // Throws CryptographicException when OpenSSL fails.
  void GenerateKey();

  // The current key, private parts included, as an unencrypted PKCS#8 PEM ("-----BEGIN PRIVATE
  // KEY-----"). Throws CryptographicException for an empty object or a failure in OpenSSL.
  SecretBytes ExportPkcs8PrivateKeyPem() const;

  // The public part of the current key as a SubjectPublicKeyInfo PEM ("-----BEGIN PUBLIC KEY-----").
  // Throws CryptographicException for an empty object or a failure in OpenSSL.
  std::string ExportSubjectPublicKeyInfoPem() const;

  // The RSASSA-PKCS1-v1_5 signature of the digest `hash` of the algorithm `oid`, as long as the
  // modulus. Throws CryptographicException for an unknown algorithm, a digest of the wrong length,
  // an empty object or a failure in OpenSSL.
  std::vector<std::uint8_t> SignHash(std::span<const std::uint8_t> hash, std::string_view oid) const;

  // True exactly when `signature` is a valid RSASSA-PKCS1-v1_5 signature of the digest `hash` of
  // the algorithm `oid`. A signature not as long as the modulus is not valid. Throws
  // CryptographicException as SignHash does.
  bool VerifyHash(std::span<const std::uint8_t> hash, std::string_view oid,
                  std::span<const std::uint8_t> signature) const;

  // SignHash and VerifyHash for a hash named by the enum: no identifier to look up.
  std::vector<std::uint8_t> SignHash(std::span<const std::uint8_t> hash, HashAlgorithm algorithm) const;
  bool VerifyHash(std::span<const std::uint8_t> hash, HashAlgorithm algorithm,
                  std::span<const std::uint8_t> signature) const;

 private:
  EvpPkeyCtxPtr NewOperation() const;
  SecretBytes Encode(int selection, const char* output_structure) const;

  int key_size_bits_;
  EvpPkeyPtr key_;
};

}  // namespace Orvane
