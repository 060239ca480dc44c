// SPDX-License-Identifier: Apache-2.0
// What the commands share: their help layout, the key number option and loading key material.
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>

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
    std::string text = "usage: orvane ";
    for (const char c : usage_) text += c == '\n' ? std::string("\n       orvane ") : std::string(1, c);
    return text + "\n\n" + description_ + "\n";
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

Orvane::KeyMaterial ReadKeyMaterial(InputFile& file) {
  const WipedBytes bytes = ReadSecret(file, kMaxKeyMaterialFileSize, "a key material file");
  try {
    return Orvane::KeyMaterial::Parse(bytes);
  } catch (const Orvane::KeyMaterialError& error) {
    throw Orvane::KeyMaterialError(file.Name() + ": " + error.what(), error.GetCause());
  }
}

void InstallKeyMaterial(InputFile& file) {
  Orvane::SetKeyMaterial(std::make_shared<const Orvane::KeyMaterial>(ReadKeyMaterial(file)));
}

WipedBytes SerializeKeyMaterial(const Orvane::KeyMaterial& material) {
  std::vector<std::uint8_t> bytes = material.Serialize();
  WipedBytes wiped(bytes.begin(), bytes.end());
  explicit_bzero(bytes.data(), bytes.size());
  return wiped;
}

std::array<std::uint8_t, 32> HashFile(InputFile& input) {
  Orvane::Sha256 hash;
  std::vector<std::uint8_t> buffer(std::size_t{256} * 1024);
  while (const std::size_t n = input.Read(buffer)) hash.Update(std::span(buffer).first(n));
  return hash.Final();
}

void KeepSecretsOutOfCoreDumps() {
  const struct rlimit no_core {};
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 || setrlimit(RLIMIT_CORE, &no_core) != 0)
    throw std::runtime_error("cannot keep private keys out of core dumps: " +
                             std::generic_category().message(errno));
}

}  // namespace OrvaneTool
