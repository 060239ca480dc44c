// SPDX-License-Identifier: Apache-2.0
// What the commands share: their help layout, the key number option and loading key material.
#include <cstdio>
#include <memory>
#include <sstream>
#include <utility>

#include "commands.hpp"
#include "tool_files.hpp"

namespace OrvaneTool {
namespace {

// A command's help: "usage: orvane ..." and its description first, then CLI11's lists of operands and
// options, one per line ("  -m MATERIAL REQUIRED  ...").
class CommandFormatter : public CLI::Formatter {
 public:
  CommandFormatter(std::string usage, std::string description)
      : usage_(std::move(usage)), description_(std::move(description)) {
    label("REQUIRED", "(required)");
    label("Positionals", "Operands");
    column_width(26);
  }
  std::string make_description(const CLI::App* /*app*/) const override { return {}; }
  std::string make_usage(const CLI::App* /*app*/, std::string /*name*/) const override {
    return "usage: orvane " + usage_ + "\n\n" + description_ + "\n";
  }

 private:
  std::string usage_;
  std::string description_;
};

}  // namespace

CLI::App* AddCommand(CLI::App& tool, const std::string& name, const std::string& summary,
                     const std::string& usage, const std::string& description) {
  CLI::App* command = tool.add_subcommand(name, summary);
  command->group("Commands");
  command->formatter(std::make_shared<CommandFormatter>(usage, description));
  // Unknown options and extra operands are reported after parsing, before missing ones (Main).
  command->allow_extras();
  return command;
}

void AddKeyNumberOption(CLI::App* command, std::int32_t& key_no, bool required) {
  const CLI::Validator one_or_two(
      [](const std::string& text) {
        return text == "1" || text == "2" ? std::string()
                                          : "key number '" + text + "' names no key (use 1 or 2)";
      },
      /*validator_desc=*/"");
  command->add_option("-k", key_no, "key number, 1 or 2")
      ->type_name("N")
      ->required(required)
      ->check(one_or_two);
}

void AddFormatOption(CLI::App* command, std::string& format, const std::vector<std::string>& formats) {
  format = formats.front();
  std::string names;
  for (const std::string& name : formats) names += (names.empty() ? "" : ", ") + name;
  command->add_option("--format", format, "one of " + names + " (default " + formats.front() + ")")
      ->type_name("FORMAT")
      ->check(CLI::IsMember(formats));
}

void WriteText(const std::optional<std::string>& output, const std::string& text, const std::string& what) {
  if (output) {
    WriteBytes(*output, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
               /*owner_only=*/false);
    return;
  }
  // The text is this command's result: a write that fails must not end in success.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    throw FileError("cannot write the " + what + " to standard output");
}

void InstallMaterial(const std::string& path) {
  Orvane::SetKeyMaterial(std::make_shared<const Orvane::KeyMaterial>(Orvane::KeyMaterial::Load(path)));
}

}  // namespace OrvaneTool
