// SPDX-License-Identifier: Apache-2.0
// Every PKCS#11 call the module answers. The slot, session and object tables live in one place
// (module_state.hpp); keys are used only through the library (src/signing).
//
// Thread safety: every function may be called from any thread at once, as PKCS#11 allows once
// C_Initialize has succeeded. The tables are guarded by one mutex; each session has its own for its
// operations, and a signature is made without holding the tables' mutex, so sessions on different
// threads sign in parallel.
#pragma once

#include "cryptoki.hpp"

namespace OrvanePkcs11 {

// Each function is the PKCS#11 function of the same name, with its return codes. None throws.
namespace Module {

CK_RV Initialize(CK_VOID_PTR init_args);
CK_RV Finalize(CK_VOID_PTR reserved);
CK_RV GetInfo(CK_INFO_PTR info);

CK_RV GetSlotList(CK_BBOOL token_present, CK_SLOT_ID_PTR slot_list, CK_ULONG_PTR count);
CK_RV GetSlotInfo(CK_SLOT_ID slot_id, CK_SLOT_INFO_PTR info);
CK_RV GetTokenInfo(CK_SLOT_ID slot_id, CK_TOKEN_INFO_PTR info);
CK_RV GetMechanismList(CK_SLOT_ID slot_id, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count);
CK_RV GetMechanismInfo(CK_SLOT_ID slot_id, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info);
CK_RV InitToken(CK_SLOT_ID slot_id, CK_UTF8CHAR_PTR pin, CK_ULONG pin_len, CK_UTF8CHAR_PTR label);
CK_RV InitPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG pin_len);
CK_RV SetPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR old_pin, CK_ULONG old_len, CK_UTF8CHAR_PTR new_pin,
             CK_ULONG new_len);

CK_RV OpenSession(CK_SLOT_ID slot_id, CK_FLAGS flags, CK_SESSION_HANDLE_PTR session);
CK_RV CloseSession(CK_SESSION_HANDLE session);
CK_RV CloseAllSessions(CK_SLOT_ID slot_id);
CK_RV GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info);
CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE user_type, CK_UTF8CHAR_PTR pin, CK_ULONG pin_len);
CK_RV Logout(CK_SESSION_HANDLE session);

CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR search, CK_ULONG count);
CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max_count,
                  CK_ULONG_PTR count);
CK_RV FindObjectsFinal(CK_SESSION_HANDLE session);
CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                        CK_ULONG count);
// C_CreateObject, C_CopyObject, C_DestroyObject, C_SetAttributeValue, C_GenerateKey(Pair), C_GetObjectSize:
// the session, the arguments and the object (when `has_object`) are checked, then the call is refused:
// one that `changes_token` with CKR_SESSION_READ_ONLY in a read-only session and CKR_TOKEN_WRITE_PROTECTED
// in a read/write one, any other with CKR_FUNCTION_NOT_SUPPORTED.
CK_RV RefuseChange(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, bool has_object, bool arguments_ok,
                   bool changes_token);

CK_RV SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
CK_RV Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR signature,
           CK_ULONG_PTR signature_len);
CK_RV SignUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG part_len);
CK_RV SignFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG_PTR signature_len);
CK_RV VerifyInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
CK_RV Verify(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR signature,
             CK_ULONG signature_len);
CK_RV VerifyUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG part_len);
CK_RV VerifyFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG signature_len);

// Functions the module does not offer: CKR_CRYPTOKI_NOT_INITIALIZED before C_Initialize, then
// CKR_SESSION_HANDLE_INVALID for a session that is not open (when `session` is given), then
// `answer` (CKR_FUNCTION_NOT_SUPPORTED and the like).
CK_RV Unsupported(const CK_SESSION_HANDLE* session, CK_RV answer);

}  // namespace Module

}  // namespace OrvanePkcs11
