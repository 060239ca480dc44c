// SPDX-License-Identifier: Apache-2.0
// What signing and verifying share: starting an operation, finding it, hashing parts into it, and
// the key material a call uses.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include <orvane/key_material.hpp>

#include "cryptoki.hpp"
#include "module_state.hpp"
#include "objects.hpp"
#include "token.hpp"

namespace OrvanePkcs11::Module {

// A copy of the key material that signs with `key`, made for one call and wiped at its end.
class CallMaterial {
 public:
  explicit CallMaterial(const UnlockedMaterial& unlocked) : material_(unlocked.Material()) {}
  ~CallMaterial() { WipeMaterial(material_); }
  CallMaterial(const CallMaterial&) = delete;
  CallMaterial& operator=(const CallMaterial&) = delete;
  const Orvane::KeyMaterial& get() const noexcept { return material_; }

 private:
  Orvane::KeyMaterial material_;
};

// The material that signs or verifies with `key`: null while a version-2 token is logged out.
std::shared_ptr<const UnlockedMaterial> MaterialFor(State& state, const KeyObject& key);

// Checks C_SignInit's and C_VerifyInit's arguments and starts the operation in `slot`.
CK_RV StartOperation(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key,
                     bool signing);

// The session's operation for C_Sign*/C_Verify*, or the code that says why there is none.
CK_RV ActiveOperation(Session& session, bool signing, Operation*& operation);

// The bytes a PKCS#11 caller passed; empty for a null pointer.
std::span<const std::uint8_t> Bytes(CK_BYTE_PTR data, CK_ULONG length);

// C_SignUpdate and C_VerifyUpdate: hashes one more part into the session's operation. A failure ends
// the operation.
CK_RV UpdateOperation(CK_SESSION_HANDLE session, bool signing, CK_BYTE_PTR part, CK_ULONG part_len);

// The return value of a signing or verifying call into the library that threw (call only inside a
// catch block), read from the error's kind, never from its text: a digest of the wrong length
// (kInvalidArgument) CKR_DATA_LEN_RANGE, a key the material does not hold (kNoKey)
// CKR_KEY_HANDLE_INVALID, out of memory CKR_HOST_MEMORY, damaged key material and every other failure
// CKR_FUNCTION_FAILED. The message goes to the debug log after `what_failed` ("signing failed").
CK_RV KeyUseFailure(const char* what_failed) noexcept;

}  // namespace OrvanePkcs11::Module
