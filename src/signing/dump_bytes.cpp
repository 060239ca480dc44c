#include "signing/dump_bytes.hpp"

#include <algorithm>
#include <string>

#include "platform/console.hpp"

namespace Orvane {

namespace {

constexpr std::size_t kBytesPerLine = 16;
constexpr std::string_view kGap = "        ";

void AppendCharacter(std::string& line, std::uint8_t byte) {
  if (byte <= 0x20 || (byte >= 0x7F && byte <= 0xA0)) {
    line += '.';
  } else if (byte < 0x80) {
    line += static_cast<char>(byte);
  } else {
    line += static_cast<char>(0xC0 | (byte >> 6));
    line += static_cast<char>(0x80 | (byte & 0x3F));
  }
}

// One line: hex column padded to 48 characters, the gap, then the character column.
void WriteLine(std::span<const std::uint8_t> bytes, std::string& line) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  line.clear();
  for (const std::uint8_t byte : bytes) {
    line += kHex[byte >> 4];
    line += kHex[byte & 0x0F];
    line += ' ';
  }
  line.append(3 * (kBytesPerLine - bytes.size()), ' ');
  line += kGap;
  for (const std::uint8_t byte : bytes) AppendCharacter(line, byte);
  Console::WriteLine(line);
}

}  // namespace

void DumpBytes(std::span<const std::uint8_t> bdata, std::ptrdiff_t len) {
  if (len <= 0) return;
  const auto bytes = bdata.first(std::min(bdata.size(), static_cast<std::size_t>(len)));
  std::string line;
  line.reserve(3 * kBytesPerLine + kGap.size() + 2 * kBytesPerLine);
  for (std::size_t start = 0; start < bytes.size(); start += kBytesPerLine) {
    WriteLine(bytes.subspan(start, std::min(kBytesPerLine, bytes.size() - start)), line);
  }
}

}  // namespace Orvane
