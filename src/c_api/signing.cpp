// SPDX-License-Identifier: Apache-2.0
// The C interface to signing and verifying: messages, digests and batches.

#include <orvane/orvane.h>

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include <orvane/orvane.hpp>

#include "c_api/arguments.hpp"
#include "c_api/status.hpp"

namespace OrvaneC {
namespace {

using Orvane::Refusal;

// Implements the C calls that sign and verify, each running its whole body inside Guarded so that
// an exception becomes a status code instead of crossing into C. The single calls check their
// input, then pass a lambda around the C++ library to SignOne or VerifyOne, which turn its outcome
// into a status; the batch calls do that conversion themselves. Failures arrive by two routes: a
// Refusal filled in by the library, which Refused translates, or an exception, which Guarded
// translates. Caller memory for signatures or results is written only after the library has
// returned without refusing.
orvane_status RequireSignatureBuffer(const std::uint8_t* signature, std::size_t signature_size) {
  Require(signature, "signature");
  if (signature_size < ORVANE_SIGNATURE_SIZE) {
    return Fail(ORVANE_BUFFER_TOO_SMALL, "signature: the buffer has " + std::to_string(signature_size) +
                                             " bytes; a signature needs " +
                                             std::to_string(ORVANE_SIGNATURE_SIZE));
  }
  return ORVANE_OK;
}

// What orvane_sign and orvane_sign_digest share: `sign(refusal)` makes the signature of the checked
// input, which is written to `signature`.
template <typename SignInput>
orvane_status SignOne(SignInput sign, std::int32_t key_no, std::uint8_t* signature,
                      std::size_t signature_size) {
  // Checked before `sign` runs, so no private-key work is spent on a signature that could not be
  // stored. A larger buffer is accepted, and its bytes past the signature stay untouched.
  if (const orvane_status status = RequireSignatureBuffer(signature, signature_size); status != ORVANE_OK)
    return status;
  Refusal refusal{};
  const auto result = sign(refusal);
  if (!result) return Refused(refusal, key_no);
  std::copy(result->begin(), result->end(), signature);
  return ORVANE_OK;
}

// What orvane_verify and orvane_verify_digest share: ORVANE_OK when `verify(refusal)` accepts the
// signature, ORVANE_INVALID when the key refuses it.
template <typename VerifyInput>
orvane_status VerifyOne(VerifyInput verify, std::int32_t key_no) {
  Refusal refusal{};
  if (verify(refusal)) return ORVANE_OK;
  // `verify` returns false both when it could not run and when the signature is wrong; only
  // `refusal` tells them apart. Without this test, a missing key would be reported as
  // ORVANE_INVALID.
  if (refusal != Refusal::kNone) return Refused(refusal, key_no);
  return Fail(ORVANE_INVALID, "the signature does not verify with key " + std::to_string(key_no));
}

}  // namespace
}  // namespace OrvaneC

using OrvaneC::Guarded;
using OrvaneC::RequiredInput;

extern "C" {

orvane_status orvane_sign(const uint8_t* data, size_t data_length, int32_t key_no, uint8_t* signature,
                          size_t signature_size) {
  // No argument names are passed to Guarded, so an ArgumentException from the library that names
  // anything but "key_no" or "material" comes back as ORVANE_FORMAT_ERROR.
  return Guarded([&] {
    const auto input = RequiredInput(data, data_length, "data");
    return OrvaneC::SignOne(
        [&](Orvane::Refusal& refusal) { return Orvane::Signature().Sign(input, key_no, refusal); }, key_no,
        signature, signature_size);
  });
}

orvane_status orvane_verify(const uint8_t* data, size_t data_length, const uint8_t* signature,
                            size_t signature_length, int32_t key_no) {
  return Guarded([&] {
    const auto input = RequiredInput(data, data_length, "data");
    const auto sign_data = RequiredInput(signature, signature_length, "signature");
    return OrvaneC::VerifyOne(
        [&](Orvane::Refusal& refusal) {
          return Orvane::Signature().Verify(input, sign_data, key_no, refusal);
        },
        key_no);
  });
}

orvane_status orvane_sign_digest(const uint8_t* digest, size_t digest_length, int32_t key_no,
                                 uint8_t* signature, size_t signature_size) {
  return Guarded([&] {
    const auto input = OrvaneC::RequiredDigest(digest, digest_length);
    return OrvaneC::SignOne(
        [&](Orvane::Refusal& refusal) { return Orvane::Signature().SignDigest(input, key_no, refusal); },
        key_no, signature, signature_size);
  });
}

orvane_status orvane_verify_digest(const uint8_t* digest, size_t digest_length, const uint8_t* signature,
                                   size_t signature_length, int32_t key_no) {
  return Guarded([&] {
    const auto input = OrvaneC::RequiredDigest(digest, digest_length);
    const auto sign_data = RequiredInput(signature, signature_length, "signature");
    return OrvaneC::VerifyOne(
        [&](Orvane::Refusal& refusal) {
          return Orvane::Signature().VerifyDigest(input, sign_data, key_no, refusal);
        },
        key_no);
  });
}

orvane_status orvane_sign_batch(const uint8_t* const* data, const size_t* data_lengths, size_t count,
                                int32_t key_no, uint8_t* signatures, size_t signatures_size) {
  return Guarded([&]() -> orvane_status {
    // Every argument is checked before a message is read.
    OrvaneC::RequireBatch(count,
                          {{data, "data"}, {data_lengths, "data_lengths"}, {signatures, "signatures"}});
    // Dividing the buffer size avoids the product count * ORVANE_SIGNATURE_SIZE, which could wrap
    // for a huge count and let a short buffer through. The quotient rounds down: a buffer one byte
    // short of three signatures gives 2, so a count of 3 is refused.
    if (count > signatures_size / ORVANE_SIGNATURE_SIZE) {
      return OrvaneC::Fail(ORVANE_BUFFER_TOO_SMALL,
                           "signatures: the buffer has " + std::to_string(signatures_size) + " bytes; " +
                               std::to_string(count) + " signatures need " + std::to_string(count) + " × " +
                               std::to_string(ORVANE_SIGNATURE_SIZE));
    }
    // An empty batch succeeds without reaching the library, so `key_no` is not looked up and a
    // number that names no key goes unreported here.
    if (count == 0) return ORVANE_OK;
    const auto inputs = OrvaneC::BatchInputs(data, data_lengths, count, "data");

    Orvane::Refusal refusal{};
    const auto result = Orvane::Signature().SignBatch(inputs, key_no, refusal);
    // One refusal covers the whole batch: nothing has been copied yet, so `signatures` is left as
    // it was.
    if (!result) return OrvaneC::Refused(refusal, key_no);
    // Signatures lie back to back in input order; the one for message 2 starts at byte 2 *
    // ORVANE_SIGNATURE_SIZE. The size check above keeps the last one inside the buffer.
    for (std::size_t i = 0; i < result->size(); ++i)
      std::copy((*result)[i].begin(), (*result)[i].end(), signatures + i * ORVANE_SIGNATURE_SIZE);
    return ORVANE_OK;
  });
}

orvane_status orvane_verify_batch(const uint8_t* const* data, const size_t* data_lengths,
                                  const uint8_t* const* signatures, const size_t* signature_lengths,
                                  size_t count, int32_t key_no, uint8_t* results) {
  return Guarded([&]() -> orvane_status {
    const auto items =
        OrvaneC::BatchSignedMessages(data, data_lengths, signatures, signature_lengths, count, results);
    if (count == 0) return ORVANE_OK;

    Orvane::Refusal refusal{};
    const std::vector<bool> verdicts = Orvane::Signature().VerifyBatch(items, key_no, refusal);
    // Must come before the verdicts are used: a refusal means that the batch was not judged, and
    // `results` then stays unwritten.
    if (refusal != Orvane::Refusal::kNone) return OrvaneC::Refused(refusal, key_no);
    // A signature that does not verify is recorded as 0 here while the call still returns
    // ORVANE_OK, unlike orvane_verify, which returns ORVANE_INVALID. Callers have to read each
    // entry of `results`.
    for (std::size_t i = 0; i < verdicts.size(); ++i) results[i] = verdicts[i] ? 1 : 0;
    return ORVANE_OK;
  });
}

}  // extern "C"
