// SPDX-License-Identifier: Apache-2.0
/* The C interface from C: status codes, absent versus empty input, caller buffers and the per-thread
   last error. Compiled as C99. */

#include <orvane/orvane.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Drives the C interface through its success and error paths and turns the outcome into an exit
// code. Failed checks are counted in `failures` and the run goes on, so one run can report
// several; test data that cannot be read ends it with code 2. The tests share the library's
// installed key material, so their order in main matters: the first needs none, the middle ones
// need the two wrapped test keys, and the field test replaces those. Certificates are also checked
// with OpenSSL directly, independently of the library.
static int failures = 0;

// The do/while (0) makes the macro a single statement, so it can stand as the body of an unbraced
// for or if. The condition is evaluated once and printed as source text when it is false.
#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

/* The status is `expected`, and the last error is empty exactly when the call succeeded. */
#define CHECK_STATUS(call, expected)                                                               \
  do {                                                                                             \
    const orvane_status status_ = (call);                                                          \
    if (status_ != (expected)) {                                                                   \
      fprintf(stderr, "%s:%d: %s gave %d, expected %d (%s)\n", __FILE__, __LINE__, #call, status_, \
              (expected), orvane_last_error());                                                    \
      ++failures;                                                                                  \
    }                                                                                              \
    CHECK((status_ == ORVANE_OK) == (orvane_last_error()[0] == '\0'));                             \
  } while (0)

// A whole file in memory. `data` comes from malloc and belongs to whoever received the Buffer, who
// frees it. No NUL is added, so the bytes must be passed together with `length`.
typedef struct {
  unsigned char* data;
  size_t length;
} Buffer;

// Declared ahead because ReadTestData uses it before its definition further down.
static Buffer ReadFile(const char* path);

/* A file of the test data directory. */
static Buffer ReadTestData(const char* name) {
  char path[1024];
  // snprintf cuts a path that does not fit into 1024 bytes and still ends it with a NUL, so the
  // buffer is not overrun.
  snprintf(path, sizeof path, "%s/%s", ORVANE_TEST_DATA_DIR, name);
  return ReadFile(path);
}

// Used on error texts, so that the tests depend on a telling part and not on the full wording.
static int Contains(const char* text, const char* part) { return strstr(text, part) != NULL; }

static const uint8_t kData[] = "a message for the C interface";
/* Its SHA-256 digest (`printf %s 'a message for the C interface' | sha256sum`). */
static const char kDataSha256Hex[] = "b3b1b76712c670ad78efaa89108a54ce4623221d90afec7ab13bd1a893be1286";
// sizeof counts the closing NUL, which is not part of the message: 30 bytes in the array, 29
// signed.
static const size_t kDataLength = sizeof kData - 1;

// Runs first and again at the end of main. The last error must be empty on entry, which holds at
// the start because nothing has failed yet, and at the end because the call just before it
// succeeded in clearing the material.
static void TestWithoutKeyMaterial(void) {
  uint8_t signature[ORVANE_SIGNATURE_SIZE];
  CHECK(orvane_last_error()[0] == '\0');
  CHECK_STATUS(orvane_clear_key_material(), ORVANE_OK);
  CHECK_STATUS(orvane_sign(kData, kDataLength, 1, signature, sizeof signature), ORVANE_NO_KEY);
  CHECK(Contains(orvane_last_error(), "no key material"));
  // Verifying with the other key number fails alike: with no material installed, neither key
  // exists.
  CHECK_STATUS(orvane_verify(kData, kDataLength, signature, sizeof signature, 2), ORVANE_NO_KEY);
}

// Must run while no key material is installed, since its last check takes ORVANE_NO_KEY as the
// sign that the failed wraps installed nothing.
static void TestWrapArguments(const Buffer* key1, const Buffer* key2) {
  static const uint8_t kNoKey[] = "not a private key";
  const Buffer small_key = ReadTestData("test_only_rsa1024_key.pem");
  uint8_t signature[ORVANE_SIGNATURE_SIZE];

  // Only one argument is wrong in each call, so the name in the error text shows that the right
  // one was blamed.
  CHECK_STATUS(orvane_wrap_key_material(NULL, 0, key2->data, key2->length), ORVANE_INVALID_ARGUMENT);
  CHECK(Contains(orvane_last_error(), "key1"));
  // A valid pointer with length 0 is refused just as an absent key is.
  CHECK_STATUS(orvane_wrap_key_material(key1->data, key1->length, key2->data, 0), ORVANE_INVALID_ARGUMENT);
  CHECK(Contains(orvane_last_error(), "key2"));
  // The reverse case: a length without a pointer.
  CHECK_STATUS(orvane_wrap_key_material(key1->data, key1->length, NULL, 7), ORVANE_INVALID_ARGUMENT);
  // This key can be read but has the wrong size, which makes it an invalid argument. Bytes that
  // are no key at all, as in the next call, are a cryptographic error instead.
  CHECK_STATUS(orvane_wrap_key_material(small_key.data, small_key.length, key2->data, key2->length),
               ORVANE_INVALID_ARGUMENT);
  CHECK(Contains(orvane_last_error(), "RSA-1024"));
  CHECK_STATUS(orvane_wrap_key_material(key1->data, key1->length, kNoKey, sizeof kNoKey - 1),
               ORVANE_CRYPTO_ERROR);
  CHECK(Contains(orvane_last_error(), "key2"));
  /* A failed wrap leaves the installed material (none here) as it was. */
  CHECK_STATUS(orvane_sign(kData, kDataLength, 1, signature, sizeof signature), ORVANE_NO_KEY);
  free(small_key.data);
}

// Needs both test keys installed. Checks each key against itself, against the other key, and
// against changed data and a shortened signature.
static void TestSignAndVerify(void) {
  uint8_t signature[ORVANE_SIGNATURE_SIZE];
  uint8_t other[ORVANE_SIGNATURE_SIZE];
  uint8_t tampered[sizeof kData];
  int key_no;

  for (key_no = 1; key_no <= 2; ++key_no) {
    CHECK_STATUS(orvane_sign(kData, kDataLength, key_no, signature, sizeof signature), ORVANE_OK);
    CHECK_STATUS(orvane_verify(kData, kDataLength, signature, sizeof signature, key_no), ORVANE_OK);
    // 3 - key_no is the other key: 2 for key 1 and 1 for key 2. A signature that does not match is
    // ORVANE_INVALID, distinct from the codes for calls that could not be carried out.
    CHECK_STATUS(orvane_verify(kData, kDataLength, signature, sizeof signature, 3 - key_no), ORVANE_INVALID);
    CHECK(Contains(orvane_last_error(), "does not verify"));
  }
  CHECK_STATUS(orvane_sign(kData, kDataLength, 1, signature, sizeof signature), ORVANE_OK);
  CHECK_STATUS(orvane_sign(kData, kDataLength, 2, other, sizeof other), ORVANE_OK);
  // Differing signatures for the same data show that the key number really selects a key.
  CHECK(memcmp(signature, other, sizeof signature) != 0);

  memcpy(tampered, kData, sizeof kData);
  // Flips the lowest bit of the first byte, 'a' 0x61 to 0x60; a single changed bit must be enough
  // to fail.
  tampered[0] ^= 1;
  CHECK_STATUS(orvane_verify(tampered, kDataLength, signature, sizeof signature, 1), ORVANE_INVALID);
  // The signature bytes are right but one is held back, so only the length can cause the refusal.
  CHECK_STATUS(orvane_verify(kData, kDataLength, signature, sizeof signature - 1, 1), ORVANE_INVALID);
}

// Separates a null pointer, which means absent, from a valid pointer with length 0, which means
// empty, for the data and the signature in turn.
static void TestAbsentAndEmptyInput(void) {
  // C99 has no arrays of size zero, so one byte supplies a non-null pointer to pass with length 0.
  static const uint8_t kEmpty[1] = {0};
  uint8_t signature[ORVANE_SIGNATURE_SIZE];
  uint8_t untouched[ORVANE_SIGNATURE_SIZE];

  /* Empty data is data: its signature verifies, and not for other data. */
  CHECK_STATUS(orvane_sign(kEmpty, 0, 1, signature, sizeof signature), ORVANE_OK);
  CHECK_STATUS(orvane_verify(kEmpty, 0, signature, sizeof signature, 1), ORVANE_OK);
  // Shows that the signature of the empty message is bound to that message.
  CHECK_STATUS(orvane_verify(kData, kDataLength, signature, sizeof signature, 1), ORVANE_INVALID);

  /* Absent data is an error, with or without a length. */
  CHECK_STATUS(orvane_sign(NULL, 0, 1, signature, sizeof signature), ORVANE_INVALID_ARGUMENT);
  CHECK(Contains(orvane_last_error(), "data"));
  // A length does not make up for the null pointer.
  CHECK_STATUS(orvane_sign(NULL, 4, 1, signature, sizeof signature), ORVANE_INVALID_ARGUMENT);
  CHECK_STATUS(orvane_verify(NULL, 0, signature, sizeof signature, 1), ORVANE_INVALID_ARGUMENT);

  /* An absent signature is an error; an empty one simply does not verify. */
  CHECK_STATUS(orvane_verify(kData, kDataLength, NULL, 0, 1), ORVANE_INVALID_ARGUMENT);
  CHECK(Contains(orvane_last_error(), "signature"));
  CHECK_STATUS(orvane_verify(kData, kDataLength, kEmpty, 0, 1), ORVANE_INVALID);

  /* The signature buffer: absent, or too small, and then left untouched. */
  CHECK_STATUS(orvane_sign(kData, kDataLength, 1, NULL, ORVANE_SIGNATURE_SIZE), ORVANE_INVALID_ARGUMENT);
  // A known pattern makes a write to the buffer visible in the check below.
  memset(untouched, 0xAB, sizeof untouched);
  CHECK_STATUS(orvane_sign(kData, kDataLength, 1, untouched, ORVANE_SIGNATURE_SIZE - 1),
               ORVANE_BUFFER_TOO_SMALL);
  // The text has to give the size that is needed, ORVANE_SIGNATURE_SIZE in bytes.
  CHECK(Contains(orvane_last_error(), "256"));
  // The buffer was announced as 255 bytes, so index 254 is the last byte the call could have used;
  // both ends must still hold the pattern.
  CHECK(untouched[0] == 0xAB && untouched[ORVANE_SIGNATURE_SIZE - 2] == 0xAB);
}

/* Batches: the signatures of single calls, one per message; verdicts per item. */
static void TestBatches(void) {
  static const uint8_t kOther[] = "another message";
  static const uint8_t kEmpty[1] = {0};
  const uint8_t* data[3];
  size_t lengths[3];
  uint8_t signatures[3 * ORVANE_SIGNATURE_SIZE];
  uint8_t single[ORVANE_SIGNATURE_SIZE];
  const uint8_t* sigs[4];
  size_t sig_lengths[4];
  // One entry more than the batches of three need: the fourth is a guard that must keep its fill
  // value.
  uint8_t results[4];
  size_t i;

  data[0] = kData, lengths[0] = kDataLength;
  // An empty message in the middle must still take its place, or the signatures after it would
  // move up.
  data[1] = kEmpty, lengths[1] = 0;
  data[2] = kOther, lengths[2] = sizeof kOther - 1;
  // The signatures are written back to back into one buffer, 3 * 256 = 768 bytes here.
  CHECK_STATUS(orvane_sign_batch(data, lengths, 3, 2, signatures, sizeof signatures), ORVANE_OK);
  for (i = 0; i < 3; ++i) {
    CHECK_STATUS(orvane_sign(data[i], lengths[i], 2, single, sizeof single), ORVANE_OK);
    // Signature i starts at i * ORVANE_SIGNATURE_SIZE. Comparing bytes works because
    // RSASSA-PKCS1-v1_5 is deterministic: the same key and message give the same signature.
    CHECK(memcmp(signatures + i * ORVANE_SIGNATURE_SIZE, single, sizeof single) == 0);
    sigs[i] = signatures + i * ORVANE_SIGNATURE_SIZE;
    sig_lengths[i] = ORVANE_SIGNATURE_SIZE;
  }

  /* Verdicts: valid, a signature of another message, one byte short. */
  sigs[1] = signatures + 2 * ORVANE_SIGNATURE_SIZE;
  sig_lengths[2] = ORVANE_SIGNATURE_SIZE - 1;
  memset(results, 0xEE, sizeof results);
  // The call succeeds although two items are bad; the status says that the checks were carried
  // out, and `results` has the verdicts.
  CHECK_STATUS(orvane_verify_batch(data, lengths, sigs, sig_lengths, 3, 2, results), ORVANE_OK);
  // The fill value 0xEE is neither 0 nor 1, so it shows both that three entries were written and
  // that the fourth was not.
  CHECK(results[0] == 1 && results[1] == 0 && results[2] == 0 && results[3] == 0xEE);
  // The first item again, now under key 1: the signature was made with key 2, so its verdict turns
  // to 0.
  CHECK_STATUS(orvane_verify_batch(data, lengths, sigs, sig_lengths, 1, 1, results), ORVANE_OK);
  CHECK(results[0] == 0);

  /* Arguments, each refused before anything is written. */
  memset(signatures, 0xAB, sizeof signatures);
  // 767 bytes would hold two whole signatures, yet nothing may be written: a batch fits completely
  // or is refused.
  CHECK_STATUS(orvane_sign_batch(data, lengths, 3, 1, signatures, sizeof signatures - 1),
               ORVANE_BUFFER_TOO_SMALL);
  CHECK(Contains(orvane_last_error(), "signatures"));
  CHECK(signatures[0] == 0xAB);
  CHECK_STATUS(orvane_sign_batch(data, lengths, 3, 1, NULL, sizeof signatures), ORVANE_INVALID_ARGUMENT);
  CHECK_STATUS(orvane_sign_batch(NULL, lengths, 3, 1, signatures, sizeof signatures),
               ORVANE_INVALID_ARGUMENT);
  CHECK_STATUS(orvane_sign_batch(data, NULL, 3, 1, signatures, sizeof signatures), ORVANE_INVALID_ARGUMENT);
  // Makes one message in the middle absent, so that the error has to name its index and not just
  // the array.
  data[1] = NULL;
  CHECK_STATUS(orvane_sign_batch(data, lengths, 3, 1, signatures, sizeof signatures),
               ORVANE_INVALID_ARGUMENT);
  CHECK(Contains(orvane_last_error(), "data[1]"));
  CHECK_STATUS(orvane_verify_batch(data, lengths, sigs, sig_lengths, 3, 1, results), ORVANE_INVALID_ARGUMENT);
  CHECK(Contains(orvane_last_error(), "data[1]"));
  // Each entry is put back before the next one is broken, so that one fault is tested at a time.
  data[1] = kEmpty;
  sigs[2] = NULL;
  CHECK_STATUS(orvane_verify_batch(data, lengths, sigs, sig_lengths, 3, 1, results), ORVANE_INVALID_ARGUMENT);
  CHECK(Contains(orvane_last_error(), "signatures[2]"));
  // The count is 2 here because sigs[2] is still null; only `results` is left to be refused.
  CHECK_STATUS(orvane_verify_batch(data, lengths, sigs, sig_lengths, 2, 1, NULL), ORVANE_INVALID_ARGUMENT);
  CHECK(Contains(orvane_last_error(), "results"));
  CHECK(signatures[0] == 0xAB);
  // Put back for the calls that follow.
  sigs[2] = signatures + 2 * ORVANE_SIGNATURE_SIZE;

  /* The count and the buffer come before the messages: an absent message in a batch too big for its
     buffer is the buffer's fault, and a count past the bound is refused before any of the three
     entries here is read (nor one past them). */
  data[1] = NULL;
  CHECK_STATUS(orvane_sign_batch(data, lengths, 3, 1, signatures, sizeof signatures - 1),
               ORVANE_BUFFER_TOO_SMALL);
  // With the message valid again, the count is the only thing wrong in the next calls. The buffer
  // size of (size_t)-1 keeps the buffer from being what is refused.
  data[1] = kEmpty;
  CHECK_STATUS(orvane_sign_batch(data, lengths, ORVANE_MAX_BATCH_COUNT + 1, 1, signatures, (size_t)-1),
               ORVANE_INVALID_ARGUMENT);
  CHECK(Contains(orvane_last_error(), "count"));
  // This count times the signature size does not fit in a size_t, so the bound has to be applied
  // to the count itself, before any size is worked out from it.
  CHECK_STATUS(orvane_sign_batch(data, lengths, (size_t)-1, 1, signatures, (size_t)-1), ORVANE_INVALID_ARGUMENT);
  CHECK(Contains(orvane_last_error(), "count"));
  CHECK_STATUS(orvane_verify_batch(data, lengths, sigs, sig_lengths, ORVANE_MAX_BATCH_COUNT + 1, 1, results),
               ORVANE_INVALID_ARGUMENT);
  CHECK(Contains(orvane_last_error(), "count"));
  // The pattern set before all these refusals is still there, so none of them wrote to the buffer.
  CHECK(signatures[0] == 0xAB);
  {
    /* Exactly the bound is a batch like any other: every message is read, and key 3 names no key. */
    const uint8_t** many = calloc(ORVANE_MAX_BATCH_COUNT, sizeof *many);
    // calloc sets every length to 0, so together with kEmpty each entry is an empty message, not
    // an absent one.
    size_t* many_lengths = calloc(ORVANE_MAX_BATCH_COUNT, sizeof *many_lengths);
    uint8_t* many_results = calloc(ORVANE_MAX_BATCH_COUNT, 1);
    CHECK(many != NULL && many_lengths != NULL && many_results != NULL);
    // Every pointer must be non-null, or the call would be refused for an absent message before it
    // came to the key.
    for (i = 0; i < ORVANE_MAX_BATCH_COUNT; ++i) many[i] = kEmpty;
    // The same arrays serve as messages and as signatures, all empty. Getting ORVANE_NO_KEY shows
    // that the count and the entries were accepted and only the key number was refused.
    CHECK_STATUS(orvane_verify_batch(many, many_lengths, many, many_lengths, ORVANE_MAX_BATCH_COUNT, 3,
                                     many_results),
                 ORVANE_NO_KEY);
    free(many);
    free(many_lengths);
    free(many_results);
  }

  /* Key numbers; an empty batch is a success that touches nothing, whatever the key. */
  CHECK_STATUS(orvane_sign_batch(data, lengths, 3, 3, signatures, sizeof signatures), ORVANE_NO_KEY);
  // Key 0 is refused for the whole call, not reported as a verdict for each item.
  CHECK_STATUS(orvane_verify_batch(data, lengths, sigs, sig_lengths, 2, 0, results), ORVANE_NO_KEY);
  CHECK_STATUS(orvane_sign_batch(NULL, NULL, 0, 3, NULL, 0), ORVANE_OK);
  CHECK_STATUS(orvane_verify_batch(NULL, NULL, NULL, NULL, 0, 3, NULL), ORVANE_OK);
}

/* Prehashed digests: the digest of kData signs as kData does. */
static void TestDigests(void) {
  // One byte more than a digest has, so that the wrong length 33 below can be passed with all its
  // bytes readable.
  uint8_t digest[33];
  uint8_t from_digest[ORVANE_SIGNATURE_SIZE];
  uint8_t from_data[ORVANE_SIGNATURE_SIZE];
  size_t i;
  const char* hex = kDataSha256Hex;
  for (i = 0; i < 32; ++i) {
    unsigned int byte = 0;
    // "%2x" reads two hex digits from position 2 * i: for i = 0 that is "b3", which gives the byte
    // 0xb3 = 179.
    CHECK(sscanf(hex + 2 * i, "%2x", &byte) == 1);
    digest[i] = (uint8_t)byte;
  }
  // Gives the extra byte a value, so that the call with length 33 reads nothing uninitialised.
  digest[32] = 0;
  CHECK_STATUS(orvane_sign_digest(digest, 32, 1, from_digest, sizeof from_digest), ORVANE_OK);
  CHECK_STATUS(orvane_sign(kData, kDataLength, 1, from_data, sizeof from_data), ORVANE_OK);
  // Equal signatures mean that orvane_sign hashes its data with SHA-256 and that
  // orvane_sign_digest does not hash again.
  CHECK(memcmp(from_digest, from_data, sizeof from_data) == 0);
  CHECK_STATUS(orvane_verify_digest(digest, 32, from_data, sizeof from_data, 1), ORVANE_OK);
  CHECK_STATUS(orvane_verify_digest(digest, 32, from_data, sizeof from_data, 2), ORVANE_INVALID);
  // The digest calls treat signatures by the same rules as the data calls: one byte short does not
  // verify, while the null pointer in the next call is an argument error.
  CHECK_STATUS(orvane_verify_digest(digest, 32, from_data, sizeof from_data - 1, 1), ORVANE_INVALID);
  CHECK_STATUS(orvane_verify_digest(digest, 32, NULL, 0, 1), ORVANE_INVALID_ARGUMENT);
  CHECK_STATUS(orvane_sign_digest(digest, 32, 1, from_digest, ORVANE_SIGNATURE_SIZE - 1),
               ORVANE_BUFFER_TOO_SMALL);
  CHECK_STATUS(orvane_sign_digest(digest, 32, 3, from_digest, sizeof from_digest), ORVANE_NO_KEY);
  CHECK_STATUS(orvane_verify_digest(digest, 32, from_data, sizeof from_data, 0), ORVANE_NO_KEY);
  CHECK_STATUS(orvane_sign_digest(NULL, 0, 1, from_digest, sizeof from_digest), ORVANE_INVALID_ARGUMENT);
  {
    // Empty, one byte short and one byte long. A wrong digest length is an argument error when
    // verifying too, not a signature that fails.
    static const size_t kWrongLengths[] = {0, 31, 33};
    for (i = 0; i < sizeof kWrongLengths / sizeof kWrongLengths[0]; ++i) {
      CHECK_STATUS(orvane_sign_digest(digest, kWrongLengths[i], 1, from_digest, sizeof from_digest),
                   ORVANE_INVALID_ARGUMENT);
      CHECK(Contains(orvane_last_error(), "digest"));
      CHECK_STATUS(orvane_verify_digest(digest, kWrongLengths[i], from_data, sizeof from_data, 1),
                   ORVANE_INVALID_ARGUMENT);
    }
  }
}

// Numbers next to the valid 1 and 2 and at the ends of the int32_t range must be refused by name,
// for signing and verifying alike.
static void TestKeyNumbers(void) {
  // The smallest value is written as a subtraction because 2147483648 does not fit in a 32-bit
  // int, so negating it would not be an int constant.
  static const int32_t kNoKeys[] = {0, 3, -1, 2147483647, -2147483647 - 1};
  uint8_t signature[ORVANE_SIGNATURE_SIZE];
  size_t i;
  for (i = 0; i < sizeof kNoKeys / sizeof kNoKeys[0]; ++i) {
    CHECK_STATUS(orvane_sign(kData, kDataLength, kNoKeys[i], signature, sizeof signature), ORVANE_NO_KEY);
    CHECK(Contains(orvane_last_error(), "key_no"));
    CHECK_STATUS(orvane_verify(kData, kDataLength, signature, sizeof signature, kNoKeys[i]), ORVANE_NO_KEY);
  }
}

/* Key material from its fields, damaged in the ways the fields allow. */
static void TestKeyMaterialFields(void) {
  // One byte more than the 1200 that most calls below pass: 1200 is 75 AES blocks of 16 bytes, and
  // 1201 is not a whole number of blocks.
  static uint8_t record[1201];
  uint32_t words[ORVANE_WRAPPED_WORD_COUNT];
  uint8_t signature[ORVANE_SIGNATURE_SIZE];
  size_t i;
  // Fixed filler that is the same on every run; the second word, for instance, is 0x02040608. It
  // only has to be present, as no key here is expected to load.
  for (i = 0; i < ORVANE_WRAPPED_WORD_COUNT; ++i) words[i] = (uint32_t)(0x01020304u * (i + 1));
  // The cast keeps the low eight bits: for i = 9, 279 becomes 23.
  for (i = 0; i < sizeof record; ++i) record[i] = (uint8_t)(i * 31);

  /* No words: no key can be loaded. */
  CHECK_STATUS(orvane_set_key_material(NULL, 0, record, 1200, record, 1200), ORVANE_OK);
  // Installing material without words succeeded; the lack shows only when a key is asked for.
  CHECK_STATUS(orvane_sign(kData, kDataLength, 1, signature, sizeof signature), ORVANE_NO_KEY);
  CHECK(Contains(orvane_last_error(), "wrapped words"));

  /* An absent record and an empty one are both refused when their key is used. */
  CHECK_STATUS(orvane_set_key_material(words, 0x5A5A5A5Au, NULL, 0, record, 0), ORVANE_OK);
  // Words are present now, so the load gets as far as the record. Key 1 has the absent record and
  // key 2 the empty one.
  CHECK_STATUS(orvane_sign(kData, kDataLength, 1, signature, sizeof signature), ORVANE_FORMAT_ERROR);
  CHECK(Contains(orvane_last_error(), "cipherText"));
  CHECK_STATUS(orvane_sign(kData, kDataLength, 2, signature, sizeof signature), ORVANE_FORMAT_ERROR);
  CHECK_STATUS(orvane_verify(kData, kDataLength, signature, sizeof signature, 2), ORVANE_FORMAT_ERROR);

  /* A record that is not a whole number of AES blocks does not decrypt. */
  CHECK_STATUS(orvane_set_key_material(words, 0, record, sizeof record, record, 1200), ORVANE_OK);
  // Passing the full 1201 bytes as key 1's record leaves one byte over after 75 blocks.
  CHECK_STATUS(orvane_sign(kData, kDataLength, 1, signature, sizeof signature), ORVANE_CRYPTO_ERROR);

  // An absent record is accepted only with length 0; a null pointer with a length is refused when
  // the material is set, without waiting for a key to be used.
  CHECK_STATUS(orvane_set_key_material(words, 0, NULL, 16, record, 1200), ORVANE_INVALID_ARGUMENT);
  CHECK(Contains(orvane_last_error(), "key1_record"));
}

// Thread body that causes an error of its own and reads it back there. The result travels in the
// returned pointer: non-null when both conditions held, NULL otherwise.
static void* FailOnAnotherThread(void* unused) {
  uint8_t signature[ORVANE_SIGNATURE_SIZE];
  (void)unused;
  return (void*)(size_t)(orvane_sign(kData, kDataLength, 9, signature, sizeof signature) == ORVANE_NO_KEY &&
                         Contains(orvane_last_error(), "key_no: 9"));
}

// Leaves an error on this thread, lets another thread fail in a different way, then checks that
// the first error text is still in place here.
static void TestLastErrorIsPerThread(void) {
  pthread_t thread;
  void* other_failed = NULL;
  // The output buffer is absent as well; the text checked at the end names "data", so the data
  // argument is the one reported.
  CHECK_STATUS(orvane_sign(NULL, 0, 1, NULL, 0), ORVANE_INVALID_ARGUMENT);
  CHECK(pthread_create(&thread, NULL, FailOnAnotherThread, NULL) == 0);
  // Joining makes sure that the other thread's failure has happened before this thread's error is
  // read again.
  CHECK(pthread_join(thread, &other_failed) == 0);
  CHECK(other_failed != NULL);
  CHECK(Contains(orvane_last_error(), "data"));
  // "key_no" occurs in the other thread's error, so finding it here would mean that the threads
  // share one text.
  CHECK(!Contains(orvane_last_error(), "key_no"));
}

// Reads a file completely into memory that the caller frees. If it cannot be opened or read, or is
// empty, the program ends with code 2, since the tests cannot go on without their data.
static Buffer ReadFile(const char* path) {
  Buffer buffer = {NULL, 0};
  FILE* file = fopen(path, "rb");
  long size;
  // The order matters: the null test guards the seeks, the position at the end gives the size, and
  // the last seek goes back for reading. A size of 0 or less covers both an empty file and the -1
  // that ftell returns on error.
  if (file == NULL || fseek(file, 0, SEEK_END) != 0 || (size = ftell(file)) <= 0 ||
      fseek(file, 0, SEEK_SET) != 0) {
    fprintf(stderr, "cannot read %s\n", path);
    exit(2);
  }
  buffer.length = (size_t)size;
  buffer.data = malloc(buffer.length);
  if (buffer.data == NULL || fread(buffer.data, 1, buffer.length, file) != buffer.length) {
    fprintf(stderr, "cannot read %s\n", path);
    exit(2);
  }
  fclose(file);
  return buffer;
}

/* A key material file wrapped from the two test keys, as a file and as bytes: it signs exactly as
   material wrapped here from the same keys (the signatures are deterministic). */
static void TestKeyMaterialFile(const char* material_path, const Buffer* key1, const Buffer* key2) {
  static const uint8_t kEmpty[1] = {0};
  Buffer material = ReadFile(material_path);
  // One row for each key; key number n is kept in row n - 1.
  uint8_t expected[2][ORVANE_SIGNATURE_SIZE];
  uint8_t signature[ORVANE_SIGNATURE_SIZE];
  int key_no;
  char pem_path[1024];

  // Wrapping the PEM keys directly supplies the reference signatures that the material from the
  // file must reproduce.
  CHECK_STATUS(orvane_wrap_key_material(key1->data, key1->length, key2->data, key2->length), ORVANE_OK);
  for (key_no = 1; key_no <= 2; ++key_no)
    CHECK_STATUS(orvane_sign(kData, kDataLength, key_no, expected[key_no - 1], ORVANE_SIGNATURE_SIZE),
                 ORVANE_OK);

  // Clearing first means that a load which installed nothing would show up as ORVANE_NO_KEY and
  // not pass with the old material.
  CHECK_STATUS(orvane_clear_key_material(), ORVANE_OK);
  CHECK_STATUS(orvane_load_key_material_file(material_path), ORVANE_OK);
  for (key_no = 1; key_no <= 2; ++key_no) {
    CHECK_STATUS(orvane_sign(kData, kDataLength, key_no, signature, sizeof signature), ORVANE_OK);
    CHECK(memcmp(signature, expected[key_no - 1], sizeof signature) == 0);
  }

  CHECK_STATUS(orvane_clear_key_material(), ORVANE_OK);
  CHECK_STATUS(orvane_load_key_material_bytes(material.data, material.length), ORVANE_OK);
  CHECK_STATUS(orvane_sign(kData, kDataLength, 2, signature, sizeof signature), ORVANE_OK);
  // expected[1] belongs to key 2.
  CHECK(memcmp(signature, expected[1], sizeof signature) == 0);

  /* Failures leave the installed material as it was. */
  CHECK_STATUS(orvane_load_key_material_file(NULL), ORVANE_INVALID_ARGUMENT);
  // A file that cannot be opened is an I/O error, and its text names the path.
  CHECK_STATUS(orvane_load_key_material_file("/nonexistent/orvane/material.okm"), ORVANE_IO_ERROR);
  CHECK(Contains(orvane_last_error(), "/nonexistent/orvane/material.okm"));
  CHECK_STATUS(orvane_load_key_material_file(""), ORVANE_IO_ERROR);
  // A file that exists and can be read but is no key material, so the failure comes from its
  // contents.
  snprintf(pem_path, sizeof pem_path, "%s/%s", ORVANE_TEST_DATA_DIR, "test_only_rsa2048_key1.pem");
  CHECK_STATUS(orvane_load_key_material_file(pem_path), ORVANE_FORMAT_ERROR);
  CHECK(Contains(orvane_last_error(), "wrong magic"));
  // Absent bytes are an argument error; empty ones, in the next call, are a file of the wrong
  // format.
  CHECK_STATUS(orvane_load_key_material_bytes(NULL, 0), ORVANE_INVALID_ARGUMENT);
  CHECK_STATUS(orvane_load_key_material_bytes(kEmpty, 0), ORVANE_FORMAT_ERROR);
  // Inverts all bits of the byte in the middle, far behind the magic, so that the damage and not
  // the magic has to be noticed.
  material.data[material.length / 2] ^= 0xFF;
  CHECK_STATUS(orvane_load_key_material_bytes(material.data, material.length), ORVANE_FORMAT_ERROR);
  CHECK(Contains(orvane_last_error(), "damaged"));
  // The material loaded from bytes earlier is still in use after all the refused loads.
  CHECK_STATUS(orvane_sign(kData, kDataLength, 2, signature, sizeof signature), ORVANE_OK);
  CHECK(memcmp(signature, expected[1], sizeof signature) == 0);
  free(material.data);
}

/* A passphrase-protected (version-2) key material file of the same two keys, under kPassphrase. */
static const char kPassphrase[] = "passphrase of the C interface test";

static void TestPassphraseProtectedFile(const char* v1_path, const char* v2_path, const Buffer* key1,
                                        const Buffer* key2) {
  // Begins with the same bytes as kPassphrase and goes on after them, so it can work only if the
  // given length is obeyed.
  static const char kTrailing[] = "passphrase of the C interface test, and bytes past its length";
  Buffer material = ReadFile(v2_path);
  uint8_t expected[ORVANE_SIGNATURE_SIZE];
  uint8_t signature[ORVANE_SIGNATURE_SIZE];
  // Leaves out the NUL, giving 34 bytes.
  const size_t length = sizeof kPassphrase - 1;

  // Callers compiled against the header carry these numbers in their code, so a changed value
  // would break them.
  CHECK(ORVANE_ABSENT == 9 && ORVANE_WRONG_PASSPHRASE == 10 && ORVANE_TPM_ERROR == 11); /* appended; nothing moved */
  CHECK_STATUS(orvane_wrap_key_material(key1->data, key1->length, key2->data, key2->length), ORVANE_OK);
  // The reference signature under key 2; each successful load below must reproduce it.
  CHECK_STATUS(orvane_sign(kData, kDataLength, 2, expected, sizeof expected), ORVANE_OK);
  // From here nothing is installed, so the check after the refusals can tell whether one of them
  // installed something.
  CHECK_STATUS(orvane_clear_key_material(), ORVANE_OK);

  /* Refusals, each leaving nothing installed. Every loader without a passphrase, installing or making
     a handle, refuses a version-2 file alike. */
  CHECK_STATUS(orvane_load_key_material_file(v2_path), ORVANE_WRONG_PASSPHRASE);
  CHECK(Contains(orvane_last_error(), "needs a passphrase"));
  CHECK_STATUS(orvane_load_key_material_bytes(material.data, material.length), ORVANE_WRONG_PASSPHRASE);
  CHECK(Contains(orvane_last_error(), "needs a passphrase"));
  {
    orvane_key_material* handle = NULL;
    CHECK_STATUS(orvane_key_material_load(v2_path, &handle), ORVANE_WRONG_PASSPHRASE);
    CHECK(Contains(orvane_last_error(), "needs a passphrase"));
    CHECK_STATUS(orvane_key_material_parse(material.data, material.length, &handle), ORVANE_WRONG_PASSPHRASE);
    CHECK(Contains(orvane_last_error(), "needs a passphrase"));
    // Both loaders left the caller's pointer as it was, so there is no handle to free.
    CHECK(handle == NULL);
  }
  // The right passphrase with its last byte held back; being close must not help.
  CHECK_STATUS(orvane_load_key_material_file_with_passphrase(v2_path, kPassphrase, length - 1),
               ORVANE_WRONG_PASSPHRASE);
  CHECK(Contains(orvane_last_error(), "wrong passphrase or damaged file"));
  CHECK(!Contains(orvane_last_error(), "interface test"));
  CHECK_STATUS(orvane_load_key_material_file_with_passphrase(v2_path, NULL, 0), ORVANE_INVALID_ARGUMENT);
  CHECK(Contains(orvane_last_error(), "passphrase"));
  // An empty passphrase is refused as an argument and not tried on the file.
  CHECK_STATUS(orvane_load_key_material_file_with_passphrase(v2_path, kPassphrase, 0),
               ORVANE_INVALID_ARGUMENT);
  CHECK_STATUS(orvane_load_key_material_file_with_passphrase(NULL, kPassphrase, length),
               ORVANE_INVALID_ARGUMENT);
  CHECK_STATUS(orvane_load_key_material_file_with_passphrase("/nonexistent/m.okm", kPassphrase, length),
               ORVANE_IO_ERROR);
  // None of the refused loads above may have installed any material.
  CHECK_STATUS(orvane_sign(kData, kDataLength, 2, signature, sizeof signature), ORVANE_NO_KEY);

  /* The passphrase is its length in bytes: no NUL needed, nothing past it read. */
  CHECK_STATUS(orvane_load_key_material_file_with_passphrase(v2_path, kTrailing, length), ORVANE_OK);
  CHECK_STATUS(orvane_sign(kData, kDataLength, 2, signature, sizeof signature), ORVANE_OK);
  CHECK(memcmp(signature, expected, sizeof signature) == 0);

  /* From bytes; a changed byte of the encrypted body is the same error as a wrong passphrase, and
     leaves the installed material as it was. */
  CHECK_STATUS(orvane_clear_key_material(), ORVANE_OK);
  CHECK_STATUS(
      orvane_load_key_material_bytes_with_passphrase(material.data, material.length, kPassphrase, length),
      ORVANE_OK);
  // Flips one bit of a byte near the end of the file; the same operation further down turns it
  // back.
  material.data[material.length - 40] ^= 0x01;
  CHECK_STATUS(
      orvane_load_key_material_bytes_with_passphrase(material.data, material.length, kPassphrase, length),
      ORVANE_WRONG_PASSPHRASE);
  CHECK(Contains(orvane_last_error(), "wrong passphrase or damaged file"));
  CHECK_STATUS(orvane_load_key_material_bytes_with_passphrase(NULL, 0, kPassphrase, length),
               ORVANE_INVALID_ARGUMENT);
  // The material installed from the intact bytes is still the one in use.
  CHECK_STATUS(orvane_sign(kData, kDataLength, 2, signature, sizeof signature), ORVANE_OK);
  CHECK(memcmp(signature, expected, sizeof signature) == 0);

  /* A version-1 file has no passphrase; the one given is not used. */
  CHECK_STATUS(orvane_clear_key_material(), ORVANE_OK);
  // Giving a passphrase for every file is therefore allowed; the caller does not have to know the
  // version first.
  CHECK_STATUS(orvane_load_key_material_file_with_passphrase(v1_path, "unused", 6), ORVANE_OK);
  CHECK_STATUS(orvane_sign(kData, kDataLength, 2, signature, sizeof signature), ORVANE_OK);
  CHECK(memcmp(signature, expected, sizeof signature) == 0);

  /* Handles: the same rules, the same keys. */
  orvane_key_material* handle = NULL;
  // A second XOR with the same value restores the byte, as x ^ 1 ^ 1 is x. The successful parse
  // below needs the intact file.
  material.data[material.length - 40] ^= 0x01;
  CHECK_STATUS(orvane_key_material_load(v2_path, &handle), ORVANE_WRONG_PASSPHRASE);
  CHECK(Contains(orvane_last_error(), "needs a passphrase") && handle == NULL);
  CHECK_STATUS(orvane_key_material_parse(material.data, material.length, &handle), ORVANE_WRONG_PASSPHRASE);
  CHECK_STATUS(orvane_key_material_load_with_passphrase(v2_path, kPassphrase, length - 1, &handle),
               ORVANE_WRONG_PASSPHRASE);
  CHECK(Contains(orvane_last_error(), "wrong passphrase or damaged file") && handle == NULL);
  CHECK_STATUS(orvane_key_material_load_with_passphrase(v2_path, kPassphrase, 0, &handle),
               ORVANE_INVALID_ARGUMENT);
  // Without a place to return the handle the call is refused, although the file and the passphrase
  // are right.
  CHECK_STATUS(orvane_key_material_load_with_passphrase(v2_path, kPassphrase, length, NULL),
               ORVANE_INVALID_ARGUMENT);
  CHECK_STATUS(orvane_key_material_load_with_passphrase(NULL, kPassphrase, length, &handle),
               ORVANE_INVALID_ARGUMENT);
  CHECK_STATUS(orvane_key_material_parse_with_passphrase(NULL, 0, kPassphrase, length, &handle),
               ORVANE_INVALID_ARGUMENT);
  // Holds after every refused call above, so nothing has to be freed at this point.
  CHECK(handle == NULL);
  CHECK_STATUS(orvane_clear_key_material(), ORVANE_OK);
  CHECK_STATUS(orvane_key_material_load_with_passphrase(v2_path, kTrailing, length, &handle), ORVANE_OK);
  // A handle by itself changes nothing for orvane_sign; the material is used only once it is
  // installed.
  CHECK_STATUS(orvane_sign(kData, kDataLength, 2, signature, sizeof signature), ORVANE_NO_KEY);
  CHECK_STATUS(orvane_key_material_install(handle), ORVANE_OK);
  // Freed before signing on purpose: the installed material must stay usable without the handle it
  // came from.
  orvane_key_material_free(handle);
  CHECK_STATUS(orvane_sign(kData, kDataLength, 2, signature, sizeof signature), ORVANE_OK);
  CHECK(memcmp(signature, expected, sizeof signature) == 0);
  // The old value points to freed memory, so it is reset before the next call fills it.
  handle = NULL;
  CHECK_STATUS(orvane_key_material_parse_with_passphrase(material.data, material.length, kPassphrase, length,
                                                         &handle),
               ORVANE_OK);
  // Removes the first handle's material, so the signature below can only come from the second one.
  CHECK_STATUS(orvane_clear_key_material(), ORVANE_OK);
  CHECK_STATUS(orvane_key_material_install(handle), ORVANE_OK);
  orvane_key_material_free(handle);
  CHECK_STATUS(orvane_sign(kData, kDataLength, 2, signature, sizeof signature), ORVANE_OK);
  CHECK(memcmp(signature, expected, sizeof signature) == 0);
  free(material.data);
}

/* Every text function the same way: the size it needs, a buffer one byte short, an exact one. */
static void CheckText(orvane_status (*get)(char*, size_t, size_t*), const char* expected_part) {
  char buffer[512];
  size_t needed = 0;
  size_t exact = 0;
  // A null buffer of size 0 asks for the size alone. The status is still ORVANE_BUFFER_TOO_SMALL,
  // but `needed` is filled in.
  CHECK_STATUS(get(NULL, 0, &needed), ORVANE_BUFFER_TOO_SMALL);
  // The size includes the closing NUL, so more than 1 means that the text is not empty; the upper
  // bound makes the calls below fit the local buffer.
  CHECK(needed > 1 && needed <= sizeof buffer);
  memset(buffer, 'x', sizeof buffer);
  CHECK_STATUS(get(buffer, needed - 1, NULL), ORVANE_BUFFER_TOO_SMALL);
  // A buffer that is one byte short gets no shortened text: its first byte is unchanged.
  CHECK(buffer[0] == 'x');
  CHECK_STATUS(get(buffer, needed, &exact), ORVANE_OK);
  CHECK(exact == needed && strlen(buffer) == needed - 1);
  CHECK(Contains(buffer, expected_part));
  // With a size other than 0, a null buffer is a mistake and not a question about the size.
  CHECK_STATUS(get(NULL, 4, &needed), ORVANE_INVALID_ARGUMENT);
}

// Fixes the field argument, so that orvane_library_info fits the function type CheckText takes.
static orvane_status LibraryName(char* buffer, size_t size, size_t* needed) {
  return orvane_library_info(ORVANE_INFO_NAME, buffer, size, needed);
}

static void TestIdentification(void) {
  char text[64];
  char expected[64];
  size_t needed = 0;
  // None of the checks below accepts -1, so a number the call did not write is noticed.
  int major = -1, minor = -1, build = -1, revision = -1;

  CheckText(orvane_build_timestamp, " (CLR version:glibc ");
  CheckText(orvane_os_version, "Linux ");
  CheckText(LibraryName, "Orvane");

  CHECK_STATUS(orvane_library_info(ORVANE_INFO_CULTURE, text, sizeof text, &needed), ORVANE_OK);
  // An empty text is a success and still takes one byte for its NUL.
  CHECK(needed == 1 && text[0] == '\0');
  CHECK_STATUS(orvane_library_info(ORVANE_INFO_COMPANY, text, sizeof text, NULL), ORVANE_OK);
  CHECK(strcmp(text, "Orvane contributors") == 0);
  // ORVANE_INFO_VERSION is the last field, so one more is just outside the range, as -1 is on the
  // other side.
  CHECK_STATUS(orvane_library_info(ORVANE_INFO_VERSION + 1, text, sizeof text, NULL),
               ORVANE_INVALID_ARGUMENT);
  CHECK_STATUS(orvane_library_info(-1, text, sizeof text, NULL), ORVANE_INVALID_ARGUMENT);

  // One null pointer among the four is enough to refuse the call.
  CHECK_STATUS(orvane_library_version(&major, &minor, &build, NULL), ORVANE_INVALID_ARGUMENT);
  CHECK_STATUS(orvane_library_version(&major, &minor, &build, &revision), ORVANE_OK);
  CHECK(major == 1 && minor == 0 && build > 0 && revision >= 0);
  // The version as text must be the same four numbers joined by dots.
  snprintf(expected, sizeof expected, "%d.%d.%d.%d", major, minor, build, revision);
  CHECK_STATUS(orvane_library_info(ORVANE_INFO_VERSION, text, sizeof text, NULL), ORVANE_OK);
  CHECK(strcmp(text, expected) == 0);
}


/* The PEM certificate `pem`, read by OpenSSL directly. */
static X509* ReadCertificate(const char* pem) {
  // The length -1 makes OpenSSL take the string up to its NUL. The buffer is not copied, so `pem`
  // must live until the BIO is freed. NULL is returned for text that is no certificate; the caller
  // frees the result with X509_free.
  BIO* bio = BIO_new_mem_buf(pem, -1);
  X509* certificate = PEM_read_bio_X509(bio, NULL, NULL, NULL);
  BIO_free(bio);
  return certificate;
}

/* A root on key 2 issues a certificate for key 1's request; OpenSSL verifies the chain for TLS
   clients. The refusals name the argument. */
static void TestCertificates(void) {
  // `small` has 16 bytes, far too few for a certificate, to test the size report.
  static char root[8192], request[8192], leaf[8192], small[16];
  const char* names[] = {"DNS:signer.example.org", "email:signer@example.org"};
  size_t needed = 0;
  // The three calls build on each other: the root and the request must exist before the
  // certificate can be issued from them, and key 2 has to sign because the root was made with it.
  CHECK_STATUS(orvane_cert_self_sign(2, "/CN=C Root", 30, 1, NULL, NULL, 0, root, sizeof root, NULL), ORVANE_OK);
  CHECK_STATUS(orvane_cert_request(1, "/CN=signer/O=Example", names, 2, request, sizeof request, NULL), ORVANE_OK);
  CHECK_STATUS(orvane_cert_issue(2, root, request, 10, "clientAuth", leaf, sizeof leaf, NULL), ORVANE_OK);
  X509* root_certificate = ReadCertificate(root);
  X509* leaf_certificate = ReadCertificate(leaf);
  CHECK(root_certificate != NULL && leaf_certificate != NULL);
  // CHECK only counts failures, so this test keeps null certificates away from the OpenSSL calls.
  if (root_certificate != NULL && leaf_certificate != NULL) {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    // The root is the only trusted certificate, so the leaf passes only if it chains to it. The
    // store takes its own reference, which is why the root is still freed below.
    X509_STORE_add_cert(store, root_certificate);
    X509_STORE_CTX_init(context, store, leaf_certificate, NULL);
    // Has to come after the init call and before the verification; it makes OpenSSL also require
    // that the leaf may be used by TLS clients, as "clientAuth" asked for.
    X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_CLIENT);
    CHECK(X509_verify_cert(context) == 1);
    // The context refers to the store, so it is freed first.
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
  }
  // X509_free accepts NULL, so this needs no test if reading failed.
  X509_free(root_certificate);
  X509_free(leaf_certificate);

  CHECK_STATUS(orvane_cert_self_sign(1, "/CN=x", 1, 0, "", NULL, 0, small, sizeof small, &needed),
               ORVANE_BUFFER_TOO_SMALL);
  CHECK(needed > 1000 && needed < sizeof root);
  // A subject without its leading slash is refused.
  CHECK_STATUS(orvane_cert_request(1, "CN=x", NULL, 0, request, sizeof request, NULL), ORVANE_INVALID_ARGUMENT);
  CHECK(Contains(orvane_last_error(), "subject"));
  // A count of 1 with no array to read it from; a null array is accepted above with count 0.
  CHECK_STATUS(orvane_cert_request(1, "/CN=x", NULL, 1, request, sizeof request, NULL), ORVANE_INVALID_ARGUMENT);
  CHECK(Contains(orvane_last_error(), "names"));
  CHECK_STATUS(orvane_cert_self_sign(1, "/CN=x", 36501, 0, NULL, NULL, 0, leaf, sizeof leaf, NULL),
               ORVANE_INVALID_ARGUMENT);
  CHECK(Contains(orvane_last_error(), "days"));
  // Key 1 did not make this root, so the mismatch is reported against the certificate argument.
  CHECK_STATUS(orvane_cert_issue(1, root, request, 1, NULL, leaf, sizeof leaf, NULL), ORVANE_INVALID_ARGUMENT);
  CHECK(Contains(orvane_last_error(), "ca_certificate"));
  CHECK_STATUS(orvane_cert_issue(2, root, "not a request", 1, NULL, leaf, sizeof leaf, NULL),
               ORVANE_INVALID_ARGUMENT);
  CHECK(Contains(orvane_last_error(), "request"));
  CHECK_STATUS(orvane_cert_self_sign(3, "/CN=x", 1, 0, NULL, NULL, 0, leaf, sizeof leaf, NULL), ORVANE_NO_KEY);
}

/* The optional arguments are key material files wrapped from the two test keys: version 1, then
   version 2 under kPassphrase. */
/* With one key material file, every check of the interface and that file's; with a second one, the
   passphrase-protected file's checks alone (a test of their own: each of their derivations runs
   scrypt at its default cost). */
int main(int argc, char** argv) {
  // Both keys are read before any test runs, so unreadable test data ends the program at once.
  Buffer key1 = ReadTestData("test_only_rsa2048_key1.pem");
  Buffer key2 = ReadTestData("test_only_rsa2048_key2.pem");

  // argv[0] is the program name, so more than 2 means that two files were given. This branch
  // returns by itself and runs none of the tests below.
  if (argc > 2) {
    TestPassphraseProtectedFile(argv[1], argv[2], &key1, &key2);
    CHECK_STATUS(orvane_clear_key_material(), ORVANE_OK);
    free(key1.data);
    free(key2.data);
    if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
    return failures == 0 ? 0 : 1;
  }

  // Has to come before the first wrap, as it expects an untouched error text and no material.
  TestWithoutKeyMaterial();
  TestIdentification();
  TestWrapArguments(&key1, &key2);
  // Installs the two keys that the tests from here to TestKeyMaterialFields sign with.
  CHECK_STATUS(orvane_wrap_key_material(key1.data, key1.length, key2.data, key2.length), ORVANE_OK);
  TestSignAndVerify();
  TestAbsentAndEmptyInput();
  TestKeyNumbers();
  TestBatches();
  TestDigests();
  TestCertificates();
  TestLastErrorIsPerThread();
  // Kept behind the tests that need the real keys, because it replaces the installed material with
  // filler that loads no key.
  TestKeyMaterialFields();
  // Depends on nothing left by the test before it, as it wraps the keys again itself.
  if (argc > 1) TestKeyMaterialFile(argv[1], &key1, &key2);
  CHECK_STATUS(orvane_clear_key_material(), ORVANE_OK);
  // The first test once more, now showing that clearing brings back the state without any key.
  TestWithoutKeyMaterial();

  free(key1.data);
  free(key2.data);
  if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}
