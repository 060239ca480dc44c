// SPDX-License-Identifier: Apache-2.0
// The calls about sessions and the login to a version-2 token.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <orvane/errors.hpp>

#include "debug_log.hpp"
#include "module.hpp"
#include "module_state.hpp"
#include "token.hpp"

namespace OrvanePkcs11::Module {

CK_RV OpenSession(CK_SLOT_ID slot_id, CK_FLAGS flags, CK_SESSION_HANDLE_PTR session) {
  State* state = nullptr;
  if (const CK_RV rv = CheckSlot(state, slot_id); rv != CKR_OK) return rv;
  if (session == nullptr) return CKR_ARGUMENTS_BAD;
  if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
  const Lock lock(state->tables);
  Slot& slot = state->slots[slot_id];
  if (!slot.token.present()) return CKR_TOKEN_NOT_PRESENT;
  // PKCS#11 would refuse a read/write session on a write-protected token; OpenSSH asks for one
  // even to read public keys, so it is opened, and every change in it is refused as in any other.
  const bool rw = (flags & CKF_RW_SESSION) != 0;
  const CK_SESSION_HANDLE handle = state->next_session++;
  state->sessions.emplace(handle, std::make_shared<Session>(slot_id, rw, state->locking));
  ++slot.session_count;
  if (rw) ++slot.rw_session_count;
  *session = handle;
  return CKR_OK;
}

CK_RV CloseSession(CK_SESSION_HANDLE session) {
  State* state = Initialized();
  if (state == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  const Lock lock(state->tables);
  const auto found = state->sessions.find(session);
  if (found == state->sessions.end()) return CKR_SESSION_HANDLE_INVALID;
  Slot& slot = state->slots[found->second->slot];
  if (found->second->rw) --slot.rw_session_count;
  state->sessions.erase(found);
  // The login belongs to the application's sessions on the token: it ends with the last of them.
  if (--slot.session_count == 0) LogOut(slot);
  return CKR_OK;
}

CK_RV CloseAllSessions(CK_SLOT_ID slot_id) {
  State* state = nullptr;
  if (const CK_RV rv = CheckSlot(state, slot_id); rv != CKR_OK) return rv;
  const Lock lock(state->tables);
  std::erase_if(state->sessions, [&](const auto& entry) { return entry.second->slot == slot_id; });
  Slot& slot = state->slots[slot_id];
  slot.session_count = 0;
  slot.rw_session_count = 0;
  LogOut(slot);
  return CKR_OK;
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  if (info == nullptr) return CKR_ARGUMENTS_BAD;
  const Lock lock(opened.state->tables);
  const Slot& slot = opened.state->slots[opened.session->slot];
  info->slotID = opened.session->slot;
  if (opened.session->rw) {
    info->state = slot.logged_in ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION;
  } else {
    info->state = slot.logged_in ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
  }
  info->flags = CKF_SERIAL_SESSION | (opened.session->rw ? CKF_RW_SESSION : 0);
  info->ulDeviceError = 0;
  return CKR_OK;
}

CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE user_type, CK_UTF8CHAR_PTR pin, CK_ULONG pin_len) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  if (pin == nullptr) return CKR_ARGUMENTS_BAD;
  // The token has no security officer, so no PIN of one is right; and no key asks to be
  // authenticated again for each use.
  if (user_type == CKU_SO) return CKR_PIN_INCORRECT;
  if (user_type == CKU_CONTEXT_SPECIFIC) return CKR_OPERATION_NOT_INITIALIZED;
  if (user_type != CKU_USER) return CKR_USER_TYPE_INVALID;
  const std::size_t index = opened.session->slot;
  const Token* token = nullptr;
  {
    const Lock lock(opened.state->tables);
    const Slot& slot = opened.state->slots[index];
    if (slot.token.version != 2) return CKR_USER_PIN_NOT_INITIALIZED;
    if (slot.logged_in) return CKR_USER_ALREADY_LOGGED_IN;
    token = &slot.token;
  }
  if (pin_len == 0 || pin_len > kMaxPinLength) return CKR_PIN_INCORRECT;

  // The key derivation takes a while (scrypt): the tables stay open to other sessions meanwhile.
  // The file's bytes are never changed after C_Initialize, so they are read without the lock.
  std::shared_ptr<const UnlockedMaterial> unlocked;
  std::optional<std::array<PublicKeyParts, 2>> public_keys;
  try {
    Orvane::KeyMaterial material =
        Unlock(token->protected_file, std::string_view(reinterpret_cast<const char*>(pin), pin_len));
    try {
      if (!token->public_keys) public_keys = PublicPartsOf(material);
      unlocked = std::make_shared<const UnlockedMaterial>(material);
    } catch (...) {
      WipeMaterial(material);
      throw;
    }
    WipeMaterial(material);
  } catch (const Orvane::KeyMaterialError& error) {
    if (error.GetCause() == Orvane::KeyMaterialError::Cause::kWrongPassphrase) return CKR_PIN_INCORRECT;
    DebugLog(std::string("login: ") + error.what());
    return CKR_DEVICE_ERROR;
  } catch (const std::exception& error) {
    DebugLog(std::string("login: the key material does not load: ") + error.what());
    return CKR_DEVICE_ERROR;
  }

  const Lock lock(opened.state->tables);
  Slot& slot = opened.state->slots[index];
  if (opened.state->sessions.count(session) == 0) return CKR_SESSION_CLOSED;
  if (slot.logged_in) return CKR_USER_ALREADY_LOGGED_IN;
  slot.logged_in = true;
  slot.token.material = std::move(unlocked);
  if (public_keys) {
    slot.token.public_keys = std::move(public_keys);
    MakeObjects(slot, index);
    // The certificates shown before this first login are checked against the keys now.
    CheckCertificates(slot.token);
    MakeCertificateObjects(slot);
  }
  return CKR_OK;
}

CK_RV Logout(CK_SESSION_HANDLE session) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  const Lock lock(opened.state->tables);
  Slot& slot = opened.state->slots[opened.session->slot];
  if (!slot.logged_in) return CKR_USER_NOT_LOGGED_IN;
  LogOut(slot);
  return CKR_OK;
}
}  // namespace OrvanePkcs11::Module
