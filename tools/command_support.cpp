// SPDX-License-Identifier: Apache-2.0
// What the commands share: their help layout, the key number option and loading key material.
#include <memory>
#include <sstream>
#include <utility>

#include "commands.hpp"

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
  // The value's name and whether the option is required; which options exclude one another is said
  // by the usage line and, when broken, by the error.
  std::string make_option_opts(const CLI::Option* option) const override {
    std::string text;
    if (!option->get_type_name().empty()) text += " " + get_label(option->get_type_name());
    if (option->get_required()) text += " " + get_label("REQUIRED");
    return text;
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

void AddKeyNumberOption(CLI::App* command, std::int32_t& key_no) {
  const CLI::Validator one_or_two(
      [](const std::string& text) {
        return text == "1" || text == "2" ? std::string()
                                          : "key number '" + text + "' names no key (use 1 or 2)";
      },
      /*validator_desc=*/"");
  command->add_option("-k", key_no, "key number, 1 or 2")->type_name("N")->required()->check(one_or_two);
}

void AddMaterialOptions(CLI::App* command, std::string& material, PassphraseSource& passphrase) {
  command->add_option("-m", material, "the key material file")->type_name("MATERIAL")->required();
  AddPassphraseOptions(command, passphrase, "--", "the passphrase of MATERIAL (if it has one)",
                       /*ask_flag=*/false);
}

void InstallMaterial(const std::string& path, const PassphraseSource& passphrase) {
  Orvane::SetKeyMaterial(
      std::make_shared<const Orvane::KeyMaterial>(LoadMaterial(path, passphrase).material));
}

}  // namespace OrvaneTool
