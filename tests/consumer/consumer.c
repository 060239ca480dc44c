// SPDX-License-Identifier: Apache-2.0
/* A host program that uses an installed Orvane through its C interface: loads a key material file,
   then signs and verifies with both keys. Exit status 0 when everything checks out. */

#include <stdio.h>

#include <orvane/orvane.h>

int main(int argc, char** argv) {
  static const uint8_t kMessage[] = "signed by a host program";
  uint8_t signature[ORVANE_SIGNATURE_SIZE];
  char version[32];
  int ok = 1;
  int key_no;

  if (argc != 2) {
    fputs("usage: orvane_consumer_c MATERIAL\n", stderr);
    return 2;
  }
  if (orvane_load_key_material_file(argv[1]) != ORVANE_OK ||
      orvane_library_info(ORVANE_INFO_VERSION, version, sizeof version, NULL) != ORVANE_OK) {
    fprintf(stderr, "consumer (C): %s\n", orvane_last_error());
    return 1;
  }

  for (key_no = 1; key_no <= 2; ++key_no) {
    const int checks =
        orvane_sign(kMessage, sizeof kMessage - 1, key_no, signature, sizeof signature) == ORVANE_OK &&
        orvane_verify(kMessage, sizeof kMessage - 1, signature, sizeof signature, key_no) == ORVANE_OK &&
        orvane_verify(kMessage, sizeof kMessage - 2, signature, sizeof signature, key_no) == ORVANE_INVALID;
    fprintf(stderr, "consumer (C, Orvane %s): key %d %s\n", version, key_no,
            checks ? "signs and verifies" : "FAILED");
    if (!checks) fprintf(stderr, "consumer (C): %s\n", orvane_last_error());
    ok = ok && checks;
  }
  return ok ? 0 : 1;
}
