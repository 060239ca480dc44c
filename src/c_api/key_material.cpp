// SPDX-License-Identifier: Apache-2.0
// The C interface to key material: installing it from its fields, from private keys or from a key
// material file, and handles that hold it without installing it.

#include <orvane/orvane.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include <orvane/orvane.hpp>

#include "c_api/arguments.hpp"
#include "c_api/status.hpp"

// A host's handle on key material: the material itself, shared with every installation of it.
struct orvane_key_material {
  // Shared and const: an installation refers to the same object as the handle, and neither side
  // can change it under the other.
  std::shared_ptr<const Orvane::KeyMaterial> material;
};

namespace OrvaneC {
namespace {

// Callers build the material completely before calling this, so a parse, load or wrap that throws
// leaves the earlier installation in place.
void Install(Orvane::KeyMaterial material) {
  Orvane::SetKeyMaterial(std::make_shared<const Orvane::KeyMaterial>(std::move(material)));
}

// A new handle holding `material`, stored at `*out`.
orvane_status NewHandle(Orvane::KeyMaterial material, orvane_key_material** out) {
  *out = new orvane_key_material{std::make_shared<const Orvane::KeyMaterial>(std::move(material))};
  // Reached only after *out is set; if the allocation throws, the caller's pointer keeps its old
  // value.
  return ORVANE_OK;
}

// Called first by the functions that make handles, so that no file is read and no key wrapped when
// there is nowhere to store the result. NewHandle writes through the pointer without a check of
// its own.
void RequireHandleOut(orvane_key_material** material) {
  if (material == nullptr) throw InvalidArgument("material", "must not be NULL");
}

}  // namespace
}  // namespace OrvaneC

using OrvaneC::Guarded;
using OrvaneC::RequiredInput;

extern "C" {

// Builds new material from separate fields and replaces the installed one as a whole. A field left
// out is absent afterwards; it is not carried over from the earlier material.
orvane_status orvane_set_key_material(const uint32_t* wrapped_words, uint32_t scramble_key,
                                      const uint8_t* key1_record, size_t key1_record_length,
                                      const uint8_t* key2_record, size_t key2_record_length) {
  return Guarded([&]() -> orvane_status {
    // Made non-const here because it is filled field by field before it is shared.
    auto material = std::make_shared<Orvane::KeyMaterial>();
    if (wrapped_words != nullptr) {
      material->wrapped_words.emplace();
      // No length is passed for this array, so the caller must supply ORVANE_WRAPPED_WORD_COUNT
      // words.
      std::copy_n(wrapped_words, ORVANE_WRAPPED_WORD_COUNT, material->wrapped_words->begin());
    }
    material->scramble_key = scramble_key;
    // The bytes are copied into the material, so the caller may reuse its buffer after the call.
    // When Input yields nothing, the record stays absent.
    if (const auto record = OrvaneC::Input(key1_record, key1_record_length, "key1_record"))
      material->key1_record.emplace(record->begin(), record->end());
    if (const auto record = OrvaneC::Input(key2_record, key2_record_length, "key2_record"))
      material->key2_record.emplace(record->begin(), record->end());
    // Installed last, so a bad record argument above leaves the earlier material in force.
    Orvane::SetKeyMaterial(std::move(material));
    return ORVANE_OK;
  });
}

// Checks both private keys before wrapping either, and installs the result without giving the
// caller a handle; orvane_key_material_wrap is the counterpart that only returns one.
orvane_status orvane_wrap_key_material(const uint8_t* key1_private_key, size_t key1_length,
                                       const uint8_t* key2_private_key, size_t key2_length) {
  return Guarded([&]() -> orvane_status {
    const auto key1 = OrvaneC::RequiredKey(key1_private_key, key1_length, "key1");
    const auto key2 = OrvaneC::RequiredKey(key2_private_key, key2_length, "key2");
    OrvaneC::Install(Orvane::WrapKeyMaterial(key1, key2));
    return ORVANE_OK;
  });
}

// Parses first and installs after, so malformed bytes do not disturb the material in use.
orvane_status orvane_load_key_material_bytes(const uint8_t* bytes, size_t length) {
  return Guarded([&]() -> orvane_status {
    OrvaneC::Install(Orvane::KeyMaterial::Parse(RequiredInput(bytes, length, "bytes")));
    return ORVANE_OK;
  });
}

orvane_status orvane_load_key_material_file(const char* path) {
  return Guarded([&]() -> orvane_status {
    OrvaneC::Require(path, "path");
    OrvaneC::Install(Orvane::KeyMaterial::Load(path));
    return ORVANE_OK;
  });
}

// Differs from the plain call in handing Parse a passphrase, which is checked after the bytes
// argument and before any parsing.
orvane_status orvane_load_key_material_bytes_with_passphrase(const uint8_t* bytes, size_t length,
                                                             const char* passphrase,
                                                             size_t passphrase_length) {
  return Guarded([&]() -> orvane_status {
    const auto input = RequiredInput(bytes, length, "bytes");
    const std::string_view secret = OrvaneC::Passphrase(passphrase, passphrase_length);
    OrvaneC::Install(Orvane::KeyMaterial::Parse(input, secret));
    return ORVANE_OK;
  });
}

// Both arguments are checked before the file is opened, so a bad passphrase argument is reported
// even if the path is wrong too.
orvane_status orvane_load_key_material_file_with_passphrase(const char* path, const char* passphrase,
                                                            size_t passphrase_length) {
  return Guarded([&]() -> orvane_status {
    OrvaneC::Require(path, "path");
    const std::string_view secret = OrvaneC::Passphrase(passphrase, passphrase_length);
    OrvaneC::Install(Orvane::KeyMaterial::Load(path, secret));
    return ORVANE_OK;
  });
}

// tcti is optional: NULL is turned into an empty text, so the options are not built from a null
// pointer.
orvane_status orvane_load_key_material_file_with_tpm(const char* path, const char* tcti) {
  return Guarded([&]() -> orvane_status {
    OrvaneC::Require(path, "path");
    OrvaneC::Install(Orvane::KeyMaterial::Load(path, Orvane::TpmOptions{tcti != nullptr ? tcti : ""}));
    return ORVANE_OK;
  });
}

// Runs outside Guarded and so resets the thread's message itself. Later calls that need installed
// material, such as orvane_jwk, find none and refuse; material held by handles is unaffected.
orvane_status orvane_clear_key_material(void) {
  OrvaneC::ClearLastError();
  Orvane::SetKeyMaterial(nullptr);
  return ORVANE_OK;
}

// Wraps the two keys into a handle and leaves the installed material alone. Nothing takes effect
// until orvane_key_material_install is called with the handle.
orvane_status orvane_key_material_wrap(const uint8_t* key1_private_key, size_t key1_length,
                                       const uint8_t* key2_private_key, size_t key2_length,
                                       orvane_key_material** material) {
  return Guarded([&]() -> orvane_status {
    OrvaneC::RequireHandleOut(material);
    const auto key1 = OrvaneC::RequiredKey(key1_private_key, key1_length, "key1");
    const auto key2 = OrvaneC::RequiredKey(key2_private_key, key2_length, "key2");
    return OrvaneC::NewHandle(Orvane::WrapKeyMaterial(key1, key2), material);
  });
}

// Lets a caller find out whether bytes parse before switching to them, since the installed
// material is not touched.
orvane_status orvane_key_material_parse(const uint8_t* bytes, size_t length, orvane_key_material** material) {
  return Guarded([&]() -> orvane_status {
    OrvaneC::RequireHandleOut(material);
    return OrvaneC::NewHandle(Orvane::KeyMaterial::Parse(RequiredInput(bytes, length, "bytes")), material);
  });
}

orvane_status orvane_key_material_load(const char* path, orvane_key_material** material) {
  return Guarded([&]() -> orvane_status {
    OrvaneC::RequireHandleOut(material);
    OrvaneC::Require(path, "path");
    return OrvaneC::NewHandle(Orvane::KeyMaterial::Load(path), material);
  });
}

// The output pointer, the bytes and the passphrase are checked in that order, and the first bad
// one ends the call before parsing.
orvane_status orvane_key_material_parse_with_passphrase(const uint8_t* bytes, size_t length,
                                                        const char* passphrase, size_t passphrase_length,
                                                        orvane_key_material** material) {
  return Guarded([&]() -> orvane_status {
    OrvaneC::RequireHandleOut(material);
    const auto input = RequiredInput(bytes, length, "bytes");
    const std::string_view secret = OrvaneC::Passphrase(passphrase, passphrase_length);
    return OrvaneC::NewHandle(Orvane::KeyMaterial::Parse(input, secret), material);
  });
}

orvane_status orvane_key_material_load_with_passphrase(const char* path, const char* passphrase,
                                                       size_t passphrase_length,
                                                       orvane_key_material** material) {
  return Guarded([&]() -> orvane_status {
    OrvaneC::RequireHandleOut(material);
    OrvaneC::Require(path, "path");
    const std::string_view secret = OrvaneC::Passphrase(passphrase, passphrase_length);
    return OrvaneC::NewHandle(Orvane::KeyMaterial::Load(path, secret), material);
  });
}

// Treats a NULL tcti as orvane_load_key_material_file_with_tpm does, but returns the material in a
// handle.
orvane_status orvane_key_material_load_with_tpm(const char* path, const char* tcti,
                                               orvane_key_material** material) {
  return Guarded([&]() -> orvane_status {
    OrvaneC::RequireHandleOut(material);
    OrvaneC::Require(path, "path");
    return OrvaneC::NewHandle(Orvane::KeyMaterial::Load(path, Orvane::TpmOptions{tcti != nullptr ? tcti : ""}),
                              material);
  });
}

// Passes on the shared pointer without copying the material, so one handle can be installed
// repeatedly, for example to switch back after another was in use.
orvane_status orvane_key_material_install(const orvane_key_material* material) {
  return Guarded([&]() -> orvane_status {
    if (material == nullptr) throw OrvaneC::InvalidArgument("material", "must not be NULL");
    Orvane::SetKeyMaterial(material->material);
    return ORVANE_OK;
  });
}

// Drops only the handle's share; material that is still installed lives on. NULL is accepted, as
// deleting a null pointer does nothing.
void orvane_key_material_free(orvane_key_material* material) { delete material; }

}  // extern "C"
