// SPDX-License-Identifier: Apache-2.0
#include "configuration.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>
#include <utility>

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

std::filesystem::path FromFolder(std::string_view path, const std::filesystem::path& folder) {
  std::filesystem::path result{std::string(path)};
  return result.is_relative() ? folder / result : result;
}

// The slot of a `token` line, `rest` the words after the keyword.
SlotEntry ReadTokenLine(std::string_view rest, std::size_t line, const std::filesystem::path& folder,
                        Labels& labels) {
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
  entry.path = FromFolder(path, folder);
  return entry;
}

// Why the path of a `log` line cannot be used; nullopt when it can.
std::optional<std::string> LogPathProblem(std::string_view path) {
  if (path.empty()) return "expected: log PATH";
  if (path.find('\0') != std::string_view::npos) return "path holds a NUL byte";
  return std::nullopt;
}

}  // namespace

std::vector<SlotEntry> ParseConfiguration(std::string_view text, const std::filesystem::path& folder) {
  std::vector<SlotEntry> slots;
  Labels labels;
  // The `certificate` lines, with their labels, given to their tokens once every token line is read.
  std::vector<std::pair<std::string, CertificateLine>> certificates;
  std::vector<SlotEntry> certificate_problems;
  std::filesystem::path log;     // of the token lines from here on; empty for none
  std::size_t bad_log_line = 0;  // the `log` line in force, when it cannot be used
  // Adds one slot, or the last one that says the rest is not read; false when reading must stop.
  const auto add = [&slots](SlotEntry entry) {
    if (slots.size() == kMaxSlots) {
      slots.push_back(Problem(entry.line, "more than " + std::to_string(kMaxSlots) +
                                              " slots: this line and the rest of the file are not read"));
      return false;
    }
    slots.push_back(std::move(entry));
    return true;
  };
  std::size_t line = 0;
  while (!text.empty()) {
    ++line;
    const auto end = std::min(text.find('\n'), text.size());
    std::string_view rest = Trim(WithoutComment(text.substr(0, end)));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (rest.empty()) continue;
    const std::string_view keyword = NextWord(rest);
    if (keyword == "log") {
      const std::string_view path = Trim(rest);
      log.clear();
      bad_log_line = 0;
      if (const auto problem = LogPathProblem(path)) {
        bad_log_line = line;
        if (!add(Problem(line, *problem))) break;
      } else {
        log = FromFolder(path, folder);
      }
      continue;
    }
    if (keyword == "certificate") {
      const std::string_view label = NextWord(rest);
      const std::string_view number = NextWord(rest);
      const std::string_view path = Trim(rest);
      if (label.empty() || path.empty() || (number != "1" && number != "2")) {
        certificate_problems.push_back(Problem(line, "expected: certificate LABEL N PATH, N 1 or 2"));
      } else if (path.find('\0') != std::string_view::npos) {
        certificate_problems.push_back(Problem(line, "path holds a NUL byte"));
      } else {
        certificates.emplace_back(std::string(label),
                                  CertificateLine{line, number == "1" ? 1 : 2, FromFolder(path, folder)});
      }
      continue;
    }
    SlotEntry entry;
    if (keyword != "token") {
      entry = Problem(line, "unknown keyword (expected: token, log or certificate)");
    } else if (bad_log_line != 0) {
      // A token meant to be logged never signs without its log.
      entry = Problem(line, "its log (line " + std::to_string(bad_log_line) + ") cannot be used");
    } else {
      entry = ReadTokenLine(rest, line, folder, labels);
      if (entry.problem.empty()) entry.log = log;
    }
    if (!add(std::move(entry))) break;
  }
  for (auto& labelled : certificates) {
    const std::string& label = labelled.first;
    CertificateLine& certificate = labelled.second;
    const auto token = std::find_if(slots.begin(), slots.end(), [&](const SlotEntry& slot) {
      return slot.problem.empty() && slot.label == label;
    });
    if (token == slots.end()) {
      certificate_problems.push_back(Problem(certificate.line, "certificate for '" + label + "': no token has that label"));
      continue;
    }
    const auto earlier = std::find_if(token->certificates.begin(), token->certificates.end(),
                                      [&](const CertificateLine& given) { return given.key_no == certificate.key_no; });
    if (earlier != token->certificates.end()) {
      certificate_problems.push_back(Problem(certificate.line, "key " + std::to_string(certificate.key_no) + " of '" + label +
                                                                   "' has a certificate on line " + std::to_string(earlier->line)));
      continue;
    }
    token->certificates.push_back(std::move(certificate));
  }
  for (SlotEntry& problem : certificate_problems) {
    if (slots.size() > kMaxSlots || !add(std::move(problem))) break;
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
