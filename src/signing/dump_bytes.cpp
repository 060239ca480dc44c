// SPDX-License-Identifier: Apache-2.0
#include "signing/dump_bytes.hpp"

#include <algorithm>
#include <string>

#include "platform/console.hpp"

namespace Orvane {

namespace {

constexpr std::size_t kBytesPerLine = 16;
constexpr std::string_view kGap = "        ";
// The longest line: the hex column, the gap, 16 characters of up to two UTF-8 bytes and the line end.
constexpr std::size_t kMaxLineLength = 3 * kBytesPerLine + kGap.size() + 2 * kBytesPerLine + 1;

char* AppendCharacter(char* out, std::uint8_t byte) {
  if (byte <= 0x20 || (byte >= 0x7F && byte <= 0xA0)) {
    *out++ = '.';
  } else if (byte < 0x80) {
    *out++ = static_cast<char>(byte);
  } else {
    *out++ = static_cast<char>(0xC0 | (byte >> 6));
    *out++ = static_cast<char>(0x80 | (byte & 0x3F));
  }
  return out;
}

// Formats one line at `out`: hex column padded to 48 characters, the gap, the character column and
// the line end. Returns the end of the line.
char* FormatLine(std::span<const std::uint8_t> bytes, char* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const std::uint8_t byte : bytes) {
    *out++ = kHex[byte >> 4];
    *out++ = kHex[byte & 0x0F];
    *out++ = ' ';
  }
  out = std::fill_n(out, 3 * (kBytesPerLine - bytes.size()), ' ');
  out = std::copy(kGap.begin(), kGap.end(), out);
  for (const std::uint8_t byte : bytes) out = AppendCharacter(out, byte);
  *out++ = '\n';
  return out;
}

}  // namespace

void AppendDumpLines(std::string& text, std::span<const std::uint8_t> bdata, std::ptrdiff_t len) {
  if (len <= 0) return;
  const auto bytes = bdata.first(std::min(bdata.size(), static_cast<std::size_t>(len)));
  const std::size_t start_size = text.size();
  text.resize(start_size + (bytes.size() + kBytesPerLine - 1) / kBytesPerLine * kMaxLineLength);
  char* const begin = text.data() + start_size;
  char* out = begin;
  for (std::size_t start = 0; start < bytes.size(); start += kBytesPerLine) {
    out = FormatLine(bytes.subspan(start, std::min(kBytesPerLine, bytes.size() - start)), out);
  }
  text.resize(start_size + static_cast<std::size_t>(out - begin));
}

void DumpBytes(std::span<const std::uint8_t> bdata, std::ptrdiff_t len) {
  // The lines are made in one buffer and written at once, so that concurrent loads take standard
  // output once per dump rather than once per line, and the lines of one dump stay together.
  std::string text;
  AppendDumpLines(text, bdata, len);
  if (!text.empty()) Console::Write(text);
}

}  // namespace Orvane
