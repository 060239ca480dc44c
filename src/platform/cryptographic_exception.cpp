// SPDX-License-Identifier: Apache-2.0
#include "platform/cryptographic_exception.hpp"

#include <array>

#include <openssl/err.h>

namespace Orvane {

// Drains the calling thread's OpenSSL error queue, oldest entry first, into one message of the
// form "what: first; second"; an empty queue leaves `what` alone.
CryptographicException OpenSslError(const std::string& what) {
  std::string message = what;
  const char* separator = ": ";
  while (const unsigned long code = ERR_get_error()) {
    std::array<char, 256> reason{};
    ERR_error_string_n(code, reason.data(), reason.size());
    message += separator;
    message += reason.data();
    separator = "; ";
  }
  return CryptographicException(message);
}

}  // namespace Orvane
