// SPDX-License-Identifier: Apache-2.0
#include "signing/key_refusal.hpp"

#include <utility>

#include <orvane/errors.hpp>

namespace Orvane {

namespace {

// The argument a refusal names (nullptr: none) and what it says of it.
struct Reason {
  // Points at a string literal, so nothing owns or frees it. When null, RefusalMessage leaves out
  // the "argument: " prefix and ThrowNoKey falls back to "key_no".
  const char* argument;
  std::string text;
};

Reason ReasonOf(Refusal refusal, std::int32_t key_no) {
  switch (refusal) {
    case Refusal::kNoKeyMaterial:
      return {"material", "no key material is installed"};
    case Refusal::kNoWrappedWords:
      return {"material", "the key material has no wrapped words"};
    case Refusal::kNoSuchKey:
      return {"key_no", std::to_string(key_no) + " names no key; the keys are 1 and 2"};
    case Refusal::kSigningFailed:
      return {nullptr, "key " + std::to_string(key_no) + ": signing failed"};
    case Refusal::kNoInput:
      return {nullptr, "an input is absent"};
    case Refusal::kWrongDigestSize:
      return {"digest", "a SHA-256 digest is 32 bytes"};
    // Leaves the switch for the return below it, which also catches a value that matches no
    // enumerator.
    case Refusal::kNone:
      break;
  }
  return {nullptr, "refused without a reason"};
}

}  // namespace

Refusal KeyRefusal(const KeyMaterial* material, std::int32_t key_no) noexcept {
  if (material == nullptr) return Refusal::kNoKeyMaterial;
  // Reads through the pointer, so the null test has to stay above it.
  if (!material->wrapped_words) return Refusal::kNoWrappedWords;
  if (key_no != 1 && key_no != 2) return Refusal::kNoSuchKey;
  return Refusal::kNone;
}

std::string RefusalMessage(Refusal refusal, std::int32_t key_no) {
  // Not const, unlike in ThrowNoKey, so that the text can be moved out when there is no argument
  // to put before it.
  Reason reason = ReasonOf(refusal, key_no);
  if (reason.argument == nullptr) return std::move(reason.text);
  return std::string(reason.argument) + ": " + reason.text;
}

void ThrowNoKey(Refusal refusal, std::int32_t key_no) {
  const Reason reason = ReasonOf(refusal, key_no);
  // The three key refusals all name an argument; the fallback serves only kSigningFailed, kNoInput
  // and kNone, whose argument is null.
  throw ArgumentException(reason.argument != nullptr ? reason.argument : "key_no", reason.text,
                          ArgumentErrorKind::kNoKey);
}

}  // namespace Orvane
