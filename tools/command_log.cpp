// SPDX-License-Identifier: Apache-2.0
// orvane log check and orvane log find: the signature log that the PKCS#11 module writes, its chain
// checked, and the records that signed a file found.
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_options.hpp"
#include "commands.hpp"
#include "platform/message_digest.hpp"
#include "signature_log/record.hpp"

namespace OrvaneTool {

namespace {

namespace Log = Orvane::SignatureLog;

// How much of a file is read at once.
constexpr std::size_t kPieceBytes = std::size_t{64} * 1024;

// The lines of a log, read in pieces so that memory use does not grow with its length. A line longer
// than a record can be is kept only up to that bound and marked.
class LogLines {
 public:
  explicit LogLines(InputFile& input) : input_(input) {}

  struct Line {
    std::string text;  // without its newline
    bool newline = false;     // ended by one (a last line without is torn)
    bool too_long = false;    // longer than any record; `text` holds its start only
  };

  // The next line, or nullopt at the end of the log. Throws FileError.
  std::optional<Line> Next() {
    Line line;
    bool any = false;
    for (;;) {
      if (position_ == filled_) {
        filled_ = input_.Read(buffer_);
        position_ = 0;
        if (filled_ == 0) break;
      }
      any = true;
      const auto* start = buffer_.data() + position_;
      const auto* end = buffer_.data() + filled_;
      const auto* newline = std::find(start, end, std::uint8_t{'\n'});
      const std::size_t room = Log::kMaxLineBytes - line.text.size();
      const auto take = std::min<std::size_t>(static_cast<std::size_t>(newline - start), room);
      line.text.append(reinterpret_cast<const char*>(start), take);
      if (static_cast<std::size_t>(newline - start) > room) line.too_long = true;
      position_ = static_cast<std::size_t>(newline - buffer_.data());
      if (newline != end) {
        ++position_;
        line.newline = true;
        return line;
      }
    }
    if (!any) return std::nullopt;
    return line;
  }

 private:
  InputFile& input_;
  std::array<std::uint8_t, kPieceBytes> buffer_{};
  std::size_t filled_ = 0;
  std::size_t position_ = 0;
};

// The record of `line`, or nullopt with why it is not one.
std::optional<Log::Record> RecordOf(const LogLines::Line& line, std::string& why) {
  if (line.too_long) {
    why = "longer than " + std::to_string(Log::kMaxLineBytes) + " bytes";
    return std::nullopt;
  }
  if (!line.newline) {
    why = "no newline at its end: a torn write";
    return std::nullopt;
  }
  return Log::ParseLine(line.text, why);
}

std::string Quoted(const std::string& text) {
  return nlohmann::json(text).dump(/*indent=*/-1, /*indent_char=*/' ', /*ensure_ascii=*/true,
                                   nlohmann::json::error_handler_t::replace);
}

// One line about the record `record` on line `number`, for `what` (a file or a digest).
std::string Describe(const std::string& what, std::size_t number, const Log::Record& record) {
  std::string text = what + ": signed " + record.time + " by token " + Quoted(record.token) + " key " +
                     std::to_string(record.key) + " (" + record.mechanism + ") for client " +
                     Quoted(record.client) + ", uid " + std::to_string(record.uid) + ", pid " +
                     std::to_string(record.pid);
  if (record.ssh) text += ", ssh " + Quoted(*record.ssh);
  return text + " (line " + std::to_string(number) + ")";
}

// The digests of `path` that records may hold, by hash name.
std::map<std::string, std::string> DigestsOf(const std::string& path) {
  InputFile input(path);
  Orvane::MessageDigest sha256(Orvane::HashAlgorithm::kSha256);
  Orvane::MessageDigest sha384(Orvane::HashAlgorithm::kSha384);
  Orvane::MessageDigest sha512(Orvane::HashAlgorithm::kSha512);
  std::vector<std::uint8_t> buffer(kPieceBytes);
  for (std::size_t got = input.Read(buffer); got != 0; got = input.Read(buffer)) {
    const std::span<const std::uint8_t> piece(buffer.data(), got);
    sha256.Update(piece);
    sha384.Update(piece);
    sha512.Update(piece);
  }
  return {{"sha256", Log::Hex(sha256.Final())},
          {"sha384", Log::Hex(sha384.Final())},
          {"sha512", Log::Hex(sha512.Final())}};
}

// The --digest value in lower case, or a UsageError.
std::string CheckedDigest(std::string hex) {
  for (char& c : hex) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  const bool hex_digits = hex.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (!hex_digits || (hex.size() != 64 && hex.size() != 96 && hex.size() != 128))
    throw UsageError("--digest: '" + hex + "' is not the hex of a SHA-256, SHA-384 or SHA-512 digest");
  return hex;
}

}  // namespace

int LogCheck(const LogCheckOptions& options) {
  InputFile input(options.log);
  LogLines lines(input);
  std::string prev(Log::kFirstPrev);
  std::size_t count = 0;
  while (const auto line = lines.Next()) {
    ++count;
    const auto broken = [&](const std::string& why) {
      static_cast<void>(std::fprintf(stderr, "orvane log check: not intact: %s: line %zu: %s\n",
                                     input.Name().c_str(), count, why.c_str()));
      return kExitNotValid;
    };
    std::string why;
    const auto record = RecordOf(*line, why);
    if (!record) return broken("not a record (" + why + ")");
    if (record->prev != prev) {
      return broken(count == 1 ? "prev is not 64 zeros: lines before it were removed"
                               : "prev does not match line " + std::to_string(count - 1) +
                                     ": a line was changed, removed or inserted");
    }
    prev = Log::ChainValue(line->text + "\n");
  }
  std::printf("%zu signatures, chain intact\n", count);
  return 0;
}

int LogFind(const LogFindOptions& options) {
  // What to look for: each FILE's digests, or the one --digest.
  struct Wanted {
    std::string name;
    std::map<std::string, std::string> digests;  // by hash name; any hash for --digest
    bool found = false;
  };
  std::vector<Wanted> wanted;
  if (options.digest) {
    if (!options.files.empty()) throw UsageError("--digest and FILE exclude one another");
    const std::string digest = CheckedDigest(*options.digest);
    wanted.push_back({digest, {{"", digest}}});
  } else {
    if (options.files.empty()) throw UsageError("missing FILE or --digest");
    for (const std::string& file : options.files) wanted.push_back({file, DigestsOf(file)});
  }

  InputFile input(options.log);
  LogLines lines(input);
  std::size_t number = 0;
  while (const auto line = lines.Next()) {
    ++number;
    std::string why;
    const auto record = RecordOf(*line, why);
    if (!record) {
      static_cast<void>(std::fprintf(stderr, "orvane log find: %s: line %zu is not a record (%s); skipped\n",
                                     input.Name().c_str(), number, why.c_str()));
      continue;
    }
    for (Wanted& one : wanted) {
      const auto digest = one.digests.find(one.digests.contains("") ? "" : record->hash);
      if (digest == one.digests.end() || digest->second != record->digest) continue;
      one.found = true;
      std::printf("%s\n", Describe(one.name, number, *record).c_str());
    }
  }
  int status = 0;
  for (const Wanted& one : wanted) {
    if (one.found) continue;
    static_cast<void>(std::fprintf(stderr, "orvane log find: %s: not signed in %s\n", one.name.c_str(),
                                   input.Name().c_str()));
    status = kExitNotValid;
  }
  return status;
}

}  // namespace OrvaneTool
