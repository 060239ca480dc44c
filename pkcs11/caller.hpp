// SPDX-License-Identifier: Apache-2.0
// Who is asking the module for signatures, as the signature log records it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace OrvanePkcs11 {

struct Caller {
  // ORVANE_PKCS11_CLIENT when set and not empty (the forced command of a signing host's
  // authorized_keys line names the client machine so), else the name of the process's user, else its
  // uid in decimal.
  std::string client;
  std::int64_t uid = 0;
  // The client's address and port from SSH_CONNECTION ("ADDRESS PORT"), when the process runs for an
  // SSH connection.
  std::optional<std::string> ssh;
};

// Reads the caller from the environment (with secure_getenv: a set-user-ID host gets no values) and
// the user database. Called by C_Initialize, which the module never runs twice at once. Never throws
// but std::bad_alloc.
Caller ReadCaller();

}  // namespace OrvanePkcs11
