// SPDX-License-Identifier: Apache-2.0
// Lists of paths read from files (--files-from), for runs over more files than a command line holds.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace OrvaneTool {

// Where a command's FILE operands come from besides the command line.
struct FileListSource {
  std::vector<std::string> lists;  // --files-from LIST, in order; "-" is standard input
  bool null_separated = false;     // --null: NUL ends each path, not a newline

  bool ReadsStandardInput() const { return std::find(lists.begin(), lists.end(), "-") != lists.end(); }
};

// The operands of a command: `operands` as given, then the paths of each list in order, each used
// exactly as it stands between its separators (a path "-" in a list is the file named "-", not
// standard input; it is given as "./-"). The last path of a list may lack its separator. Throws
// UsageError for --null without a list and when standard input would be read twice (a list and an
// operand, or two lists), and FileError naming the list for one that cannot be read, an empty path, a
// path longer than PATH_MAX, and lists of more than 2^20 paths or 256 MiB in all.
std::vector<std::string> OperandsAndListedPaths(const std::vector<std::string>& operands,
                                                const FileListSource& source);

}  // namespace OrvaneTool
