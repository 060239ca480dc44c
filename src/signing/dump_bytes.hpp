// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace Orvane {

// Writes the first `len` bytes of `bdata` (all of them if it has fewer) to standard output as hex-dump
// lines of 16 bytes: the hex column (48 characters, short lines filled with spaces), 8 spaces, and the
// character column, where 0x00-0x20 and 0x7F-0xA0 show as "." and 0xA1-0xFF as their Latin-1
// characters in UTF-8. Writes nothing for `len` of 0 or less. The lines go out in one write, so the
// lines of one dump never interleave with other threads' output.
void DumpBytes(std::span<const std::uint8_t> bdata, std::ptrdiff_t len);

// The lines DumpBytes writes, appended to `text` instead of written.
void AppendDumpLines(std::string& text, std::span<const std::uint8_t> bdata, std::ptrdiff_t len);

}  // namespace Orvane
