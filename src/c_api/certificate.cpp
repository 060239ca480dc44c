// SPDX-License-Identifier: Apache-2.0
// The C interface to certificates: requests, self-signed and issued certificates for the installed keys.
#include <orvane/orvane.h>

#include <string>
#include <vector>

#include <orvane/orvane.hpp>

#include "c_api/arguments.hpp"
#include "c_api/status.hpp"
#include "signing/key_material_setting.hpp"

using OrvaneC::Guarded;
using OrvaneC::Require;

namespace {

// The array may be NULL when the count is 0. Each name must be a NUL-terminated string; it is
// copied, and a NULL one is refused under its own place, such as "names[1]". An empty name is not
// refused here.
std::vector<std::string> Names(const char* const* names, size_t name_count) {
  if (name_count != 0) Require(names, "names");
  std::vector<std::string> list;
  list.reserve(name_count);
  for (size_t i = 0; i < name_count; ++i) {
    Require(names[i], OrvaneC::ItemName("names", i).c_str());
    list.emplace_back(names[i]);
  }
  return list;
}

}  // namespace

extern "C" {

// The arguments are checked before the key material is looked up, so a faulty call is reported as
// such even when no material is installed.
orvane_status orvane_cert_request(int32_t key_no, const char* subject, const char* const* names,
                                  size_t name_count, char* buffer, size_t buffer_size, size_t* needed) {
  return Guarded([&]() -> orvane_status {
    Require(subject, "subject");
    const std::vector<std::string> list = Names(names, name_count);
    OrvaneC::RequireBuffer(buffer, buffer_size, "buffer");
    const auto material = Orvane::CurrentKeyMaterial();  // one material for the call
    if (!material) return OrvaneC::Refused(Orvane::Refusal::kNoKeyMaterial, key_no);
    // The request is made in full before its size is compared with the buffer. A call that only
    // asks for the size therefore does the whole work, and the call that follows does it again.
    return OrvaneC::WriteText(Orvane::CreateCertificateRequest(*material, key_no, subject, list), buffer,
                              buffer_size, needed);
  });
}

orvane_status orvane_cert_self_sign(int32_t key_no, const char* subject, int32_t days, int ca,
                                    const char* usage, const char* const* names, size_t name_count,
                                    char* buffer, size_t buffer_size, size_t* needed) {
  return Guarded([&]() -> orvane_status {
    Require(subject, "subject");
    const std::vector<std::string> list = Names(names, name_count);
    OrvaneC::RequireBuffer(buffer, buffer_size, "buffer");
    // This local holds the material until the call returns, so the null test and the use below see
    // the same one.
    const auto material = Orvane::CurrentKeyMaterial();
    if (!material) return OrvaneC::Refused(Orvane::Refusal::kNoKeyMaterial, key_no);
    // Any nonzero `ca` counts as true. A NULL `usage` is passed on as an empty text, since a
    // std::string or view must not be built from a null pointer. `days` goes to the library
    // unchecked.
    return OrvaneC::WriteText(Orvane::CreateSelfSignedCertificate(*material, key_no, subject, days, ca != 0,
                                                                  usage != nullptr ? usage : "", list),
                              buffer, buffer_size, needed);
  });
}

// Both `ca_certificate` and `request` are NUL-terminated texts; here they are tested for NULL and
// nothing more, and their content is left to the library. There is no `names` argument, unlike the
// two calls above. `key_no` picks the issuing key in the installed material.
orvane_status orvane_cert_issue(int32_t key_no, const char* ca_certificate, const char* request, int32_t days,
                                const char* usage, char* buffer, size_t buffer_size, size_t* needed) {
  return Guarded([&]() -> orvane_status {
    Require(ca_certificate, "ca_certificate");
    Require(request, "request");
    OrvaneC::RequireBuffer(buffer, buffer_size, "buffer");
    const auto material = Orvane::CurrentKeyMaterial();
    if (!material) return OrvaneC::Refused(Orvane::Refusal::kNoKeyMaterial, key_no);
    return OrvaneC::WriteText(Orvane::IssueCertificate(*material, key_no, ca_certificate, request, days,
                                                       usage != nullptr ? usage : ""),
                              buffer, buffer_size, needed);
  });
}

}  // extern "C"
