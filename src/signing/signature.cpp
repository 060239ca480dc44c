// SPDX-License-Identifier: Apache-2.0
#include <orvane/signature.hpp>

#include <algorithm>
#include <array>
#include <string>

#include <orvane/errors.hpp>

#include "platform/console.hpp"
#include "platform/crypto_config.hpp"
#include "platform/hash_algorithm.hpp"
#include "platform/rsa_crypto_service_provider.hpp"
#include "platform/sha256_managed.hpp"
#include "signing/key_loader.hpp"
#include "signing/key_material_setting.hpp"
#include "signing/loaded_key.hpp"

namespace Orvane {

namespace {

// Signs and verifies SHA-256 digests with the installed key material, singly or in batches. The
// calls that take a Refusal reference set it to kNone, check and hash their input, and go on to
// Batch, which loads the key through set_rsa_param and runs the RSA operations on it. Batches run
// chunk by chunk with one key load per chunk, all under the same material. The overloads without a
// refusal forward with a local one that they drop. Console lines are written here only while
// debug_print is set.
constexpr int kKeySizeBits = 2048;
// A Digest holds exactly this many bytes, so caller-supplied digests have their length checked
// before they are copied into one.
constexpr std::size_t kDigestSize = 32;

using Digest = std::array<std::uint8_t, kDigestSize>;
using Signatures = std::vector<std::vector<std::uint8_t>>;

// The two lines that report a cryptographic error caught while signing or verifying.
void WriteCaughtError(const CryptographicException& error) {
  Console::WriteLine("例外が発生\n");
  Console::WriteLine(error.what());
}

// "message N: sign success" and the like, one line per message of a batch.
std::string ItemLine(std::string_view name, std::size_t index, std::string_view outcome) {
  // For name "Orvane::Signature::SignBatch", index 3 and outcome "sign success" this gives
  // "Orvane::Signature::SignBatch message 3: sign success". Indexes count from 0.
  return std::string(name) + " message " + std::to_string(index) + ": " + std::string(outcome);
}

// The digests of `inputs`, computed before any key is loaded so that the key lives only for the RSA
// operations.
std::vector<Digest> DigestsOf(std::span<const std::span<const std::uint8_t>> inputs) {
  std::vector<Digest> digests;
  digests.reserve(inputs.size());
  // The order of the inputs is kept, because callers pair digest i with message or signature i by
  // position alone.
  for (const auto input : inputs) digests.push_back(SHA256Managed::ComputeHash(input));
  return digests;
}

// The hash of the algorithm identifier of every signature, looked up once per call: the identifier
// CryptoConfig gives for "SHA256", as the enum of the key path.
HashAlgorithm SignatureHash() {
  // Both lookups have to succeed: the name to an identifier, then the identifier to a
  // HashAlgorithm. The exception below is not caught in the public calls, so it reaches their
  // caller instead of becoming a refusal.
  const std::optional<HashAlgorithm> algorithm = HashAlgorithmOfOid(CryptoConfig::MapNameToOID("SHA256"));
  if (!algorithm) throw CryptographicException("SHA256 has no algorithm identifier");
  return *algorithm;
}

}  // namespace

// One key load and the RSA operations done with it. `material` is the key material the public call took
// when it started (nullptr: none installed); `algorithm` the hash of the algorithm identifier it looked
// up; `name` is the public function the diagnostic lines name; `first_index` is the batch position of
// the chunk's first message, for the per-message lines, which single calls (`batch` false) do not
// write. `refusal` receives why no result was made.
struct Signature::Batch {
  // Signs every digest (each 32 bytes) with one load of key `key_no`. nullopt when the key cannot be
  // loaded or any signing fails.
  static std::optional<Signatures> SignLoaded(Signature& self, const KeyMaterial* material,
                                              HashAlgorithm algorithm, std::span<const Digest> digests,
                                              std::int32_t key_no, std::string_view name, bool batch,
                                              std::size_t first_index, Refusal& refusal) {
    // Stays nullopt on both failure paths and is set only after the last digest is signed, so a
    // caller gets every signature or none.
    std::optional<Signatures> result;
    {
      RSACryptoServiceProvider rsa(kKeySizeBits);
      // On failure set_rsa_param has already put the reason into `refusal`, so this branch only
      // reports. The call stands outside the try block below, so an exception from the key load
      // passes through to the caller.
      if (!self.set_rsa_param(rsa, key_no, material, /*include_private_parameters=*/true, &refusal)) {
        if (debug_print) Console::WriteLine(std::string(name) + " rsa param set failed.");
      } else {
        // The key object is moved into `key`, which owns it from here on; `rsa` must not be used
        // again in this scope.
        const LoadedKey key(std::move(rsa), key_no);
        Signatures signatures;
        signatures.reserve(digests.size());
        try {
          for (const Digest& digest : digests) {
            // The first digest that fails ends the loop, as the try block surrounds the whole of
            // it.
            signatures.push_back(key.SignDigest(algorithm, digest));
            // The signature is already in the vector, hence the minus 1: in a chunk starting at
            // message 4, the third signature is message 4 + 3 - 1 = 6.
            if (batch && debug_print)
              Console::WriteLine(ItemLine(name, first_index + signatures.size() - 1, "sign success"));
          }
          result = std::move(signatures);
        } catch (const CryptographicException& error) {
          // Signatures made before the failure are dropped with the local vector, as `result` has
          // not been set.
          refusal = Refusal::kSigningFailed;
          // Nothing was added for the failing digest, so the count of finished signatures is its
          // position: a chunk starting at 4 with two signatures made failed at message 6.
          if (batch && debug_print)
            Console::WriteLine(ItemLine(name, first_index + signatures.size(), "sign error!"));
          if (debug_print) WriteCaughtError(error);
        }
      }
    }  // the key object is released here, before the status line

    // Reached after a failed key load as well, and written once per call, so a batch gets one such
    // line for each chunk in addition to its per-message lines.
    if (debug_print) Console::WriteLine(result ? "sign success" : "sign error!");
    return result;
  }

  // Checks every signature against its digest with one load of key `key_no`; a digest that is not 32
  // bytes is not valid. All false, with `refusal` saying why, when the key cannot be loaded.
  static std::vector<bool> VerifyLoaded(Signature& self, const KeyMaterial* material, HashAlgorithm algorithm,
                                        std::span<const std::span<const std::uint8_t>> digests,
                                        std::span<const std::span<const std::uint8_t>> signatures,
                                        std::int32_t key_no, std::string_view name, bool batch,
                                        std::size_t first_index, Refusal& refusal) {
    // Starting from false means that a key that does not load, or a check that throws, needs no
    // further handling to count as not valid.
    std::vector<bool> results(digests.size(), false);
    {
      RSACryptoServiceProvider rsa(kKeySizeBits);
      // Checking needs only the public part, so the private parameters are not imported.
      if (!self.set_rsa_param(rsa, key_no, material, /*include_private_parameters=*/false, &refusal)) {
        if (debug_print) Console::WriteLine(std::string(name) + " rsa param set failed.");
      } else {
        const LoadedKey key(std::move(rsa), key_no);
        // The loop is bounded by the digests alone, so `signatures` must have at least as many
        // entries.
        for (std::size_t i = 0; i < digests.size(); ++i) {
          // The try block is inside the loop, unlike in SignLoaded: a cryptographic error costs
          // this item its verdict, and the items after it are still checked.
          try {
            results[i] = key.VerifyDigest(algorithm, digests[i], signatures[i]);
          } catch (const CryptographicException& error) {
            if (debug_print) WriteCaughtError(error);
          }
          if (batch && debug_print)
            Console::WriteLine(
                ItemLine(name, first_index + i, results[i] ? "verify success" : "verify error!"));
        }
      }
    }

    // One bad item is enough for the error line: the verdicts true, false, true are reported as
    // "verify error!", while the returned vector still tells them apart.
    const bool all_valid = std::all_of(results.begin(), results.end(), [](bool valid) { return valid; });
    if (debug_print) Console::WriteLine(all_valid ? "verify success" : "verify error!");
    return results;
  }

  // SignLoaded over the chunks of a batch (ForEachChunk); `digests_of(start, n)` gives the digests of
  // messages [start, start + n) as a vector, made just before their chunk's load.
  template <typename DigestsOfRange>
  static std::optional<Signatures> SignChunked(Signature& self, std::size_t count, std::int32_t key_no,
                                               std::string_view name, DigestsOfRange digests_of,
                                               Refusal& refusal) {
    // An empty batch gives an engaged, empty result, not nullopt. It returns before the material
    // is taken, so it succeeds with nothing installed and for any key number.
    if (count == 0) return Signatures();
    // The shared pointer has to stay in scope for the whole batch: SignLoaded gets only a raw
    // pointer, and this reference keeps the material alive if another is installed meanwhile.
    const std::shared_ptr<const KeyMaterial> material = CurrentKeyMaterial();  // one for every chunk
    const HashAlgorithm algorithm = SignatureHash();
    Signatures all;
    all.reserve(count);
    const bool signed_all = ForEachChunk(count, [&](std::size_t start, std::size_t n) {
      // SignLoaded sees these digests through a span, so they must live until it returns. They go
      // at the end of each chunk, which keeps the memory for digests to one chunk's worth.
      const std::vector<Digest> digests = digests_of(start, n);
      auto chunk =
          SignLoaded(self, material.get(), algorithm, digests, key_no, name, /*batch=*/true, start, refusal);
      // `refusal` was filled by SignLoaded; false marks the batch as failed.
      if (!chunk) return false;
      // Appending chunk after chunk keeps signature i with message i.
      for (auto& signature : *chunk) all.push_back(std::move(signature));
      return true;
    });
    // One failed chunk discards the signatures of the chunks before it too.
    if (!signed_all) return std::nullopt;
    return all;
  }

  // VerifyLoaded over the chunks of a batch.
  static std::vector<bool> VerifyChunked(Signature& self,
                                         std::span<const std::span<const std::uint8_t>> digests,
                                         std::span<const std::span<const std::uint8_t>> signatures,
                                         std::int32_t key_no, std::string_view name, Refusal& refusal) {
    // Nothing to check gives an empty vector, with `refusal` left as the caller set it.
    if (digests.empty()) return {};
    const std::shared_ptr<const KeyMaterial> material = CurrentKeyMaterial();  // one for every chunk
    const HashAlgorithm algorithm = SignatureHash();
    std::vector<bool> all;
    all.reserve(digests.size());
    ForEachChunk(digests.size(), [&](std::size_t start, std::size_t n) {
      // Both lists are cut to the same range, so they must be equally long: start 4 and n 2 check
      // items 4 and 5 against signatures 4 and 5. Passing `start` on keeps the message numbers
      // those of the whole batch.
      const std::vector<bool> chunk =
          VerifyLoaded(self, material.get(), algorithm, digests.subspan(start, n),
                       signatures.subspan(start, n), key_no, name, /*batch=*/true, start, refusal);
      all.insert(all.end(), chunk.begin(), chunk.end());
      // Goes on even if this chunk's key did not load, so that the result has one verdict for each
      // item.
      return true;
    });
    return all;
  }
};

// Absent input (nullopt) is refused with kNoInput, while an empty span is data like any other and
// is hashed and signed. Everything else is left to SignLoaded with a list of one digest.
std::optional<std::vector<std::uint8_t>> Signature::Sign(
    std::optional<std::span<const std::uint8_t>> input_data, std::int32_t key_no, Refusal& refusal) {
  static constexpr std::string_view kName = "Orvane::Signature::Sign";
  refusal = Refusal::kNone;
  if (!input_data) {
    if (debug_print) Console::WriteLine(std::string(kName) + " No input data.");
    refusal = Refusal::kNoInput;
    return std::nullopt;
  }
  // Hashing comes before the key load, so the time it takes for a large input does not lengthen
  // the key's life.
  const std::array<Digest, 1> digest = {SHA256Managed::ComputeHash(*input_data)};
  const std::shared_ptr<const KeyMaterial> material = CurrentKeyMaterial();
  auto result = Batch::SignLoaded(*this, material.get(), SignatureHash(), digest, key_no, kName,
                                  /*batch=*/false, 0, refusal);
  if (!result) return std::nullopt;
  // One digest went in, so a result that is present holds exactly one signature.
  return std::move(result->front());
}

// False has two meanings that `refusal` separates: with kNone the key was loaded and the signature
// did not pass; with another value no check was made.
bool Signature::Verify(std::optional<std::span<const std::uint8_t>> input_data,
                       std::optional<std::span<const std::uint8_t>> sign_data, std::int32_t key_no,
                       Refusal& refusal) {
  static constexpr std::string_view kName = "Orvane::Signature::Verify";
  refusal = Refusal::kNone;
  if (!input_data || !sign_data) {
    refusal = Refusal::kNoInput;
    return false;
  }
  const Digest digest = SHA256Managed::ComputeHash(*input_data);
  // This is a view of `digest`, not a copy, so the array above must outlive the call to
  // VerifyLoaded.
  const std::array<std::span<const std::uint8_t>, 1> digests = {digest};
  const std::array<std::span<const std::uint8_t>, 1> signatures = {*sign_data};
  const std::shared_ptr<const KeyMaterial> material = CurrentKeyMaterial();
  return Batch::VerifyLoaded(*this, material.get(), SignatureHash(), digests, signatures, key_no, kName,
                             /*batch=*/false, 0, refusal)
      .front();
}

// Signs the 32 bytes as they are, without hashing them again. For the SHA-256 digest of some data
// it takes the same path as Sign does for that data.
std::optional<std::vector<std::uint8_t>> Signature::SignDigest(std::span<const std::uint8_t> sha256_digest,
                                                               std::int32_t key_no, Refusal& refusal) {
  static constexpr std::string_view kName = "Orvane::Signature::SignDigest";
  refusal = Refusal::kNone;
  if (sha256_digest.size() != kDigestSize) {
    if (debug_print)
      Console::WriteLine(std::string(kName) + " The digest has " + std::to_string(sha256_digest.size()) +
                         " bytes, not 32.");
    refusal = Refusal::kWrongDigestSize;
    return std::nullopt;
  }
  std::array<Digest, 1> digest{};
  // The length check above makes this copy fill the array exactly; a longer span would write past
  // its end.
  std::copy(sha256_digest.begin(), sha256_digest.end(), digest[0].begin());
  const std::shared_ptr<const KeyMaterial> material = CurrentKeyMaterial();
  auto result = Batch::SignLoaded(*this, material.get(), SignatureHash(), digest, key_no, kName,
                                  /*batch=*/false, 0, refusal);
  if (!result) return std::nullopt;
  return std::move(result->front());
}

// A digest of the wrong length is refused here with kWrongDigestSize. Without this check it would
// give a plain false with no reason attached.
bool Signature::VerifyDigest(std::span<const std::uint8_t> sha256_digest,
                             std::span<const std::uint8_t> signature, std::int32_t key_no, Refusal& refusal) {
  static constexpr std::string_view kName = "Orvane::Signature::VerifyDigest";
  refusal = Refusal::kNone;
  if (sha256_digest.size() != kDigestSize) {
    refusal = Refusal::kWrongDigestSize;
    return false;
  }
  // VerifyLoaded takes spans, so the caller's bytes are used in place, where signing needs a
  // Digest copy.
  const std::array<std::span<const std::uint8_t>, 1> digests = {sha256_digest};
  const std::array<std::span<const std::uint8_t>, 1> signatures = {signature};
  const std::shared_ptr<const KeyMaterial> material = CurrentKeyMaterial();
  return Batch::VerifyLoaded(*this, material.get(), SignatureHash(), digests, signatures, key_no, kName,
                             /*batch=*/false, 0, refusal)
      .front();
}

// Hands SignChunked a function that hashes one range of messages, so hashing alternates with
// signing instead of being done for the whole batch up front.
std::optional<std::vector<std::vector<std::uint8_t>>> Signature::SignBatch(
    std::span<const std::span<const std::uint8_t>> inputs, std::int32_t key_no, Refusal& refusal) {
  refusal = Refusal::kNone;
  return Batch::SignChunked(
      *this, inputs.size(), key_no, "Orvane::Signature::SignBatch",
      [&](std::size_t start, std::size_t n) { return DigestsOf(inputs.subspan(start, n)); }, refusal);
}

// Checks every length before any key is loaded, so one bad digest refuses the whole batch: with 33
// bytes at index 5, the first five digests are not signed either.
std::optional<std::vector<std::vector<std::uint8_t>>> Signature::SignDigestBatch(
    std::span<const std::span<const std::uint8_t>> sha256_digests, std::int32_t key_no, Refusal& refusal) {
  static constexpr std::string_view kName = "Orvane::Signature::SignDigestBatch";
  refusal = Refusal::kNone;
  for (std::size_t i = 0; i < sha256_digests.size(); ++i) {
    if (sha256_digests[i].size() != kDigestSize) {
      if (debug_print)
        Console::WriteLine(std::string(kName) + " The digest of message " + std::to_string(i) + " has " +
                           std::to_string(sha256_digests[i].size()) + " bytes, not 32.");
      refusal = Refusal::kWrongDigestSize;
      return std::nullopt;
    }
  }
  return Batch::SignChunked(
      *this, sha256_digests.size(), key_no, kName,
      [&](std::size_t start, std::size_t n) {
        std::vector<Digest> digests(n);
        // Copies a fixed 32 bytes from each span without looking at its size, relying on the loop
        // over all digests above.
        for (std::size_t i = 0; i < n; ++i)
          std::copy_n(sha256_digests[start + i].begin(), kDigestSize, digests[i].begin());
        return digests;
      },
      refusal);
}

// Hashes the data of all items first, then verifies digest i against signature i. The helper
// vectors hold views, so the items must stay unchanged until the call returns.
std::vector<bool> Signature::VerifyBatch(std::span<const SignedMessage> items, std::int32_t key_no,
                                         Refusal& refusal) {
  refusal = Refusal::kNone;
  const std::vector<std::span<const std::uint8_t>> inputs = [&] {
    std::vector<std::span<const std::uint8_t>> data;
    data.reserve(items.size());
    for (const SignedMessage& item : items) data.push_back(item.data);
    return data;
  }();
  const std::vector<Digest> digests = DigestsOf(inputs);
  // These spans point into `digests`, which must therefore outlive VerifyChunked and not be
  // resized.
  std::vector<std::span<const std::uint8_t>> digest_spans(digests.begin(), digests.end());
  std::vector<std::span<const std::uint8_t>> signatures;
  signatures.reserve(items.size());
  for (const SignedMessage& item : items) signatures.push_back(item.signature);
  return Batch::VerifyChunked(*this, digest_spans, signatures, key_no, "Orvane::Signature::VerifyBatch",
                              refusal);
}

// Unlike VerifyDigest, this does not refuse a digest of the wrong length: such an item gets the
// verdict false, and the other items are judged as usual.
std::vector<bool> Signature::VerifyDigestBatch(std::span<const SignedDigest> items, std::int32_t key_no,
                                               Refusal& refusal) {
  refusal = Refusal::kNone;
  std::vector<std::span<const std::uint8_t>> digests;
  std::vector<std::span<const std::uint8_t>> signatures;
  digests.reserve(items.size());
  signatures.reserve(items.size());
  for (const SignedDigest& item : items) {
    digests.push_back(item.digest);
    signatures.push_back(item.signature);
  }
  return Batch::VerifyChunked(*this, digests, signatures, key_no, "Orvane::Signature::VerifyDigestBatch",
                              refusal);
}

// The forms without a refusal.

std::optional<std::vector<std::uint8_t>> Signature::Sign(
    std::optional<std::span<const std::uint8_t>> input_data, std::int32_t key_no) {
  // The reason is dropped when this returns, so a caller of this form sees only nullopt.
  Refusal refusal{};
  return Sign(input_data, key_no, refusal);
}

bool Signature::Verify(std::optional<std::span<const std::uint8_t>> input_data,
                       std::optional<std::span<const std::uint8_t>> sign_data, std::int32_t key_no) {
  // Here false covers absent input, a key that cannot be had and a signature that does not match,
  // with no way to tell them apart.
  Refusal refusal{};
  return Verify(input_data, sign_data, key_no, refusal);
}

std::optional<std::vector<std::uint8_t>> Signature::SignDigest(std::span<const std::uint8_t> sha256_digest,
                                                               std::int32_t key_no) {
  Refusal refusal{};
  return SignDigest(sha256_digest, key_no, refusal);
}

bool Signature::VerifyDigest(std::span<const std::uint8_t> sha256_digest,
                             std::span<const std::uint8_t> signature, std::int32_t key_no) {
  Refusal refusal{};
  return VerifyDigest(sha256_digest, signature, key_no, refusal);
}

std::optional<std::vector<std::vector<std::uint8_t>>> Signature::SignBatch(
    std::span<const std::span<const std::uint8_t>> inputs, std::int32_t key_no) {
  Refusal refusal{};
  return SignBatch(inputs, key_no, refusal);
}

std::optional<std::vector<std::vector<std::uint8_t>>> Signature::SignDigestBatch(
    std::span<const std::span<const std::uint8_t>> sha256_digests, std::int32_t key_no) {
  Refusal refusal{};
  return SignDigestBatch(sha256_digests, key_no, refusal);
}

std::vector<bool> Signature::VerifyBatch(std::span<const SignedMessage> items, std::int32_t key_no) {
  // With the refusal dropped, a vector of all false may mean bad signatures or no usable key.
  Refusal refusal{};
  return VerifyBatch(items, key_no, refusal);
}

std::vector<bool> Signature::VerifyDigestBatch(std::span<const SignedDigest> items, std::int32_t key_no) {
  Refusal refusal{};
  return VerifyDigestBatch(items, key_no, refusal);
}

// Loads key `key_no` into `rsa` and turns the reason for having no key into a Refusal. True means
// that the key is loaded. Errors that LoadKey throws are not translated and pass through.
bool Signature::set_rsa_param(RSACryptoServiceProvider& rsa, std::int32_t key_no, const KeyMaterial* material,
                              bool include_private_parameters, Refusal* refusal) {
  Refusal why = Refusal::kNone;
  // This test must come first, as the next branch dereferences the pointer.
  if (material == nullptr) {
    why = Refusal::kNoKeyMaterial;
  } else if (const std::optional<NoKey> no_key =
                 LoadKey(*material, key_no,
                         {.include_private_parameters = include_private_parameters,
                          .write_dump = true,
                          .write_diagnostics = debug_print},
                         rsa)) {
    // Any reason other than kNoWrappedWords is reported as kNoSuchKey, so a new NoKey value would
    // need a case of its own here.
    why = *no_key == NoKey::kNoWrappedWords ? Refusal::kNoWrappedWords : Refusal::kNoSuchKey;
  }
  // Written on success too, which resets a reason left from an earlier load. The pointer may be
  // null for callers that need only the bool.
  if (refusal != nullptr) *refusal = why;
  return why == Refusal::kNone;
}

// Adds no checks of its own: absent arguments go on to UnwrapAesIvAndKey as nullopt.
bool Signature::descramble_aes_iv_and_key(std::uint32_t scramble_key,
                                          std::optional<std::span<std::uint8_t>> iv,
                                          std::optional<std::span<std::uint8_t>> key,
                                          std::optional<std::span<const std::uint32_t>> in) {
  return UnwrapAesIvAndKey(scramble_key, iv, key, in);
}

SecretBytes Signature::aes_dec(std::optional<std::span<const std::uint8_t>> Key,
                               std::optional<std::span<const std::uint8_t>> IV,
                               std::optional<std::span<const std::uint8_t>> cipherText) {
  return DecryptKeyRecord(Key, IV, cipherText);
}

}  // namespace Orvane
