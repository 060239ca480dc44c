// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <orvane/export.h>
#include <orvane/library_info.hpp>

namespace Orvane {

struct KeyMaterial;
class RSACryptoServiceProvider;
template <typename T>
struct CleansingAllocator;
using SecretBytes = std::vector<std::uint8_t, CleansingAllocator<std::uint8_t>>;

// A message and the signature to check for it, for `Signature::VerifyBatch`. Both spans are the
// caller's; they must stay valid during the call.
struct SignedMessage {
  std::span<const std::uint8_t> data;
  std::span<const std::uint8_t> signature;
};

// A SHA-256 digest and the signature to check for it, for `Signature::VerifyDigestBatch`.
struct SignedDigest {
  std::span<const std::uint8_t> digest;
  std::span<const std::uint8_t> signature;
};

// Why a call of `Signature` answered nullopt or false without throwing. Each call has an overload that
// takes a `Refusal&` as its last argument and sets it on every return; the other forms answer exactly as
// those do. A verify that answers false with kNone has checked the signature with the key: it is not a
// valid signature.
enum class Refusal {
  kNone = 0,         // a result: a signature, or the key's own verdict
  kNoInput,          // `input_data` or `sign_data` absent
  kWrongDigestSize,  // a digest that is not 32 bytes
  kNoSuchKey,        // a key number other than 1 and 2
  kNoKeyMaterial,    // no key material installed
  kNoWrappedWords,   // the installed key material has no wrapped words
  kSigningFailed,    // OpenSSL failed to sign, or the signature made did not verify with the public part
};

// RSASSA-PKCS1-v1_5 / SHA-256 signatures with the two numbered RSA-2048 keys of the key material
// (see key_material.hpp).
//
// Instances hold no data and are interchangeable. Every call loads its key afresh from the key
// material and wipes it before returning; calls from several threads are independent. Every
// successful key load writes the key's public part ("Modulus:", "Exponent:" and their hex dumps) to
// standard output, one whole line at a time.
class Signature {
 public:
  Signature() = default;

  // Signs `input_data` with key `key_no` (1 or 2) and returns the 256-byte signature.
  //
  // Returns nullopt when `input_data` is absent, when `key_no` names no key or no key material is
  // installed, and when OpenSSL fails to sign. Every signature is checked with the key's public part
  // before it is returned; one that does not verify (a fault in the private-key operation, or a record
  // whose components pass the import's checks without being an RSA key) is a signing failure too. Errors in
  // the key material itself pass through: `ArgumentException` for an absent, empty or malformed record,
  // `CryptographicException` for a record that does not decrypt or whose components do not form an RSA-2048
  // key.
  ORVANE_EXPORT std::optional<std::vector<std::uint8_t>> Sign(
      std::optional<std::span<const std::uint8_t>> input_data, std::int32_t key_no);
  // `Sign`, telling why there is no signature: kNoInput, kNoKeyMaterial, kNoWrappedWords, kNoSuchKey
  // (the material is looked at before the number), kSigningFailed.
  ORVANE_EXPORT std::optional<std::vector<std::uint8_t>> Sign(
      std::optional<std::span<const std::uint8_t>> input_data, std::int32_t key_no, Refusal& refusal);

  // Returns true exactly when `sign_data` is a valid signature of `input_data` under key `key_no`.
  //
  // Absent input, an absent or wrongly sized signature, a key number that names no key and missing
  // key material all give false. Errors in the key material pass through as for `Sign`.
  ORVANE_EXPORT bool Verify(std::optional<std::span<const std::uint8_t>> input_data,
                            std::optional<std::span<const std::uint8_t>> sign_data, std::int32_t key_no);
  // `Verify`, telling whether a false is the key's verdict (kNone) or why no key checked the signature:
  // kNoInput, kNoKeyMaterial, kNoWrappedWords, kNoSuchKey.
  ORVANE_EXPORT bool Verify(std::optional<std::span<const std::uint8_t>> input_data,
                            std::optional<std::span<const std::uint8_t>> sign_data, std::int32_t key_no,
                            Refusal& refusal);

  // Batches. One key load serves a whole batch: the key is unwrapped, decrypted, checked, dumped and
  // imported once, every message is signed or checked with that key object, and everything is wiped
  // before the call returns. The visible difference from calling `Sign` or `Verify` once per message is
  // the dump: a batch writes it once per load (once per chunk), not once per message. A batch of more than
  // `kMaxBatchPerLoad` messages is worked in chunks of at most that many, each with its own load (and
  // its own dump), so that a key never lives longer than a bounded time. An empty batch loads nothing
  // and writes nothing. Errors in the key material pass through as for `Sign` and refuse the whole
  // batch.
  static constexpr std::size_t kMaxBatchPerLoad = 1024;

  // Signs each of `inputs` with key `key_no` and returns their 256-byte signatures, in order; byte for
  // byte what `Sign` gives for each. Returns nullopt, with no signature, wherever `Sign` would answer
  // nullopt for any of them (no such key, no key material, a signing failure). An empty batch gives an
  // empty vector.
  ORVANE_EXPORT std::optional<std::vector<std::vector<std::uint8_t>>> SignBatch(
      std::span<const std::span<const std::uint8_t>> inputs, std::int32_t key_no);
  ORVANE_EXPORT std::optional<std::vector<std::vector<std::uint8_t>>> SignBatch(
      std::span<const std::span<const std::uint8_t>> inputs, std::int32_t key_no, Refusal& refusal);

  // One result per item, in order: true exactly when that item's signature is a valid signature of its
  // data under key `key_no`. A signature of the wrong length is false for its item only. All false
  // when the key cannot be loaded (where `Verify` answers false). An empty batch gives an empty
  // vector.
  ORVANE_EXPORT std::vector<bool> VerifyBatch(std::span<const SignedMessage> items, std::int32_t key_no);
  // `VerifyBatch`; `refusal` is set, and every result false, when the key cannot be loaded.
  ORVANE_EXPORT std::vector<bool> VerifyBatch(std::span<const SignedMessage> items, std::int32_t key_no,
                                              Refusal& refusal);

  // Prehashed messages. `sha256_digest` is the SHA-256 digest of the message, computed by the caller
  // (for example with `Sha256` as a file streams in); `SignDigest(SHA-256(m))` equals `Sign(m)` byte
  // for byte, and `VerifyDigest(SHA-256(m), s)` equals `Verify(m, s)`.

  // The signature of the message whose digest is `sha256_digest`. nullopt, without loading a key, for a
  // digest that is not 32 bytes; otherwise as `Sign`.
  ORVANE_EXPORT std::optional<std::vector<std::uint8_t>> SignDigest(
      std::span<const std::uint8_t> sha256_digest, std::int32_t key_no);
  ORVANE_EXPORT std::optional<std::vector<std::uint8_t>> SignDigest(
      std::span<const std::uint8_t> sha256_digest, std::int32_t key_no, Refusal& refusal);

  // True exactly when `signature` is a valid signature of the message whose digest is
  // `sha256_digest`. False, without loading a key, for a digest that is not 32 bytes; otherwise as
  // `Verify`.
  ORVANE_EXPORT bool VerifyDigest(std::span<const std::uint8_t> sha256_digest,
                                  std::span<const std::uint8_t> signature, std::int32_t key_no);
  ORVANE_EXPORT bool VerifyDigest(std::span<const std::uint8_t> sha256_digest,
                                  std::span<const std::uint8_t> signature, std::int32_t key_no,
                                  Refusal& refusal);

  // `SignBatch` over digests: the signatures of the messages whose digests are `sha256_digests`.
  // nullopt, without loading a key, if any digest is not 32 bytes; otherwise as `SignBatch`.
  ORVANE_EXPORT std::optional<std::vector<std::vector<std::uint8_t>>> SignDigestBatch(
      std::span<const std::span<const std::uint8_t>> sha256_digests, std::int32_t key_no);
  ORVANE_EXPORT std::optional<std::vector<std::vector<std::uint8_t>>> SignDigestBatch(
      std::span<const std::span<const std::uint8_t>> sha256_digests, std::int32_t key_no, Refusal& refusal);

  // `VerifyBatch` over digests. A digest that is not 32 bytes, like a signature of the wrong length,
  // is false for its item only.
  ORVANE_EXPORT std::vector<bool> VerifyDigestBatch(std::span<const SignedDigest> items, std::int32_t key_no);
  ORVANE_EXPORT std::vector<bool> VerifyDigestBatch(std::span<const SignedDigest> items, std::int32_t key_no,
                                                    Refusal& refusal);

  // Identification. These read only build-time constants and the running system; they never touch the
  // keys, and calls from several threads are independent. Errors of the system services pass through.

  // The build date and time and the C library the library was built for, e.g.
  // "Jul 29 2010 17:58:20 (CLR version:glibc 2.36)". The same text on every call; writes nothing.
  ORVANE_EXPORT std::string GetBuildTimeStampString();

  // The running system and C library, e.g. "Linux 6.1.0-18-amd64 (CLR version:glibc 2.36)": the
  // kernel's name and release, a space, the service-pack text (always empty on Linux), then the C
  // library's version. Never absent on Linux. Throws std::system_error if `uname` fails.
  ORVANE_EXPORT std::optional<std::string> GetWindowsVersionString();

  // The library's identity record; the same for every instance. Writes nothing.
  ORVANE_EXPORT LibraryInfo GetAssemblyInfo();

 private:
  friend struct SignatureTestPeer;  // defined only by the test suite

  // The steps that single and batch calls share (signature.cpp).
  struct Batch;

  // The key path. Each is one call into the key loader (src/signing/key_loader.hpp), which other parts of
  // the library use directly.

  // Loads key `key_no` of `material`, the key material a call took when it started, into `rsa`: the
  // whole private key, or, without `include_private_parameters` (the verify paths), only its modulus
  // and exponent, after the same checks of every component and with the same dump. False when the
  // number names no key or `material` is nullptr (none installed) or has no wrapped words; `rsa` is
  // then untouched, nothing is written, and `*refusal`, when given, says which.
  bool set_rsa_param(RSACryptoServiceProvider& rsa, std::int32_t key_no, const KeyMaterial* material,
                     bool include_private_parameters = true, Refusal* refusal = nullptr);

  // Fills the 16-byte `iv` and the 32-byte `key` from the twelve words `in`, each XORed with
  // `scramble_key`. False, with nothing filled, when any of them is absent.
  bool descramble_aes_iv_and_key(std::uint32_t scramble_key, std::optional<std::span<std::uint8_t>> iv,
                                 std::optional<std::span<std::uint8_t>> key,
                                 std::optional<std::span<const std::uint32_t>> in);

  // Decrypts `cipherText` with AES-256-CBC; the result is exactly as long as `cipherText` (zero fill
  // is kept). Throws `ArgumentException` naming "cipherText", "Key" or "IV", checked in that order,
  // for an absent or empty argument, and `CryptographicException` for a length that is not a whole
  // number of blocks.
  SecretBytes aes_dec(std::optional<std::span<const std::uint8_t>> Key,
                      std::optional<std::span<const std::uint8_t>> IV,
                      std::optional<std::span<const std::uint8_t>> cipherText);

  // Diagnostic lines on standard output; false in every build, changed only by the tests. A batch
  // writes per chunk the lines of one Sign or Verify, with one "NAME message I: sign success" (or
  // "sign error!", "verify success", "verify error!") line per message before the status line.
  static inline bool debug_print = false;
};

}  // namespace Orvane
