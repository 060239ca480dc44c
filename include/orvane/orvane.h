// SPDX-License-Identifier: Apache-2.0
#ifndef ORVANE_ORVANE_H
#define ORVANE_ORVANE_H

/* The C interface of Orvane, for C programs and for hosts in other languages that load the library
   through a foreign-function interface.

   Conventions for every function here:
   - Byte inputs come as a pointer and a length. An absent input is a NULL pointer (its length must
     then be 0); an empty input is a non-NULL pointer with length 0. Absent and empty are distinct.
   - Results are written to buffers the caller provides. A text result is UTF-8 with a terminating NUL;
     `*needed` receives the buffer size it takes, NUL included, whether or not the buffer was large
     enough, so a caller may ask first with a NULL buffer of size 0.
   - Each function returns a status code (ORVANE_OK on success). No C++ exception leaves the library.
   - After every call, orvane_last_error() on the same thread gives the message of that call's
     failure, or an empty text after a success.
   - All functions may be called from any thread. */

#include <stddef.h>
#include <stdint.h>

#include <orvane/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes; a function's result is always one of these. */
typedef int orvane_status;
enum {
  ORVANE_OK = 0,
  ORVANE_INVALID = 1,          /* the signature does not verify */
  ORVANE_NO_KEY = 2,           /* the key number names no key, or no key material is installed */
  ORVANE_INVALID_ARGUMENT = 3, /* an argument of the call cannot be used (absent, wrong length) */
  ORVANE_CRYPTO_ERROR = 4,     /* a cryptographic operation failed: a record that does not decrypt,
                                  components that are not an RSA-2048 key, bytes that are no key */
  ORVANE_BUFFER_TOO_SMALL = 5, /* the result does not fit the caller's buffer */
  ORVANE_FORMAT_ERROR = 6,     /* the key material is malformed: an absent, empty or damaged record */
  ORVANE_IO_ERROR = 7,         /* a file cannot be read */
  ORVANE_INTERNAL_ERROR = 8,   /* anything else, such as memory exhaustion */
  ORVANE_ABSENT = 9            /* the value asked for is absent; nothing is written */
};

/* The size of every signature in bytes. */
#define ORVANE_SIGNATURE_SIZE 256

/* The number of 32-bit words of wrapped AES key and IV in key material. */
#define ORVANE_WRAPPED_WORD_COUNT 12

/* Returns the message of the last call's failure on the calling thread, or "" after a success or
   before any call. The text is never NULL and stays valid until the next call of this library on the
   same thread. */
ORVANE_EXPORT const char* orvane_last_error(void);

/* Signs `data` with key `key_no` (1 or 2): writes the ORVANE_SIGNATURE_SIZE-byte RSASSA-PKCS1-v1_5 /
   SHA-256 signature to `signature`, whose size is `signature_size`.

   ORVANE_INVALID_ARGUMENT for absent data or an absent signature buffer, ORVANE_BUFFER_TOO_SMALL for
   a buffer under ORVANE_SIGNATURE_SIZE bytes, ORVANE_NO_KEY when `key_no` names no key or no key
   material is installed, ORVANE_FORMAT_ERROR or ORVANE_CRYPTO_ERROR for damaged key material or a
   failed signing step (a signature that does not verify with the key's public part included: every
   signature is checked before it is returned). Nothing is written to `signature` unless the result is
   ORVANE_OK. */
ORVANE_EXPORT orvane_status orvane_sign(const uint8_t* data, size_t data_length, int32_t key_no,
                                        uint8_t* signature, size_t signature_size);

/* Checks that `signature` is a valid signature of `data` under key `key_no`: ORVANE_OK when it is,
   ORVANE_INVALID when it is not (a signature of the wrong length included).

   ORVANE_INVALID_ARGUMENT for absent data or an absent signature, ORVANE_NO_KEY when `key_no` names no
   key or no key material is installed, ORVANE_FORMAT_ERROR or ORVANE_CRYPTO_ERROR for damaged key
   material. */
ORVANE_EXPORT orvane_status orvane_verify(const uint8_t* data, size_t data_length, const uint8_t* signature,
                                          size_t signature_length, int32_t key_no);

/* Batches: one key load for the whole batch (one dump per load; see Orvane::Signature::SignBatch),
   worked in chunks of at most 1024 messages, each with its own load. A count of 0 is ORVANE_OK, loads
   nothing and writes nothing; `data`, `data_lengths` and the other arrays may then be NULL. */

/* Signs the `count` messages data[i] of data_lengths[i] bytes with key `key_no` and writes their
   signatures, each ORVANE_SIGNATURE_SIZE bytes, one after the other to `signatures`, whose size is
   `signatures_size` (at least count × ORVANE_SIGNATURE_SIZE).

   ORVANE_INVALID_ARGUMENT for a NULL array, an absent message (a NULL data[i]) or an absent signature
   buffer, ORVANE_BUFFER_TOO_SMALL for a buffer under count × ORVANE_SIGNATURE_SIZE bytes, and otherwise
   the results of orvane_sign: ORVANE_NO_KEY, ORVANE_FORMAT_ERROR, ORVANE_CRYPTO_ERROR (for the whole
   batch). Nothing is written to `signatures` unless the result is ORVANE_OK. */
ORVANE_EXPORT orvane_status orvane_sign_batch(const uint8_t* const* data, const size_t* data_lengths,
                                              size_t count, int32_t key_no, uint8_t* signatures,
                                              size_t signatures_size);

/* Checks the `count` signatures signatures[i] of signature_lengths[i] bytes against the messages
   data[i] of data_lengths[i] bytes under key `key_no`, and writes results[i]: 1 when signature i is a
   valid signature of message i, 0 when it is not (a signature of the wrong length included). The
   result is ORVANE_OK whatever the verdicts are.

   ORVANE_INVALID_ARGUMENT for a NULL array, an absent message or an absent signature, ORVANE_NO_KEY
   when `key_no` names no key or no key material is installed, ORVANE_FORMAT_ERROR or
   ORVANE_CRYPTO_ERROR for damaged key material. Nothing is written to `results` unless the result is
   ORVANE_OK. */
ORVANE_EXPORT orvane_status orvane_verify_batch(const uint8_t* const* data, const size_t* data_lengths,
                                                const uint8_t* const* signatures,
                                                const size_t* signature_lengths, size_t count, int32_t key_no,
                                                uint8_t* results);

/* Prehashed messages: `digest` is the 32-byte SHA-256 digest of the message, computed by the caller.
   orvane_sign_digest(SHA-256(m)) writes what orvane_sign(m) writes. */

/* Signs the message whose SHA-256 digest is `digest` with key `key_no`, as orvane_sign does.
   ORVANE_INVALID_ARGUMENT also for an absent digest or one that is not 32 bytes long. */
ORVANE_EXPORT orvane_status orvane_sign_digest(const uint8_t* digest, size_t digest_length, int32_t key_no,
                                               uint8_t* signature, size_t signature_size);

/* Checks `signature` against the message whose SHA-256 digest is `digest`, as orvane_verify does:
   ORVANE_OK when it is valid, ORVANE_INVALID when it is not. ORVANE_INVALID_ARGUMENT also for an absent
   digest or one that is not 32 bytes long. */
ORVANE_EXPORT orvane_status orvane_verify_digest(const uint8_t* digest, size_t digest_length,
                                                 const uint8_t* signature, size_t signature_length,
                                                 int32_t key_no);

/* Installs key material from its fields, replacing what was installed before: the twelve words of
   `wrapped_words` (NULL: no words, so no key can be loaded), the mask `scramble_key`, and one
   encrypted record per key (NULL: an absent record). The bytes are copied; the caller keeps its
   buffers. A record is checked only when its key is used.

   ORVANE_INVALID_ARGUMENT for a NULL record with a nonzero length. */
ORVANE_EXPORT orvane_status orvane_set_key_material(const uint32_t* wrapped_words, uint32_t scramble_key,
                                                    const uint8_t* key1_record, size_t key1_record_length,
                                                    const uint8_t* key2_record, size_t key2_record_length);

/* Makes fresh key material from two RSA-2048 private keys (PEM or DER, PKCS#8 or PKCS#1, unencrypted)
   and installs it, replacing what was installed before. Every copy of the keys made here is wiped; the
   caller keeps and wipes its own buffers.

   ORVANE_INVALID_ARGUMENT for an absent or empty key, a key that is not RSA-2048 or whose public
   exponent needs more than 3 bytes; ORVANE_CRYPTO_ERROR for bytes that are no private key. On failure
   the installed key material is left as it was. */
ORVANE_EXPORT orvane_status orvane_wrap_key_material(const uint8_t* key1_private_key, size_t key1_length,
                                                     const uint8_t* key2_private_key, size_t key2_length);

/* Installs the key material held in `bytes`, the contents of a key material file, replacing what was
   installed before. ORVANE_INVALID_ARGUMENT for absent bytes; ORVANE_FORMAT_ERROR, with the installed
   material left as it was, for bytes that are not a key material file (empty, truncated, damaged). */
ORVANE_EXPORT orvane_status orvane_load_key_material_bytes(const uint8_t* bytes, size_t length);

/* Installs the key material of the file `path` (NUL-terminated, in the system's encoding), replacing
   what was installed before. ORVANE_INVALID_ARGUMENT for a NULL path, ORVANE_IO_ERROR for a file that
   cannot be read, ORVANE_FORMAT_ERROR for one that is not a key material file; on failure the
   installed material is left as it was. */
ORVANE_EXPORT orvane_status orvane_load_key_material_file(const char* path);

/* Removes the installed key material; every later sign or verify gives ORVANE_NO_KEY until new material
   is installed. Always ORVANE_OK. */
ORVANE_EXPORT orvane_status orvane_clear_key_material(void);

/* Identification. Each text function writes its text to `buffer` of `buffer_size` bytes and, when
   `needed` is not NULL, the size the text takes there (NUL included) to `*needed`.
   ORVANE_BUFFER_TOO_SMALL, with nothing written to `buffer`, when the text does not fit;
   ORVANE_INVALID_ARGUMENT for a NULL buffer with a nonzero size. */

/* The build date and time and the C library the library was built for, e.g.
   "Jul 29 2010 17:58:20 (CLR version:glibc 2.36)". */
ORVANE_EXPORT orvane_status orvane_build_timestamp(char* buffer, size_t buffer_size, size_t* needed);

/* The running system and C library, e.g. "Linux 6.1.0-18-amd64 (CLR version:glibc 2.36)".
   ORVANE_ABSENT when the system gives no such text. */
ORVANE_EXPORT orvane_status orvane_os_version(char* buffer, size_t buffer_size, size_t* needed);

/* The text fields of the library's identity record. */
typedef int orvane_info_field;
enum {
  ORVANE_INFO_NAME = 0,
  ORVANE_INFO_TITLE = 1,
  ORVANE_INFO_PRODUCT = 2,
  ORVANE_INFO_DESCRIPTION = 3,
  ORVANE_INFO_CONFIGURATION = 4,
  ORVANE_INFO_TRADEMARK = 5,
  ORVANE_INFO_CULTURE = 6, /* "" for the neutral culture */
  ORVANE_INFO_COMPANY = 7,
  ORVANE_INFO_COPYRIGHT = 8,
  ORVANE_INFO_VERSION = 9 /* the version as "1.0.b.r" */
};

/* One text field of the library's identity record; "" for a field the library does not set.
   ORVANE_INVALID_ARGUMENT for a `field` that is none of the ORVANE_INFO_ values. */
ORVANE_EXPORT orvane_status orvane_library_info(orvane_info_field field, char* buffer, size_t buffer_size,
                                                size_t* needed);

/* The four numbers of the library's version. ORVANE_INVALID_ARGUMENT when any pointer is NULL. */
ORVANE_EXPORT orvane_status orvane_library_version(int* major, int* minor, int* build, int* revision);

#ifdef __cplusplus
}
#endif

#endif
