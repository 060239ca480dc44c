// SPDX-License-Identifier: Apache-2.0
#include "module.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <orvane/errors.hpp>

#include "configuration.hpp"
#include "debug_log.hpp"
#include "locking.hpp"
#include "mechanisms.hpp"
#include "objects.hpp"
#include "regular_file.hpp"
#include "platform/message_digest.hpp"
#include "signing/digest_info.hpp"
#include "signing/material_signing.hpp"
#include "token.hpp"

namespace OrvanePkcs11::Module {

namespace {

// The longest PIN (passphrase) C_Login takes.
constexpr CK_ULONG kMaxPinLength = 1024;
constexpr std::string_view kManufacturer = "Orvane";

// One configured token with its login state. Its position in State::slots is the slot ID the
// application sees, and login belongs to the slot, so sessions on the same slot share it.
struct Slot {
  Token token;
  bool logged_in = false;  // version 2: C_Login succeeded and the material is unlocked
  // The two counts mirror the session table and change together with it under the tables' mutex.
  // When session_count returns to zero, the login ends.
  std::size_t session_count = 0;
  std::size_t rw_session_count = 0;
  std::vector<Attributes> objects;  // in handle order, once the public parts are known
};

// A signing or verifying operation between its Init call and the call that ends it.
struct Operation {
  // Chosen at Init as a slot, key number and private flag, not as key material. The material is
  // looked up again when the operation finishes, so a logout in between is noticed.
  KeyObject key;
  CK_MECHANISM_TYPE mechanism = 0;
  // Empty for CKM_RSA_PKCS, where the caller hands over a finished DigestInfo. Later code tests
  // this optional, not `mechanism`, to tell the two kinds of operation apart.
  std::optional<Orvane::MessageDigest> digest;  // the hash-and-sign mechanisms' hash
  // Set even by an Update with zero bytes. It stops the one-call Sign or Verify from being mixed
  // into an operation already fed in parts.
  bool multi_part = false;                      // an Update call was made
};

// One open session. It can hold a signing, a verifying and a search operation at the same time,
// but no more than one of each.
struct Session {
  Session(std::size_t slot_index, bool read_write, const Locking& locking)
      : slot(slot_index), rw(read_write), mutex(locking) {}
  // `slot` and `rw` are const, so they are read without taking the session's mutex.
  const std::size_t slot;
  // Opened with CKF_RW_SESSION. OpenSSH opens every session so; the token stays write-protected.
  const bool rw;
  Mutex mutex;  // guards the members below; taken before the tables' mutex, never after it
  std::optional<Operation> sign;
  std::optional<Operation> verify;
  std::optional<std::vector<CK_OBJECT_HANDLE>> found;  // an object search, with what is left of it
};

// Everything that lives from C_Initialize to C_Finalize. `locking` must be declared before
// `tables`, because members are initialized in declaration order and the mutex is built from it.
struct State {
  explicit State(const Locking& chosen) : locking(chosen), tables(locking) {}
  const Locking locking;
  // Taken when the state is built. A forked child inherits this value but has another pid, which
  // is how Initialized() tells that the state is not its own.
  const pid_t pid = getpid();
  Mutex tables;  // guards the slots' login state and objects, and the session table
  // Filled once by Initialize and not resized afterwards. Code relies on this to read its size
  // without a lock and to keep a pointer to a slot's token after unlocking.
  std::vector<Slot> slots;
  // Shared ownership lets a call that has already looked up its session finish with it, even if
  // another thread closes that session meanwhile.
  std::map<CK_SESSION_HANDLE, std::shared_ptr<Session>> sessions;
  CK_SESSION_HANDLE next_session = 1;
};

// Serializes the two calls, so that two threads cannot both build a state or both delete one.
// Other calls don't take it; they read `current`.
std::mutex lifecycle;  // C_Initialize and C_Finalize
std::atomic<State*> current{nullptr};
// In a child after fork, the parent's state that C_Initialize set aside (see there). Only written:
// volatile keeps the store, and so the memory reachable rather than leaked.
State* volatile abandoned_after_fork = nullptr;

// The module's state for this process; null before C_Initialize, and in a child after fork until it
// calls C_Initialize itself.
State* Initialized() noexcept {
  // The acquire load pairs with the release store in Initialize: a thread that sees the pointer
  // also sees the filled slots behind it.
  State* state = current.load(std::memory_order_acquire);
  return state != nullptr && state->pid == getpid() ? state : nullptr;
}

using Lock = std::lock_guard<Mutex>;

// Blank-padded text in a fixed-width PKCS#11 field, cut at a character boundary.
template <std::size_t N>
void Pad(CK_UTF8CHAR (&field)[N], std::string_view text) {
  // If the first byte left out is a UTF-8 continuation byte (10xxxxxx), the cut falls inside a
  // character. With N = 32 and a two-byte character at offsets 31 and 32, the length goes from 32
  // to 31, so the whole character is dropped.
  std::size_t length = std::min(text.size(), N);
  while (length < text.size() && length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  // Spaces first, text over them: the rest of the field stays blank. These fields carry no
  // terminating zero.
  std::memset(field, ' ', N);
  std::memcpy(field, text.data(), length);
}

// Builds the slot's four objects: key 1 private, key 1 public, key 2 private, key 2 public.
// AttributesOf indexes by this order, so the two must change together. `public_keys` must hold a
// value, as it is dereferenced unchecked, and once the state is published the caller must hold the
// tables' mutex.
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

// Without known public parts there are no objects at all, which is the case for a version-2 token
// whose public keys become known at its first login. After a logout the objects remain, but the
// private ones are hidden. Version 1 has no login, so its private keys show at once.
bool Visible(const Slot& slot, const KeyObject& object) noexcept {
  return !slot.objects.empty() && (!object.is_private || slot.token.version == 1 || slot.logged_in);
}

const Attributes& AttributesOf(const Slot& slot, const KeyObject& object) {
  // Handles count from 1, four to a slot. For slot 1, handle 7 gives 7 - 1 - 4 = 2, the private
  // object of key 2. The list must not be empty, so callers check Visible first.
  return slot.objects[object.Handle() - 1 - object.slot * 4];
}

// The caller holds the tables' mutex. Version-1 material is kept because no login could bring it
// back. A signature being made holds its own reference and finishes normally; `public_keys` and
// the objects stay.
void LogOut(Slot& slot) {
  if (slot.token.version != 2 || !slot.logged_in) return;
  slot.logged_in = false;
  slot.token.material.reset();  // the last holder's release wipes it
}

// The session `handle` of an initialized module, or the code that says why there is none.
struct Opened {
  CK_RV rv = CKR_OK;
  State* state = nullptr;
  // Keeps the session alive after the tables' mutex is released, even if it is closed in the
  // meantime.
  std::shared_ptr<Session> session;
};
// The tables' mutex is held just for the lookup and is free again on return. The caller can then
// take the session's mutex first and the tables' mutex after it, the order that avoids a deadlock.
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

// A missing or unreadable configuration file is not an error here: the module then starts with an
// empty slot list, and the reason goes to the debug log.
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
  const auto entries =
      ParseConfiguration(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                         path->parent_path());
  for (const SlotEntry& entry : entries) {
    Slot slot;
    // An entry whose token does not load still gets a slot, so one bad entry does not shift the
    // IDs of those after it. The reason is kept in `problem`.
    slot.token = Token::Load(entry);
    const std::string name = "slot " + std::to_string(slots.size());
    if (slot.token.present()) {
      DebugLog(name + ": token '" + slot.token.label + "', version " + std::to_string(slot.token.version) +
               ", " + entry.path.string());
    } else {
      DebugLog(name + ": no token: " + slot.token.problem);
    }
    slots.push_back(std::move(slot));
    // Runs after the push so that the objects are built in the stored slot, with its final index.
    // Where the public keys are not yet known, the list stays empty until Login fills it.
    if (slots.back().token.public_keys) MakeObjects(slots.back(), slots.size() - 1);
  }
  return slots;
}

// A copy of the key material that signs with `key`, made for one call and wiped at its end.
class CallMaterial {
 public:
  // Copying is disabled below so that there is one private copy per call, and the destructor wipes
  // it also when signing or verifying throws.
  explicit CallMaterial(const UnlockedMaterial& unlocked) : material_(unlocked.Material()) {}
  ~CallMaterial() { WipeMaterial(material_); }
  CallMaterial(const CallMaterial&) = delete;
  CallMaterial& operator=(const CallMaterial&) = delete;
  const Orvane::KeyMaterial& get() const noexcept { return material_; }

 private:
  Orvane::KeyMaterial material_;
};

// The material that signs or verifies with `key`: null while a version-2 token is logged out.
std::shared_ptr<const UnlockedMaterial> MaterialFor(State& state, const KeyObject& key) {
  const Lock lock(state.tables);
  return state.slots[key.slot].token.material;
}

// Checks C_SignInit's and C_VerifyInit's arguments and starts the operation in `slot`.
CK_RV StartOperation(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key,
                     bool signing) {
  Opened opened = OpenedSession(handle);
  if (opened.rv != CKR_OK) return opened.rv;
  if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
  Session& session = *opened.session;
  const Lock session_lock(session.mutex);
  std::optional<Operation>& operation = signing ? session.sign : session.verify;
  // Signing and verifying are tracked apart: an active signature does not block a C_VerifyInit.
  if (operation) return CKR_OPERATION_ACTIVE;
  {
    const Lock lock(opened.state->tables);
    const auto object = KeyObject::FromHandle(key, opened.state->slots.size());
    if (!object || object->slot != session.slot) return CKR_KEY_HANDLE_INVALID;
    const Slot& slot = opened.state->slots[object->slot];
    // Must come before the Visible check. A private key of a logged-out token is also invisible,
    // and the caller would otherwise be told that the handle is invalid instead of that a login is
    // needed.
    if (object->is_private && slot.token.version == 2 && !slot.logged_in) return CKR_USER_NOT_LOGGED_IN;
    if (!Visible(slot, *object)) return CKR_KEY_HANDLE_INVALID;
    if (!IsMechanism(mechanism->mechanism)) return CKR_MECHANISM_INVALID;
    if (mechanism->pParameter != nullptr || mechanism->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    // Private keys sign and public keys verify. A public key's handle given to C_SignInit compares
    // false with true and is refused.
    if (object->is_private != signing) return CKR_KEY_TYPE_INCONSISTENT;
    operation.emplace();
    operation->key = *object;
  }
  operation->mechanism = mechanism->mechanism;
  // A mechanism without a hash leaves `digest` empty, which marks the operation as taking a ready
  // DigestInfo.
  if (const auto hash = HashOf(mechanism->mechanism)) operation->digest.emplace(*hash);
  return CKR_OK;
}

// The session's operation for C_Sign*/C_Verify*, or the code that says why there is none.
CK_RV ActiveOperation(Session& session, bool signing, Operation*& operation) {
  std::optional<Operation>& slot = signing ? session.sign : session.verify;
  if (!slot) return CKR_OPERATION_NOT_INITIALIZED;
  operation = &*slot;
  return CKR_OK;
}

// Signs with `operation`'s key the digest of the data hashed so far, or the DigestInfo `digest_info`
// (CKM_RSA_PKCS). Ends nothing; the caller has already taken the operation out of its session.
// A length query (no buffer) or a buffer too small for the signature: the answer, with the length
// needed, leaving the operation active; nothing when `signature` has room.
std::optional<CK_RV> SignatureLengthAnswer(CK_BYTE_PTR signature, CK_ULONG_PTR signature_len) {
  // Must be asked before the operation is taken out of its session, or the usual pair of calls,
  // first for the length and then for the signature, would fail on the second one.
  if (signature != nullptr && *signature_len >= kSignatureLength) return std::nullopt;
  const CK_RV rv = signature == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL;
  *signature_len = kSignatureLength;
  return rv;
}

// The buffer's size is not checked again here: callers get past SignatureLengthAnswer first.
CK_RV MakeSignature(State& state, Operation& operation, std::span<const std::uint8_t> digest_info,
                    CK_BYTE_PTR signature, CK_ULONG_PTR signature_len) {
  const auto unlocked = MaterialFor(state, operation.key);
  // Reached when the token was logged out after C_SignInit. The operation is already gone from the
  // session, so the application must log in and start again.
  if (!unlocked) return CKR_USER_NOT_LOGGED_IN;
  try {
    const CallMaterial material(*unlocked);
    const std::vector<std::uint8_t> made =
        operation.digest ? Orvane::SignDigestWithMaterial(material.get(), operation.key.key_no,
                                                          operation.digest->Algorithm(), operation.digest->Final())
                         : Orvane::SignDigestInfoWithMaterial(material.get(), operation.key.key_no, digest_info);
    std::copy(made.begin(), made.end(), signature);
    *signature_len = static_cast<CK_ULONG>(made.size());
    return CKR_OK;
  } catch (const std::exception& error) {
    DebugLog(std::string("signing failed: ") + error.what());
    return CKR_FUNCTION_FAILED;
  }
}

// Both kinds of operation are brought to a hash algorithm and a digest, so that one verifying call
// serves them both. The initial algorithm is a placeholder that either branch replaces.
CK_RV CheckSignature(State& state, Operation& operation, std::span<const std::uint8_t> digest_info,
                     std::span<const std::uint8_t> signature) {
  std::vector<std::uint8_t> digest;
  Orvane::HashAlgorithm algorithm = Orvane::HashAlgorithm::kSha256;
  if (operation.digest) {
    algorithm = operation.digest->Algorithm();
    digest = operation.digest->Final();
  } else {
    // The DigestInfo names its own algorithm. Data that does not parse is reported before the
    // signature's length is looked at.
    const auto parsed = Orvane::ParseDigestInfo(digest_info);
    if (!parsed) return CKR_DATA_INVALID;
    algorithm = parsed->algorithm;
    digest.assign(parsed->digest.begin(), parsed->digest.end());
  }
  if (signature.size() != kSignatureLength) return CKR_SIGNATURE_LEN_RANGE;
  // Verifying uses the token's material too, so a version-2 token must be logged in for it,
  // although its public key objects can be visible and C_VerifyInit accepts them without a login.
  const auto unlocked = MaterialFor(state, operation.key);
  if (!unlocked) return CKR_USER_NOT_LOGGED_IN;
  try {
    const CallMaterial material(*unlocked);
    return Orvane::VerifyDigestWithMaterial(material.get(), operation.key.key_no, algorithm, digest, signature)
               ? CKR_OK
               : CKR_SIGNATURE_INVALID;
  } catch (const std::exception& error) {
    DebugLog(std::string("verifying failed: ") + error.what());
    return CKR_FUNCTION_FAILED;
  }
}

// A null pointer gives an empty span whatever the length says. Callers have already refused null
// data with a nonzero length.
std::span<const std::uint8_t> Bytes(CK_BYTE_PTR data, CK_ULONG length) {
  return data == nullptr ? std::span<const std::uint8_t>{} : std::span<const std::uint8_t>(data, length);
}

// C_SignUpdate and C_VerifyUpdate: hashes one more part into the session's operation. A failure ends
// the operation.
CK_RV UpdateOperation(CK_SESSION_HANDLE session, bool signing, CK_BYTE_PTR part, CK_ULONG part_len) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  // Answered before the operation is looked up, so a bad argument leaves it active; the failures
  // further down reset it.
  if (part == nullptr && part_len != 0) return CKR_ARGUMENTS_BAD;
  const Lock session_lock(opened.session->mutex);
  Operation* operation = nullptr;
  if (const CK_RV rv = ActiveOperation(*opened.session, signing, operation); rv != CKR_OK) return rv;
  // The optional behind `operation`, needed because ending the operation means resetting it.
  // `operation` must not be used after that.
  std::optional<Operation>& slot = signing ? opened.session->sign : opened.session->verify;
  if (!operation->digest) {
    // CKM_RSA_PKCS signs or checks one DigestInfo, given whole.
    slot.reset();
    return CKR_FUNCTION_NOT_SUPPORTED;
  }
  operation->multi_part = true;
  try {
    operation->digest->Update(Bytes(part, part_len));
  } catch (const std::exception&) {
    slot.reset();
    return CKR_FUNCTION_FAILED;
  }
  return CKR_OK;
}

}  // namespace

CK_RV Initialize(CK_VOID_PTR init_args) {
  const std::lock_guard guard(lifecycle);
  State* existing = current.load();
  // A state with another pid was inherited through fork and does not count as initialized, so the
  // child may go on and build its own.
  if (existing != nullptr && existing->pid == getpid()) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
  Locking locking;
  // Checked before anything is changed: with bad arguments, a state inherited from the parent
  // stays untouched.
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
    // Cleared before the new state is built, so if reading the slots throws, the module is left
    // uninitialized.
    current.store(nullptr);
  }
  // Comes before ReadSlots, which writes to the debug log.
  ReadDebugSetting();
  auto state = std::make_unique<State>(locking);
  state->slots = ReadSlots();
  // Published last, when the slots are complete. Ownership passes to `current`, and Finalize
  // deletes it.
  current.store(state.release(), std::memory_order_release);
  return CKR_OK;
}

CK_RV Finalize(CK_VOID_PTR reserved) {
  if (reserved != nullptr) return CKR_ARGUMENTS_BAD;
  const std::lock_guard guard(lifecycle);
  // In a forked child that has not called C_Initialize this is null, so the child does not delete
  // the state it inherited.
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

CK_RV GetSlotList(CK_BBOOL token_present, CK_SLOT_ID_PTR slot_list, CK_ULONG_PTR count) {
  State* state = Initialized();
  if (state == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (count == nullptr) return CKR_ARGUMENTS_BAD;
  std::vector<CK_SLOT_ID> ids;
  for (std::size_t i = 0; i < state->slots.size(); ++i) {
    // IDs are positions in the full list, not in the filtered one. With three slots and no token
    // in slot 1, asking for present tokens gives 0 and 2.
    if (token_present == CK_FALSE || state->slots[i].token.present()) ids.push_back(i);
  }
  if (slot_list == nullptr) {
    *count = ids.size();
    return CKR_OK;
  }
  // Nothing is written to the list when it is too short. With room for 1 and two matching slots,
  // `count` becomes 2 and the caller can try again.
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
  const Token& token = state->slots[slot_id].token;
  *info = CK_SLOT_INFO{};
  // A slot without a token still answers with success; its description then says why the token did
  // not load, cut to the field's width.
  Pad(info->slotDescription, token.present() ? "Orvane key material, token " + token.label : token.problem);
  Pad(info->manufacturerID, kManufacturer);
  info->flags = token.present() ? CKF_TOKEN_PRESENT : 0;
  info->hardwareVersion = {1, 0};
  info->firmwareVersion = {1, 0};
  return CKR_OK;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot_id, CK_TOKEN_INFO_PTR info) {
  State* state = nullptr;
  if (const CK_RV rv = CheckSlot(state, slot_id); rv != CKR_OK) return rv;
  if (info == nullptr) return CKR_ARGUMENTS_BAD;
  // The session counts change as sessions open and close, so they are read under the tables'
  // mutex.
  const Lock lock(state->tables);
  const Slot& slot = state->slots[slot_id];
  if (!slot.token.present()) return CKR_TOKEN_NOT_PRESENT;
  const bool protected_by_pin = slot.token.version == 2;
  *info = CK_TOKEN_INFO{};
  Pad(info->label, slot.token.label);
  Pad(info->manufacturerID, kManufacturer);
  Pad(info->model, protected_by_pin ? "key material v2" : "key material v1");
  Pad(info->serialNumber, slot.token.serial);
  info->flags = CKF_WRITE_PROTECTED | CKF_TOKEN_INITIALIZED;
  // Tells applications to call C_Login first. Version-1 tokens lack these flags, and Login refuses
  // them.
  if (protected_by_pin) info->flags |= CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED;
  info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
  info->ulSessionCount = slot.session_count;
  info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
  info->ulRwSessionCount = slot.rw_session_count;
  info->ulMaxPinLen = protected_by_pin ? kMaxPinLength : 0;
  // These limits match Login, which refuses an empty PIN and one longer than kMaxPinLength.
  info->ulMinPinLen = protected_by_pin ? 1 : 0;
  info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
  info->hardwareVersion = {1, 0};
  info->firmwareVersion = {1, 0};
  Pad(info->utcTime, "");
  return CKR_OK;
}

CK_RV GetMechanismList(CK_SLOT_ID slot_id, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
  State* state = nullptr;
  if (const CK_RV rv = CheckSlot(state, slot_id); rv != CKR_OK) return rv;
  if (count == nullptr) return CKR_ARGUMENTS_BAD;
  if (!state->slots[slot_id].token.present()) return CKR_TOKEN_NOT_PRESENT;
  // The same two-step protocol as GetSlotList: a null list asks for the count, and a short one
  // gets the count with an error.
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
  if (!IsMechanism(type)) return CKR_MECHANISM_INVALID;
  // Minimum and maximum are the same because keys have one size.
  info->ulMinKeySize = kKeyBits;
  info->ulMaxKeySize = kKeyBits;
  info->flags = CKF_SIGN | CKF_VERIFY;
  return CKR_OK;
}

CK_RV InitToken(CK_SLOT_ID slot_id, CK_UTF8CHAR_PTR pin, CK_ULONG pin_len, CK_UTF8CHAR_PTR label) {
  State* state = nullptr;
  if (const CK_RV rv = CheckSlot(state, slot_id); rv != CKR_OK) return rv;
  // Arguments and token presence are checked before the refusal, so the caller learns of its own
  // mistake first.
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
  // Both answers are refusals: a read-only session is told about the session, a read/write one
  // about the token.
  return opened.session->rw ? CKR_TOKEN_WRITE_PROTECTED : CKR_SESSION_READ_ONLY;
}

CK_RV OpenSession(CK_SLOT_ID slot_id, CK_FLAGS flags, CK_SESSION_HANDLE_PTR session) {
  State* state = nullptr;
  if (const CK_RV rv = CheckSlot(state, slot_id); rv != CKR_OK) return rv;
  if (session == nullptr) return CKR_ARGUMENTS_BAD;
  // PKCS#11 requires this flag in every C_OpenSession call, as parallel sessions are no longer
  // supported.
  if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
  const Lock lock(state->tables);
  Slot& slot = state->slots[slot_id];
  if (!slot.token.present()) return CKR_TOKEN_NOT_PRESENT;
  // PKCS#11 would refuse a read/write session on a write-protected token; OpenSSH asks for one
  // even to read public keys, so it is opened, and every change in it is refused as in any other.
  const bool rw = (flags & CKF_RW_SESSION) != 0;
  // Handles start at 1, since 0 is PKCS#11's invalid handle, and count upwards. A closed session's
  // handle is therefore not given to a later one, which Login relies on.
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
  // Lookup, removal and counting happen under one lock. With the lookup done separately, two
  // threads closing the same handle could both lower the counts.
  const Lock lock(state->tables);
  const auto found = state->sessions.find(session);
  if (found == state->sessions.end()) return CKR_SESSION_HANDLE_INVALID;
  Slot& slot = state->slots[found->second->slot];
  // Read before the erase, which may destroy the session.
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
  // Calls still running in these sessions hold their own references and finish on them.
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
  // The state combines the session's own mode with the slot's shared login, so a login made
  // through one session shows up in the others on that slot.
  if (opened.session->rw) {
    info->state = slot.logged_in ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION;
  } else {
    info->state = slot.logged_in ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
  }
  info->flags = CKF_SERIAL_SESSION | (opened.session->rw ? CKF_RW_SESSION : 0);
  info->ulDeviceError = 0;
  return CKR_OK;
}

// Works in three steps: checks under the lock, the slow unlocking without it, then a second check
// and the change under the lock again.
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
    // Stays valid after the lock is released because the slot list is not resized.
    token = &slot.token;
  }
  // Refused before the costly derivation starts: lengths 0 and 1025 both end here.
  if (pin_len == 0 || pin_len > kMaxPinLength) return CKR_PIN_INCORRECT;

  // The key derivation takes a while (scrypt): the tables stay open to other sessions meanwhile.
  // The file's bytes are never changed after C_Initialize, so they are read without the lock.
  std::shared_ptr<const UnlockedMaterial> unlocked;
  std::optional<std::array<PublicKeyParts, 2>> public_keys;
  try {
    Orvane::KeyMaterial material =
        Unlock(token->protected_file, std::string_view(reinterpret_cast<const char*>(pin), pin_len));
    // The inner block makes sure that the local copy of the material is wiped when a later step
    // throws; the outer handlers then turn the exception into a return code.
    try {
      // Needed once per token. The public keys survive a logout, so later logins skip this.
      if (!token->public_keys) public_keys = PublicPartsOf(material);
      unlocked = std::make_shared<const UnlockedMaterial>(material);
    } catch (...) {
      WipeMaterial(material);
      throw;
    }
    WipeMaterial(material);
  } catch (const Orvane::KeyMaterialError& error) {
    // A wrong passphrase is told apart from a damaged or unusable file, so the application knows
    // whether asking again makes sense.
    if (error.GetCause() == Orvane::KeyMaterialError::Cause::kWrongPassphrase) return CKR_PIN_INCORRECT;
    DebugLog(std::string("login: ") + error.what());
    return CKR_DEVICE_ERROR;
  } catch (const std::exception& error) {
    DebugLog(std::string("login: the key material does not load: ") + error.what());
    return CKR_DEVICE_ERROR;
  }

  const Lock lock(opened.state->tables);
  Slot& slot = opened.state->slots[index];
  // The session may have been closed during the derivation. Logging in anyway could leave the
  // token unlocked with no session whose closing would end the login.
  if (opened.state->sessions.count(session) == 0) return CKR_SESSION_CLOSED;
  // Of two threads logging in at once, the first to get here wins; the other's material is dropped
  // unused.
  if (slot.logged_in) return CKR_USER_ALREADY_LOGGED_IN;
  slot.logged_in = true;
  slot.token.material = std::move(unlocked);
  if (public_keys) {
    // Must precede MakeObjects, which reads the public keys from the slot.
    slot.token.public_keys = std::move(public_keys);
    MakeObjects(slot, index);
  }
  return CKR_OK;
}

CK_RV Logout(CK_SESSION_HANDLE session) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  const Lock lock(opened.state->tables);
  Slot& slot = opened.state->slots[opened.session->slot];
  // Version-1 tokens answer this too, as they are never marked as logged in.
  if (!slot.logged_in) return CKR_USER_NOT_LOGGED_IN;
  LogOut(slot);
  return CKR_OK;
}

CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR search, CK_ULONG count) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  if (search == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
  for (CK_ULONG i = 0; i < count; ++i) {
    // The whole template is checked before matching starts, so Match does not meet a null value
    // with a nonzero length.
    if (search[i].pValue == nullptr && search[i].ulValueLen != 0) return CKR_ARGUMENTS_BAD;
  }
  const Lock session_lock(opened.session->mutex);
  if (opened.session->found) return CKR_OPERATION_ACTIVE;
  std::vector<CK_OBJECT_HANDLE> found;
  {
    const Lock lock(opened.state->tables);
    const std::size_t index = opened.session->slot;
    const Slot& slot = opened.state->slots[index];
    for (const std::int32_t key_no : {1, 2}) {
      // The same order as in MakeObjects, so matches come out with rising handles.
      for (const bool is_private : {true, false}) {
        const KeyObject object{index, key_no, is_private};
        // Visible must come first: it is false for an empty object list, which AttributesOf would
        // index out of bounds. The result is a snapshot, so a later login or logout does not
        // change a search already started.
        if (Visible(slot, object) && AttributesOf(slot, object).Match(search, count))
          found.push_back(object.Handle());
      }
    }
  }
  std::reverse(found.begin(), found.end());  // handed out from the back
  // An empty result still counts as an active search. FindObjects then reports zero objects, not a
  // missing operation.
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
  // With handles 1 to 4 found and max_count 3, the first call gives 1, 2, 3, the second gives 4
  // and the third gives none, which tells the application that the search is done.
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
  // Needed even when the results are used up, because the emptied list still counts as active and
  // would block the next FindObjectsInit.
  opened.session->found.reset();
  return CKR_OK;
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                        CK_ULONG count) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  if (attributes == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
  // Held through the read of the attributes, since a first login rebuilds the object list.
  const Lock lock(opened.state->tables);
  const auto key = KeyObject::FromHandle(object, opened.state->slots.size());
  // Handles are unique across the module, so one from another slot can be well formed and still
  // must be refused here.
  if (!key || key->slot != opened.session->slot) return CKR_OBJECT_HANDLE_INVALID;
  const Slot& slot = opened.state->slots[key->slot];
  // A hidden private key gets the same answer as a handle that does not exist.
  if (!Visible(slot, *key)) return CKR_OBJECT_HANDLE_INVALID;
  return AttributesOf(slot, *key).Read(attributes, count);
}

// Shared end for calls that would alter something: no path returns success. The caller says which
// checks apply, and `object` is looked at just when `has_object` is set.
CK_RV RefuseChange(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, bool has_object, bool arguments_ok,
                   bool changes_token) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  if (!arguments_ok) return CKR_ARGUMENTS_BAD;
  if (has_object) {
    const Lock lock(opened.state->tables);
    const auto key = KeyObject::FromHandle(object, opened.state->slots.size());
    if (!key || key->slot != opened.session->slot || !Visible(opened.state->slots[key->slot], *key))
      return CKR_OBJECT_HANDLE_INVALID;
  }
  if (!changes_token) return CKR_FUNCTION_NOT_SUPPORTED;
  return opened.session->rw ? CKR_TOKEN_WRITE_PROTECTED : CKR_SESSION_READ_ONLY;
}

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
  // Checked before the length query is answered, so a bad DigestInfo ends the operation even when
  // the caller is only asking for the length.
  if (!operation->digest && !Orvane::ParseDigestInfo(input)) {
    opened.session->sign.reset();
    return CKR_DATA_INVALID;
  }
  if (const auto answer = SignatureLengthAnswer(signature, signature_len)) return *answer;
  // From here on the operation is over whatever the result, as PKCS#11 asks. Moving it out first
  // means no later return can leave it active.
  Operation taken = std::move(*operation);
  opened.session->sign.reset();
  try {
    if (taken.digest) taken.digest->Update(input);
  } catch (const std::exception&) {
    return CKR_FUNCTION_FAILED;
  }
  // `input` matters here just for CKM_RSA_PKCS; otherwise the digest has already taken it in.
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
  // An operation without a hash cannot be finished in parts, and trying to do so ends it.
  if (!operation->digest) {
    opened.session->sign.reset();
    return CKR_FUNCTION_NOT_SUPPORTED;
  }
  if (const auto answer = SignatureLengthAnswer(signature, signature_len)) return *answer;
  Operation taken = std::move(*operation);
  opened.session->sign.reset();
  // The DigestInfo is empty because a digest is certain at this point. If no Update came before,
  // the signature covers empty data.
  return MakeSignature(*opened.state, taken, {}, signature, signature_len);
}

CK_RV VerifyInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  return StartOperation(session, mechanism, key, /*signing=*/false);
}

CK_RV Verify(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR signature,
             CK_ULONG signature_len) {
  const Opened opened = OpenedSession(session);
  if (opened.rv != CKR_OK) return opened.rv;
  if ((data == nullptr && data_len != 0) || signature == nullptr) return CKR_ARGUMENTS_BAD;
  const Lock session_lock(opened.session->mutex);
  Operation* operation = nullptr;
  if (const CK_RV rv = ActiveOperation(*opened.session, false, operation); rv != CKR_OK) return rv;
  if (operation->multi_part) return CKR_OPERATION_ACTIVE;
  // Verifying has no length query, so the operation is taken out at once, and each result after
  // this line ends it.
  Operation taken = std::move(*operation);
  opened.session->verify.reset();
  const auto input = Bytes(data, data_len);
  try {
    if (taken.digest) taken.digest->Update(input);
  } catch (const std::exception&) {
    return CKR_FUNCTION_FAILED;
  }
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
  // Tested after the reset, so a CKM_RSA_PKCS operation is ended here too, as in SignFinal.
  if (!taken.digest) return CKR_FUNCTION_NOT_SUPPORTED;
  return CheckSignature(*opened.state, taken, {}, Bytes(signature, signature_len));
}

// Gives the caller's fixed answer, but only after the usual checks. A null pointer stands for a
// call that takes no session, where being initialized is enough.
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
