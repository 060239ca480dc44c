// SPDX-License-Identifier: Apache-2.0
// Secret bytes never reach swap or a core dump where the platform allows: their pages are locked in
// memory and marked to be left out of dumps, as the kernel reports them in /proc/self/smaps.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/secret_bytes.hpp"
#include "sanitizers.hpp"

namespace Orvane::testing {
namespace {

// The kernel's flags of the mapping that holds `address` ("lo": locked, "dd": left out of core dumps),
// or empty when no mapping of /proc/self/smaps holds it.
std::string VmFlagsAt(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= at && at < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line.substr(8) + " ";
    }
  }
  return "";
}

bool MayLock(std::size_t bytes) {
#if defined(ORVANE_TEST_ADDRESS_SANITIZER) || defined(ORVANE_TEST_THREAD_SANITIZER)
  // The sanitizers' runtimes intercept mlock and answer success without locking anything.
  static_cast<void>(bytes);
  return false;
#endif
  rlimit limit{};
  return geteuid() == 0 || (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur >= 2 * bytes + (1 << 21));
}

// Blocks of one page (most secrets) and of several, a block kept and handed out again, and a vector
// that grew: every page of each, first and last, is locked and left out of core dumps.
TEST(SecretBytesTest, LivesOnLockedPagesLeftOutOfCoreDumps) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{32}, std::size_t{4096}, std::size_t{4097},
                                 std::size_t{200000}}) {
    { SecretBytes released(size, 0x5A); }
    const SecretBytes secret(size, 0xA5);
    SecretBytes grown;
    for (std::size_t i = 0; i < size; ++i) grown.push_back(0x3C);
    for (const SecretBytes* bytes : {&secret, static_cast<const SecretBytes*>(&grown)}) {
      for (const std::uint8_t* byte : {bytes->data(), bytes->data() + bytes->size() - 1}) {
        const std::string flags = VmFlagsAt(byte);
        if (flags.empty()) GTEST_SKIP() << "no VmFlags in /proc/self/smaps";
        EXPECT_NE(flags.find(" dd "), std::string::npos) << size << " bytes: not left out of core dumps: " << flags;
        if (MayLock(size)) {
          EXPECT_NE(flags.find(" lo "), std::string::npos) << size << " bytes: not locked: " << flags;
        }
      }
    }
  }
}

}  // namespace
}  // namespace Orvane::testing
