// SPDX-License-Identifier: Apache-2.0
#include "file_lists.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <span>
#include <string_view>

#include "commands.hpp"

namespace OrvaneTool {
namespace {

// All lists of one run together: room for a million paths, but an endless input (/dev/zero gives an
// empty path with --null and an overlong one without, `yes` a path a line without end) stops at a
// bound.
constexpr std::size_t kMaxListBytes = std::size_t{256} * 1024 * 1024;
constexpr std::size_t kMaxListedPaths = std::size_t{1} << 20;

// Appends the paths of `list` to `paths`; `budget` is what the lists may still hold.
void ReadList(InputFile& list, bool null_separated, std::vector<std::string>& paths, std::size_t& budget) {
  const char separator = null_separated ? '\0' : '\n';
  const char* const unit = null_separated ? "path" : "line";
  std::vector<std::uint8_t> buffer(std::size_t{64} * 1024);
  std::string path;
  std::size_t number = 1;  // of the path being read, for messages
  const auto finish = [&] {
    if (path.empty())
      throw FileError(list.Name() + ": " + unit + " " + std::to_string(number) +
                      " is empty; a list holds one path " + (null_separated ? "ended by NUL" : "a line"));
    if (paths.size() == kMaxListedPaths)
      throw FileError(list.Name() + ": the lists hold more than " + std::to_string(kMaxListedPaths) +
                      " paths");
    // Standard input is "-" on the command line only; in a list it is the file of that name.
    paths.push_back(path == "-" ? "./-" : std::move(path));
    path.clear();
    ++number;
  };
  while (const std::size_t n = list.Read(buffer)) {
    if (n > budget)
      throw FileError(list.Name() + ": the lists hold more than " + std::to_string(kMaxListBytes) + " bytes");
    budget -= n;
    for (const std::uint8_t byte : std::span(buffer).first(n)) {
      if (static_cast<char>(byte) == separator) {
        finish();
        continue;
      }
      if (path.size() == PATH_MAX)
        throw FileError(list.Name() + ": " + unit + " " + std::to_string(number) + " is longer than " +
                        std::to_string(PATH_MAX) + " bytes: not a path" +
                        (null_separated ? "" : " (a list with NUL separators needs --null)"));
      path.push_back(static_cast<char>(byte));
    }
  }
  if (!path.empty()) finish();
}

}  // namespace

std::vector<std::string> OperandsAndListedPaths(const std::vector<std::string>& operands,
                                                const FileListSource& source) {
  if (source.null_separated && source.lists.empty()) throw UsageError("--null needs --files-from");
  const auto standard_inputs = std::count(source.lists.begin(), source.lists.end(), "-") +
                               std::count(operands.begin(), operands.end(), "-");
  if (standard_inputs > 1 && std::count(source.lists.begin(), source.lists.end(), "-") > 0)
    throw UsageError("standard input (-) can be only one LIST or FILE");
  std::vector<std::string> paths = operands;
  std::size_t budget = kMaxListBytes;
  for (const std::string& name : source.lists) {
    InputFile list(name);
    ReadList(list, source.null_separated, paths, budget);
  }
  return paths;
}

}  // namespace OrvaneTool
