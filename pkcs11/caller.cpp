// SPDX-License-Identifier: Apache-2.0
#include "caller.hpp"

#include <cstdlib>
#include <string_view>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace OrvanePkcs11 {

namespace {

// An empty variable counts as unset, so the callers' fallbacks cover both cases.
std::optional<std::string> Environment(const char* name) {
  // C_Initialize only; a host that changes its environment meanwhile races with every library.
  const char* value = secure_getenv(name);  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // For an unknown uid the call can return 0 and leave `found` null, so both are checked. The name
  // points into `buffer` and is copied into the result before that is freed.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && *found->pw_name != '\0')
    return found->pw_name;
  return std::to_string(uid);
}

// "ADDRESS PORT" from SSH_CONNECTION's "ADDRESS PORT SERVER_ADDRESS SERVER_PORT".
std::optional<std::string> SshClient() {
  const auto connection = Environment("SSH_CONNECTION");
  if (!connection) return std::nullopt;
  std::string_view rest = *connection;
  std::string words;
  // Takes at most two words: "A 5000 B 22" gives "A 5000", and a lone "A" gives "A".
  for (int i = 0; i < 2; ++i) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    // Without a further space `find` gives npos, which the minimum turns into the end of the text.
    const auto end = std::min(rest.find(' '), rest.size());
    if (!words.empty()) words += ' ';
    words += rest.substr(0, end);
    rest.remove_prefix(end);
  }
  if (words.empty()) return std::nullopt;
  return words;
}

}  // namespace

Caller ReadCaller() {
  Caller caller;
  // The real uid, not the effective one: in a set-user-ID host, the user who started it.
  const uid_t uid = getuid();
  caller.uid = uid;
  caller.client = Environment("ORVANE_PKCS11_CLIENT").value_or(UserName(uid));
  caller.ssh = SshClient();
  return caller;
}

}  // namespace OrvanePkcs11
