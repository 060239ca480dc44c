// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <orvane/key_material.hpp>

#include "platform/rsa_crypto_service_provider.hpp"
#include "platform/secret_bytes.hpp"

namespace Orvane {

// The key path: turns key number `key_no` of some key material into a loaded RSA key object. A load
// unwraps the AES key and IV from the material's scrambled words, decrypts the record of the key with
// AES-256-CBC, reads the record's header, places its eight components into buffers of the key shape of
// the key object, optionally writes the public-key dump, and imports the components, all of which are
// checked to form one consistent RSA key of the key object's size.
//
// Every call here works only on its arguments: the material is read, never written, and nothing is
// cached. Each load unwraps, decrypts, reads and imports afresh, and wipes the AES key, the IV, the
// decrypted record and the private components before it returns, on every path, errors included.
// Calls from any number of threads are independent, on the same material too; only their dumps and
// diagnostic lines may interleave on standard output (a dump is one write, so its lines stay together).
//
// Errors in a record pass to the caller: `ArgumentException` of kind kMalformedKeyMaterial for an absent or
// empty record
// ("cipherText"), a decrypted record shorter than its 36-byte header or a size field that is negative
// or runs past the record or the key shape (naming the field and the key), and `CryptographicException`
// for a record whose length is not a whole number of AES blocks or whose components do not form an RSA
// key of the key object's size. The messages name the key ("key 1") and never hold a secret byte.

// Why a load gives no key. The key object is then untouched and nothing is written.
enum class NoKey {
  kNoWrappedWords,  // the material has no wrapped words (no key material supplied)
  kNoSuchKey,       // the number is neither 1 nor 2
};

// What a load puts into the key object and what it writes to standard output.
struct KeyLoadOptions {
  // The whole private key (for signing), or only the modulus and the public exponent (for
  // verifying); all eight components are checked either way.
  bool include_private_parameters = true;
  // The public-key dump: "Modulus:" and the hex dump of the 256-byte modulus, "Exponent:" and the hex
  // dump of the exponent, written before the import (so a record the import refuses has been dumped).
  bool write_dump = true;
  // The diagnostic lines of a key load ("Orvane::Signature::set_rsa_param total_size = ..." and the
  // size fields), for `Signature`'s diagnostic switch.
  bool write_diagnostics = false;
};

// Loads key `key_no` of `material` into `rsa`, a key object made for 2048 bits, as `options` say.
// Returns nullopt when the key is loaded, or why there is none: the wrapped words are checked first
// (the AES key and IV are unwrapped before the number is looked at), then the number. Throws the
// errors of a record described above.
std::optional<NoKey> LoadKey(const KeyMaterial& material, std::int32_t key_no, const KeyLoadOptions& options,
                             RSACryptoServiceProvider& rsa);

// A new 2048-bit key object holding key `key_no` of `material`, loaded as `options` say. Throws the
// error of ThrowNoKey (an `ArgumentException` of kind kNoKey) for material without wrapped words
// (checked first) and for a number other than 1 or 2, and the errors of a record described above.
RSACryptoServiceProvider LoadKeyObject(const KeyMaterial& material, std::int32_t key_no,
                                       const KeyLoadOptions& options);

// The public part of a key, most significant byte first, in the key shape: the 256-byte modulus and the
// public exponent (3 bytes for 65537), left-padded with zeros.
struct PublicKeyPart {
  std::vector<std::uint8_t> modulus;
  std::vector<std::uint8_t> exponent;
};

// The public part of key `key_no` of `material`, after the same checks of every component as a
// signing load, without the dump or any other output. Throws as `LoadKeyObject` does.
PublicKeyPart LoadPublicKeyPart(const KeyMaterial& material, std::int32_t key_no);

// The steps of a load, for `Signature`'s private operations of the same names.

// Fills the 16-byte `iv` and the 32-byte `key` from the twelve words `in`, each XORed with
// `scramble_key` and read least significant byte first: words 0 to 3 give the IV, words 4 to 11 the
// key. False, with nothing filled, when any of them is absent. Lengths are not checked: the caller
// gives exactly 16, 32 and 12.
bool UnwrapAesIvAndKey(std::uint32_t scramble_key, std::optional<std::span<std::uint8_t>> iv,
                       std::optional<std::span<std::uint8_t>> key,
                       std::optional<std::span<const std::uint32_t>> in);

// Decrypts the key record `cipherText` with AES-256-CBC under `Key` and `IV`; the result is exactly as
// long as `cipherText` (zero fill is kept). Throws `ArgumentException` naming "cipherText", "Key" or
// "IV", checked in that order, for an absent or empty argument, and `CryptographicException` for a
// length that is not a whole number of blocks. The cipher's copy of the key and IV is wiped either way.
SecretBytes DecryptKeyRecord(std::optional<std::span<const std::uint8_t>> Key,
                             std::optional<std::span<const std::uint8_t>> IV,
                             std::optional<std::span<const std::uint8_t>> cipherText);

}  // namespace Orvane
