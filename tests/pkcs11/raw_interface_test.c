/* SPDX-License-Identifier: Apache-2.0 */
/* The PKCS#11 module's raw C interface: tables of argument errors and state errors, each call with
 * the return code PKCS#11 v2.40 gives it.
 *
 *   raw_interface_test MODULE CONFIG_FOLDER V1_FILE V2_FILE PIN
 *
 * Writes CONFIG_FOLDER/raw.conf naming the two files (slot 0: version 1, slot 1: version 2). */

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <p11-kit/pkcs11.h>

/* Drives a PKCS#11 module directly through its function table and compares return codes with the
   expected ones, deliberately passing bad pointers, handles and sizes as well as good ones. main
   writes the module's configuration, loads the library, fills f and then walks one long scenario
   from before C_Initialize to a second C_Finalize. The steps share sessions, buffers and the
   module's own state, so their order matters: many calls succeed or fail because of what the
   previous ones left behind. A mismatch is printed and counted in failures, which decides the exit
   status at the end. */
static int failures = 0;

/* The call is evaluated once, into got_, because repeating it would change the module's state. A
   mismatch does not stop the run, so one wrong answer early on can cause further reports below it.
   The do/while (0) makes the macro a single statement. */
#define EXPECT_RV(call, expected)                                                                  \
  do {                                                                                             \
    CK_RV got_ = (call);                                                                           \
    if (got_ != (CK_RV)(expected)) {                                                               \
      fprintf(stderr, "%s:%d: %s returned 0x%lx, expected %s (0x%lx)\n", __FILE__, __LINE__, #call, \
              (unsigned long)got_, #expected, (unsigned long)(expected));                           \
      ++failures;                                                                                  \
    }                                                                                              \
  } while (0)

#define EXPECT_TRUE(condition)                                                    \
  do {                                                                            \
    if (!(condition)) {                                                           \
      fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #condition);     \
      ++failures;                                                                 \
    }                                                                             \
  } while (0)

/* Filled in by C_GetFunctionList in main, so find_key may run only after that. The library is not
   unloaded, which keeps this table valid until the process ends. */
static CK_FUNCTION_LIST_PTR f;

/* The handle of the object of class `object_class` and CKA_ID `id` in `session`. */
static CK_OBJECT_HANDLE find_key(CK_SESSION_HANDLE session, CK_OBJECT_CLASS object_class, CK_BYTE id) {
  CK_ATTRIBUTE search[2];
  CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
  CK_ULONG count = 0;
  /* Both attributes must match. They point at the parameters themselves, which live until the
     search has been closed below. */
  search[0].type = CKA_CLASS;
  search[0].pValue = &object_class;
  search[0].ulValueLen = sizeof object_class;
  search[1].type = CKA_ID;
  search[1].pValue = &id;
  search[1].ulValueLen = 1;
  /* The search is closed again before returning, since a session holds one search at a time and a
     later C_FindObjectsInit would otherwise answer CKR_OPERATION_ACTIVE. */
  EXPECT_RV(f->C_FindObjectsInit(session, search, 2), CKR_OK);
  EXPECT_RV(f->C_FindObjects(session, &found, 1, &count), CKR_OK);
  EXPECT_RV(f->C_FindObjectsFinal(session), CKR_OK);
  /* At most one handle is asked for, so count is 0 or 1 and further matches go unnoticed. No match
     gives CK_INVALID_HANDLE, which main checks for. */
  return count == 1 ? found : CK_INVALID_HANDLE;
}

int main(int argc, char** argv) {
  void* module;
  CK_C_GetFunctionList get_function_list;
  char conf[4096];
  FILE* file;
  CK_C_INITIALIZE_ARGS args;
  CK_INFO info;
  CK_SLOT_INFO slot_info;
  CK_TOKEN_INFO token_info;
  CK_MECHANISM_INFO mechanism_info;
  CK_SLOT_ID slots[4];
  CK_MECHANISM_TYPE mechanisms[8];
  CK_ULONG count, length;
  CK_SESSION_HANDLE session, protected_session;
  CK_SESSION_INFO session_info;
  CK_OBJECT_HANDLE private_key, public_key, objects[8];
  CK_MECHANISM sha256 = {CKM_SHA256_RSA_PKCS, NULL, 0};
  /* A NULL parameter that claims 4 bytes: the same mechanism as sha256, but one C_SignInit has to
     refuse. */
  CK_MECHANISM with_parameter = {CKM_SHA256_RSA_PKCS, NULL, 4};
  /* sizeof data counts the terminating zero, so 13 bytes are signed: 12 characters and the zero. */
  CK_BYTE data[] = "data to sign";
  /* A 2048-bit RSA signature takes 2048 / 8 = 256 bytes, so signature fits exactly and small is
     one byte short. */
  CK_BYTE signature[256], small[255];
  CK_UTF8CHAR pin[256];
  CK_ULONG pin_len;
  CK_ATTRIBUTE attribute;
  CK_BYTE modulus[8];

  if (argc != 6) {
    fprintf(stderr, "usage: %s MODULE CONFIG_FOLDER V1_FILE V2_FILE PIN\n", argv[0]);
    /* Status 2 means the test could not be set up; status 1 means the module gave a wrong answer. */
    return 2;
  }
  snprintf(conf, sizeof conf, "%s/raw.conf", argv[2]);
  file = fopen(conf, "w");
  /* fclose belongs to the check because buffered output may reach the disk only then, and a full
     disk would show up only there. The order of the two lines decides the slots: plain becomes
     slot 0, protected slot 1. */
  if (file == NULL || fprintf(file, "token plain %s\ntoken protected %s\n", argv[3], argv[4]) < 0 ||
      fclose(file) != 0) {
    perror(conf);
    return 2;
  }
  /* Set before the library is loaded, so the path is in place whether the module reads it at load
     time or in C_Initialize. */
  setenv("ORVANE_PKCS11_CONF", conf, 1);
  pin_len = strlen(argv[5]);
  memcpy(pin, argv[5], pin_len);

  module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  *(void**)&get_function_list = dlsym(module, "C_GetFunctionList");
  EXPECT_TRUE(get_function_list != NULL);
  /* Without this entry point there is no function table, so nothing further can be tested. */
  if (get_function_list == NULL) return 1;
  EXPECT_RV(get_function_list(NULL), CKR_ARGUMENTS_BAD);
  EXPECT_RV(get_function_list(&f), CKR_OK);
  EXPECT_TRUE(f->version.major == 2 && f->version.minor == 40);

  /* State errors before C_Initialize: every call but C_GetFunctionList and C_Initialize. */
  EXPECT_RV(f->C_Finalize(NULL), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_RV(f->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_RV(f->C_GetSlotList(CK_FALSE, NULL, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_RV(f->C_GetSlotInfo(0, &slot_info), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_RV(f->C_GetTokenInfo(0, &token_info), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_RV(f->C_OpenSession(0, CKF_SERIAL_SESSION, NULL, NULL, &session), CKR_CRYPTOKI_NOT_INITIALIZED);
  /* The session and key handles of 1 in this group are arbitrary. The missing initialization has
     to be reported before any handle is looked at. */
  EXPECT_RV(f->C_CloseSession(1), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_RV(f->C_Login(1, CKU_USER, pin, pin_len), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_RV(f->C_SignInit(1, &sha256, 1), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_RV(f->C_Sign(1, data, sizeof data, signature, &length), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_RV(f->C_EncryptInit(1, &sha256, 1), CKR_CRYPTOKI_NOT_INITIALIZED);

  /* C_Initialize's arguments. */
  memset(&args, 0, sizeof args);
  /* Any non-NULL pointer would do here; the address of args is simply at hand. A refused
     C_Initialize must leave the module uninitialized, or the later valid call would answer
     CKR_CRYPTOKI_ALREADY_INITIALIZED. */
  args.pReserved = &args;
  EXPECT_RV(f->C_Initialize(&args), CKR_ARGUMENTS_BAD);
  args.pReserved = NULL;
  /* The other three callbacks are still NULL from the memset. The value 1 is no real function, so
     the module must refuse the set without calling it. */
  args.CreateMutex = (CK_CREATEMUTEX)1; /* only one of the four callbacks */
  EXPECT_RV(f->C_Initialize(&args), CKR_ARGUMENTS_BAD);
  args.CreateMutex = NULL;
  args.flags = CKF_OS_LOCKING_OK;
  EXPECT_RV(f->C_Initialize(&args), CKR_OK);
  EXPECT_RV(f->C_Initialize(NULL), CKR_CRYPTOKI_ALREADY_INITIALIZED);
  /* The refused C_Finalize must leave the module running, as the queries that follow depend on it. */
  EXPECT_RV(f->C_Finalize(&args), CKR_ARGUMENTS_BAD);

  /* Module, slot and token queries: NULL pointers, unknown slots, size queries and short buffers. */
  EXPECT_RV(f->C_GetInfo(NULL), CKR_ARGUMENTS_BAD);
  EXPECT_RV(f->C_GetInfo(&info), CKR_OK);
  EXPECT_TRUE(info.cryptokiVersion.major == 2 && info.cryptokiVersion.minor == 40);
  EXPECT_RV(f->C_GetSlotList(CK_FALSE, slots, NULL), CKR_ARGUMENTS_BAD);
  count = 0;
  EXPECT_RV(f->C_GetSlotList(CK_FALSE, NULL, &count), CKR_OK);
  EXPECT_TRUE(count == 2);
  /* count goes in as the capacity of the buffer and comes out as the number needed: 1 in, 2 out.
     The next call then uses that 2 as its capacity. */
  count = 1;
  EXPECT_RV(f->C_GetSlotList(CK_FALSE, slots, &count), CKR_BUFFER_TOO_SMALL);
  EXPECT_TRUE(count == 2);
  EXPECT_RV(f->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
  EXPECT_TRUE(count == 2 && slots[0] == 0 && slots[1] == 1);
  EXPECT_RV(f->C_GetSlotInfo(0, NULL), CKR_ARGUMENTS_BAD);
  /* With slots 0 and 1, the number 2 is the first one past the end. The -1 below becomes the
     largest CK_SLOT_ID, which catches a signed comparison or an index that wraps. */
  EXPECT_RV(f->C_GetSlotInfo(2, &slot_info), CKR_SLOT_ID_INVALID);
  EXPECT_RV(f->C_GetSlotInfo((CK_SLOT_ID)-1, &slot_info), CKR_SLOT_ID_INVALID);
  EXPECT_RV(f->C_GetTokenInfo(0, NULL), CKR_ARGUMENTS_BAD);
  EXPECT_RV(f->C_GetTokenInfo(2, &token_info), CKR_SLOT_ID_INVALID);
  EXPECT_RV(f->C_GetMechanismList(0, mechanisms, NULL), CKR_ARGUMENTS_BAD);
  EXPECT_RV(f->C_GetMechanismList(2, NULL, &count), CKR_SLOT_ID_INVALID);
  EXPECT_RV(f->C_GetMechanismList(0, NULL, &count), CKR_OK);
  EXPECT_TRUE(count == 4);
  /* One fewer than the four mechanisms, to reach the short-buffer answer, which must still report
     4. */
  count = 3;
  EXPECT_RV(f->C_GetMechanismList(0, mechanisms, &count), CKR_BUFFER_TOO_SMALL);
  EXPECT_TRUE(count == 4);
  EXPECT_RV(f->C_GetMechanismInfo(0, CKM_SHA256_RSA_PKCS, NULL), CKR_ARGUMENTS_BAD);
  EXPECT_RV(f->C_GetMechanismInfo(0, CKM_SHA1_RSA_PKCS, &mechanism_info), CKR_MECHANISM_INVALID);
  EXPECT_RV(f->C_GetMechanismInfo(0, CKM_RSA_PKCS, &mechanism_info), CKR_OK);
  EXPECT_TRUE(mechanism_info.ulMinKeySize == 2048 && (mechanism_info.flags & CKF_SIGN) != 0);
  EXPECT_RV(f->C_WaitForSlotEvent(0, slots, NULL), CKR_FUNCTION_NOT_SUPPORTED);

  /* Sessions. */
  EXPECT_RV(f->C_OpenSession(0, CKF_SERIAL_SESSION, NULL, NULL, NULL), CKR_ARGUMENTS_BAD);
  /* Flags without CKF_SERIAL_SESSION ask for a parallel session, which is refused. */
  EXPECT_RV(f->C_OpenSession(0, 0, NULL, NULL, &session), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
  EXPECT_RV(f->C_OpenSession(2, CKF_SERIAL_SESSION, NULL, NULL, &session), CKR_SLOT_ID_INVALID);
  /* CKF_RW_SESSION is left out, so both sessions are read-only; that is why the states checked
     later are CKS_RO_ ones. */
  EXPECT_RV(f->C_OpenSession(0, CKF_SERIAL_SESSION, NULL, NULL, &session), CKR_OK);
  EXPECT_RV(f->C_OpenSession(1, CKF_SERIAL_SESSION, NULL, NULL, &protected_session), CKR_OK);
  EXPECT_RV(f->C_GetSessionInfo(session, NULL), CKR_ARGUMENTS_BAD);
  EXPECT_RV(f->C_GetSessionInfo(0, &session_info), CKR_SESSION_HANDLE_INVALID);
  EXPECT_RV(f->C_GetSessionInfo(session, &session_info), CKR_OK);
  EXPECT_TRUE(session_info.state == CKS_RO_PUBLIC_SESSION && session_info.slotID == 0);
  EXPECT_RV(f->C_CloseSession(12345), CKR_SESSION_HANDLE_INVALID);
  EXPECT_RV(f->C_CloseAllSessions(7), CKR_SLOT_ID_INVALID);

  /* Login: arguments, user types, a token without a PIN, wrong and right PINs, twice. */
  EXPECT_RV(f->C_Login(12345, CKU_USER, pin, pin_len), CKR_SESSION_HANDLE_INVALID);
  EXPECT_RV(f->C_Login(protected_session, CKU_USER, NULL, 4), CKR_ARGUMENTS_BAD);
  EXPECT_RV(f->C_Login(protected_session, 42, pin, pin_len), CKR_USER_TYPE_INVALID);
  /* CKU_SO is a known user type, unlike 42, so the answer is about the PIN, even though this PIN
     is right for CKU_USER. */
  EXPECT_RV(f->C_Login(protected_session, CKU_SO, pin, pin_len), CKR_PIN_INCORRECT);
  /* This login belongs to an operation already begun on the session, and none has been. */
  EXPECT_RV(f->C_Login(protected_session, CKU_CONTEXT_SPECIFIC, pin, pin_len), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_RV(f->C_Login(session, CKU_USER, pin, pin_len), CKR_USER_PIN_NOT_INITIALIZED);
  /* Dropping the last character makes a wrong PIN. The C_Logout after it shows that the failed
     attempt logged nobody in. */
  EXPECT_RV(f->C_Login(protected_session, CKU_USER, pin, pin_len - 1), CKR_PIN_INCORRECT);
  EXPECT_RV(f->C_Logout(protected_session), CKR_USER_NOT_LOGGED_IN);
  EXPECT_RV(f->C_Login(protected_session, CKU_USER, pin, pin_len), CKR_OK);
  EXPECT_RV(f->C_Login(protected_session, CKU_USER, pin, pin_len), CKR_USER_ALREADY_LOGGED_IN);
  EXPECT_RV(f->C_Logout(12345), CKR_SESSION_HANDLE_INVALID);

  /* Objects: searches, attributes. */
  private_key = find_key(session, CKO_PRIVATE_KEY, 1);
  public_key = find_key(session, CKO_PUBLIC_KEY, 1);
  EXPECT_TRUE(private_key != CK_INVALID_HANDLE && public_key != CK_INVALID_HANDLE);
  EXPECT_RV(f->C_FindObjectsInit(session, NULL, 1), CKR_ARGUMENTS_BAD);
  attribute.type = CKA_LABEL;
  attribute.pValue = NULL;
  attribute.ulValueLen = 4;
  EXPECT_RV(f->C_FindObjectsInit(session, &attribute, 1), CKR_ARGUMENTS_BAD);
  /* Neither refused C_FindObjectsInit may leave a search open, and find_key has closed its own. */
  EXPECT_RV(f->C_FindObjects(session, objects, 8, &count), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_RV(f->C_FindObjectsFinal(session), CKR_OPERATION_NOT_INITIALIZED);
  /* An empty template matches every object the session can see. The token shows four: the first
     call takes 3 of them, the second gets the remaining 1 although it has room for 8, and the
     third gets 0. Reaching the end does not close the search, so C_FindObjectsFinal is still
     needed. */
  EXPECT_RV(f->C_FindObjectsInit(session, NULL, 0), CKR_OK);
  EXPECT_RV(f->C_FindObjectsInit(session, NULL, 0), CKR_OPERATION_ACTIVE);
  EXPECT_RV(f->C_FindObjects(session, NULL, 8, &count), CKR_ARGUMENTS_BAD);
  EXPECT_RV(f->C_FindObjects(session, objects, 8, NULL), CKR_ARGUMENTS_BAD);
  EXPECT_RV(f->C_FindObjects(session, objects, 3, &count), CKR_OK);
  EXPECT_TRUE(count == 3);
  EXPECT_RV(f->C_FindObjects(session, objects, 8, &count), CKR_OK);
  EXPECT_TRUE(count == 1);
  EXPECT_RV(f->C_FindObjects(session, objects, 8, &count), CKR_OK);
  EXPECT_TRUE(count == 0);
  EXPECT_RV(f->C_FindObjectsFinal(session), CKR_OK);
  EXPECT_RV(f->C_GetAttributeValue(session, private_key, NULL, 1), CKR_ARGUMENTS_BAD);
  EXPECT_RV(f->C_GetAttributeValue(session, 0, &attribute, 1), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_RV(f->C_GetAttributeValue(session, 9999, &attribute, 1), CKR_OBJECT_HANDLE_INVALID);
  /* An object of the other token is not one of this session's. */
  EXPECT_RV(f->C_GetAttributeValue(protected_session, private_key, &attribute, 1), CKR_OBJECT_HANDLE_INVALID);
  attribute.type = CKA_MODULUS;
  /* A NULL pValue asks for the length: a 2048-bit modulus is 256 bytes. */
  attribute.pValue = NULL;
  attribute.ulValueLen = 0;
  EXPECT_RV(f->C_GetAttributeValue(session, public_key, &attribute, 1), CKR_OK);
  EXPECT_TRUE(attribute.ulValueLen == 256);
  attribute.pValue = modulus;
  attribute.ulValueLen = sizeof modulus;
  EXPECT_RV(f->C_GetAttributeValue(session, public_key, &attribute, 1), CKR_BUFFER_TOO_SMALL);
  EXPECT_TRUE(attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION);
  attribute.type = CKA_VALUE_LEN; /* not an attribute of an RSA key */
  /* The failed call above overwrote the length with CK_UNAVAILABLE_INFORMATION, so it has to be
     set again. */
  attribute.ulValueLen = sizeof modulus;
  EXPECT_RV(f->C_GetAttributeValue(session, public_key, &attribute, 1), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_RV(f->C_GetObjectSize(session, public_key, NULL), CKR_ARGUMENTS_BAD);
  EXPECT_RV(f->C_GetObjectSize(session, public_key, &count), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_RV(f->C_DestroyObject(session, 9999), CKR_OBJECT_HANDLE_INVALID);

  /* Signing: arguments, keys, mechanisms, the operation's state, lengths. */
  EXPECT_RV(f->C_SignInit(12345, &sha256, private_key), CKR_SESSION_HANDLE_INVALID);
  EXPECT_RV(f->C_SignInit(session, NULL, private_key), CKR_ARGUMENTS_BAD);
  EXPECT_RV(f->C_SignInit(session, &sha256, 0), CKR_KEY_HANDLE_INVALID);
  EXPECT_RV(f->C_SignInit(session, &sha256, public_key), CKR_KEY_TYPE_INCONSISTENT);
  EXPECT_RV(f->C_SignInit(session, &with_parameter, private_key), CKR_MECHANISM_PARAM_INVALID);
  EXPECT_RV(f->C_VerifyInit(session, &sha256, private_key), CKR_KEY_TYPE_INCONSISTENT);
  length = sizeof signature;
  /* The refused C_SignInit and C_VerifyInit calls must not have begun an operation. */
  EXPECT_RV(f->C_Sign(session, data, sizeof data, signature, &length), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_RV(f->C_SignUpdate(session, data, sizeof data), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_RV(f->C_SignFinal(session, signature, &length), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_RV(f->C_Verify(session, data, sizeof data, signature, 256), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_RV(f->C_SignInit(session, &sha256, private_key), CKR_OK);
  EXPECT_RV(f->C_SignInit(session, &sha256, private_key), CKR_OPERATION_ACTIVE);
  /* Bad arguments do not end the operation here: the size query below still succeeds without a new
     C_SignInit. */
  EXPECT_RV(f->C_Sign(session, data, sizeof data, signature, NULL), CKR_ARGUMENTS_BAD);
  EXPECT_RV(f->C_Sign(session, NULL, 4, signature, &length), CKR_ARGUMENTS_BAD);
  length = 0;
  EXPECT_RV(f->C_Sign(session, data, sizeof data, NULL, &length), CKR_OK); /* the size query */
  EXPECT_TRUE(length == 256);
  length = sizeof small;
  EXPECT_RV(f->C_Sign(session, data, sizeof data, small, &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_TRUE(length == 256);
  length = sizeof signature; /* the operation is still active after both */
  EXPECT_RV(f->C_Sign(session, data, sizeof data, signature, &length), CKR_OK);
  EXPECT_TRUE(length == 256);
  /* The successful C_Sign used up the operation. */
  EXPECT_RV(f->C_Sign(session, data, sizeof data, signature, &length), CKR_OPERATION_NOT_INITIALIZED);
  /* Multi-part: C_Sign in the middle is refused; C_SignFinal's size query and short buffer. */
  EXPECT_RV(f->C_SignInit(session, &sha256, private_key), CKR_OK);
  EXPECT_RV(f->C_SignUpdate(session, NULL, 3), CKR_ARGUMENTS_BAD);
  EXPECT_RV(f->C_SignUpdate(session, data, 4), CKR_OK);
  EXPECT_RV(f->C_Sign(session, data, sizeof data, signature, &length), CKR_OPERATION_ACTIVE);
  /* Sends the remaining 13 - 4 = 9 bytes. The refused C_SignUpdate and C_Sign must have added
     nothing to the hash, or the signature would not verify against the whole of data below. */
  EXPECT_RV(f->C_SignUpdate(session, data + 4, sizeof data - 4), CKR_OK);
  EXPECT_RV(f->C_SignFinal(session, signature, NULL), CKR_ARGUMENTS_BAD);
  EXPECT_RV(f->C_SignFinal(session, NULL, &length), CKR_OK);
  length = sizeof small;
  EXPECT_RV(f->C_SignFinal(session, small, &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_TRUE(length == 256);
  EXPECT_RV(f->C_SignFinal(session, signature, &length), CKR_OK);
  /* The multi-part signature verifies, one-part and multi-part. */
  EXPECT_RV(f->C_VerifyInit(session, &sha256, public_key), CKR_OK);
  EXPECT_RV(f->C_VerifyInit(session, &sha256, public_key), CKR_OPERATION_ACTIVE);
  EXPECT_RV(f->C_Verify(session, data, sizeof data, NULL, 256), CKR_ARGUMENTS_BAD);
  EXPECT_RV(f->C_Verify(session, data, sizeof data, signature, 256), CKR_OK);
  EXPECT_RV(f->C_VerifyInit(session, &sha256, public_key), CKR_OK);
  EXPECT_RV(f->C_VerifyUpdate(session, data, sizeof data), CKR_OK);
  EXPECT_RV(f->C_VerifyFinal(session, signature, 256), CKR_OK);
  EXPECT_RV(f->C_VerifyFinal(session, signature, 256), CKR_OPERATION_NOT_INITIALIZED);
  /* CKM_RSA_PKCS takes its DigestInfo whole: no multi-part. */
  sha256.mechanism = CKM_RSA_PKCS;
  EXPECT_RV(f->C_SignInit(session, &sha256, private_key), CKR_OK);
  EXPECT_RV(f->C_SignUpdate(session, data, sizeof data), CKR_FUNCTION_NOT_SUPPORTED);
  /* Unlike a bad argument, the refused C_SignUpdate ends the operation. */
  EXPECT_RV(f->C_SignFinal(session, signature, &length), CKR_OPERATION_NOT_INITIALIZED);
  sha256.mechanism = CKM_SHA256_RSA_PKCS;

  /* A version-2 key before and after the login. */
  EXPECT_RV(f->C_Logout(protected_session), CKR_OK);
  /* Handle 5 is written out, not looked up, so this relies on how the module numbers its objects.
     While logged out the module must still recognize it and ask for a login, not call the handle
     invalid. */
  EXPECT_RV(f->C_SignInit(protected_session, &sha256, 5), CKR_USER_NOT_LOGGED_IN);
  EXPECT_RV(f->C_Login(protected_session, CKU_USER, pin, pin_len), CKR_OK);
  /* This operation is left active; closing the slot's sessions further down ends it. */
  EXPECT_RV(f->C_SignInit(protected_session, &sha256, 5), CKR_OK);
  EXPECT_RV(f->C_GetSessionInfo(protected_session, &session_info), CKR_OK);
  EXPECT_TRUE(session_info.state == CKS_RO_USER_FUNCTIONS);

  /* What the module does not offer. */
  EXPECT_RV(f->C_EncryptInit(session, &sha256, public_key), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_RV(f->C_DecryptInit(session, &sha256, private_key), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_RV(f->C_DigestInit(session, &sha256), CKR_FUNCTION_NOT_SUPPORTED);
  /* Even for a function the module lacks, the session handle is checked first. */
  EXPECT_RV(f->C_DecryptInit(12345, &sha256, private_key), CKR_SESSION_HANDLE_INVALID);
  EXPECT_RV(f->C_GenerateRandom(session, signature, 4), CKR_RANDOM_NO_RNG);
  EXPECT_RV(f->C_GetFunctionStatus(session), CKR_FUNCTION_NOT_PARALLEL);

  /* Closed sessions. */
  EXPECT_RV(f->C_CloseSession(session), CKR_OK);
  EXPECT_RV(f->C_CloseSession(session), CKR_SESSION_HANDLE_INVALID);
  EXPECT_RV(f->C_SignInit(session, &sha256, private_key), CKR_SESSION_HANDLE_INVALID);
  /* Takes a slot number, not a session handle: slot 1 is where protected_session was opened. */
  EXPECT_RV(f->C_CloseAllSessions(1), CKR_OK);
  EXPECT_RV(f->C_GetSessionInfo(protected_session, &session_info), CKR_SESSION_HANDLE_INVALID);

  EXPECT_RV(f->C_Finalize(NULL), CKR_OK);
  EXPECT_RV(f->C_Finalize(NULL), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_RV(f->C_GetSlotList(CK_FALSE, NULL, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
  /* And it starts again. */
  EXPECT_RV(f->C_Initialize(NULL), CKR_OK);
  /* The second round passes NULL to C_Initialize, so starting without arguments is covered too. */
  EXPECT_RV(f->C_Finalize(NULL), CKR_OK);

  if (failures != 0) {
    fprintf(stderr, "%d failure(s)\n", failures);
    return 1;
  }
  printf("raw interface: every call answered as expected\n");
  return 0;
}
