// SPDX-License-Identifier: Apache-2.0
// The orvane tool's commands. Each command lives in its own file (command_NAME.cpp): a function that
// adds its subcommand, options and help to the tool's CLI11 application, and the body that runs it.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>
#include <orvane/orvane.hpp>

#include "passphrase.hpp"

namespace OrvaneTool {

constexpr int kExitNotValid = 1;
constexpr int kExitError = 2;

// A command line that cannot be used; reported with a pointer to the command's --help.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One command of the tool: its CLI11 subcommand and what runs it once the command line is parsed. `run`
// returns the exit status, or throws (UsageError, FileError or any std::exception: exit status 2).
struct Command {
  CLI::App* app;
  std::function<int()> run;
};

// Adds the subcommand `name` to `tool`, its help made of the usage line `usage` (without the leading
// "orvane ") and the paragraph `description`, followed by CLI11's list of its options and operands.
CLI::App* AddCommand(CLI::App& tool, const std::string& name, const std::string& summary,
                     const std::string& usage, const std::string& description);

// Adds the option -k (1 or 2) to `command`, stored in `key_no`.
void AddKeyNumberOption(CLI::App* command, std::int32_t& key_no);

// Adds the options -m MATERIAL, --passphrase-file and --passphrase-fd to `command`.
void AddMaterialOptions(CLI::App* command, std::string& material, PassphraseSource& passphrase);

// Installs the key material file `path` for this process, reading its passphrase from `passphrase`
// when it has one. Throws what LoadMaterial throws.
void InstallMaterial(const std::string& path, const PassphraseSource& passphrase);

// Why no option takes a passphrase itself: the end of every help text that mentions passphrases.
inline constexpr std::string_view kPassphraseHelp =
    "No option takes the passphrase itself, and no environment variable does: other users of the\n"
    "machine can read a command line (ps, /proc/PID/cmdline), shells keep it in their history, and\n"
    "every child process inherits the environment.";

// Runs a Sign or Verify call `f`, naming the key and the material when the key cannot be loaded.
template <typename F>
auto WithLoadedKey(const std::string& material, std::int32_t key_no, F&& f) {
  const auto loading_failed = [&](const std::exception& error) {
    return std::runtime_error(material + ": key " + std::to_string(key_no) +
                              " cannot be loaded: " + error.what());
  };
  try {
    return f();
  } catch (const std::invalid_argument& error) {
    throw loading_failed(error);
  } catch (const Orvane::CryptographicException& error) {
    throw loading_failed(error);
  }
}

Command AddKeygen(CLI::App& tool);
Command AddWrap(CLI::App& tool);
Command AddSign(CLI::App& tool);
Command AddVerify(CLI::App& tool);
Command AddPubkey(CLI::App& tool);
Command AddInfo(CLI::App& tool);
Command AddPasswd(CLI::App& tool);

}  // namespace OrvaneTool
