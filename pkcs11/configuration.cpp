// SPDX-License-Identifier: Apache-2.0
#include "configuration.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>


namespace OrvanePkcs11 {

namespace {

constexpr std::string_view kBlanks = " \t\r\v\f";

std::string_view TrimLeft(std::string_view text) {
  const auto start = text.find_first_not_of(kBlanks);
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

std::string_view Trim(std::string_view text) {
  text = TrimLeft(text);
  const auto end = text.find_last_not_of(kBlanks);
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

// The line without its comment: a `#` that starts a word (at the start or after a blank) starts it.
std::string_view WithoutComment(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || kBlanks.find(line[i - 1]) != std::string_view::npos))
      return line.substr(0, i);
  }
  return line;
}

// Splits off the first word of `rest`, leaving the remainder (blanks before it removed) in `rest`.
std::string_view NextWord(std::string_view& rest) {
  rest = TrimLeft(rest);
  const auto end = std::min(rest.find_first_of(kBlanks), rest.size());
  const std::string_view word = rest.substr(0, end);
  rest = TrimLeft(rest.substr(end));
  return word;
}

SlotEntry Problem(std::size_t line, const std::string& why) {
  SlotEntry entry;
  entry.line = line;
  entry.problem = "line " + std::to_string(line) + ": " + why;
  return entry;
}

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// The line of each label given so far.
using Labels = std::map<std::string, std::size_t, std::less<>>;

SlotEntry ReadLine(std::string_view text, std::size_t line, const std::filesystem::path& folder, Labels& labels) {
  std::string_view rest = text;
  const std::string_view keyword = NextWord(rest);
  if (keyword != "token") return Problem(line, "unknown keyword (expected: token LABEL PATH)");
  const std::string_view label = NextWord(rest);
  const std::string_view path = Trim(rest);
  if (label.empty() || path.empty()) return Problem(line, "expected: token LABEL PATH");
  if (label.size() > kMaxLabelBytes)
    return Problem(line, "label longer than " + std::to_string(kMaxLabelBytes) + " bytes");
  if (std::any_of(label.begin(), label.end(), IsControl)) return Problem(line, "label holds a control byte");
  if (path.find('\0') != std::string_view::npos) return Problem(line, "path holds a NUL byte");
  if (const auto earlier = labels.find(label); earlier != labels.end())
    return Problem(line, "label already used on line " + std::to_string(earlier->second));
  labels.emplace(label, line);

  SlotEntry entry;
  entry.line = line;
  entry.label = std::string(label);
  entry.path = std::filesystem::path(std::string(path));
  if (entry.path.is_relative()) entry.path = folder / entry.path;
  return entry;
}

}  // namespace

std::vector<SlotEntry> ParseConfiguration(std::string_view text, const std::filesystem::path& folder) {
  std::vector<SlotEntry> slots;
  Labels labels;
  std::size_t line = 0;
  while (!text.empty()) {
    ++line;
    const auto end = std::min(text.find('\n'), text.size());
    const std::string_view content = Trim(WithoutComment(text.substr(0, end)));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (content.empty()) continue;
    if (slots.size() == kMaxSlots) {
      slots.push_back(Problem(line, "more than " + std::to_string(kMaxSlots) +
                                        " slots: this line and the rest of the file are not read"));
      break;
    }
    slots.push_back(ReadLine(content, line, folder, labels));
  }
  return slots;
}

std::optional<std::filesystem::path> ConfigurationPath() {
  // Read only in C_Initialize, which the module never runs twice at once; a host that changes its
  // environment on another thread meanwhile races with every library that reads it. In a setuid or
  // setgid host the environment is the calling user's: secure_getenv gives nothing there, so that
  // user neither chooses the configuration nor learns which paths exist.
  const auto set = [](const char* name) -> std::optional<std::string> {
    const char* value = secure_getenv(name);  // NOLINT(concurrency-mt-unsafe)
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
  std::error_code error;
  const auto existing = [&](const std::filesystem::path& path) -> std::optional<std::filesystem::path> {
    if (std::filesystem::exists(path, error)) return path;
    return std::nullopt;
  };

  if (const auto named = set("ORVANE_PKCS11_CONF")) return existing(*named);
  std::optional<std::filesystem::path> user_folder;
  if (const auto xdg = set("XDG_CONFIG_HOME")) {
    user_folder = *xdg;
  } else if (const auto home = set("HOME")) {
    user_folder = std::filesystem::path(*home) / ".config";
  }
  if (user_folder) {
    if (auto path = existing(*user_folder / "orvane" / "pkcs11.conf")) return path;
  }
  return existing("/etc/orvane/pkcs11.conf");
}

}  // namespace OrvanePkcs11
