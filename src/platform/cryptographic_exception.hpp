// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include <orvane/errors.hpp>

namespace Orvane {

// Builds a CryptographicException whose message is `what` followed by the reasons on OpenSSL's error
// queue, and clears the queue so that a later call does not report this failure again. Throws
// std::bad_alloc instead when the queue says that memory ran out.
CryptographicException OpenSslError(const std::string& what);

}  // namespace Orvane
