/* A host program that uses an installed Orvane through its C interface: wraps two private keys into
   key material, then signs and verifies with both keys. Exit status 0 when everything checks out. */

#include <stdio.h>
#include <stdlib.h>

#include <orvane/orvane.h>

static unsigned char* ReadFile(const char* path, size_t* length) {
  unsigned char* data = NULL;
  long size;
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  if (fseek(file, 0, SEEK_END) == 0 && (size = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0) {
    data = malloc((size_t)size);
    if (data != NULL && fread(data, 1, (size_t)size, file) != (size_t)size) {
      free(data);
      data = NULL;
    }
    *length = (size_t)size;
  }
  fclose(file);
  return data;
}

int main(int argc, char** argv) {
  static const uint8_t kMessage[] = "signed by a host program";
  uint8_t signature[ORVANE_SIGNATURE_SIZE];
  size_t key1_length = 0;
  size_t key2_length = 0;
  unsigned char* key1;
  unsigned char* key2;
  int ok = 1;
  int key_no;

  if (argc != 3) {
    fputs("usage: orvane_consumer_c KEY1.pem KEY2.pem\n", stderr);
    return 2;
  }
  key1 = ReadFile(argv[1], &key1_length);
  key2 = ReadFile(argv[2], &key2_length);
  if (key1 == NULL || key2 == NULL) {
    fputs("consumer: cannot read the keys\n", stderr);
    return 1;
  }
  if (orvane_wrap_key_material(key1, key1_length, key2, key2_length) != ORVANE_OK) {
    fprintf(stderr, "consumer: %s\n", orvane_last_error());
    return 1;
  }
  free(key1);
  free(key2);

  for (key_no = 1; key_no <= 2; ++key_no) {
    const int checks =
        orvane_sign(kMessage, sizeof kMessage - 1, key_no, signature, sizeof signature) == ORVANE_OK &&
        orvane_verify(kMessage, sizeof kMessage - 1, signature, sizeof signature, key_no) == ORVANE_OK &&
        orvane_verify(kMessage, sizeof kMessage - 2, signature, sizeof signature, key_no) == ORVANE_INVALID;
    fprintf(stderr, "consumer (C): key %d %s\n", key_no, checks ? "signs and verifies" : "FAILED");
    if (!checks) fprintf(stderr, "consumer (C): %s\n", orvane_last_error());
    ok = ok && checks;
  }
  return ok ? 0 : 1;
}
