// SPDX-License-Identifier: Apache-2.0
// The calls on a token's objects: the search, reading attributes, and refusing every change.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "module.hpp"
#include "module_state.hpp"
#include "objects.hpp"

namespace OrvanePkcs11::Module {

namespace {

// The attributes of the object `handle` of slot `index` when it is visible there now; null otherwise.
// The caller holds the tables' lock.
const Attributes* Find(const State& state, std::size_t index, CK_OBJECT_HANDLE handle) {
  const Slot& slot = state.slots[index];
  // Key handles are tried first; a number that decodes as a key is not tried as a certificate,
  // even when the key turns out to be hidden.
  if (const auto key = KeyObject::FromHandle(handle, state.slots.size())) {
    // A handle of another slot decodes well but fails the index test, so a session reaches its own
    // slot's objects only.
    return key->slot == index && Visible(slot, *key) ? &AttributesOf(slot, *key) : nullptr;
  }
  const auto certificate = CertificateObject::FromHandle(handle, state.slots.size());
  return certificate && certificate->slot == index ? CertificateAttributesOf(slot, *certificate) : nullptr;
}

}  // namespace

CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR search, CK_ULONG count) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  if (search == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
  // Match hands pValue to memcmp when the lengths agree, so a null pointer with a length must be
  // turned away before any comparison.
  for (CK_ULONG i = 0; i < count; ++i) {
    if (search[i].pValue == nullptr && search[i].ulValueLen != 0) return CKR_ARGUMENTS_BAD;
  }
  // Held until the result is stored, so two calls on one session cannot both find no search
  // active.
  const Lock session_lock(opened.session->mutex);
  if (opened.session->found) return CKR_OPERATION_ACTIVE;
  std::vector<CK_OBJECT_HANDLE> found;
  {
    const Lock lock(opened.state->tables);
    const std::size_t index = opened.session->slot;
    const Slot& slot = opened.state->slots[index];
    // Candidates come in handle order: for slot 0, key 1 private and public are 1 and 2, key 2's
    // are 3 and 4, and the certificates follow.
    for (const std::int32_t key_no : {1, 2}) {
      for (const bool is_private : {true, false}) {
        const KeyObject object{index, key_no, is_private};
        // Visibility is settled here, once: a login after this call adds no private keys to a
        // search already begun.
        if (Visible(slot, object) && AttributesOf(slot, object).Match(search, count))
          found.push_back(object.Handle());
      }
    }
    for (std::size_t position = 0; position < slot.certificate_objects.size(); ++position) {
      if (slot.certificate_objects[position].Match(search, count))
        found.push_back(CertificateObject{index, position}.Handle());
    }
  }
  // With 1, 2, 3 found, the list becomes 3, 2, 1, and taking from the back yields 1 first without
  // shifting the rest.
  std::reverse(found.begin(), found.end());  // handed out from the back
  // An empty result is stored too: the search is then active with nothing left, and still has to
  // be ended by FindObjectsFinal.
  opened.session->found = std::move(found);
  return CKR_OK;
}

CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max_count,
                  CK_ULONG_PTR count) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  if (objects == nullptr || count == nullptr) return CKR_ARGUMENTS_BAD;
  const Lock session_lock(opened.session->mutex);
  if (!opened.session->found) return CKR_OPERATION_NOT_INITIALIZED;
  std::vector<CK_OBJECT_HANDLE>& left = *opened.session->found;
  CK_ULONG given = 0;
  // With five handles left and max_count 2, successive calls give 2, 2, 1 and then 0; running dry
  // does not end the search.
  while (given < max_count && !left.empty()) {
    objects[given++] = left.back();
    left.pop_back();
  }
  *count = given;
  return CKR_OK;
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE session) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  const Lock session_lock(opened.session->mutex);
  if (!opened.session->found) return CKR_OPERATION_NOT_INITIALIZED;
  opened.session->found.reset();
  return CKR_OK;
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                        CK_ULONG count) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  if (attributes == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
  // The lock must last until Read returns, because Find's pointer leads into the slot's tables,
  // which a login can rebuild.
  const Lock lock(opened.state->tables);
  const Attributes* found = Find(*opened.state, opened.session->slot, object);
  if (found == nullptr) return CKR_OBJECT_HANDLE_INVALID;
  return found->Read(attributes, count);
}

// No path returns CKR_OK; the order of the checks decides which refusal the host sees.
CK_RV RefuseChange(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, bool has_object, bool arguments_ok,
                   bool changes_token) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  if (!arguments_ok) return CKR_ARGUMENTS_BAD;
  if (has_object) {
    const Lock lock(opened.state->tables);
    if (Find(*opened.state, opened.session->slot, object) == nullptr) return CKR_OBJECT_HANDLE_INVALID;
  }
  if (!changes_token) return CKR_FUNCTION_NOT_SUPPORTED;
  return opened.session->rw ? CKR_TOKEN_WRITE_PROTECTED : CKR_SESSION_READ_ONLY;
}
}  // namespace OrvanePkcs11::Module
