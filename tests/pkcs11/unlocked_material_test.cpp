// SPDX-License-Identifier: Apache-2.0
// The unlocked material of a token: kept whole, on pages that are locked, left out of core dumps and
// zeroed in a child after fork, as the kernel reports them in /proc/self/smaps.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <orvane/orvane.hpp>

#include "sanitizers.hpp"
#include "test_support.hpp"
#include "token.hpp"

namespace OrvanePkcs11 {
namespace {

struct Mapping {
  std::string flags;         // VmFlags
  long locked_kib = -1;      // Locked
};

// The mapping of /proc/self/smaps that holds `address`.
Mapping MappingOf(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  Mapping mapping;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream header(line);
    if (header >> std::hex >> start >> dash >> end && dash == '-') {
      if (inside) break;
      inside = start <= at && at < end;
    } else if (inside && line.rfind("Locked:", 0) == 0) {
      mapping.locked_kib = std::stol(line.substr(7));
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      mapping.flags = line.substr(8) + " ";
    }
  }
  return mapping;
}

TEST(UnlockedMaterialTest, KeepsTheMaterialOnLockedPagesLeftOutOfDumpsAndForks) {
  const Orvane::KeyMaterial material =
      Orvane::WrapKeyMaterial(Orvane::testing::TestKey1(), Orvane::testing::TestKey2());
  const UnlockedMaterial unlocked(material);
  EXPECT_EQ(unlocked.Material().Serialize(), material.Serialize());

  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto bytes = unlocked.Bytes();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % page, 0u);
  const Mapping mapping = MappingOf(bytes.data());
  EXPECT_NE(mapping.flags.find(" dd "), std::string::npos) << mapping.flags;  // MADV_DONTDUMP
  EXPECT_NE(mapping.flags.find(" wf "), std::string::npos) << mapping.flags;  // MADV_WIPEONFORK
  rlimit limit{};
  getrlimit(RLIMIT_MEMLOCK, &limit);
#if defined(ORVANE_TEST_ADDRESS_SANITIZER) || defined(ORVANE_TEST_THREAD_SANITIZER)
  // The sanitizers' runtimes intercept mlock and answer success without locking anything.
  limit.rlim_cur = 0;
#endif
  if (limit.rlim_cur >= 1 << 20) {
    EXPECT_NE(mapping.flags.find(" lo "), std::string::npos) << mapping.flags;  // mlock
    EXPECT_GE(mapping.locked_kib * 1024, static_cast<long>(bytes.size()));
  }

  // A child sees zeros where the material was.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    _exit(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace OrvanePkcs11
