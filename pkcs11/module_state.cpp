// SPDX-License-Identifier: Apache-2.0
// The module's life from C_Initialize to C_Finalize, and the lookups in its tables.
#include "module_state.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "configuration.hpp"
#include "debug_log.hpp"
#include "locking.hpp"
#include "module.hpp"
#include "objects.hpp"
#include "regular_file.hpp"
#include "token.hpp"

namespace OrvanePkcs11::Module {

namespace {

std::mutex lifecycle;  // C_Initialize and C_Finalize
std::atomic<State*> current{nullptr};
// In a child after fork, the parent's state that C_Initialize set aside (see there). Only written:
// volatile keeps the store, and so the memory reachable rather than leaked.
State* volatile abandoned_after_fork = nullptr;

std::vector<Slot> ReadSlots() {
  std::vector<Slot> slots;
  const auto path = ConfigurationPath();
  if (!path) {
    DebugLog("no configuration file: no slots");
    return slots;
  }
  std::vector<std::uint8_t> text;
  try {
    text = ReadRegularFile(*path, kMaxConfigurationBytes);
  } catch (const std::system_error& error) {
    DebugLog(std::string("configuration file unusable, no slots: ") + error.what());
    return slots;
  }
  const auto entries = ParseConfiguration(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), path->parent_path());
  for (const SlotEntry& entry : entries) {
    Slot slot;
    slot.token = Token::Load(entry);
    slot.log = entry.log;
    const std::string name = "slot " + std::to_string(slots.size());
    if (slot.token.present()) {
      DebugLog(name + ": token '" + slot.token.label + "', version " + std::to_string(slot.token.version) +
               ", " + entry.path.string() +
               (entry.log.empty() ? "" : ", signature log " + entry.log.string()));
    } else {
      DebugLog(name + ": no token: " + slot.token.problem);
    }
    slots.push_back(std::move(slot));
    if (slots.back().token.public_keys) MakeObjects(slots.back(), slots.size() - 1);
    MakeCertificateObjects(slots.back());
  }
  return slots;
}

}  // namespace

State* Initialized() noexcept {
  State* state = current.load(std::memory_order_acquire);
  return state != nullptr && state->pid == getpid() ? state : nullptr;
}

void MakeObjects(Slot& slot, std::size_t index) {
  slot.objects.clear();
  for (const std::int32_t key_no : {1, 2}) {
    for (const bool is_private : {true, false}) {
      const KeyObject object{index, key_no, is_private};
      slot.objects.emplace_back(object, slot.token.version,
                                (*slot.token.public_keys)[static_cast<std::size_t>(key_no - 1)]);
    }
  }
}

void MakeCertificateObjects(Slot& slot) {
  slot.certificate_objects.clear();
  for (const TokenCertificate& certificate : slot.token.certificates) slot.certificate_objects.emplace_back(certificate);
}

const Attributes* CertificateAttributesOf(const Slot& slot, const CertificateObject& object) noexcept {
  return object.position < slot.certificate_objects.size() ? &slot.certificate_objects[object.position] : nullptr;
}

std::string SlotDescription(const Slot& slot) {
  const Token& token = slot.token;
  if (!token.present()) return token.problem;
  if (!token.certificate_problems.empty()) return token.certificate_problems.front();
  return "Orvane key material, token " + token.label;
}

bool Visible(const Slot& slot, const KeyObject& object) noexcept {
  return !slot.objects.empty() && (!object.is_private || slot.token.version != 2 || slot.logged_in);
}

const Attributes& AttributesOf(const Slot& slot, const KeyObject& object) {
  return slot.objects[object.Handle() - 1 - object.slot * 4];
}

void LogOut(Slot& slot) {
  if (slot.token.version != 2 || !slot.logged_in) return;
  slot.logged_in = false;
  slot.token.material.reset();  // the last holder's release wipes it
}

Opened OpenedSession(CK_SESSION_HANDLE handle) {
  Opened opened;
  opened.state = Initialized();
  if (opened.state == nullptr) {
    opened.rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    return opened;
  }
  const Lock lock(opened.state->tables);
  const auto found = opened.state->sessions.find(handle);
  if (found == opened.state->sessions.end()) {
    opened.rv = CKR_SESSION_HANDLE_INVALID;
  } else {
    opened.session = found->second;
  }
  return opened;
}

// The slot `slot_id` of an initialized module, or the code that says why there is none.
CK_RV CheckSlot(State*& state, CK_SLOT_ID slot_id) {
  state = Initialized();
  if (state == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (slot_id >= state->slots.size()) return CKR_SLOT_ID_INVALID;
  return CKR_OK;
}

CK_RV Initialize(CK_VOID_PTR init_args) {
  const std::lock_guard guard(lifecycle);
  State* existing = current.load();
  if (existing != nullptr && existing->pid == getpid()) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
  Locking locking;
  if (const CK_RV rv = Locking::FromArguments(static_cast<const CK_C_INITIALIZE_ARGS*>(init_args), locking);
      rv != CKR_OK)
    return rv;
  if (existing != nullptr) {
    // A child after fork: the parent's state may hold locks that no thread of the child will ever
    // release, so it is left as it is, but its unlocked key material is wiped first.
    for (Slot& slot : existing->slots) {
      if (slot.token.version == 2) slot.token.material.reset();
    }
    abandoned_after_fork = existing;
    current.store(nullptr);
  }
  ReadDebugSetting();
  auto state = std::make_unique<State>(locking);
  state->slots = ReadSlots();
  state->caller = ReadCaller();
  current.store(state.release(), std::memory_order_release);
  return CKR_OK;
}

CK_RV Finalize(CK_VOID_PTR reserved) {
  if (reserved != nullptr) return CKR_ARGUMENTS_BAD;
  const std::lock_guard guard(lifecycle);
  State* state = Initialized();
  if (state == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  current.store(nullptr);
  // Sessions, operations and unlocked material go with the state; the material is wiped as it goes.
  delete state;
  return CKR_OK;
}

CK_RV GetInfo(CK_INFO_PTR info) {
  if (Initialized() == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (info == nullptr) return CKR_ARGUMENTS_BAD;
  *info = CK_INFO{};
  info->cryptokiVersion = {2, 40};
  Pad(info->manufacturerID, kManufacturer);
  info->flags = 0;
  Pad(info->libraryDescription, "Orvane PKCS#11 module");
  info->libraryVersion = {1, 0};
  return CKR_OK;
}

CK_RV Unsupported(const CK_SESSION_HANDLE* session, CK_RV answer) {
  if (session != nullptr) {
    const Opened opened = OpenedSession(*session);
    if (opened.rv != CKR_OK) return opened.rv;
  } else if (Initialized() == nullptr) {
    return CKR_CRYPTOKI_NOT_INITIALIZED;
  }
  return answer;
}

}  // namespace OrvanePkcs11::Module
