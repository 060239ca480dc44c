// SPDX-License-Identifier: Apache-2.0
#include "operations.hpp"

#include <new>
#include <optional>
#include <string>
#include <utility>

#include <orvane/errors.hpp>

#include "debug_log.hpp"
#include "mechanisms.hpp"

namespace OrvanePkcs11::Module {

// Returns a shared reference taken under the lock, so a logout that drops the slot's own reference
// does not free material a call is still using. The slot index is not checked: `key` must come
// from a decoded handle.
std::shared_ptr<const UnlockedMaterial> MaterialFor(State& state, const KeyObject& key) {
  const Lock lock(state.tables);
  return state.slots[key.slot].token.material;
}

CK_RV StartOperation(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key,
                     bool signing) {
  Opened opened = OpenedSession(handle);
  if (opened.rv != CKR_OK) return opened.rv;
  if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
  Session& session = *opened.session;
  const Lock session_lock(session.mutex);
  // Signing and verifying have separate places, so one session can have one of each under way.
  std::optional<Operation>& operation = signing ? session.sign : session.verify;
  if (operation) return CKR_OPERATION_ACTIVE;
  // Made whole before it becomes the session's: a failure (out of memory) leaves no operation half set up.
  Operation started;
  {
    const Lock lock(opened.state->tables);
    const auto object = KeyObject::FromHandle(key, opened.state->slots.size());
    if (!object || object->slot != session.slot) return CKR_KEY_HANDLE_INVALID;
    const Slot& slot = opened.state->slots[object->slot];
    // Must precede the visibility test, which would report the hidden key as an invalid handle and
    // not tell the host to log in.
    if (object->is_private && slot.token.version == 2 && !slot.logged_in) return CKR_USER_NOT_LOGGED_IN;
    if (!Visible(slot, *object)) return CKR_KEY_HANDLE_INVALID;
    if (!IsMechanism(mechanism->mechanism)) return CKR_MECHANISM_INVALID;
    if (mechanism->pParameter != nullptr || mechanism->ulParameterLen != 0)
      return CKR_MECHANISM_PARAM_INVALID;
    // Signing takes the private object and verifying the public one; the other half of the pair is
    // refused.
    if (object->is_private != signing) return CKR_KEY_TYPE_INCONSISTENT;
    // Keeps the key's identity, not its material, which MaterialFor looks up separately.
    started.key = *object;
  }
  started.mechanism = mechanism->mechanism;
  // Mechanisms without a hash leave the digest empty, which UpdateOperation reads as "no parts
  // allowed".
  if (const auto hash = HashOf(mechanism->mechanism)) started.digest.emplace(*hash);
  operation = std::move(started);
  return CKR_OK;
}

// The session's operation for C_Sign*/C_Verify*, or the code that says why there is none.
CK_RV ActiveOperation(Session& session, bool signing, Operation*& operation) {
  std::optional<Operation>& slot = signing ? session.sign : session.verify;
  if (!slot) return CKR_OPERATION_NOT_INITIALIZED;
  // Points into the session's optional: it is good only until that is reset, and the caller must
  // hold the session's mutex while using it.
  operation = &*slot;
  return CKR_OK;
}

std::span<const std::uint8_t> Bytes(CK_BYTE_PTR data, CK_ULONG length) {
  // A null pointer drops the length as well, so callers that must refuse null with a length check
  // that first, as UpdateOperation does.
  return data == nullptr ? std::span<const std::uint8_t>{} : std::span<const std::uint8_t>(data, length);
}

CK_RV UpdateOperation(CK_SESSION_HANDLE session, bool signing, CK_BYTE_PTR part, CK_ULONG part_len) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  if (part == nullptr && part_len != 0) return CKR_ARGUMENTS_BAD;
  const Lock session_lock(opened.session->mutex);
  Operation* operation = nullptr;
  if (const CK_RV rv = ActiveOperation(*opened.session, signing, operation); rv != CKR_OK) return rv;
  // The optional itself is needed to end the operation; after a reset, `operation` must not be
  // used.
  std::optional<Operation>& slot = signing ? opened.session->sign : opened.session->verify;
  if (!operation->digest) {
    // CKM_RSA_PKCS signs or checks one DigestInfo, given whole.
    slot.reset();
    return CKR_FUNCTION_NOT_SUPPORTED;
  }
  // Set before hashing, so even a part of zero bytes counts as an Update call.
  operation->multi_part = true;
  try {
    operation->digest->Update(Bytes(part, part_len));
  } catch (const std::exception&) {
    // A digest that failed midway cannot be continued, so the host has to start again with Init.
    slot.reset();
    return CKR_FUNCTION_FAILED;
  }
  return CKR_OK;
}

namespace {

// Building the text can itself throw; swallowing that keeps the noexcept promise, which would
// otherwise end the process.
void LogFailure(const char* what_failed, const char* message) noexcept {
  try {
    DebugLog(std::string(what_failed) + ": " + message);
  } catch (...) {  // a message that cannot be made is not logged
  }
}

}  // namespace

CK_RV KeyUseFailure(const char* what_failed) noexcept {
  try {
    // Rethrows the exception being handled so that its type can be sorted here; with none in
    // flight this would terminate the process.
    throw;
  } catch (const Orvane::ArgumentException& error) {
    LogFailure(what_failed, error.what());
    switch (error.Kind()) {
      case Orvane::ArgumentErrorKind::kInvalidArgument:
        return CKR_DATA_LEN_RANGE;
      case Orvane::ArgumentErrorKind::kNoKey:
        return CKR_KEY_HANDLE_INVALID;
      case Orvane::ArgumentErrorKind::kMalformedKeyMaterial:
        break;
    }
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, and not logged, as a message would need more
    // memory.
    return CKR_HOST_MEMORY;
  } catch (const std::exception& error) {
    LogFailure(what_failed, error.what());
  } catch (...) {  // nothing to log
  }
  return CKR_FUNCTION_FAILED;
}

}  // namespace OrvanePkcs11::Module
