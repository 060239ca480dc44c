// SPDX-License-Identifier: Apache-2.0
// The C interface to JWTs: signing and verifying one token, and the C structs of its options.
#include <orvane/orvane.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <orvane/orvane.hpp>

#include "c_api/arguments.hpp"
#include "c_api/jose_handles.hpp"
#include "c_api/status.hpp"

namespace OrvaneC {

namespace {

// An optional NUL-terminated text.
std::optional<std::string> OptionalText(const char* text) {
  // NULL means absent, but an empty text is kept as a present, empty value.
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// The clock of a C caller, which gives seconds since the epoch.
Orvane::JwtClock ClockOf(double (*clock)(void* context), void* context) {
  // No callback gives a default-constructed clock, leaving the choice of time source to the
  // library.
  if (clock == nullptr) return {};
  // Only the two pointers are captured, so the callback and its context must stay valid for as
  // long as the options or validator may ask for the time.
  return [clock, context] {
    const double seconds = clock(context);
    // Checked at each reading, since converting a NaN or an infinity to the clock's integer ticks
    // would be undefined. The error therefore arises when the time is asked for, not when the
    // options are read.
    if (!std::isfinite(seconds)) throw InvalidArgument("clock", "gave a time that is not a finite number");
    // Goes through a double duration to keep fractions: 2.5 becomes two and a half seconds after
    // the epoch, cut to the system clock's tick.
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(seconds)));
  };
}

// Refuses a struct whose `size` is smaller than this version's.
template <typename Struct>
void CheckSize(const Struct* value, const char* name) {
  // The caller states the size of the struct it was built with. A smaller one would lack fields
  // that are read later, so it is refused; a larger one passes and its extra fields are ignored.
  // NULL passes, as it stands for the defaults.
  if (value != nullptr && value->size < sizeof(Struct))
    throw InvalidArgument(name, "size " + std::to_string(value->size) + " is smaller than this version's " +
                                    std::to_string(sizeof(Struct)));
}

}  // namespace

// The library's signing options of a C caller's struct (NULL: every default).
Orvane::JwtSignOptions SignOptionsOf(const orvane_jwt_sign_options* options) {
  // Must come before any other field is read, because a shorter struct may end before that field.
  CheckSize(options, "options");
  Orvane::JwtSignOptions sign_options;
  if (options == nullptr) return sign_options;
  // The flag, not the value, decides: with has_expires_in set, an expires_in of 0 is passed on as
  // zero seconds, and without it the number is ignored.
  if (options->has_expires_in != 0) sign_options.expires_in = std::chrono::seconds(options->expires_in);
  if (options->has_not_before != 0) sign_options.not_before = std::chrono::seconds(options->not_before);
  // The field is a negative, so a zeroed struct keeps the issue time on.
  sign_options.issued_at = options->no_issued_at == 0;
  // Three cases: NULL keeps the library's default typ, an empty text removes it, and other text
  // replaces it.
  if (options->typ != nullptr) {
    if (*options->typ == '\0') {
      sign_options.typ = std::nullopt;
    } else {
      sign_options.typ = std::string(options->typ);
    }
  }
  if (options->extra_header != nullptr) sign_options.extra_header = options->extra_header;
  sign_options.clock = ClockOf(options->clock, options->clock_context);
  return sign_options;
}

// The library's validator of a C caller's struct (NULL: every default).
Orvane::JwtValidator ValidatorOf(const orvane_jwt_validator* validator) {
  CheckSize(validator, "validator");
  Orvane::JwtValidatorOptions options;
  if (validator != nullptr) {
    options.issuer = OptionalText(validator->issuer);
    options.audience = OptionalText(validator->audience);
    // The negated comparison also catches NaN, for which every comparison is false; a plain
    // `leeway < 0` would let it by. Infinity passes the first test and is stopped by the second,
    // while 0 is accepted.
    if (!(validator->leeway >= 0) || !std::isfinite(validator->leeway))
      throw InvalidArgument("leeway", "must be a finite number of seconds, not negative");
    options.leeway = std::chrono::duration<double>(validator->leeway);
    // A NULL array is accepted as long as the count is 0.
    if (validator->required_claim_count != 0) Require(validator->required_claims, "required_claims");
    for (std::size_t i = 0; i < validator->required_claim_count; ++i) {
      // Each entry is checked before a string is built from it, and its index goes into the name
      // so the error points at the entry.
      Require(validator->required_claims[i], ItemName("required_claims", i).c_str());
      options.required_claims.emplace_back(validator->required_claims[i]);
    }
    options.typ = OptionalText(validator->typ);
    options.clock = ClockOf(validator->clock, validator->clock_context);
  }
  return Orvane::JwtValidator(std::move(options));
}

}  // namespace OrvaneC

using OrvaneC::Guarded;
using OrvaneC::Require;
using OrvaneC::RequiredInput;

extern "C" {

// Reads the options afresh on each call and checks text, buffer and options before SignJwt runs,
// so a bad argument costs no signature. A refusal becomes a status through Refused.
orvane_status orvane_jwt_sign(const char* claims, size_t claims_length, int32_t key_no,
                              const orvane_jwt_sign_options* options, char* buffer, size_t buffer_size,
                              size_t* needed) {
  return Guarded([&]() -> orvane_status {
    const std::string_view text = OrvaneC::RequiredText(claims, claims_length, "claims");
    OrvaneC::RequireBuffer(buffer, buffer_size, "buffer");
    const Orvane::JwtSignOptions sign_options = OrvaneC::SignOptionsOf(options);
    Orvane::Refusal refusal{};
    const std::optional<std::string> token = Orvane::SignJwt(text, key_no, sign_options, refusal);
    if (!token) return OrvaneC::Refused(refusal, key_no);
    return OrvaneC::WriteText(*token, buffer, buffer_size, needed);
  });
}

orvane_status orvane_jwt_verify(const char* token, size_t token_length, const orvane_jwt_validator* validator,
                                int32_t key_no, const orvane_public_key* public_key,
                                const orvane_jwks* jwk_set, orvane_jwt_reason* reason,
                                orvane_token** verified) {
  // Gives the reason a defined, failing value even when an argument check ends the call early.
  if (reason != nullptr) *reason = ORVANE_JWT_MALFORMED;
  return Guarded([&]() -> orvane_status {
    const std::string_view text = OrvaneC::RequiredText(token, token_length, "token");
    const OrvaneC::KeyChoice key = OrvaneC::ChooseKey(key_no, public_key, jwk_set);
    // ValidatorOf throws on a bad struct before the token is checked, so the reason then stays at
    // its initial value.
    Orvane::JwtResult result = OrvaneC::CheckJwt(text, OrvaneC::ValidatorOf(validator), key);
    // Relies on orvane_jwt_reason and JwtStatus numbering their values alike.
    if (reason != nullptr) *reason = static_cast<orvane_jwt_reason>(result.GetStatus());
    if (result.GetStatus() == Orvane::JwtStatus::kNoKey) return OrvaneC::NoKey(key_no);
    if (!result) return OrvaneC::Fail(ORVANE_INVALID, result.Reason());
    // The handle is built only when asked for, and the caller then owns it. It holds the claims
    // twice, as text and as payload bytes; on failure *verified is not written.
    if (verified != nullptr) {
      const std::string& claims = result->claims.Text();
      *verified = new orvane_token{result->key_no, std::move(result->kid), result->header.Text(), claims,
                                   std::vector<std::uint8_t>(claims.begin(), claims.end())};
    }
    return ORVANE_OK;
  });
}

}  // extern "C"
