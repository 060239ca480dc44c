// SPDX-License-Identifier: Apache-2.0
// The calls about slots, tokens, their mechanisms and PINs: what the module shows of each key
// material file. The tokens are write-protected, so every call that would change one is refused.
#include <algorithm>
#include <vector>

#include "mechanisms.hpp"
#include "module.hpp"
#include "module_state.hpp"

namespace OrvanePkcs11::Module {

// Slot IDs are indexes into state->slots, so leaving out empty slots leaves gaps: with three slots
// and no token in the second, a nonzero token_present gives IDs 0 and 2 and a count of 2. The IDs
// are gathered first, so the length query, the refusal and the copy below all answer from one
// list.
CK_RV GetSlotList(CK_BBOOL token_present, CK_SLOT_ID_PTR slot_list, CK_ULONG_PTR count) {
  State* state = Initialized();
  if (state == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (count == nullptr) return CKR_ARGUMENTS_BAD;
  std::vector<CK_SLOT_ID> ids;
  for (std::size_t i = 0; i < state->slots.size(); ++i) {
    if (token_present == CK_FALSE || state->slots[i].token.present()) ids.push_back(i);
  }
  // A length query: the value the caller left in *count is not read.
  if (slot_list == nullptr) {
    *count = ids.size();
    return CKR_OK;
  }
  // Nothing is written to slot_list here; *count tells the caller how much room to bring next
  // time.
  if (*count < ids.size()) {
    *count = ids.size();
    return CKR_BUFFER_TOO_SMALL;
  }
  std::copy(ids.begin(), ids.end(), slot_list);
  *count = ids.size();
  return CKR_OK;
}

CK_RV GetSlotInfo(CK_SLOT_ID slot_id, CK_SLOT_INFO_PTR info) {
  State* state = nullptr;
  if (const CK_RV rv = CheckSlot(state, slot_id); rv != CKR_OK) return rv;
  if (info == nullptr) return CKR_ARGUMENTS_BAD;
  const Lock lock(state->tables);  // a first login may change what the description says
  const Token& token = state->slots[slot_id].token;
  *info = CK_SLOT_INFO{};
  // The standard's text fields have a fixed width, blank-filled and with no terminating null, so
  // text goes in through Pad, not a string copy.
  Pad(info->slotDescription, SlotDescription(state->slots[slot_id]));
  Pad(info->manufacturerID, kManufacturer);
  // An empty slot is still described with CKR_OK, only with this flag clear; GetTokenInfo is the
  // call that refuses it.
  info->flags = token.present() ? CKF_TOKEN_PRESENT : 0;
  info->hardwareVersion = {1, 0};
  info->firmwareVersion = {1, 0};
  return CKR_OK;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot_id, CK_TOKEN_INFO_PTR info) {
  State* state = nullptr;
  if (const CK_RV rv = CheckSlot(state, slot_id); rv != CKR_OK) return rv;
  if (info == nullptr) return CKR_ARGUMENTS_BAD;
  // Held to the end, so that the label, the version and both session counts come from one state of
  // the tables.
  const Lock lock(state->tables);
  const Slot& slot = state->slots[slot_id];
  if (!slot.token.present()) return CKR_TOKEN_NOT_PRESENT;
  // Token::Load sets version 2 for a file that needs a passphrase. The login flags and the PIN
  // lengths below both follow from this one value and must agree: a token without login reports 0
  // for both lengths.
  const bool protected_by_pin = slot.token.version == 2;
  *info = CK_TOKEN_INFO{};
  Pad(info->label, slot.token.label);
  Pad(info->manufacturerID, kManufacturer);
  Pad(info->model, "key material v" + std::to_string(slot.token.version));
  Pad(info->serialNumber, slot.token.serial);
  // The write-protected flag announces what InitToken and SetPIN answer; changing one means
  // changing the others.
  info->flags = CKF_WRITE_PROTECTED | CKF_TOKEN_INITIALIZED;
  if (protected_by_pin) info->flags |= CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED;
  info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
  info->ulSessionCount = slot.session_count;
  info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
  info->ulRwSessionCount = slot.rw_session_count;
  info->ulMaxPinLen = protected_by_pin ? kMaxPinLength : 0;
  info->ulMinPinLen = protected_by_pin ? 1 : 0;
  info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
  info->hardwareVersion = {1, 0};
  info->firmwareVersion = {1, 0};
  // The standard gives this field a meaning only with CKF_CLOCK_ON_TOKEN, which is not set above,
  // so it is left blank.
  Pad(info->utcTime, "");
  return CKR_OK;
}

// The list is the same for each present token. An absent token is refused before the length query,
// so even a null list gets CKR_TOKEN_NOT_PRESENT there.
CK_RV GetMechanismList(CK_SLOT_ID slot_id, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
  State* state = nullptr;
  if (const CK_RV rv = CheckSlot(state, slot_id); rv != CKR_OK) return rv;
  if (count == nullptr) return CKR_ARGUMENTS_BAD;
  if (!state->slots[slot_id].token.present()) return CKR_TOKEN_NOT_PRESENT;
  if (list == nullptr) {
    *count = kMechanisms.size();
    return CKR_OK;
  }
  if (*count < kMechanisms.size()) {
    *count = kMechanisms.size();
    return CKR_BUFFER_TOO_SMALL;
  }
  std::copy(kMechanisms.begin(), kMechanisms.end(), list);
  *count = kMechanisms.size();
  return CKR_OK;
}

CK_RV GetMechanismInfo(CK_SLOT_ID slot_id, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
  State* state = nullptr;
  if (const CK_RV rv = CheckSlot(state, slot_id); rv != CKR_OK) return rv;
  if (info == nullptr) return CKR_ARGUMENTS_BAD;
  if (!state->slots[slot_id].token.present()) return CKR_TOKEN_NOT_PRESENT;
  // Checked after the token's presence: for an empty slot an unknown mechanism still answers
  // CKR_TOKEN_NOT_PRESENT.
  if (!IsMechanism(type)) return CKR_MECHANISM_INVALID;
  // Minimum and maximum are equal because one key size is supported, whatever the mechanism.
  info->ulMinKeySize = kKeyBits;
  info->ulMaxKeySize = kKeyBits;
  info->flags = CKF_SIGN | CKF_VERIFY;
  return CKR_OK;
}

// Changes nothing: the checks only pick the most specific error, and a call that passes them all
// ends in CKR_TOKEN_WRITE_PROTECTED. A null PIN is accepted with length 0, a null label is not.
CK_RV InitToken(CK_SLOT_ID slot_id, CK_UTF8CHAR_PTR pin, CK_ULONG pin_len, CK_UTF8CHAR_PTR label) {
  State* state = nullptr;
  if (const CK_RV rv = CheckSlot(state, slot_id); rv != CKR_OK) return rv;
  if ((pin == nullptr && pin_len != 0) || label == nullptr) return CKR_ARGUMENTS_BAD;
  if (!state->slots[slot_id].token.present()) return CKR_TOKEN_NOT_PRESENT;
  return CKR_TOKEN_WRITE_PROTECTED;
}

CK_RV InitPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG pin_len) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  if (pin == nullptr && pin_len != 0) return CKR_ARGUMENTS_BAD;
  // Only a security officer in a read/write session may set the user's PIN; neither exists here.
  return CKR_USER_NOT_LOGGED_IN;
}

CK_RV SetPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR old_pin, CK_ULONG old_len, CK_UTF8CHAR_PTR new_pin,
             CK_ULONG new_len) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  if ((old_pin == nullptr && old_len != 0) || (new_pin == nullptr && new_len != 0)) return CKR_ARGUMENTS_BAD;
  // Neither PIN is compared with anything, so the answer says nothing about whether the old one
  // was right. It depends only on the session's kind.
  return opened.session->rw ? CKR_TOKEN_WRITE_PROTECTED : CKR_SESSION_READ_ONLY;
}
}  // namespace OrvanePkcs11::Module
