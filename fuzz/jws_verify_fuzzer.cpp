// SPDX-License-Identifier: Apache-2.0
// VerifyJws with arbitrary bytes as the compact JWS, against the two fixed test-only keys.
//
// Input: the token itself. Defined outcome: no exception (the key material is valid), and a token
// accepted only if OpenSSL agrees: its first part decodes to a header naming RS256, its third part to
// a signature that OpenSSL verifies over the first two parts with the key VerifyJws names, and its
// second part to the payload VerifyJws returns. Base64url is decoded here with OpenSSL's base64, not
// with the library's own decoder.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include <orvane/orvane.hpp>

#include "fuzz_support.hpp"

namespace {

using Orvane::fuzzing::PkeyPtr;

std::array<PkeyPtr, 2>& Keys() {
  static std::array<PkeyPtr, 2> keys;
  return keys;
}

bool OpenSslVerify(EVP_PKEY* key, std::string_view message, std::span<const std::uint8_t> sig) {
  return Orvane::fuzzing::OpenSslVerify(
      key, std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()), sig);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  Keys() = Orvane::fuzzing::InstallTestKeys();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view jws(reinterpret_cast<const char*>(data), size);
  const Orvane::JwsResult verified = Orvane::VerifyJws(jws);
  if (!verified) return 0;

  const std::size_t first_dot = jws.find('.');
  const std::size_t second_dot = jws.find('.', first_dot + 1);
  if (first_dot == std::string_view::npos || second_dot == std::string_view::npos) __builtin_trap();
  const std::vector<std::uint8_t> header = Orvane::fuzzing::OpenSslBase64UrlDecode(jws.substr(0, first_dot));
  const std::vector<std::uint8_t> payload =
      Orvane::fuzzing::OpenSslBase64UrlDecode(jws.substr(first_dot + 1, second_dot - first_dot - 1));
  const std::vector<std::uint8_t> signature =
      Orvane::fuzzing::OpenSslBase64UrlDecode(jws.substr(second_dot + 1));
  if (std::string(header.begin(), header.end()).find("\"RS256\"") == std::string::npos) __builtin_trap();
  if (payload != verified->payload) __builtin_trap();
  if (verified->key_no != 1 && verified->key_no != 2) __builtin_trap();
  if (!OpenSslVerify(Keys()[static_cast<std::size_t>(verified->key_no - 1)].get(), jws.substr(0, second_dot),
                     signature)) {
    __builtin_trap();
  }
  return 0;
}
