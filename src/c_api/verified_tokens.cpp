// SPDX-License-Identifier: Apache-2.0
// The C interface to verified tokens: the key, kid, header, claims and payload of a JWS or JWT.
#include <orvane/orvane.h>

#include <algorithm>
#include <string>

#include <orvane/orvane.hpp>

#include "c_api/arguments.hpp"
#include "c_api/jose_handles.hpp"
#include "c_api/status.hpp"

using OrvaneC::Guarded;
using OrvaneC::Require;
using OrvaneC::RequiredInput;

extern "C" {

// Copies the fields of a verified token into buffers the caller owns, and releases the token. The
// key number is returned directly, 0 for a null token, without touching the thread's last error.
// The other reads run inside Guarded, which clears that error first and turns a throw into a
// status, and they check the token before reading it.
int32_t orvane_token_key_no(const orvane_token* token) { return token == nullptr ? 0 : token->key_no; }

orvane_status orvane_token_kid(const orvane_token* token, char* buffer, size_t buffer_size, size_t* needed) {
  return Guarded([&]() -> orvane_status {
    Require(token, "token");
    return OrvaneC::WriteText(token->kid, buffer, buffer_size, needed);
  });
}

orvane_status orvane_token_header(const orvane_token* token, char* buffer, size_t buffer_size,
                                  size_t* needed) {
  return Guarded([&]() -> orvane_status {
    Require(token, "token");
    return OrvaneC::WriteText(token->header, buffer, buffer_size, needed);
  });
}

orvane_status orvane_token_claims(const orvane_token* token, char* buffer, size_t buffer_size,
                                  size_t* needed) {
  return Guarded([&]() -> orvane_status {
    Require(token, "token");
    // Tested before the optional is dereferenced; on this path neither the buffer nor the needed
    // size is written.
    if (!token->claims) return OrvaneC::Fail(ORVANE_ABSENT, "a JWS has no claims");
    return OrvaneC::WriteText(*token->claims, buffer, buffer_size, needed);
  });
}

orvane_status orvane_token_payload(const orvane_token* token, uint8_t* payload, size_t payload_size,
                                   size_t* payload_length) {
  return Guarded([&]() -> orvane_status {
    Require(token, "token");
    OrvaneC::RequireBuffer(payload, payload_size, "payload");
    // Stored before the size check, so the caller learns the length even when the copy is refused
    // or payload is null.
    if (payload_length != nullptr) *payload_length = token->payload.size();
    if (payload == nullptr) return ORVANE_OK;
    if (payload_size < token->payload.size()) {
      return OrvaneC::Fail(ORVANE_BUFFER_TOO_SMALL,
                           "payload: the buffer has " + std::to_string(payload_size) +
                               " bytes; the payload needs " + std::to_string(token->payload.size()));
    }
    // The copy adds no terminator, and bytes of a larger buffer past the payload stay as they
    // were.
    std::copy(token->payload.begin(), token->payload.end(), payload);
    return ORVANE_OK;
  });
}

// Deleting null does nothing; a token must not be used after this call.
void orvane_token_free(orvane_token* token) { delete token; }

}  // extern "C"
