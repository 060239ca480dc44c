// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace Orvane {

// Initialises OpenSSL's libcrypto (OPENSSL_init_crypto) unless that is done already, before anything
// is fetched from it. Left to itself, libcrypto initialises lazily inside the first fetch, and when
// memory runs out there, it carries on with a half-built default context and dereferences a lock that
// was never made. Throws std::bad_alloc when libcrypto cannot be initialised (it then cannot be used
// at all in this process; every later call throws again). Safe to call from any thread.
void RequireLibcrypto();

}  // namespace Orvane
