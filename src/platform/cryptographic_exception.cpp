// SPDX-License-Identifier: Apache-2.0
#include "platform/cryptographic_exception.hpp"

#include <array>
#include <new>

#include <openssl/err.h>

namespace Orvane {

CryptographicException OpenSslError(const std::string& what) {
  std::string message = what;
  const char* separator = ": ";
  bool out_of_memory = false;
  while (const unsigned long code = ERR_get_error()) {
    out_of_memory = out_of_memory || ERR_GET_REASON(code) == ERR_R_MALLOC_FAILURE;
    std::array<char, 256> reason{};
    ERR_error_string_n(code, reason.data(), reason.size());
    message += separator;
    message += reason.data();
    separator = "; ";
  }
  // A step that failed for want of memory failed for no cryptographic reason: it is reported as the
  // language reports it, so that every boundary says out of memory.
  if (out_of_memory) throw std::bad_alloc();
  return CryptographicException(message);
}

}  // namespace Orvane
