/* SPDX-License-Identifier: Apache-2.0 */
/* One signing through the PKCS#11 module, for the allocation-failure sweep:
   pkcs11_sign_probe MODULE CONFIG. Loads MODULE, initialises it with the configuration file CONFIG
   (ORVANE_PKCS11_CONF), opens a session on the first slot, finds the private key of CKA_ID 1 and signs
   a fixed message with CKM_SHA256_RSA_PKCS. Each call is written to standard error with its return
   value ("C_SignInit 0x0"); the first that fails ends the run. A signature is written in hex to
   standard output. Exit status 0 when the calls ran (whatever they returned), 1 when the module
   could not be loaded or its configuration not named. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <p11-kit/pkcs11.h>

static CK_RV step(const char* call, CK_RV rv) {
  fprintf(stderr, "%s 0x%lx\n", call, (unsigned long)rv);
  return rv;
}

static void sign(CK_FUNCTION_LIST_PTR f) {
  static const char message[] = "the message of the allocation-failure sweep";
  CK_OBJECT_CLASS private_key = CKO_PRIVATE_KEY;
  CK_BYTE id = 1;
  CK_ATTRIBUTE search[2];
  CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, NULL, 0};
  CK_SLOT_ID slot;
  CK_ULONG count = 1;
  CK_SESSION_HANDLE session;
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  CK_BYTE signature[256];
  CK_ULONG length = sizeof signature;
  CK_ULONG i;
  search[0].type = CKA_CLASS;
  search[0].pValue = &private_key;
  search[0].ulValueLen = sizeof private_key;
  search[1].type = CKA_ID;
  search[1].pValue = &id;
  search[1].ulValueLen = 1;
  if (step("C_GetSlotList", f->C_GetSlotList(CK_TRUE, &slot, &count)) != CKR_OK) return;
  if (count != 1) {
    fprintf(stderr, "%lu slots\n", (unsigned long)count);
    return;
  }
  if (step("C_OpenSession", f->C_OpenSession(slot, CKF_SERIAL_SESSION, NULL, NULL, &session)) != CKR_OK) return;
  if (step("C_FindObjectsInit", f->C_FindObjectsInit(session, search, 2)) != CKR_OK) return;
  if (step("C_FindObjects", f->C_FindObjects(session, &key, 1, &count)) != CKR_OK) return;
  if (step("C_FindObjectsFinal", f->C_FindObjectsFinal(session)) != CKR_OK) return;
  if (count != 1) {
    fprintf(stderr, "%lu keys\n", (unsigned long)count);
    return;
  }
  if (step("C_SignInit", f->C_SignInit(session, &mechanism, key)) != CKR_OK) return;
  if (step("C_Sign", f->C_Sign(session, (CK_BYTE_PTR)message, strlen(message), signature, &length)) != CKR_OK)
    return;
  for (i = 0; i < length; ++i) printf("%02x", signature[i]);
  printf("\n");
  step("C_CloseSession", f->C_CloseSession(session));
}

int main(int argc, char** argv) {
  void* module;
  CK_C_GetFunctionList get_function_list;
  CK_FUNCTION_LIST_PTR f;
  if (argc != 3) return 1;
  if (setenv("ORVANE_PKCS11_CONF", argv[2], 1) != 0) {
    fprintf(stderr, "setenv failed\n");
    return 1;
  }
  module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "dlopen %s\n", dlerror());
    return 1;
  }
  *(void**)&get_function_list = dlsym(module, "C_GetFunctionList");
  if (get_function_list == NULL || step("C_GetFunctionList", get_function_list(&f)) != CKR_OK) return 1;
  if (step("C_Initialize", f->C_Initialize(NULL)) != CKR_OK) return 0;
  sign(f);
  step("C_Finalize", f->C_Finalize(NULL));
  return 0;
}
