// SPDX-License-Identifier: Apache-2.0
// The C interface to public keys: read from PEM, DER or a JWK, written out, and used to verify.
#include <orvane/orvane.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/orvane.hpp>

#include "c_api/arguments.hpp"
#include "c_api/jose_handles.hpp"
#include "c_api/status.hpp"

using OrvaneC::Guarded;
using OrvaneC::Require;
using OrvaneC::RequiredInput;

extern "C" {

// Reads public keys from PEM, DER or JWK into handles, writes them out in several forms and checks
// signatures with them. Each reader checks its input and the output pointer, parses, and passes
// the key to NewPublicKey, which makes the handle the caller must free. The writers share one
// path, from a text of the key through WriteText to the caller's buffer. The verify calls need no
// installed key material, because the handle carries the key.
orvane_status orvane_public_key_from_pem(const char* pem, size_t pem_length, orvane_public_key** key) {
  return Guarded([&]() -> orvane_status {
    const std::string_view text = OrvaneC::RequiredText(pem, pem_length, "pem");
    Require(key, "key");
    return OrvaneC::NewPublicKey(Orvane::PublicKey::FromPem(text), key);
  });
}

// Takes raw bytes with an explicit length, as DER is binary and may contain zero bytes.
orvane_status orvane_public_key_from_der(const uint8_t* der, size_t der_length, orvane_public_key** key) {
  return Guarded([&]() -> orvane_status {
    const auto bytes = RequiredInput(der, der_length, "der");
    Require(key, "key");
    return OrvaneC::NewPublicKey(Orvane::PublicKey::FromDer(bytes), key);
  });
}

// Takes a single JWK; a whole set goes through orvane_jwks_parse, whose keys are then fetched by
// kid.
orvane_status orvane_public_key_from_jwk(const char* jwk, size_t jwk_length, orvane_public_key** key) {
  return Guarded([&]() -> orvane_status {
    const std::string_view text = OrvaneC::RequiredText(jwk, jwk_length, "jwk");
    Require(key, "key");
    return OrvaneC::NewPublicKey(Orvane::PublicKey::FromJwk(text), key);
  });
}

// NULL is accepted and does nothing. A handle must be freed once only, and not while another call
// is using it.
void orvane_public_key_free(orvane_public_key* key) { delete key; }

// Gives the same kid that the failure messages of the verify calls below name, so a caller can
// match the two.
orvane_status orvane_public_key_kid(const orvane_public_key* key, char* buffer, size_t buffer_size,
                                    size_t* needed) {
  return Guarded([&]() -> orvane_status {
    Require(key, "key");
    return OrvaneC::WriteText(key->key.Kid(), buffer, buffer_size, needed);
  });
}

orvane_status orvane_public_key_thumbprint(const orvane_public_key* key, char* buffer, size_t buffer_size,
                                           size_t* needed) {
  return Guarded([&]() -> orvane_status {
    Require(key, "key");
    return OrvaneC::WriteText(key->key.Thumbprint(), buffer, buffer_size, needed);
  });
}

// Writes PEM whichever format the key was read from, so together with the readers it converts
// between formats.
orvane_status orvane_public_key_pem(const orvane_public_key* key, char* buffer, size_t buffer_size,
                                    size_t* needed) {
  return Guarded([&]() -> orvane_status {
    Require(key, "key");
    return OrvaneC::WriteText(key->key.Pem(), buffer, buffer_size, needed);
  });
}

orvane_status orvane_public_key_jwk(const orvane_public_key* key, char* buffer, size_t buffer_size,
                                    size_t* needed) {
  return Guarded([&]() -> orvane_status {
    Require(key, "key");
    return OrvaneC::WriteText(key->key.Jwk(), buffer, buffer_size, needed);
  });
}

// Answers through the status: ORVANE_OK means the signature verifies, and ORVANE_INVALID means the
// check ran and failed. Bad arguments raise errors before the check, so they are not mistaken for
// a bad signature.
orvane_status orvane_public_key_verify(const orvane_public_key* key, const uint8_t* data, size_t data_length,
                                       const uint8_t* signature, size_t signature_length) {
  return Guarded([&]() -> orvane_status {
    Require(key, "key");
    const auto input = RequiredInput(data, data_length, "data");
    const auto sign_data = RequiredInput(signature, signature_length, "signature");
    if (key->key.Verify(input, sign_data)) return ORVANE_OK;
    return OrvaneC::Fail(ORVANE_INVALID,
                         "the signature does not verify with the public key " + key->key.Kid());
  });
}

// For callers that have already hashed the message. The digest goes to VerifyDigest as it is;
// passing the message itself belongs to orvane_public_key_verify.
orvane_status orvane_public_key_verify_digest(const orvane_public_key* key, const uint8_t* digest,
                                              size_t digest_length, const uint8_t* signature,
                                              size_t signature_length) {
  return Guarded([&]() -> orvane_status {
    Require(key, "key");
    // Uses the digest's own check in place of RequiredInput, which takes data of general length.
    const auto input = OrvaneC::RequiredDigest(digest, digest_length);
    const auto sign_data = RequiredInput(signature, signature_length, "signature");
    if (key->key.VerifyDigest(input, sign_data)) return ORVANE_OK;
    return OrvaneC::Fail(ORVANE_INVALID,
                         "the signature does not verify with the public key " + key->key.Kid());
  });
}

// Checks many signatures with one key and gives a verdict for each. ORVANE_OK says only that the
// batch ran: with three items of which the second is bad, the call still succeeds and results
// holds 1, 0, 1. The caller must therefore read every entry.
orvane_status orvane_public_key_verify_batch(const orvane_public_key* key, const uint8_t* const* data,
                                             const size_t* data_lengths, const uint8_t* const* signatures,
                                             const size_t* signature_lengths, size_t count,
                                             uint8_t* results) {
  return Guarded([&]() -> orvane_status {
    Require(key, "key");
    const auto items =
        OrvaneC::BatchSignedMessages(data, data_lengths, signatures, signature_lengths, count, results);
    const std::vector<bool> verdicts = key->key.VerifyBatch(items);
    // Copied one by one because vector<bool> packs its values into bits and has no byte array to
    // copy from.
    for (std::size_t i = 0; i < verdicts.size(); ++i) results[i] = verdicts[i] ? 1 : 0;
    return ORVANE_OK;
  });
}

}  // extern "C"
