// SPDX-License-Identifier: Apache-2.0
// File names as the orvane tool prints them: a name may hold any byte but "/" and NUL, and a name with
// a newline, a carriage return or an escape sequence in it could forge a report line or rewrite the
// terminal.
#pragma once

#include <string>
#include <string_view>

namespace OrvaneTool {

// `text` with the bytes that a terminal or a reader of lines would take for something else escaped as
// `ls -b` escapes them: the control bytes (0x00 to 0x1F, 0x7F) as \a \b \t \n \v \f \r or a backslash
// and three octal digits (ESC is \033), the bytes of UTF-8's C1 controls (U+0080 to U+009F) and bytes
// that are not UTF-8 as octal too, and a backslash as \\ (unless kKeep, for a text such as an error
// message that may hold a command to copy), so that the escaped text names one name only. Every
// other byte, a space and UTF-8 letters included, stays as it is.
enum class Backslashes { kEscape, kKeep };
std::string Printable(std::string_view text, Backslashes backslashes = Backslashes::kEscape);

}  // namespace OrvaneTool
