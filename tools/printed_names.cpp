// SPDX-License-Identifier: Apache-2.0
#include "printed_names.hpp"

#include <array>
#include <cstddef>

namespace OrvaneTool {
namespace {

// Turns a text into its escaped form in one pass. Bytes below 0x80 are settled by a switch and a
// range check; from 0x80 up, PrintableUtf8Length decides whether a whole character is copied or
// one byte becomes octal. Octal escapes have a fixed three digits (0x7F gives \177), so a digit
// that follows in the text is not read as part of them.
void AppendOctal(std::string& out, unsigned char byte) {
  out += '\\';
  out += static_cast<char>('0' + (byte >> 6));
  out += static_cast<char>('0' + ((byte >> 3) & 7));
  out += static_cast<char>('0' + (byte & 7));
}

// The length of the UTF-8 character that starts `text` when it is well formed and not a C1 control;
// 0 otherwise.
std::size_t PrintableUtf8Length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  std::size_t length = 0;
  unsigned long code = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
    code = first & 0x1FU;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    code = first & 0x0FU;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    code = first & 0x07U;
  } else {
    return 0;
  }
  // Checked before the loop, so that byte(i) stays within a text cut off inside a character.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3FU);
  }
  // Overlong forms, surrogates, beyond U+10FFFF, and the C1 controls.
  static constexpr std::array<unsigned long, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
  // The bytes C2 9B are well formed but decode to 0x9B, a C1 control, and give 0; E0 80 80 decodes
  // to 0, below the 0x800 that three bytes need.
  if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF || code <= 0x9F) return 0;
  return length;
}

}  // namespace

std::string Printable(std::string_view text, Backslashes backslashes) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t length = PrintableUtf8Length(text.substr(i));
      if (length == 0) {
        AppendOctal(out, byte);
        // Only the one byte is passed over, so a valid character right after a broken start is
        // still kept.
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    // Advanced before the switch, whose continue statements go straight to the next turn of the
    // loop.
    ++i;
    switch (byte) {
      case '\\': out += backslashes == Backslashes::kEscape ? "\\\\" : "\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\v': out += "\\v"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      AppendOctal(out, byte);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace OrvaneTool
