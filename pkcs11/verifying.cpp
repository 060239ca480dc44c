// SPDX-License-Identifier: Apache-2.0
// C_VerifyInit, C_Verify, C_VerifyUpdate and C_VerifyFinal, checked by the library's key path.
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mechanisms.hpp"
#include "module.hpp"
#include "module_state.hpp"
#include "operations.hpp"
#include "platform/message_digest.hpp"
#include "signing/digest_info.hpp"
#include "signing/material_signing.hpp"

namespace OrvanePkcs11::Module {

namespace {

// The last step shared by Verify and VerifyFinal. With a running digest, the algorithm and hash
// come from it and `digest_info` is ignored; without one, the caller's data must itself be a
// DigestInfo naming both. Both callers have already taken the operation out of the session, so
// whatever code is returned here, the operation is over.
CK_RV CheckSignature(State& state, Operation& operation, std::span<const std::uint8_t> digest_info,
                     std::span<const std::uint8_t> signature) {
  std::vector<std::uint8_t> digest;
  Orvane::HashAlgorithm algorithm = Orvane::HashAlgorithm::kSha256;
  if (operation.digest) {
    algorithm = operation.digest->Algorithm();
    digest = operation.digest->Final();
  } else {
    const auto parsed = Orvane::ParseDigestInfo(digest_info);
    if (!parsed) return CKR_DATA_INVALID;
    algorithm = parsed->algorithm;
    digest.assign(parsed->digest.begin(), parsed->digest.end());
  }
  // Tested before the material is fetched, so a signature of the wrong length is reported as such
  // even when the user is not logged in.
  if (signature.size() != kSignatureLength) return CKR_SIGNATURE_LEN_RANGE;
  const auto unlocked = MaterialFor(state, operation.key);
  if (!unlocked) return CKR_USER_NOT_LOGGED_IN;
  try {
    const CallMaterial material(*unlocked);
    return Orvane::VerifyDigestWithMaterial(material.get(), operation.key.key_no, algorithm, digest,
                                            signature)
               ? CKR_OK
               : CKR_SIGNATURE_INVALID;
  } catch (...) {
    return KeyUseFailure("verifying failed");
  }
}

}  // namespace

CK_RV VerifyInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  return StartOperation(session, mechanism, key, /*signing=*/false);
}

CK_RV Verify(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR signature,
             CK_ULONG signature_len) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  // NULL data with length 0 is an empty message, but a NULL signature is refused whatever its
  // length. Up to the move below, a return leaves the operation in the session.
  if ((data == nullptr && data_len != 0) || signature == nullptr) return CKR_ARGUMENTS_BAD;
  const Lock session_lock(opened.session->mutex);
  Operation* operation = nullptr;
  if (const CK_RV rv = ActiveOperation(*opened.session, false, operation); rv != CKR_OK) return rv;
  if (operation->multi_part) return CKR_OPERATION_ACTIVE;
  // Moving the operation out and clearing the slot, under the session's lock, means a failure
  // further down cannot leave a half-used digest behind for the next call.
  Operation taken = std::move(*operation);
  opened.session->verify.reset();
  const auto input = Bytes(data, data_len);
  try {
    if (taken.digest) taken.digest->Update(input);
  } catch (const std::exception&) {
    return CKR_FUNCTION_FAILED;
  }
  // With a digest the input is already hashed and its span goes unread; without one this span is
  // the DigestInfo.
  return CheckSignature(*opened.state, taken, input, Bytes(signature, signature_len));
}

CK_RV VerifyUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG part_len) {
  return UpdateOperation(session, /*signing=*/false, part, part_len);
}

CK_RV VerifyFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG signature_len) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  if (signature == nullptr) return CKR_ARGUMENTS_BAD;
  const Lock session_lock(opened.session->mutex);
  Operation* operation = nullptr;
  if (const CK_RV rv = ActiveOperation(*opened.session, false, operation); rv != CKR_OK) return rv;
  Operation taken = std::move(*operation);
  opened.session->verify.reset();
  // Without a digest there is no accumulated message to check. The slot was cleared first, so this
  // refusal ends the operation too.
  if (!taken.digest) return CKR_FUNCTION_NOT_SUPPORTED;
  return CheckSignature(*opened.state, taken, {}, Bytes(signature, signature_len));
}
}  // namespace OrvanePkcs11::Module
