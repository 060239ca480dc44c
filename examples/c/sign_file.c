// SPDX-License-Identifier: Apache-2.0
/* A C host of Orvane: signs a file with one key of a key material file, writes the signature, and
   checks it back.

     sign_file MATERIAL KEY_NO FILE SIG

   MATERIAL is a key material file without a passphrase (`orvane keygen -o MATERIAL`). The library
   writes the key's public part to standard output on every key load; this program writes only to
   standard error. Exit status 0 when the signature is written and verifies, 1 otherwise. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <orvane/orvane.h>

/* Reads the whole of `path` into a new buffer (freed by the caller); NULL with a message on failure. */
static uint8_t* read_file(const char* path, size_t* length) {
  FILE* file = fopen(path, "rb");
  uint8_t* data = NULL;
  size_t capacity = 0;
  *length = 0;
  if (file == NULL) {
    perror(path);
    return NULL;
  }
  for (;;) {
    if (*length == capacity) {
      uint8_t* grown;
      capacity = capacity == 0 ? 65536 : capacity * 2;
      grown = realloc(data, capacity);
      if (grown == NULL) {
        fprintf(stderr, "%s: out of memory\n", path);
        break;
      }
      data = grown;
    }
    *length += fread(data + *length, 1, capacity - *length, file);
    if (*length < capacity) {
      if (ferror(file)) {
        perror(path);
        break;
      }
      fclose(file);
      return data;
    }
  }
  fclose(file);
  free(data);
  return NULL;
}

int main(int argc, char** argv) {
  uint8_t signature[ORVANE_SIGNATURE_SIZE];
  uint8_t* data;
  size_t length;
  int key_no;
  FILE* out;
  int ok;

  if (argc != 5 || (strcmp(argv[2], "1") != 0 && strcmp(argv[2], "2") != 0)) {
    fputs("usage: sign_file MATERIAL KEY_NO FILE SIG   (KEY_NO: 1 or 2)\n", stderr);
    return 1;
  }
  key_no = atoi(argv[2]);

  /* Once, at start-up: the key material for every later call, from any thread. */
  if (orvane_load_key_material_file(argv[1]) != ORVANE_OK) {
    fprintf(stderr, "sign_file: %s\n", orvane_last_error());
    return 1;
  }

  data = read_file(argv[3], &length);
  if (data == NULL) return 1;
  ok = orvane_sign(data, length, key_no, signature, sizeof signature) == ORVANE_OK;
  if (!ok) fprintf(stderr, "sign_file: %s: %s\n", argv[3], orvane_last_error());
  if (ok) {
    ok = orvane_verify(data, length, signature, sizeof signature, key_no) == ORVANE_OK;
    if (!ok) fprintf(stderr, "sign_file: the signature of %s does not verify\n", argv[3]);
  }
  free(data);
  if (!ok) return 1;

  out = fopen(argv[4], "wb");
  if (out == NULL || fwrite(signature, 1, sizeof signature, out) != sizeof signature || fclose(out) != 0) {
    perror(argv[4]);
    return 1;
  }
  fprintf(stderr, "sign_file: %s signed with key %d into %s; it verifies\n", argv[3], key_no, argv[4]);
  return 0;
}
