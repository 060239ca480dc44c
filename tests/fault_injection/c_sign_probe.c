/* SPDX-License-Identifier: Apache-2.0 */
/* One signing through the C interface, for the allocation-failure sweep: c_sign_probe MATERIAL [again].
   Loads MATERIAL, signs a fixed message with key 1 and writes the signature in hex to standard
   output. Exit status 0: signed; 3: a call returned ORVANE_INTERNAL_ERROR, as it does when memory
   runs out; 4: ORVANE_CRYPTO_ERROR; 1: a call returned anything else. A failed call is named on
   standard error with the library's message. With `again`, a call that fails is named on standard
   error and made once more, as a long-lived host would once memory is back; the exit status is then
   that of the second attempt. */
#include <stdio.h>
#include <string.h>

#include <orvane/orvane.h>

static int failed(const char* call, orvane_status status) {
  fprintf(stderr, "%s: status %d: %s\n", call, (int)status, orvane_last_error());
  if (status == ORVANE_INTERNAL_ERROR) return 3;
  return status == ORVANE_CRYPTO_ERROR ? 4 : 1;
}

static const char message[] = "the message of the allocation-failure sweep";

static orvane_status load(const char* path) { return orvane_load_key_material_file(path); }

static orvane_status sign(uint8_t* signature) {
  return orvane_sign((const uint8_t*)message, strlen(message), 1, signature, ORVANE_SIGNATURE_SIZE);
}

int main(int argc, char** argv) {
  uint8_t signature[ORVANE_SIGNATURE_SIZE];
  orvane_status status;
  size_t i;
  int again;
  if (argc != 2 && (argc != 3 || strcmp(argv[2], "again") != 0)) return 1;
  again = argc == 3;
  status = load(argv[1]);
  if (status != ORVANE_OK && again) {
    failed("first orvane_load_key_material_file", status);
    status = load(argv[1]);
  }
  if (status != ORVANE_OK) return failed("orvane_load_key_material_file", status);
  status = sign(signature);
  if (status != ORVANE_OK && again) {
    failed("first orvane_sign", status);
    status = sign(signature);
  }
  if (status != ORVANE_OK) return failed("orvane_sign", status);
  for (i = 0; i < sizeof signature; ++i) printf("%02x", signature[i]);
  printf("\n");
  return 0;
}
