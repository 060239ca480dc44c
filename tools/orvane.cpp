// SPDX-License-Identifier: Apache-2.0
// orvane: makes key material files and signs, verifies and exports public keys with them.
//
// Exit status: 0 success (for verify: the signature is valid), 1 the signature is not valid,
// 2 a usage, input or key material error, reported as one line on standard error.
//
// This file parses the command line with the tool's CLI11 application, whose commands, options and
// help command_line.cpp adds, runs the command chosen, each from its own file (command_NAME.cpp), and
// turns its outcome into the exit status and error line.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "command_line.hpp"
#include "commands.hpp"

namespace OrvaneTool {
namespace {

// The tool's help: the usage line and description, then CLI11's list of commands and the footer.
class ToolFormatter : public CLI::Formatter {
 public:
  ToolFormatter() { column_width(14); }
  std::string make_description(const CLI::App* /*app*/) const override { return {}; }
  std::string make_usage(const CLI::App* /*app*/, std::string /*name*/) const override {
    return "usage: orvane COMMAND [OPTIONS]\n\nMakes Orvane key material files and uses them to sign and "
           "verify.\n";
  }
};

constexpr std::string_view kToolFooter =
    "FILE may be - for standard input. sign and verify write the public part of the key they load\n"
    "to standard output only with --dump. Errors go to standard error; exit status 2 for every error.\n"
    "'orvane COMMAND --help' describes one command; 'orvane --version' prints the version.";

// One line on standard error. Messages and help texts ignore write errors on purpose: there is nowhere
// left to report them, and the exit status still says how the command ended.
void Complain(const std::string& prefix, std::string message, const std::string& hint) {
  std::replace(message.begin(), message.end(), '\n', ' ');
  static_cast<void>(std::fprintf(stderr, "%s%s%s\n", prefix.c_str(), message.c_str(), hint.c_str()));
}

// Writes the help or version text `text` to standard output: exit status 0, or 2 when it cannot be
// written.
int WriteResult(const std::string& text) {
  try {
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stdout));
    FlushStandardOutput();
    return 0;
  } catch (const FileError& error) {
    Complain("orvane: ", error.what(), "");
    return kExitError;
  }
}

int Main(int argc, char** argv) {
  // A closed pipe on standard output is a write error (exit status 2), not a silent death by SIGPIPE.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  CLI::App tool("", "orvane");
  tool.formatter(std::make_shared<ToolFormatter>());
  tool.set_version_flag("--version", "orvane " ORVANE_VERSION, "print the version and exit");
  const std::vector<Command> commands = AddCommands(tool);
  tool.require_subcommand(0, 1);
  tool.footer(std::string(kToolFooter));  // after the commands, which would inherit it

  if (argc < 2) {
    Complain("orvane: ", "missing command", " (see 'orvane --help')");
    return kExitError;
  }
  const std::string first = argv[1];
  if (!first.starts_with("-") && std::none_of(commands.begin(), commands.end(),
                                              [&](const Command& c) { return c.app->get_name() == first; })) {
    Complain("orvane: ", "unknown command '" + first + "'", " (see 'orvane --help')");
    return kExitError;
  }

  // The command being parsed or run, for the prefix of an error line.
  // A command of its own subcommands (jwt sign) is named with them.
  const auto command_name = [&tool]() -> std::string {
    std::string name;
    for (auto parsed = tool.get_subcommands(); !parsed.empty(); parsed = parsed.front()->get_subcommands())
      name += (name.empty() ? "" : " ") + parsed.front()->get_name();
    return name;
  };
  const auto prefix = [&] {
    const std::string name = command_name();
    return name.empty() ? std::string("orvane: ") : "orvane " + name + ": ";
  };
  const auto hint = [&] {
    const std::string name = command_name();
    return " (see 'orvane " + (name.empty() ? std::string() : name + " ") + "--help')";
  };

  // The first argument the command line does not use: an unknown option or an extra operand.
  const auto unused = [&]() -> std::optional<std::string> {
    for (auto parsed = tool.get_subcommands(); !parsed.empty(); parsed = parsed.front()->get_subcommands()) {
      for (const std::string& extra : parsed.front()->remaining()) {
        if (extra == "--") continue;  // CLI11 keeps the end-of-options mark among the extras
        if (extra.starts_with("-") && extra != "-") return "unknown option " + extra;
        return "unexpected operand '" + extra + "'";
      }
    }
    return std::nullopt;
  };

  try {
    tool.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return WriteResult(tool.help());
  } catch (const CLI::CallForVersion& version) {
    return WriteResult(std::string(version.what()) + "\n");
  } catch (const CLI::ParseError& error) {
    Complain(prefix(), unused().value_or(error.what()), hint());
    return kExitError;
  }
  if (const auto extra = unused()) {
    Complain(prefix(), *extra, hint());
    return kExitError;
  }

  const auto chosen =
      std::find_if(commands.begin(), commands.end(), [](const Command& c) { return c.app->parsed(); });
  if (chosen == commands.end()) {
    Complain("orvane: ", "missing command", " (see 'orvane --help')");
    return kExitError;
  }
  try {
    const int status = chosen->run();
    FlushStandardOutput();  // a result that cannot be written is an error, whatever the command
    return status;
  } catch (const UsageError& error) {
    Complain(prefix(), error.what(), hint());
  } catch (const std::exception& error) {
    Complain(prefix(), error.what(), "");
  }
  return kExitError;
}

}  // namespace
}  // namespace OrvaneTool

int main(int argc, char** argv) {
  try {
    return OrvaneTool::Main(argc, argv);
  } catch (...) {  // out of memory while reporting an error, say: still the documented status
    return OrvaneTool::kExitError;
  }
}
