// SPDX-License-Identifier: Apache-2.0
// The PKCS#11 entry points: each C function hands its arguments to the module (module.hpp) and
// turns anything thrown into a return code, so that no exception crosses into the host.

#include <exception>
#include <new>
#include <string>

#include "cryptoki.hpp"
#include "debug_log.hpp"
#include "locking.hpp"
#include "module.hpp"

namespace {

using OrvanePkcs11::DebugLog;
namespace Module = OrvanePkcs11::Module;

// Runs `call` and returns its code, or a code for what it threw. The handlers go from specific to
// general: HostMutexError and std::bad_alloc both derive from std::exception, so putting that
// handler first would turn their codes into CKR_GENERAL_ERROR. An exception leaving a noexcept
// function ends the process through std::terminate, here the host's, which is why a catch-all
// closes the list.
template <typename Call>
CK_RV Guarded(Call call) noexcept {
  try {
    return call();
  } catch (const OrvanePkcs11::HostMutexError& error) {
    // The host gets back the code its own callback returned, not a general error that would hide
    // the cause.
    return error.Code();
  } catch (const std::bad_alloc&) {
    return CKR_HOST_MEMORY;
  } catch (const std::exception& error) {
    // A CK_RV has no room for text, so what() goes to the diagnostic lines and the host sees just
    // the general code.
    DebugLog(std::string("internal error: ") + error.what());
    return CKR_GENERAL_ERROR;
  } catch (...) {
    // Something not derived from std::exception has no what() to log.
    return CKR_GENERAL_ERROR;
  }
}

// Passes the handle's address so that Module::Unsupported checks the session before it answers.
// The same call thus gives CKR_CRYPTOKI_NOT_INITIALIZED before C_Initialize,
// CKR_SESSION_HANDLE_INVALID for a closed session and CKR_FUNCTION_NOT_SUPPORTED for an open one.
// The pointer refers to this function's own parameter, which outlives the call.
CK_RV NotSupported(CK_SESSION_HANDLE session) noexcept {
  return Guarded([&] { return Module::Unsupported(&session, CKR_FUNCTION_NOT_SUPPORTED); });
}

}  // namespace

// Every entry point is declared by the header with C linkage; only C_GetFunctionList leaves the
// module (pkcs11.map), the others are reached through its table.
extern "C" {

// `init_args` is null or points to a CK_C_INITIALIZE_ARGS. A second call in the same process gets
// CKR_CRYPTOKI_ALREADY_INITIALIZED, but a child after fork may call it again and gets a state of
// its own.
CK_RV C_Initialize(CK_VOID_PTR init_args) {
  return Guarded([&] { return Module::Initialize(init_args); });
}
// A non-null `reserved` is refused even before the module is initialized. The host must let its
// other calls end first, since the state they work on is deleted here.
CK_RV C_Finalize(CK_VOID_PTR reserved) {
  return Guarded([&] { return Module::Finalize(reserved); });
}
// The initialization check comes before the one on `info`: a null `info` before C_Initialize gives
// CKR_CRYPTOKI_NOT_INITIALIZED, not CKR_ARGUMENTS_BAD.
CK_RV C_GetInfo(CK_INFO_PTR info) {
  return Guarded([&] { return Module::GetInfo(info); });
}
CK_RV C_GetSlotList(CK_BBOOL token_present, CK_SLOT_ID_PTR slot_list, CK_ULONG_PTR count) {
  return Guarded([&] { return Module::GetSlotList(token_present, slot_list, count); });
}
CK_RV C_GetSlotInfo(CK_SLOT_ID slot_id, CK_SLOT_INFO_PTR info) {
  return Guarded([&] { return Module::GetSlotInfo(slot_id, info); });
}
CK_RV C_GetTokenInfo(CK_SLOT_ID slot_id, CK_TOKEN_INFO_PTR info) {
  return Guarded([&] { return Module::GetTokenInfo(slot_id, info); });
}
// There is no session among the arguments, so null is passed and just the initialization is
// checked. The answer comes at once, even when the flags ask to wait for an event.
CK_RV C_WaitForSlotEvent(CK_FLAGS /*flags*/, CK_SLOT_ID_PTR /*slot*/, CK_VOID_PTR /*reserved*/) {
  return Guarded([&] { return Module::Unsupported(nullptr, CKR_FUNCTION_NOT_SUPPORTED); });
}
CK_RV C_GetMechanismList(CK_SLOT_ID slot_id, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
  return Guarded([&] { return Module::GetMechanismList(slot_id, list, count); });
}
CK_RV C_GetMechanismInfo(CK_SLOT_ID slot_id, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
  return Guarded([&] { return Module::GetMechanismInfo(slot_id, type, info); });
}
CK_RV C_InitToken(CK_SLOT_ID slot_id, CK_UTF8CHAR_PTR pin, CK_ULONG pin_len, CK_UTF8CHAR_PTR label) {
  return Guarded([&] { return Module::InitToken(slot_id, pin, pin_len, label); });
}
CK_RV C_InitPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG pin_len) {
  return Guarded([&] { return Module::InitPIN(session, pin, pin_len); });
}
CK_RV C_SetPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR old_pin, CK_ULONG old_len, CK_UTF8CHAR_PTR new_pin,
               CK_ULONG new_len) {
  return Guarded([&] { return Module::SetPIN(session, old_pin, old_len, new_pin, new_len); });
}
// The application pointer and the notify callback are dropped here, so a host that passes a
// callback is never called back through it.
CK_RV C_OpenSession(CK_SLOT_ID slot_id, CK_FLAGS flags, CK_VOID_PTR /*application*/, CK_NOTIFY /*notify*/,
                    CK_SESSION_HANDLE_PTR session) {
  return Guarded([&] { return Module::OpenSession(slot_id, flags, session); });
}
CK_RV C_CloseSession(CK_SESSION_HANDLE session) {
  return Guarded([&] { return Module::CloseSession(session); });
}
CK_RV C_CloseAllSessions(CK_SLOT_ID slot_id) {
  return Guarded([&] { return Module::CloseAllSessions(slot_id); });
}
CK_RV C_GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
  return Guarded([&] { return Module::GetSessionInfo(session, info); });
}
// No operation state can be saved or restored. The output length is left untouched, so a host must
// go by the return code.
CK_RV C_GetOperationState(CK_SESSION_HANDLE session, CK_BYTE_PTR /*state*/, CK_ULONG_PTR /*state_len*/) {
  return NotSupported(session);
}
CK_RV C_SetOperationState(CK_SESSION_HANDLE session, CK_BYTE_PTR /*state*/, CK_ULONG /*state_len*/,
                          CK_OBJECT_HANDLE /*encryption_key*/, CK_OBJECT_HANDLE /*authentication_key*/) {
  return NotSupported(session);
}
CK_RV C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user_type, CK_UTF8CHAR_PTR pin, CK_ULONG pin_len) {
  return Guarded([&] { return Module::Login(session, user_type, pin, pin_len); });
}
CK_RV C_Logout(CK_SESSION_HANDLE session) {
  return Guarded([&] { return Module::Logout(session); });
}

// The token is read-only: whatever would add, change or remove an object is refused.
CK_RV C_CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                     CK_OBJECT_HANDLE_PTR object) {
  // No existing object is involved, so the handle is 0 and `has_object` is false, which keeps
  // RefuseChange from looking that 0 up.
  return Guarded([&] {
    // A null template is accepted just when it is empty: null with count 0 passes, null with count
    // 2 makes `arguments_ok` false. The place for the new handle is required although no handle is
    // ever written to it.
    return Module::RefuseChange(session, 0, false, (attributes != nullptr || count == 0) && object != nullptr,
                                true);
  });
}
CK_RV C_CopyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                   CK_ULONG count, CK_OBJECT_HANDLE_PTR new_object) {
  return Guarded([&] {
    // Unlike in C_CreateObject the source object must exist, so its handle is passed on with
    // `has_object` true.
    return Module::RefuseChange(session, object, true,
                                (attributes != nullptr || count == 0) && new_object != nullptr, true);
  });
}
CK_RV C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
  // There is no pointer to check, hence the constant true for `arguments_ok`.
  return Guarded([&] { return Module::RefuseChange(session, object, true, true, true); });
}
CK_RV C_GetObjectSize(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ULONG_PTR size) {
  // Asking for a size changes nothing, so `changes_token` is false and the refusal is
  // CKR_FUNCTION_NOT_SUPPORTED whatever the kind of session.
  return Guarded([&] { return Module::RefuseChange(session, object, true, size != nullptr, false); });
}
CK_RV C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                          CK_ULONG count) {
  return Guarded([&] { return Module::GetAttributeValue(session, object, attributes, count); });
}
CK_RV C_SetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                          CK_ULONG count) {
  // An empty template would alter nothing, yet it still counts as a change and is refused like a
  // filled one.
  return Guarded(
      [&] { return Module::RefuseChange(session, object, true, attributes != nullptr || count == 0, true); });
}
// A search belongs to its session and spans three calls: this one sets the template, C_FindObjects
// hands out the handles in batches of at most `max_count`, and C_FindObjectsFinal ends it.
CK_RV C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR search, CK_ULONG count) {
  return Guarded([&] { return Module::FindObjectsInit(session, search, count); });
}
CK_RV C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max_count,
                    CK_ULONG_PTR count) {
  return Guarded([&] { return Module::FindObjects(session, objects, max_count, count); });
}
CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE session) {
  return Guarded([&] { return Module::FindObjectsFinal(session); });
}

// The parameters of the unsupported functions have no names because nothing reads them: a null
// mechanism or an unknown key gets the same answer as a good one. As no such operation can start,
// the later steps also answer CKR_FUNCTION_NOT_SUPPORTED, not that an operation is missing.
CK_RV C_EncryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return NotSupported(session);
}
CK_RV C_Encrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported(session);
}
CK_RV C_EncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported(session);
}
CK_RV C_EncryptFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG_PTR) { return NotSupported(session); }
CK_RV C_DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return NotSupported(session);
}
CK_RV C_Decrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported(session);
}
CK_RV C_DecryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported(session);
}
CK_RV C_DecryptFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG_PTR) { return NotSupported(session); }
// Hashing is offered just as a part of signing and verifying, by mechanisms such as
// CKM_SHA256_RSA_PKCS, and not as an operation of its own.
CK_RV C_DigestInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR) { return NotSupported(session); }
CK_RV C_Digest(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported(session);
}
CK_RV C_DigestUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG) { return NotSupported(session); }
CK_RV C_DigestKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE) { return NotSupported(session); }
CK_RV C_DigestFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG_PTR) { return NotSupported(session); }

// Must come first: it fixes the mechanism and key for the session. The host then calls either
// C_Sign once, or C_SignUpdate for each part and C_SignFinal at the end.
CK_RV C_SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  return Guarded([&] { return Module::SignInit(session, mechanism, key); });
}
// `signature_len` is a pointer because it works both ways: the host gives the room it has and
// learns the length of the signature, 2048 / 8 = 256 bytes for the tokens' keys.
CK_RV C_Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR signature,
             CK_ULONG_PTR signature_len) {
  return Guarded([&] { return Module::Sign(session, data, data_len, signature, signature_len); });
}
CK_RV C_SignUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG part_len) {
  return Guarded([&] { return Module::SignUpdate(session, part, part_len); });
}
CK_RV C_SignFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG_PTR signature_len) {
  return Guarded([&] { return Module::SignFinal(session, signature, signature_len); });
}
CK_RV C_SignRecoverInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return NotSupported(session);
}
CK_RV C_SignRecover(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported(session);
}
CK_RV C_VerifyInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  return Guarded([&] { return Module::VerifyInit(session, mechanism, key); });
}
// The signature is input here, so its length comes by value, unlike in C_Sign.
CK_RV C_Verify(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR signature,
               CK_ULONG signature_len) {
  return Guarded([&] { return Module::Verify(session, data, data_len, signature, signature_len); });
}
CK_RV C_VerifyUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG part_len) {
  return Guarded([&] { return Module::VerifyUpdate(session, part, part_len); });
}
CK_RV C_VerifyFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG signature_len) {
  return Guarded([&] { return Module::VerifyFinal(session, signature, signature_len); });
}
CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return NotSupported(session);
}
CK_RV C_VerifyRecover(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported(session);
}
// The functions that combine two operations need encryption, decryption or digesting, none of
// which the module offers, so they are refused as well.
CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported(session);
}
CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported(session);
}
CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported(session);
}
CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported(session);
}

// The mechanism must be given, but which one it names is not passed on: any key generation would
// write to the token and ends in the same refusal.
CK_RV C_GenerateKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR attributes,
                    CK_ULONG count, CK_OBJECT_HANDLE_PTR key) {
  return Guarded([&] {
    return Module::RefuseChange(
        session, 0, false, mechanism != nullptr && (attributes != nullptr || count == 0) && key != nullptr,
        true);
  });
}
CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                        CK_ATTRIBUTE_PTR public_attributes, CK_ULONG public_count,
                        CK_ATTRIBUTE_PTR private_attributes, CK_ULONG private_count,
                        CK_OBJECT_HANDLE_PTR public_key, CK_OBJECT_HANDLE_PTR private_key) {
  return Guarded([&] {
    // Each template follows the rule that null goes with count 0, and both handle pointers are
    // needed. A null `private_attributes` with `private_count` 3 makes the whole expression false,
    // however good the public half is.
    const bool arguments_ok = mechanism != nullptr && (public_attributes != nullptr || public_count == 0) &&
                              (private_attributes != nullptr || private_count == 0) &&
                              public_key != nullptr && private_key != nullptr;
    return Module::RefuseChange(session, 0, false, arguments_ok, true);
  });
}
// Unlike key generation, wrapping, unwrapping and deriving do not go through RefuseChange, so the
// answer is the same in read-only and read/write sessions and the key handles are not checked.
CK_RV C_WrapKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR,
                CK_ULONG_PTR) {
  return NotSupported(session);
}
CK_RV C_UnwrapKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG,
                  CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return NotSupported(session);
}
CK_RV C_DeriveKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                  CK_OBJECT_HANDLE_PTR) {
  return NotSupported(session);
}
// PKCS#11 has codes of its own for the random functions, which tell the host more than
// CKR_FUNCTION_NOT_SUPPORTED. The session is still checked first.
CK_RV C_SeedRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG) {
  return Guarded([&] { return Module::Unsupported(&session, CKR_RANDOM_SEED_NOT_SUPPORTED); });
}
CK_RV C_GenerateRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG) {
  return Guarded([&] { return Module::Unsupported(&session, CKR_RANDOM_NO_RNG); });
}
// This function and C_CancelFunction are leftovers of parallel sessions in PKCS#11, with a fixed
// answer once the session proves open.
CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE session) {
  return Guarded([&] { return Module::Unsupported(&session, CKR_FUNCTION_NOT_PARALLEL); });
}
CK_RV C_CancelFunction(CK_SESSION_HANDLE session) {
  return Guarded([&] { return Module::Unsupported(&session, CKR_FUNCTION_NOT_PARALLEL); });
}

}  // extern "C"

namespace {

// The initializers are positional and must keep the order of CK_FUNCTION_LIST, where
// C_WaitForSlotEvent comes last. The compiler catches few mix-ups: C_Encrypt, C_Decrypt and
// C_Digest share one signature, so swapping them would build and send calls to the wrong function.
// The table is not const because C_GetFunctionList fills in its own entry.
CK_FUNCTION_LIST function_list = {
    {2, 40},
    C_Initialize,
    C_Finalize,
    C_GetInfo,
    nullptr,  // C_GetFunctionList, set below
    C_GetSlotList,
    C_GetSlotInfo,
    C_GetTokenInfo,
    C_GetMechanismList,
    C_GetMechanismInfo,
    C_InitToken,
    C_InitPIN,
    C_SetPIN,
    C_OpenSession,
    C_CloseSession,
    C_CloseAllSessions,
    C_GetSessionInfo,
    C_GetOperationState,
    C_SetOperationState,
    C_Login,
    C_Logout,
    C_CreateObject,
    C_CopyObject,
    C_DestroyObject,
    C_GetObjectSize,
    C_GetAttributeValue,
    C_SetAttributeValue,
    C_FindObjectsInit,
    C_FindObjects,
    C_FindObjectsFinal,
    C_EncryptInit,
    C_Encrypt,
    C_EncryptUpdate,
    C_EncryptFinal,
    C_DecryptInit,
    C_Decrypt,
    C_DecryptUpdate,
    C_DecryptFinal,
    C_DigestInit,
    C_Digest,
    C_DigestUpdate,
    C_DigestKey,
    C_DigestFinal,
    C_SignInit,
    C_Sign,
    C_SignUpdate,
    C_SignFinal,
    C_SignRecoverInit,
    C_SignRecover,
    C_VerifyInit,
    C_Verify,
    C_VerifyUpdate,
    C_VerifyFinal,
    C_VerifyRecoverInit,
    C_VerifyRecover,
    C_DigestEncryptUpdate,
    C_DecryptDigestUpdate,
    C_SignEncryptUpdate,
    C_DecryptVerifyUpdate,
    C_GenerateKey,
    C_GenerateKeyPair,
    C_WrapKey,
    C_UnwrapKey,
    C_DeriveKey,
    C_SeedRandom,
    C_GenerateRandom,
    C_GetFunctionStatus,
    C_CancelFunction,
    C_WaitForSlotEvent,
};

}  // namespace

// The one symbol the module exports (pkcs11.map).
extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  // Needs no initialized module, since the host gets C_Initialize itself from this table. Nothing
  // below can throw, so Guarded is not used.
  if (list == nullptr) return CKR_ARGUMENTS_BAD;
  // Set before the pointer is handed out, so the host never finds the null entry. It receives the
  // module's own static table, not a copy, and must not free it.
  function_list.C_GetFunctionList = C_GetFunctionList;
  *list = &function_list;
  return CKR_OK;
}
