// SPDX-License-Identifier: Apache-2.0
// The orvane tool's command line: its commands, their options, operands and help, and how they are
// parsed (by CLI11, which command_line.cpp alone includes).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace CLI {
class App;
}  // namespace CLI

namespace OrvaneTool {

// A command line, parsed: what the tool is to do.
struct CommandLine {
  enum class Action {
    kWrite,   // write `text`, the help or the version asked for, to standard output
    kRefuse,  // report `text`, why the command line cannot be used (exit status 2)
    kRun,     // call `run`
  };
  Action action = Action::kRefuse;
  std::string text;
  // What an error line about the command line or the command begins and ends with: "orvane sign: " and
  // " (see 'orvane sign --help')", or "orvane: " and " (see 'orvane --help')" when no command is named.
  std::string prefix;
  std::string hint;
  // Runs the command chosen with its options, while this object lives: returns the exit status, or
  // throws (UsageError, FileError or any std::exception: exit status 2).
  std::function<int()> run;
  std::shared_ptr<CLI::App> tool;  // what was parsed, which `run` reads
};

// Parses the tool's arguments `argv` (`argc` of them, the program's name first). A command line that
// cannot be used is returned as kRefuse, its unknown options and extra operands reported before
// missing ones; anything else that fails (memory, say) throws.
CommandLine ParseCommandLine(int argc, char** argv);

}  // namespace OrvaneTool
