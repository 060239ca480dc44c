// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the fuzz targets share: quiet standard output, the test-only keys, key material built from
// plaintext records under a fixed AES key and IV.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <orvane/key_material.hpp>

namespace Orvane::fuzzing {

// Sends standard output to /dev/null for the life of the process: every key load writes the public-key
// dump there, and libFuzzer reports on standard error. Aborts when /dev/null cannot be opened.
void SilenceStdout();

// The bytes of a file of tests/data. Aborts when it cannot be read.
std::vector<std::uint8_t> TestData(const std::string& name);

// Key material under a fixed AES key, IV and mask whose records are the encryptions of `record1` and
// `record2`, each zero-filled to a whole number of AES blocks first (an empty record stays empty).
KeyMaterial MaterialFromPlainRecords(std::span<const std::uint8_t> record1,
                                     std::span<const std::uint8_t> record2);

}  // namespace Orvane::fuzzing
