// SPDX-License-Identifier: Apache-2.0
#include "platform/libcrypto.hpp"

#include <new>

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace Orvane {

void RequireLibcrypto() {
  // Once per process; a failure is kept, since OpenSSL keeps it too (each of its set-up steps runs
  // once). OPENSSL_init_crypto reports success even when the default library context could not be
  // made whole, and a fetch from it would then take a lock that was never made: the context is asked
  // for too, which gives a null in that case.
  static const bool initialised = [] {
    const bool ok = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, /*settings=*/nullptr) == 1 &&
                    OSSL_LIB_CTX_get0_global_default() != nullptr;
    ERR_clear_error();
    return ok;
  }();
  if (!initialised) throw std::bad_alloc();
}

}  // namespace Orvane
