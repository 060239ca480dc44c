// SPDX-License-Identifier: Apache-2.0
// The orvane tool's command-line grammar: its commands, their options, operands and help, as CLI11
// parses them. Only command_line.cpp and orvane.cpp, which parses, include CLI11 itself.
#pragma once

#include <functional>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace OrvaneTool {

// One command of the tool: its CLI11 subcommand and what runs it once the command line is parsed. `run`
// returns the exit status, or throws (UsageError, FileError or any std::exception: exit status 2).
struct Command {
  CLI::App* app;
  std::function<int()> run;
};

// Adds every command of the tool to `tool`, with its options, operands and help, in the order of the
// tool's help; the options of each are stored where its `run` finds them.
std::vector<Command> AddCommands(CLI::App& tool);

}  // namespace OrvaneTool
