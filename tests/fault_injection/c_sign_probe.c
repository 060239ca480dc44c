/* SPDX-License-Identifier: Apache-2.0 */
/* One signing through the C interface, for the allocation-failure sweep: c_sign_probe MATERIAL.
   Loads MATERIAL, signs a fixed message with key 1 and writes the signature in hex to standard
   output. Exit status 0: signed; 3: a call returned ORVANE_INTERNAL_ERROR, as it does when memory
   runs out; 4: ORVANE_CRYPTO_ERROR; 1: a call returned anything else. A failed call is named on
   standard error with the library's message. */
#include <stdio.h>
#include <string.h>

#include <orvane/orvane.h>

static int failed(const char* call, orvane_status status) {
  fprintf(stderr, "%s: status %d: %s\n", call, (int)status, orvane_last_error());
  if (status == ORVANE_INTERNAL_ERROR) return 3;
  return status == ORVANE_CRYPTO_ERROR ? 4 : 1;
}

int main(int argc, char** argv) {
  static const char message[] = "the message of the allocation-failure sweep";
  uint8_t signature[ORVANE_SIGNATURE_SIZE];
  orvane_status status;
  size_t i;
  if (argc != 2) return 1;
  status = orvane_load_key_material_file(argv[1]);
  if (status != ORVANE_OK) return failed("orvane_load_key_material_file", status);
  status = orvane_sign((const uint8_t*)message, strlen(message), 1, signature, sizeof signature);
  if (status != ORVANE_OK) return failed("orvane_sign", status);
  for (i = 0; i < sizeof signature; ++i) printf("%02x", signature[i]);
  printf("\n");
  return 0;
}
