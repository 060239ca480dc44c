// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/export.h>

namespace Orvane {

// The TPM that opens and makes version-3 key material files: `tcti` is a tpm2-tss TCTI configuration
// ("device:/dev/tpmrm0", "swtpm:host=127.0.0.1,port=2321"). Empty: the one the environment variable
// ORVANE_TPM_TCTI names, and without it tpm2-tss's default.
struct TpmOptions {
  std::string tcti;
};

// What the header of a key material file says, read without opening it: its format version (1, 2 or
// 3) and, for version 3, the PCRs of the sha256 bank that its TPM policy names (empty: no policy).
struct KeyMaterialFormat {
  std::uint32_t version = 0;
  std::vector<std::uint32_t> pcrs;
};

// The library's one setting: the two RSA private keys in wrapped form.
//
// Words 0 to 3 of `wrapped_words` carry the AES-256-CBC IV and words 4 to 11 the AES key, each word
// XORed with `scramble_key` and read least significant byte first. Each record is a key record
// encrypted under that key and IV. An absent record and an empty one are distinct; both are refused
// when their key is used.
struct KeyMaterial {
  std::optional<std::array<std::uint32_t, 12>> wrapped_words;  // absent: no key material supplied
  std::uint32_t scramble_key = 0;
  std::optional<std::vector<std::uint8_t>> key1_record;
  std::optional<std::vector<std::uint8_t>> key2_record;

  // Key material files. Every integer is unsigned 32-bit, least significant byte first.
  //
  // Format version 1: the magic "ORVANEKM", the version 1, the body, and the SHA-256 of every byte
  // before it. The body is the 12 wrapped words, the scramble mask, the length and bytes of the record
  // of key 1, the length and bytes of the record of key 2. A length of 0 is an empty record; a record
  // may be at most 64 KiB. Anyone who has a version-1 file can sign with its keys.
  //
  // Format version 2 keeps the body encrypted under a passphrase: the magic, the version 2, the key
  // derivation (1: scrypt), scrypt's log2 N, r and p, a 16-byte random salt, a 12-byte random nonce,
  // the body encrypted with AES-256-GCM under the 32-byte key that scrypt derives from the passphrase
  // and the salt, and the 16-byte GCM tag. The 56 bytes before the encrypted body are authenticated
  // as associated data. Files are written with N = 2^17, r = 8, p = 1. Reading refuses, before
  // deriving anything, parameters that would need more than 256 MiB of memory (everything OpenSSL
  // allocates: 128·r·(N + 2) + 2·128·r·p bytes), r·p above 4096 or more work than N·r·p = 3·2^20, so
  // that no file costs more than 256 MiB and about 4 times the defaults' time to read.
  //
  // A passphrase is a `std::string_view` of bytes taken as they are: no encoding is assumed, nothing
  // is trimmed. It must not be empty (`ArgumentException`, "passphrase"). The library keeps no copy
  // of it; OpenSSL's copy inside the key derivation is wiped, as are the derived key and the
  // decrypted body.
  //
  // Format version 3 keeps the body encrypted under a random 256-bit key that a TPM 2.0 seals: the
  // magic, the version 3, the primary key's template (1: the TCG's ECC P-256 SRK template), the name
  // of the storage primary key it was sealed under, the marshalled TPM2B_PUBLIC and TPM2B_PRIVATE of
  // the sealed data object, the PCR policy (the sha256 bank's PCRs with their values, and the policy
  // digest; none: no policy), a 12-byte random nonce, the body encrypted with AES-256-GCM under the
  // unsealed key, and the tag; every byte before the encrypted body is associated data. Such a file
  // opens only with the TPM that sealed it, and with a policy only while those PCRs keep their values.
  // Reading it makes the primary key afresh, loads the sealed object, unseals (through a PolicyPCR
  // session when there is a policy) and flushes everything from the TPM, errors included; the TPM is
  // used only then, never per signature. The functions that take no `TpmOptions` reach the TPM that
  // ORVANE_TPM_TCTI names, or tpm2-tss's default. A TPM that refuses gives `KeyMaterialError` with
  // cause `kTpm`: "cannot reach the TPM at …", a file bound to another TPM, "PCR 7 no longer has the
  // value the file was sealed under", or a damaged file ("fails authentication").
  //
  // Thread safety: these functions touch nothing shared; any number may run at once.

  // Reads key material from the bytes of a version-1 key material file. Throws `KeyMaterialError` for
  // a wrong magic, an unknown version, a truncated file, trailing bytes, a record longer than 64 KiB
  // or a digest that does not match ("damaged"), and with cause `kNeedsPassphrase` ("needs a
  // passphrase") for a version-2 file.
  ORVANE_EXPORT static KeyMaterial Parse(std::span<const std::uint8_t> bytes);

  // Reads key material from the bytes of a key material file of any version; a version-1 file has
  // no passphrase and is read as by `Parse(bytes)`, a version-3 file needs none (the one given is not
  // used). For a version-2 file, derives the key from
  // `passphrase` (about 0.4 s and 128 MiB with the parameters the library writes). Throws what
  // `Parse(bytes)` throws, `KeyMaterialError` for an unknown key derivation, parameters out of range
  // or a file too short or too long to be version 2, and with cause `kWrongPassphrase` ("wrong
  // passphrase or damaged file") when the body does not authenticate: a wrong passphrase and a
  // changed byte cannot be told apart. Nothing is returned of a file that fails.
  ORVANE_EXPORT static KeyMaterial Parse(std::span<const std::uint8_t> bytes, std::string_view passphrase);

  // Reads key material from the bytes of a version-1 or version-3 file as `Parse(bytes)` does, a
  // version-3 file with the TPM that `tpm` names.
  ORVANE_EXPORT static KeyMaterial Parse(std::span<const std::uint8_t> bytes, const TpmOptions& tpm);

  // The format of the bytes of a key material file, from its header alone: neither a passphrase nor a
  // TPM is needed. Throws `KeyMaterialError` for a wrong magic, an unknown version or a version-3
  // header that does not parse.
  ORVANE_EXPORT static KeyMaterialFormat ReadFormat(std::span<const std::uint8_t> bytes);

  // Reads the key material file `path` as `Parse(bytes)` does. Throws `KeyMaterialError`, naming the
  // file, when it cannot be read (cause `kFile`) or does not parse.
  ORVANE_EXPORT static KeyMaterial Load(const std::filesystem::path& path);

  // Reads the key material file `path` as `Parse(bytes, passphrase)` does. Throws as `Load(path)`
  // does and as `Parse(bytes, passphrase)` does, naming the file.
  ORVANE_EXPORT static KeyMaterial Load(const std::filesystem::path& path, std::string_view passphrase);

  // Reads the key material file `path` as `Parse(bytes, tpm)` does, naming the file in what it throws.
  ORVANE_EXPORT static KeyMaterial Load(const std::filesystem::path& path, const TpmOptions& tpm);

  // The bytes of the version-1 key material file of this material. An absent record is written as an
  // empty one. Throws `KeyMaterialError` when the wrapped words are absent or a record is longer than
  // 64 KiB.
  ORVANE_EXPORT std::vector<std::uint8_t> Serialize() const;

  // The bytes of the version-2 key material file of this material under `passphrase`, with a fresh
  // salt and nonce from OpenSSL's random generator (so two calls never give the same bytes). Throws
  // as `Serialize()` does, `ArgumentException` for an empty passphrase and `CryptographicException`
  // when OpenSSL fails.
  ORVANE_EXPORT std::vector<std::uint8_t> Serialize(std::string_view passphrase) const;

  // The bytes of the version-3 key material file of this material, its key sealed by the TPM that
  // `tpm` names; with `pcrs` (the sha256 bank's, each 0 to 23, ascending), only while those PCRs keep
  // the values they have now. Throws as `Serialize()` does, `ArgumentException` ("pcrs") for a list
  // that cannot be used and `KeyMaterialError` (cause `kTpm`) when the TPM cannot be reached or
  // refuses.
  ORVANE_EXPORT std::vector<std::uint8_t> Serialize(const TpmOptions& tpm,
                                                    std::span<const std::uint32_t> pcrs = {}) const;

  // Writes the version-1 key material file `path` atomically (a temporary file beside it, flushed, renamed
  // over it, then the directory flushed), readable and writable by its owner only: a reader of `path` sees
  // the old file or the new one, never a part. `path` may be missing or a regular file; a symbolic
  // link to a regular file is itself replaced by the new file (the file it pointed to is left as it
  // was). Key material is never written into a device or a pipe: a `path` that is, or links to, a
  // character device, a FIFO or anything else that is not a regular file is refused, and so is a path
  // that names an open file descriptor (/dev/stdout, /dev/fd/N), whatever is behind it. Throws
  // `KeyMaterialError`, naming the file, for such a `path`, as `Serialize` does, and when the file
  // cannot be written; `path` is then left as it was (unless only the final flush of the directory
  // failed: the new file is then in place but may not survive a crash).
  ORVANE_EXPORT void Save(const std::filesystem::path& path) const;

  // Writes the version-2 key material file of this material under `passphrase` to `path`, as
  // `Save(path)` does. Throws as `Save(path)` and `Serialize(passphrase)` do.
  ORVANE_EXPORT void Save(const std::filesystem::path& path, std::string_view passphrase) const;

  // Writes the version-3 key material file of this material to `path`, as `Save(path)` does. Throws as
  // `Save(path)` and `Serialize(tpm, pcrs)` do.
  ORVANE_EXPORT void Save(const std::filesystem::path& path, const TpmOptions& tpm,
                          std::span<const std::uint32_t> pcrs = {}) const;
};

// The longest passphrase, in bytes, that the `orvane` tool reads and that the PKCS#11 module takes as
// the PIN of a passphrase-protected token: one bound, so that every file the tool writes can be
// opened through the module. The library's own calls take a passphrase of any length.
inline constexpr std::size_t kMaxPassphraseSize = 4096;

// Installs `material` as the process-wide key material; nullptr removes it. Safe to call at any time
// from any thread: every `Signature::Sign` and `Signature::Verify` call works on the material that was
// installed when it started, whole. A library built with ORVANE_KEY_MATERIAL_FILE starts with that
// file's material, installed the first time key material is needed; a call here replaces it.
ORVANE_EXPORT void SetKeyMaterial(std::shared_ptr<const KeyMaterial> material);

// Wraps two RSA-2048 private keys into fresh key material. Each key is PEM or DER, PKCS#8 or PKCS#1,
// unencrypted. A fresh AES key, IV and scramble mask are drawn from OpenSSL's random generator. The
// caller keeps ownership of the key bytes. The copies Orvane makes are wiped; OpenSSL 3.0's key
// decoders free their own intermediate copies of a decoded key without wiping them, so wrap keys in a
// short-lived process (as the `orvane` tool does), not in a long-running signing host.
//
// Throws `ArgumentException` ("key1" or "key2") for a key that is not RSA-2048 or whose public exponent
// needs more than 3 bytes, and `CryptographicException` for bytes that do not decode as a private key.
ORVANE_EXPORT KeyMaterial WrapKeyMaterial(std::span<const std::uint8_t> key1_private_key,
                                          std::span<const std::uint8_t> key2_private_key);

// Called with a private key number (1 or 2) and that key as an unencrypted PKCS#8 PEM. The bytes
// are wiped as soon as the call returns, so a sink that needs them later copies them.
using PrivateKeySink = std::function<void(std::int32_t key_no, std::span<const std::uint8_t> pkcs8_pem)>;

// Makes two fresh RSA-2048 private keys (public exponent 65537) and wraps them as `WrapKeyMaterial`
// does. When `private_key_sink` is set, it is called once for key 1 and once for key 2, after both
// are wrapped; what it throws passes to the caller. Throws `CryptographicException` when OpenSSL
// fails.
ORVANE_EXPORT KeyMaterial GenerateKeyMaterial(const PrivateKeySink& private_key_sink = {});

// The public part of key `key_no` of `material` as a SubjectPublicKeyInfo PEM ("-----BEGIN PUBLIC
// KEY-----"). The record is unwrapped, decrypted and checked as a `Signature::Sign` call would do it,
// but nothing is written to standard output. Throws `ArgumentException` of kind kNoKey for material
// without wrapped words ("material") and then for a number other than 1 or 2 ("key_no"), and the
// errors of a key load (see `Signature::Sign`) for a record that cannot be loaded.
ORVANE_EXPORT std::string ExportPublicKeyPem(const KeyMaterial& material, std::int32_t key_no);

}  // namespace Orvane
