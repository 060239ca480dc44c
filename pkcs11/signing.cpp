// SPDX-License-Identifier: Apache-2.0
// C_SignInit, C_Sign, C_SignUpdate and C_SignFinal: the signature is made by the library's key
// path, without holding the tables' mutex.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "debug_log.hpp"
#include "mechanisms.hpp"
#include "module.hpp"
#include "module_state.hpp"
#include "operations.hpp"
#include "signature_log.hpp"
#include "signing/digest_info.hpp"
#include "signing/material_signing.hpp"

namespace OrvanePkcs11::Module {

namespace {

// A length query (no buffer) or a buffer too small for the signature: the answer, with the length
// needed, leaving the operation active; nothing when `signature` has room.
std::optional<CK_RV> SignatureLengthAnswer(CK_BYTE_PTR signature, CK_ULONG_PTR signature_len) {
  if (signature != nullptr && *signature_len >= kSignatureLength) return std::nullopt;
  const CK_RV rv = signature == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL;
  *signature_len = kSignatureLength;
  return rv;
}

// The slot's signature log and what it records of a signature, read under the tables' mutex.
struct LogTarget {
  std::filesystem::path log;  // empty: the slot has no log
  std::string token;
};

LogTarget LogTargetFor(State& state, const KeyObject& key) {
  const Lock lock(state.tables);
  const Slot& slot = state.slots[key.slot];
  return {slot.log, slot.token.label};
}

// Signs with `operation`'s key the digest of the data hashed so far, or the DigestInfo `digest_info`
// (CKM_RSA_PKCS), and records the signature in the slot's log before it is handed out: when the log
// cannot take its line, the call fails with CKR_DEVICE_ERROR and the signature is dropped. Ends
// nothing; the caller has already taken the operation out of its session.
CK_RV MakeSignature(State& state, Operation& operation, std::span<const std::uint8_t> digest_info,
                    CK_BYTE_PTR signature, CK_ULONG_PTR signature_len) {
  const auto unlocked = MaterialFor(state, operation.key);
  if (!unlocked) return CKR_USER_NOT_LOGGED_IN;
  std::vector<std::uint8_t> made;
  Orvane::HashAlgorithm hash = Orvane::HashAlgorithm::kSha256;
  std::vector<std::uint8_t> digest;
  try {
    const CallMaterial material(*unlocked);
    if (operation.digest) {
      hash = operation.digest->Algorithm();
      digest = operation.digest->Final();
      made = Orvane::SignDigestWithMaterial(material.get(), operation.key.key_no, hash, digest);
    } else {
      const auto parsed = Orvane::ParseDigestInfo(digest_info);
      if (!parsed) return CKR_DATA_INVALID;  // C_Sign has checked it already
      hash = parsed->algorithm;
      digest.assign(parsed->digest.begin(), parsed->digest.end());
      made = Orvane::SignDigestInfoWithMaterial(material.get(), operation.key.key_no, digest_info);
    }
  } catch (...) {
    return KeyUseFailure("signing failed");
  }
  try {
    const LogTarget target = LogTargetFor(state, operation.key);
    if (!target.log.empty()) {
      AppendToSignatureLog(
          target.log, {target.token, operation.key.key_no, MechanismName(operation.mechanism), hash, digest},
          state.caller);
    }
  } catch (const std::exception& error) {
    // The token cannot sign until someone fixes its log: a fault of the device, not of this request.
    DebugLog(std::string("signature not returned: ") + error.what());
    return CKR_DEVICE_ERROR;
  }
  std::copy(made.begin(), made.end(), signature);
  *signature_len = static_cast<CK_ULONG>(made.size());
  return CKR_OK;
}

}  // namespace

CK_RV SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  return StartOperation(session, mechanism, key, /*signing=*/true);
}

CK_RV Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR signature,
           CK_ULONG_PTR signature_len) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  if ((data == nullptr && data_len != 0) || signature_len == nullptr) return CKR_ARGUMENTS_BAD;
  const Lock session_lock(opened.session->mutex);
  Operation* operation = nullptr;
  if (const CK_RV rv = ActiveOperation(*opened.session, true, operation); rv != CKR_OK) return rv;
  if (operation->multi_part) return CKR_OPERATION_ACTIVE;
  const auto input = Bytes(data, data_len);
  if (!operation->digest && !Orvane::ParseDigestInfo(input)) {
    opened.session->sign.reset();
    return CKR_DATA_INVALID;
  }
  if (const auto answer = SignatureLengthAnswer(signature, signature_len)) return *answer;
  Operation taken = std::move(*operation);
  opened.session->sign.reset();
  try {
    if (taken.digest) taken.digest->Update(input);
  } catch (const std::exception&) {
    return CKR_FUNCTION_FAILED;
  }
  return MakeSignature(*opened.state, taken, input, signature, signature_len);
}

CK_RV SignUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG part_len) {
  return UpdateOperation(session, /*signing=*/true, part, part_len);
}

CK_RV SignFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG_PTR signature_len) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  if (signature_len == nullptr) return CKR_ARGUMENTS_BAD;
  const Lock session_lock(opened.session->mutex);
  Operation* operation = nullptr;
  if (const CK_RV rv = ActiveOperation(*opened.session, true, operation); rv != CKR_OK) return rv;
  if (!operation->digest) {
    opened.session->sign.reset();
    return CKR_FUNCTION_NOT_SUPPORTED;
  }
  if (const auto answer = SignatureLengthAnswer(signature, signature_len)) return *answer;
  Operation taken = std::move(*operation);
  opened.session->sign.reset();
  return MakeSignature(*opened.state, taken, {}, signature, signature_len);
}
}  // namespace OrvanePkcs11::Module
