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
  ORVANE_ABSENT = 9,           /* the value asked for is absent; nothing is written */
  ORVANE_WRONG_PASSPHRASE = 10, /* a passphrase-protected (version-2) key material file loaded with a
                                   wrong passphrase or damaged, or loaded without a passphrase */
  ORVANE_TPM_ERROR = 11         /* a TPM-sealed (version-3) key material file that the TPM does not
                                   open: no TPM reachable, another machine's TPM, a PCR that changed,
                                   a damaged file */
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
   nothing and writes nothing; `data`, `data_lengths` and the other arrays may then be NULL. A count
   above ORVANE_MAX_BATCH_COUNT is ORVANE_INVALID_ARGUMENT. Every argument but the messages themselves is
   checked before any message is read. */

/* The most messages one batch call takes: 2^20 (a signed batch of them is 256 MiB). */
#define ORVANE_MAX_BATCH_COUNT 1048576u

/* Signs the `count` messages data[i] of data_lengths[i] bytes with key `key_no` and writes their
   signatures, each ORVANE_SIGNATURE_SIZE bytes, one after the other to `signatures`, whose size is
   `signatures_size` (at least count × ORVANE_SIGNATURE_SIZE).

   ORVANE_INVALID_ARGUMENT for a count past the bound, a NULL array or an absent signature buffer,
   ORVANE_BUFFER_TOO_SMALL for a buffer under count × ORVANE_SIGNATURE_SIZE bytes, ORVANE_INVALID_ARGUMENT
   for an absent message (a NULL data[i]), in this order, and otherwise
   the results of orvane_sign: ORVANE_NO_KEY, ORVANE_FORMAT_ERROR, ORVANE_CRYPTO_ERROR (for the whole
   batch). Nothing is written to `signatures` unless the result is ORVANE_OK. */
ORVANE_EXPORT orvane_status orvane_sign_batch(const uint8_t* const* data, const size_t* data_lengths,
                                              size_t count, int32_t key_no, uint8_t* signatures,
                                              size_t signatures_size);

/* Checks the `count` signatures signatures[i] of signature_lengths[i] bytes against the messages
   data[i] of data_lengths[i] bytes under key `key_no`, and writes results[i]: 1 when signature i is a
   valid signature of message i, 0 when it is not (a signature of the wrong length included). The
   result is ORVANE_OK whatever the verdicts are.

   ORVANE_INVALID_ARGUMENT for a count past the bound, a NULL array, an absent message or an absent
   signature, ORVANE_NO_KEY when `key_no` names no key or no key material is installed,
   ORVANE_FORMAT_ERROR or ORVANE_CRYPTO_ERROR for damaged key material. Nothing is written to `results` unless the result is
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

/* Key material files of format version 2 keep the keys encrypted under a passphrase. The two loaders
   below read files of either version (a version-1 file has no passphrase, and the one given is not
   used); the two above refuse a version-2 file with ORVANE_WRONG_PASSPHRASE ("needs a passphrase").

   The passphrase is `passphrase_length` bytes at `passphrase`, taken as they are (no NUL is needed
   or looked for, nothing is trimmed); it must not be NULL or empty. The library keeps no copy of it;
   the caller keeps and wipes its own buffer. Deriving the key takes about 0.4 s and 128 MiB with the
   parameters the library writes; a file whose parameters would need more than 256 MiB or 2^22 units
   of work is refused (ORVANE_FORMAT_ERROR) before anything is derived.

   ORVANE_WRONG_PASSPHRASE, with the message "wrong passphrase or damaged file", when the file does
   not authenticate under the passphrase: a wrong passphrase and a changed byte cannot be told apart.
   Otherwise the results of the loaders above, ORVANE_INVALID_ARGUMENT included for a NULL or empty
   passphrase. On failure the installed material is left as it was. */
ORVANE_EXPORT orvane_status orvane_load_key_material_file_with_passphrase(const char* path,
                                                                          const char* passphrase,
                                                                          size_t passphrase_length);
ORVANE_EXPORT orvane_status orvane_load_key_material_bytes_with_passphrase(const uint8_t* bytes,
                                                                           size_t length,
                                                                           const char* passphrase,
                                                                           size_t passphrase_length);

/* Removes the installed key material; every later sign or verify gives ORVANE_NO_KEY until new material
   is installed. Always ORVANE_OK. */
ORVANE_EXPORT orvane_status orvane_clear_key_material(void);

/* Key material held by the host without installing it: made once, installed when the host chooses,
   freed by the host. A handle is immutable and may be installed from any thread, any number of times;
   each operation reports its failure as the installing functions above do, and `*material` is set
   only on ORVANE_OK. */
typedef struct orvane_key_material orvane_key_material;

/* Wraps two RSA-2048 private keys into fresh key material, as orvane_wrap_key_material does, into a
   new handle at `*material`. ORVANE_INVALID_ARGUMENT also for a NULL `material`. */
ORVANE_EXPORT orvane_status orvane_key_material_wrap(const uint8_t* key1_private_key, size_t key1_length,
                                                     const uint8_t* key2_private_key, size_t key2_length,
                                                     orvane_key_material** material);

/* Reads key material from the bytes of a key material file, as orvane_load_key_material_bytes does,
   into a new handle at `*material`. */
ORVANE_EXPORT orvane_status orvane_key_material_parse(const uint8_t* bytes, size_t length,
                                                      orvane_key_material** material);

/* Reads the key material file `path`, as orvane_load_key_material_file does, into a new handle. */
ORVANE_EXPORT orvane_status orvane_key_material_load(const char* path, orvane_key_material** material);

/* The two readers above for files of either version, with a passphrase as the installing functions
   with a passphrase take it (and results as theirs: ORVANE_WRONG_PASSPHRASE for a file that does not
   open, ORVANE_INVALID_ARGUMENT for a NULL or empty passphrase). The library keeps no copy of the
   passphrase; the handle holds the keys wrapped, as the other handles do. */
ORVANE_EXPORT orvane_status orvane_key_material_parse_with_passphrase(const uint8_t* bytes, size_t length,
                                                                      const char* passphrase,
                                                                      size_t passphrase_length,
                                                                      orvane_key_material** material);
ORVANE_EXPORT orvane_status orvane_key_material_load_with_passphrase(const char* path, const char* passphrase,
                                                                     size_t passphrase_length,
                                                                     orvane_key_material** material);

/* Key material files of format version 3 keep the keys encrypted under a key that a TPM 2.0 seals
   (see doc/key-material-format.md); every loader above opens them, with the TPM that the environment
   variable ORVANE_TPM_TCTI names, or else tpm2-tss's default, and needs no passphrase (one given is
   not used). The two loaders below name the TPM: `tcti` is a tpm2-tss TCTI configuration,
   NUL-terminated ("device:/dev/tpmrm0", "swtpm:host=127.0.0.1,port=2321"); NULL or "" as above. They
   read version-1 files too, and refuse a version-2 file with ORVANE_WRONG_PASSPHRASE.

   ORVANE_TPM_ERROR, with the message saying why, when the TPM does not open a version-3 file: "cannot
   reach the TPM at ...", a file bound to another TPM, "PCR 7 no longer has the value the file was
   sealed under", a damaged file ("damaged: the file fails authentication"). Otherwise the results of
   the loaders above. */
ORVANE_EXPORT orvane_status orvane_load_key_material_file_with_tpm(const char* path, const char* tcti);
ORVANE_EXPORT orvane_status orvane_key_material_load_with_tpm(const char* path, const char* tcti,
                                                              orvane_key_material** material);

/* Installs `material`, replacing what was installed before; the handle stays the caller's.
   ORVANE_INVALID_ARGUMENT for NULL. */
ORVANE_EXPORT orvane_status orvane_key_material_install(const orvane_key_material* material);

/* Frees a handle; NULL is allowed. Installed material stays installed. */
ORVANE_EXPORT void orvane_key_material_free(orvane_key_material* material);

/* JSON Web Keys and Signatures (RS256). A key's "kid" is its RFC 7638 SHA-256 thumbprint; every
   text is written to a caller buffer as the identification texts are (see below): `*needed`, when
   `needed` is not NULL, receives the size it takes, NUL included. */

/* The public part of key `key_no` of the installed key material as a JWK, compact JSON:
   {"kty":"RSA","n":…,"e":…,"alg":"RS256","use":"sig","kid":…}. Writes nothing to standard output.
   ORVANE_NO_KEY when `key_no` names no key or no key material is installed; ORVANE_FORMAT_ERROR or
   ORVANE_CRYPTO_ERROR for damaged key material; ORVANE_BUFFER_TOO_SMALL as for a text. */
ORVANE_EXPORT orvane_status orvane_jwk(int32_t key_no, char* buffer, size_t buffer_size, size_t* needed);

/* The JWK Set of both installed keys, {"keys":[…,…]}; results as for orvane_jwk. */
ORVANE_EXPORT orvane_status orvane_jwk_set(char* buffer, size_t buffer_size, size_t* needed);

/* Signs `payload` with key `key_no` and writes the compact JWS, header {"alg":"RS256","kid":…} plus
   "typ" when `typ` (NUL-terminated UTF-8) is not NULL. The key load writes its dump to standard output
   as orvane_sign does. The signature is made before the buffer is checked, so size the buffer ahead:
   the JWS takes at most 4/3 of the payload plus 512 bytes plus 8 bytes per byte of `typ`.

   ORVANE_INVALID_ARGUMENT for an absent payload or a `typ` that is not UTF-8, ORVANE_NO_KEY,
   ORVANE_FORMAT_ERROR, ORVANE_CRYPTO_ERROR as for orvane_sign, ORVANE_BUFFER_TOO_SMALL as for a text. */
ORVANE_EXPORT orvane_status orvane_jws_sign(const uint8_t* payload, size_t payload_length, int32_t key_no,
                                            const char* typ, char* buffer, size_t buffer_size,
                                            size_t* needed);

/* Signs the `count` payloads payloads[i] of payload_lengths[i] bytes with key `key_no` and one key load
   (one dump; see orvane_sign_batch), each as orvane_jws_sign does with the same `typ`, and writes the
   JWSs to `buffer` one after another, each followed by a NUL; `*needed` (when not NULL) receives the
   size they take. The JWSs are made before the buffer is checked: size it ahead by the bound of
   orvane_jws_sign, per payload. Errors as for orvane_jws_sign (a `typ` at fault is refused before any
   key is loaded), an absent payload named "payloads[i]"; nothing is written unless the result is
   ORVANE_OK. A count of 0 is ORVANE_OK and writes nothing. */
ORVANE_EXPORT orvane_status orvane_jws_sign_batch(const uint8_t* const* payloads,
                                                  const size_t* payload_lengths, size_t count, int32_t key_no,
                                                  const char* typ, char* buffer, size_t buffer_size,
                                                  size_t* needed);

/* Checks the compact JWS of `jws_length` bytes at `jws`: ORVANE_OK when its header's "alg" is RS256,
   its "kid" names key 1 or key 2 of the installed material and the signature verifies with that key;
   ORVANE_INVALID for anything else (malformed input, another algorithm, an unknown kid, a bad
   signature). On ORVANE_OK, `*key_no` (when not NULL) receives the key's number, `*payload_length`
   (when not NULL) the payload's length, and the payload is written to `payload` unless that is NULL;
   a payload buffer that is too small gives ORVANE_BUFFER_TOO_SMALL with `*payload_length` set. A
   payload is never longer than `jws_length`.

   ORVANE_INVALID_ARGUMENT for an absent `jws` or a NULL payload buffer with a nonzero size,
   ORVANE_NO_KEY when no key material is installed, ORVANE_FORMAT_ERROR or ORVANE_CRYPTO_ERROR for
   damaged key material. */
ORVANE_EXPORT orvane_status orvane_jws_verify(const char* jws, size_t jws_length, int32_t* key_no,
                                              uint8_t* payload, size_t payload_size, size_t* payload_length);

/* Verifying without key material: RSA-2048 public keys and JWK Sets. A handle is immutable once made,
   holds nothing secret, may be used from any number of threads at once and is freed by the host.
   Nothing here loads key material or writes to standard output. `*key` or `*set` is set only on
   ORVANE_OK. */
typedef struct orvane_public_key orvane_public_key;
typedef struct orvane_jwks orvane_jwks;

/* The public key of a SubjectPublicKeyInfo PEM ("-----BEGIN PUBLIC KEY-----") of `pem_length` bytes,
   of a DER SubjectPublicKeyInfo, or of a JWK (JSON, {"kty":"RSA","n":…,"e":…}; "alg", when present,
   must be "RS256", "use" "sig", "key_ops" a list holding "verify"), into a new handle at `*key`.
   ORVANE_INVALID_ARGUMENT, with a message saying why, for absent input, a NULL `key`, anything that is
   not such a key, a key that is not RSA and an RSA key whose modulus is not 2048 bits. */
ORVANE_EXPORT orvane_status orvane_public_key_from_pem(const char* pem, size_t pem_length, orvane_public_key** key);
ORVANE_EXPORT orvane_status orvane_public_key_from_der(const uint8_t* der, size_t der_length,
                                                       orvane_public_key** key);
ORVANE_EXPORT orvane_status orvane_public_key_from_jwk(const char* jwk, size_t jwk_length, orvane_public_key** key);

/* Frees a handle; NULL is allowed. */
ORVANE_EXPORT void orvane_public_key_free(orvane_public_key* key);

/* Texts of a key, written as the identification texts are (see below): its kid (the JWK's "kid" when
   it came from a JWK that has one, else its RFC 7638 thumbprint), the thumbprint itself, the key as a
   SubjectPublicKeyInfo PEM, and as a compact JWK. ORVANE_INVALID_ARGUMENT for a NULL `key`. */
ORVANE_EXPORT orvane_status orvane_public_key_kid(const orvane_public_key* key, char* buffer, size_t buffer_size,
                                                  size_t* needed);
ORVANE_EXPORT orvane_status orvane_public_key_thumbprint(const orvane_public_key* key, char* buffer,
                                                         size_t buffer_size, size_t* needed);
ORVANE_EXPORT orvane_status orvane_public_key_pem(const orvane_public_key* key, char* buffer, size_t buffer_size,
                                                  size_t* needed);
ORVANE_EXPORT orvane_status orvane_public_key_jwk(const orvane_public_key* key, char* buffer, size_t buffer_size,
                                                  size_t* needed);

/* Checks a signature with `key`, as orvane_verify, orvane_verify_digest and orvane_verify_batch do
   with a key number: ORVANE_OK when valid, ORVANE_INVALID when not (the batch: ORVANE_OK and one
   result per item). ORVANE_INVALID_ARGUMENT also for a NULL `key`. */
ORVANE_EXPORT orvane_status orvane_public_key_verify(const orvane_public_key* key, const uint8_t* data,
                                                     size_t data_length, const uint8_t* signature,
                                                     size_t signature_length);
ORVANE_EXPORT orvane_status orvane_public_key_verify_digest(const orvane_public_key* key, const uint8_t* digest,
                                                            size_t digest_length, const uint8_t* signature,
                                                            size_t signature_length);
ORVANE_EXPORT orvane_status orvane_public_key_verify_batch(const orvane_public_key* key, const uint8_t* const* data,
                                                           const size_t* data_lengths,
                                                           const uint8_t* const* signatures,
                                                           const size_t* signature_lengths, size_t count,
                                                           uint8_t* results);

/* Reads the JWK Set `json` ({"keys":[…]}) into a new handle at `*set`. Entries that cannot verify
   RS256 are skipped, as RFC 7517 asks: another "kty", "alg" or "use", an RSA key that is not 2048
   bits, an entry with private members ("d", "p", …), an entry that is no valid JWK; an entry without
   "kid" is known by its thumbprint. A token whose kid names a skipped entry is refused with
   ORVANE_JWS_UNUSABLE_KEY, and the error line says why the entry was skipped.
   ORVANE_INVALID_ARGUMENT for absent input, a NULL `set`, JSON that is not an object with a "keys"
   array, and a set that keeps no key (empty, or only unusable entries). */
ORVANE_EXPORT orvane_status orvane_jwks_parse(const char* json, size_t json_length, orvane_jwks** set);

/* Frees a handle; NULL is allowed. */
ORVANE_EXPORT void orvane_jwks_free(orvane_jwks* set);

/* The number of keys kept (`*count`) and of entries skipped (`*skipped`); either pointer may be NULL. */
ORVANE_EXPORT orvane_status orvane_jwks_size(const orvane_jwks* set, size_t* count, size_t* skipped);

/* The first key of `set` whose kid is the `kid_length` bytes at `kid`, as a new handle at `*key`
   (freed by the host; it outlives the set). ORVANE_ABSENT when there is none. */
ORVANE_EXPORT orvane_status orvane_jwks_find(const orvane_jwks* set, const char* kid, size_t kid_length,
                                                orvane_public_key** key);

/* Verified tokens. The functions below that check a JWS or JWT name the key three ways, with the
   arguments `key_no`, `public_key` and `jwk_set`, at most one of the two handles not NULL:
   - `public_key`: that key; "kid" is optional and any kid is accepted as a hint;
   - `jwk_set`: the key of the set that the token's "kid" names (a token without one is refused);
   - neither: the installed key material, key `key_no` (1 or 2; "kid" optional) or, for `key_no` 0,
     the key of the two whose thumbprint the token's "kid" is.
   The key material's public parts are loaded once per installed material and kept (they are no
   secret); checking a token writes nothing to standard output.

   On ORVANE_OK a new handle of the verified token is written to `*token` when `token` is not NULL;
   the host frees it. */
typedef struct orvane_token orvane_token;

/* The number of the material's key that verified the token (1 or 2), or 0 for a public key or a JWK
   Set; 0 for NULL. */
ORVANE_EXPORT int32_t orvane_token_key_no(const orvane_token* token);

/* The token's texts, written as the identification texts are: its "kid" ("" when it has none), its
   protected header (JSON, as the token carries it), and, for a JWT, its claims (JSON). The claims of
   a JWS are ORVANE_ABSENT. ORVANE_INVALID_ARGUMENT for a NULL `token`. */
ORVANE_EXPORT orvane_status orvane_token_kid(const orvane_token* token, char* buffer, size_t buffer_size,
                                             size_t* needed);
ORVANE_EXPORT orvane_status orvane_token_header(const orvane_token* token, char* buffer, size_t buffer_size,
                                                size_t* needed);
ORVANE_EXPORT orvane_status orvane_token_claims(const orvane_token* token, char* buffer, size_t buffer_size,
                                                size_t* needed);

/* The token's payload, bytes (for a JWT the claims' JSON, without a NUL): `*payload_length` receives its
   length; it is written to `payload` unless that is NULL; ORVANE_BUFFER_TOO_SMALL when it does not fit.
   A payload is never longer than the token. */
ORVANE_EXPORT orvane_status orvane_token_payload(const orvane_token* token, uint8_t* payload, size_t payload_size,
                                                 size_t* payload_length);

/* Frees a handle; NULL is allowed. */
ORVANE_EXPORT void orvane_token_free(orvane_token* token);

/* Why a JWS is refused; the checks run in this order and the first that fails gives the reason. */
typedef int orvane_jws_reason;
enum {
  ORVANE_JWS_VALID = 0,
  ORVANE_JWS_MALFORMED = 1,         /* not three base64url parts, a header that is no JSON object or
                                       holds a control character, no "alg", a "kid" or "typ" that is
                                       not a string, a signature that is not 256 bytes */
  ORVANE_JWS_HEADER_TOO_LARGE = 2,  /* a header of more than 64 KiB */
  ORVANE_JWS_DUPLICATE_MEMBER = 3,  /* a header member named twice */
  ORVANE_JWS_ALGORITHM = 4,         /* an "alg" other than "RS256" */
  ORVANE_JWS_CRIT = 5,              /* a "crit" member: no extension is understood */
  ORVANE_JWS_MISSING_KID = 6,       /* no "kid" where the kid selects the key */
  ORVANE_JWS_UNKNOWN_KID = 7,       /* a "kid" that names none of the keys */
  ORVANE_JWS_SIGNATURE = 8,         /* the signature does not verify */
  ORVANE_JWS_NO_KEY = 9,            /* no key material installed, or a key number that names no key */
  ORVANE_JWS_UNUSABLE_KEY = 10      /* a "kid" that names an entry the JWK Set skipped (an RSA-4096 key,
                                       one with private members); checked before the signature's length */
};

/* Checks the compact JWS of `jws_length` bytes at `jws` with the key named as described above:
   ORVANE_OK when it is valid; ORVANE_INVALID when it is not, with the reason in `*reason` (when not
   NULL) and in orvane_last_error(); ORVANE_NO_KEY (reason ORVANE_JWS_NO_KEY) when no key material is
   installed or `key_no` names no key. ORVANE_INVALID_ARGUMENT for an absent `jws` or both handles
   given; ORVANE_FORMAT_ERROR or ORVANE_CRYPTO_ERROR for damaged key material (a damaged key of the
   two does not stop tokens of the other). */
ORVANE_EXPORT orvane_status orvane_jws_check(const char* jws, size_t jws_length, int32_t key_no,
                                             const orvane_public_key* public_key, const orvane_jwks* jwk_set,
                                             orvane_jws_reason* reason, orvane_token** token);

/* Checks the `count` compact JWSs tokens[i] of token_lengths[i] bytes as orvane_jws_check does, with
   one reading of the key material, and writes each one's reason to reasons[i] (ORVANE_JWS_VALID for a
   valid token) and, when `verified` is not NULL, to verified[i] a new handle of each valid token (NULL
   for a refused one; the host frees each). ORVANE_OK whatever the verdicts are; ORVANE_NO_KEY when no
   key material is installed or `key_no` names no key (the reasons are written: ORVANE_JWS_NO_KEY, or
   the reason a token is refused before any key is looked at); argument errors as for
   orvane_jws_check, with "tokens[i]" for an absent token; the other errors, for the whole batch, as
   for orvane_jws_check. Nothing is written unless the result is ORVANE_OK or ORVANE_NO_KEY. */
ORVANE_EXPORT orvane_status orvane_jws_check_batch(const char* const* tokens, const size_t* token_lengths,
                                                   size_t count, int32_t key_no,
                                                   const orvane_public_key* public_key,
                                                   const orvane_jwks* jwk_set, orvane_jws_reason* reasons,
                                                   orvane_token** verified);

/* X.509 for the installed keys: a PKCS#10 request, a self-signed certificate (a leaf or a root CA),
   and a leaf certificate issued by a key whose CA certificate is given, each as PEM text signed by
   key `key_no` with sha256WithRSAEncryption (one signature, made as orvane_sign makes its
   signatures; no public-key dump). The texts are NUL-terminated UTF-8: `subject` as
   `openssl req -subj` takes it ("/CN=release signer/O=Example"), each of the `name_count` `names` a
   subjectAltName entry ("DNS:…", "IP:…", "email:…", "URI:…"), `usage` a comma-separated list of
   codeSigning, clientAuth, serverAuth, emailProtection, timeStamping (NULL or "": codeSigning for a
   leaf, none for a CA), `days` the validity from now, 1 to 36500. The profile and the forms are those
   of <orvane/certificate.hpp>. A call makes a new certificate (a new serial number) before the buffer
   is checked, so size the buffer ahead: 2 × the length of the texts given + 8192 bytes is enough.

   ORVANE_INVALID_ARGUMENT for a NULL text or `names` array (with a nonzero count), and, before any key
   is loaded, for a text that does not parse, `days` out of range, a request whose signature does not
   verify, a CA certificate that is not a CA's or whose public key is not key `key_no`'s; the last
   error names the argument. ORVANE_NO_KEY, ORVANE_FORMAT_ERROR, ORVANE_CRYPTO_ERROR as for
   orvane_sign; ORVANE_BUFFER_TOO_SMALL as for a text. */
ORVANE_EXPORT orvane_status orvane_cert_request(int32_t key_no, const char* subject, const char* const* names,
                                                size_t name_count, char* buffer, size_t buffer_size,
                                                size_t* needed);

/* A self-signed certificate for key `key_no`: a leaf, or a root CA when `ca` is nonzero. */
ORVANE_EXPORT orvane_status orvane_cert_self_sign(int32_t key_no, const char* subject, int32_t days, int ca,
                                                  const char* usage, const char* const* names,
                                                  size_t name_count, char* buffer, size_t buffer_size,
                                                  size_t* needed);

/* A leaf certificate for the PEM request `request`, issued by key `key_no` under its PEM CA
   certificate `ca_certificate`: the request's subject, key and subjectAltName are copied. */
ORVANE_EXPORT orvane_status orvane_cert_issue(int32_t key_no, const char* ca_certificate, const char* request,
                                              int32_t days, const char* usage, char* buffer, size_t buffer_size,
                                              size_t* needed);

/* JSON Web Tokens (RFC 7519), RS256. */

/* How orvane_jwt_sign builds a token beyond its claims; all times are whole seconds. Set `size` to
   sizeof(orvane_jwt_sign_options): later versions may add fields at the end and read them only when
   `size` says they are there; a size below this version's is refused. A NULL options pointer means
   every default. */
typedef struct orvane_jwt_sign_options {
  size_t size;
  int has_expires_in;            /* nonzero: "exp" is now + expires_in (the claims must have none) */
  int64_t expires_in;
  int has_not_before;            /* nonzero: "nbf" is now + not_before (the claims must have none) */
  int64_t not_before;
  int no_issued_at;              /* nonzero: no "iat" (by default "iat" is now unless the claims have one) */
  const char* typ;               /* NUL-terminated UTF-8: the header's "typ"; NULL: "JWT"; "": none */
  const char* extra_header;      /* NUL-terminated JSON object of more header members, or NULL; it may
                                    set "typ", never "alg", "kid" or "crit" */
  double (*clock)(void* context); /* seconds since the epoch; NULL: the system clock */
  void* clock_context;
} orvane_jwt_sign_options;

/* Signs the claims, the JSON object of `claims_length` bytes at `claims` (one member per name; "exp",
   "nbf" and "iat" JSON numbers), with key `key_no` of the installed key material and writes the
   token, as text. The header is {"alg":"RS256","kid":…,"typ":…} and the extra members; the payload is
   the claims as given, with the times the options ask for added at the end. The key load writes its
   dump as orvane_sign does. The token is made before the buffer is checked, so size the buffer ahead:
   it takes at most 2 × (claims_length + the extra header's length) + 12 × the typ's length + 700
   bytes.

   ORVANE_INVALID_ARGUMENT, before any key is loaded, for absent claims, claims or a header that break
   these rules, an option that clashes with a claim, or options whose `size` is too small;
   ORVANE_NO_KEY, ORVANE_FORMAT_ERROR, ORVANE_CRYPTO_ERROR as for orvane_sign;
   ORVANE_BUFFER_TOO_SMALL as for a text. */
ORVANE_EXPORT orvane_status orvane_jwt_sign(const char* claims, size_t claims_length, int32_t key_no,
                                            const orvane_jwt_sign_options* options, char* buffer,
                                            size_t buffer_size, size_t* needed);

/* What orvane_jwt_verify expects of a token. Set `size` to sizeof(orvane_jwt_validator) (see
   orvane_jwt_sign_options); a NULL validator means every default: no issuer, no audience, no leeway,
   no required claim, any typ, the system clock. */
typedef struct orvane_jwt_validator {
  size_t size;
  const char* issuer;                   /* NUL-terminated UTF-8: the "iss" required; NULL: not checked */
  const char* audience;                 /* the audience "aud" must hold; NULL: a token with "aud" is refused */
  double leeway;                        /* seconds of slack in "exp", "nbf" and "iat"; not negative */
  const char* const* required_claims;   /* names of claims that must be present */
  size_t required_claim_count;
  const char* typ;                      /* the header "typ" required (RFC 7515, 4.1.9); NULL: not checked */
  double (*clock)(void* context);       /* seconds since the epoch; NULL: the system clock */
  void* clock_context;
} orvane_jwt_validator;

/* Why a JWT is refused; the checks run in this order: the JWS, "typ", the claims' form, required
   claims, "iat" and "nbf", "exp", "iss", "aud". */
typedef int orvane_jwt_reason;
enum {
  ORVANE_JWT_VALID = 0,
  ORVANE_JWT_MALFORMED = 1,     /* a malformed JWS, or claims that are no JSON object, a claim named
                                   twice, a NumericDate that is not a number, "iss", "sub" or "jti" not
                                   a string, "aud" neither a string nor an array of strings */
  ORVANE_JWT_SIGNATURE = 2,     /* another "alg", a missing or unknown "kid", a bad signature */
  ORVANE_JWT_EXPIRED = 3,       /* "exp" <= now - leeway */
  ORVANE_JWT_NOT_YET_VALID = 4, /* "nbf" > now + leeway, or "iat" > now + leeway */
  ORVANE_JWT_AUDIENCE = 5,      /* the expected audience not in "aud", or "aud" where none is expected */
  ORVANE_JWT_ISSUER = 6,        /* "iss" is not the expected issuer */
  ORVANE_JWT_MISSING_CLAIM = 7, /* a required claim is missing ("iss" and "aud" when expected) */
  ORVANE_JWT_TYPE = 8,          /* the header's "typ" is not the expected one */
  ORVANE_JWT_NO_KEY = 9         /* no key material installed, or a key number that names no key */
};

/* Checks the JWT of `token_length` bytes at `token` with the key named as described above and against
   `validator`: ORVANE_OK when it is valid; ORVANE_INVALID when not, with the reason in `*reason` (when
   not NULL) and, in orvane_last_error(), a line naming it ("expired", "missing claim: aud",
   "signature: unknown kid"); ORVANE_NO_KEY (reason ORVANE_JWT_NO_KEY) as for orvane_jws_check.
   ORVANE_INVALID_ARGUMENT for an absent token, both handles given, a validator whose `size` is too
   small, a negative leeway, or a NULL required claim name; the other
   errors as for orvane_jws_check. */
ORVANE_EXPORT orvane_status orvane_jwt_verify(const char* token, size_t token_length,
                                              const orvane_jwt_validator* validator, int32_t key_no,
                                              const orvane_public_key* public_key, const orvane_jwks* jwk_set,
                                              orvane_jwt_reason* reason, orvane_token** verified);

/* Batches, for many tokens at once. orvane_jwt_sign_batch signs the `count` claims objects claims[i] of
   claims_lengths[i] bytes with one key load (one dump; see orvane_sign_batch) and one reading of the
   clock, as orvane_jwt_sign does each, and writes the tokens to `buffer` one after another, each
   followed by a NUL; `*needed` (when not NULL) receives the size they take. The tokens are made before
   the buffer is checked: size it ahead by the bound of orvane_jwt_sign, per token. Errors as for
   orvane_jwt_sign, a claims object at fault named "claims[i]"; nothing is written unless the result is
   ORVANE_OK. A count of 0 is ORVANE_OK and writes nothing. */
ORVANE_EXPORT orvane_status orvane_jwt_sign_batch(const char* const* claims, const size_t* claims_lengths,
                                                  size_t count, int32_t key_no,
                                                  const orvane_jwt_sign_options* options, char* buffer,
                                                  size_t buffer_size, size_t* needed);

/* Checks the `count` tokens tokens[i] of token_lengths[i] bytes as orvane_jwt_verify does, with one
   reading of the clock and of the key material, and writes each one's reason to reasons[i]
   (ORVANE_JWT_VALID for a valid token). ORVANE_OK whatever the verdicts are; ORVANE_NO_KEY when the
   material or the key number names no key (the reasons are written: ORVANE_JWT_NO_KEY, or the reason
   a token is refused before any key is looked at); argument errors as for orvane_jwt_verify. */
ORVANE_EXPORT orvane_status orvane_jwt_verify_batch(const char* const* tokens, const size_t* token_lengths,
                                                    size_t count, const orvane_jwt_validator* validator,
                                                    int32_t key_no, const orvane_public_key* public_key,
                                                    const orvane_jwks* jwk_set, orvane_jwt_reason* reasons);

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
