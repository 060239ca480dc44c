// SPDX-License-Identifier: Apache-2.0
// Why a call gives no signature: the one order in which every door looks at the key material and the
// key number, and the one message of each reason.
#pragma once

#include <cstdint>
#include <string>

#include <orvane/key_material.hpp>
#include <orvane/signature.hpp>

namespace Orvane {

// Why key `key_no` of `material` (nullptr: none installed) cannot be loaded, or kNone when it can be.
// The material is looked at before the number, as a key load unwraps the AES key and IV before it
// chooses a record: kNoKeyMaterial, then kNoWrappedWords, then kNoSuchKey.
Refusal KeyRefusal(const KeyMaterial* material, std::int32_t key_no) noexcept;

// The message of `refusal` for a call with key `key_no`, the same through every door, e.g.
// "key_no: 3 names no key; the keys are 1 and 2" or "material: no key material is installed".
std::string RefusalMessage(Refusal refusal, std::int32_t key_no);

// Throws the error of a key refusal (kNoKeyMaterial, kNoWrappedWords or kNoSuchKey) for the callers
// that report failures by exception: an `ArgumentException` of kind kNoKey whose `what()` is
// RefusalMessage(refusal, key_no).
[[noreturn]] void ThrowNoKey(Refusal refusal, std::int32_t key_no);

}  // namespace Orvane
