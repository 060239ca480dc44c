// SPDX-License-Identifier: Apache-2.0
// The C interface to JWKs: the installed keys' JWKs and JWK Set, and parsed JWK Sets.
#include <orvane/orvane.h>

#include <string>
#include <string_view>

#include <orvane/orvane.hpp>

#include "c_api/arguments.hpp"
#include "c_api/jose_handles.hpp"
#include "c_api/status.hpp"
#include "signing/key_material_setting.hpp"

using OrvaneC::Guarded;
using OrvaneC::Require;
using OrvaneC::RequiredInput;

extern "C" {

// Writes the installed keys out as JWK or JWK Set text, and turns JWK Set text into handles that
// can be measured, searched and freed. Both exports read the installed material once and refuse
// with kNoKeyMaterial when there is none. A set handle lives from its parse call to its free call,
// and a key found in it is handed out as a separate handle with a lifetime of its own.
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

orvane_status orvane_jwks_parse(const char* json, size_t json_length, orvane_jwks** set) {
  return Guarded([&]() -> orvane_status {
    const std::string_view text = OrvaneC::RequiredText(json, json_length, "json");
    // Checked before the parse, since the line below writes through it; a parse that throws leaves
    // *set as it was.
    Require(set, "set");
    *set = new orvane_jwks{Orvane::JwkSet::Parse(text)};
    return ORVANE_OK;
  });
}

void orvane_jwks_free(orvane_jwks* set) { delete set; }

orvane_status orvane_jwks_size(const orvane_jwks* set, size_t* count, size_t* skipped) {
  return Guarded([&]() -> orvane_status {
    Require(set, "set");
    // Either count may be left out by passing NULL.
    if (count != nullptr) *count = set->set.Keys().size();
    if (skipped != nullptr) *skipped = set->set.Skipped();
    return ORVANE_OK;
  });
}

orvane_status orvane_jwks_find(const orvane_jwks* set, const char* kid, size_t kid_length,
                               orvane_public_key** key) {
  return Guarded([&]() -> orvane_status {
    Require(set, "set");
    const std::string_view wanted = OrvaneC::RequiredText(kid, kid_length, "kid");
    Require(key, "key");
    // Points into the set, so it is good only while the set lives.
    const Orvane::PublicKey* found = set->set.Find(wanted);
    // A missing kid has a status of its own, so a caller can tell it from a bad argument.
    if (found == nullptr)
      return OrvaneC::Fail(ORVANE_ABSENT, "no key of the set has the kid " + std::string(wanted));
    // NewPublicKey takes the key by value, so the new handle stays usable after the set is freed.
    return OrvaneC::NewPublicKey(*found, key);
  });
}

}  // extern "C"
