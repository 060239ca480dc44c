// SPDX-License-Identifier: Apache-2.0
// The C interface to JOSE: JWKs of the installed keys, compact JWS signing and verification.

#include <orvane/orvane.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <orvane/orvane.hpp>

#include "c_api/arguments.hpp"
#include "c_api/status.hpp"
#include "signing/key_material_setting.hpp"

namespace OrvaneC {
namespace {

// The name the library gives the `typ` argument when it refuses it.
constexpr std::string_view kTyp = "typ";

}  // namespace
}  // namespace OrvaneC

using OrvaneC::Guarded;

extern "C" {

orvane_status orvane_jwk(int32_t key_no, char* buffer, size_t buffer_size, size_t* needed) {
  return Guarded([&]() -> orvane_status {
    const auto material = Orvane::CurrentKeyMaterial();  // one material for the call
    if (!material) return OrvaneC::Refused(Orvane::Refusal::kNoKeyMaterial, key_no);
    return OrvaneC::WriteText(Orvane::ExportPublicKeyJwk(*material, key_no), buffer, buffer_size, needed);
  });
}

orvane_status orvane_jwk_set(char* buffer, size_t buffer_size, size_t* needed) {
  return Guarded([&]() -> orvane_status {
    const auto material = Orvane::CurrentKeyMaterial();  // one material for the call
    if (!material) return OrvaneC::Refused(Orvane::Refusal::kNoKeyMaterial, 0);
    return OrvaneC::WriteText(Orvane::ExportJwkSet(*material), buffer, buffer_size, needed);
  });
}

orvane_status orvane_jws_sign(const uint8_t* payload, size_t payload_length, int32_t key_no, const char* typ,
                              char* buffer, size_t buffer_size, size_t* needed) {
  return Guarded({OrvaneC::kTyp}, [&]() -> orvane_status {
    const auto input = OrvaneC::RequiredInput(payload, payload_length, "payload");
    if (buffer == nullptr && buffer_size != 0)
      throw OrvaneC::InvalidArgument("buffer", "NULL with size " + std::to_string(buffer_size));
    std::optional<std::string_view> header_typ;
    if (typ != nullptr) header_typ = typ;

    Orvane::Refusal refusal{};
    const std::optional<std::string> jws = Orvane::SignJws(input, key_no, header_typ, refusal);
    if (!jws) return OrvaneC::Refused(refusal, key_no);
    return OrvaneC::WriteText(*jws, buffer, buffer_size, needed);
  });
}

orvane_status orvane_jws_verify(const char* jws, size_t jws_length, int32_t* key_no, uint8_t* payload,
                                size_t payload_size, size_t* payload_length) {
  return Guarded([&]() -> orvane_status {
    OrvaneC::Require(jws, "jws");
    if (payload == nullptr && payload_size != 0)
      throw OrvaneC::InvalidArgument("payload", "NULL with size " + std::to_string(payload_size));

    const Orvane::JwsResult verified = Orvane::VerifyJws(std::string_view(jws, jws_length));
    if (verified.GetStatus() == Orvane::JwsStatus::kNoKey)
      return OrvaneC::Fail(ORVANE_NO_KEY, "no key material with wrapped words is installed");
    if (!verified) {
      return OrvaneC::Fail(ORVANE_INVALID,
                           std::string("the JWS is not a valid RS256 signature of either key (") +
                               Orvane::JwsStatusName(verified.GetStatus()) + ")");
    }
    if (payload_length != nullptr) *payload_length = verified->payload.size();
    if (payload != nullptr) {
      if (payload_size < verified->payload.size()) {
        return OrvaneC::Fail(ORVANE_BUFFER_TOO_SMALL,
                             "payload: the buffer has " + std::to_string(payload_size) +
                                 " bytes; the payload needs " + std::to_string(verified->payload.size()));
      }
      std::copy(verified->payload.begin(), verified->payload.end(), payload);
    }
    if (key_no != nullptr) *key_no = verified->key_no;
    return ORVANE_OK;
  });
}

}  // extern "C"
