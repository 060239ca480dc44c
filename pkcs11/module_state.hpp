// SPDX-License-Identifier: Apache-2.0
// The module's state: the slot, session and object tables, and the lookups every PKCS#11 call
// starts with. Internal to the module; the calls themselves are declared in module.hpp.
//
// Thread safety: `State::tables` guards the slots' login state and objects and the session table;
// each session's own mutex guards its operations and is taken before the tables' mutex, never after.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <orvane/key_material.hpp>

#include "caller.hpp"
#include "cryptoki.hpp"
#include "locking.hpp"
#include "objects.hpp"
#include "platform/message_digest.hpp"
#include "token.hpp"

namespace OrvanePkcs11::Module {

// The longest PIN (passphrase) C_Login takes: the longest passphrase the tool reads, so that every
// file it writes opens here.
constexpr CK_ULONG kMaxPinLength = Orvane::kMaxPassphraseSize;
constexpr std::string_view kManufacturer = "Orvane";

struct Slot {
  Token token;
  std::filesystem::path log;  // the signature log of its configuration line; empty for none
  bool logged_in = false;     // version 2: C_Login succeeded and the material is unlocked
  std::size_t session_count = 0;
  std::size_t rw_session_count = 0;
  std::vector<Attributes> objects;  // in handle order, once the public parts are known
  // The token's certificates (Token::certificates, in that order): public objects, shown whenever
  // the token is present, also before a login.
  std::vector<Attributes> certificate_objects;
};

// A signing or verifying operation between its Init call and the call that ends it.
struct Operation {
  KeyObject key;
  CK_MECHANISM_TYPE mechanism = 0;
  std::optional<Orvane::MessageDigest> digest;  // the hash-and-sign mechanisms' hash
  bool multi_part = false;                      // an Update call was made
};

struct Session {
  Session(std::size_t slot_index, bool read_write, const Locking& locking)
      : slot(slot_index), rw(read_write), mutex(locking) {}
  const std::size_t slot;
  // Opened with CKF_RW_SESSION. OpenSSH opens every session so; the token stays write-protected.
  const bool rw;
  Mutex mutex;  // guards the members below; taken before the tables' mutex, never after it
  std::optional<Operation> sign;
  std::optional<Operation> verify;
  std::optional<std::vector<CK_OBJECT_HANDLE>> found;  // an object search, with what is left of it
};

struct State {
  explicit State(const Locking& chosen) : locking(chosen), tables(locking) {}
  const Locking locking;
  const pid_t pid = getpid();
  Caller caller;  // who the signature log names, read at C_Initialize
  Mutex tables;   // guards the slots' login state and objects, and the session table
  std::vector<Slot> slots;
  std::map<CK_SESSION_HANDLE, std::shared_ptr<Session>> sessions;
  CK_SESSION_HANDLE next_session = 1;
};

// The module's state for this process; null before C_Initialize, and in a child after fork until it
// calls C_Initialize itself.
State* Initialized() noexcept;

using Lock = std::lock_guard<Mutex>;

// Blank-padded text in a fixed-width PKCS#11 field, cut at a character boundary.
template <std::size_t N>
void Pad(CK_UTF8CHAR (&field)[N], std::string_view text) {
  std::size_t length = std::min(text.size(), N);
  while (length < text.size() && length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
    --length;
  std::memset(field, ' ', N);
  std::memcpy(field, text.data(), length);
}

// Fills `slot`'s object table (slot index `index`) from its token's public keys.
void MakeObjects(Slot& slot, std::size_t index);

// Fills `slot`'s certificate objects from its token's certificates.
void MakeCertificateObjects(Slot& slot);

// The attributes of the certificate object `object` of `slot`, or null when it has none such.
const Attributes* CertificateAttributesOf(const Slot& slot, const CertificateObject& object) noexcept;

// The slot's description: the token, or the first reason a certificate of it is not shown, or why
// there is no token.
std::string SlotDescription(const Slot& slot);

// Whether `object` is visible now: a private key of a version-2 token only once logged in.
bool Visible(const Slot& slot, const KeyObject& object) noexcept;

const Attributes& AttributesOf(const Slot& slot, const KeyObject& object);

// Ends a version-2 token's login and drops its unlocked material.
void LogOut(Slot& slot);

// The session `handle` of an initialized module, or the code that says why there is none.
struct Opened {
  CK_RV rv = CKR_OK;
  State* state = nullptr;
  std::shared_ptr<Session> session;
};
Opened OpenedSession(CK_SESSION_HANDLE handle);

// The slot `slot_id` of an initialized module, or the code that says why there is none.
CK_RV CheckSlot(State*& state, CK_SLOT_ID slot_id);

}  // namespace OrvanePkcs11::Module
