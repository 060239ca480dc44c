// SPDX-License-Identifier: Apache-2.0
// orvane: makes key material files and signs, verifies and exports public keys with them.
//
// Exit status: 0 success (for verify: the signature is valid), 1 the signature is not valid,
// 2 a usage, input or key material error, reported as one line on standard error.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/orvane.hpp>

#include "tool_files.hpp"

namespace OrvaneTool {
namespace {

constexpr int kExitNotValid = 1;
constexpr int kExitError = 2;

// A command line that cannot be used.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr std::string_view kToolHelp =
    "usage: orvane COMMAND [OPTIONS]\n"
    "\n"
    "Makes Orvane key material files and uses them to sign and verify.\n"
    "\n"
    "commands:\n"
    "  keygen -o MATERIAL [--pem-dir DIR]      two fresh RSA-2048 keys, wrapped (and their PEMs if asked)\n"
    "  wrap --key1 PEM --key2 PEM -o MATERIAL  wrap existing private keys (PKCS#8 or PKCS#1, PEM or DER)\n"
    "  sign -m MATERIAL -k N -o SIG FILE       the 256-byte raw signature of FILE into SIG\n"
    "  verify -m MATERIAL -k N FILE SIG        exit 0: valid; 1: not valid; 2: error\n"
    "  pubkey -m MATERIAL -k N [-o PEM]        the key's public part as a SubjectPublicKeyInfo PEM\n"
    "  info                                    build stamp, operating-system text, library identity\n"
    "\n"
    "FILE may be - for standard input. sign and verify write the public part of the key they load\n"
    "to standard output. Errors go to standard error; exit status 2 for every error.\n"
    "'orvane COMMAND --help' describes one command; 'orvane --version' prints the version.\n";

// The options and operands of one command line, after the command name.
struct Arguments {
  std::map<std::string, std::string> options;
  std::vector<std::string> operands;
  bool help = false;

  std::optional<std::string> Option(const std::string& name) const {
    const auto found = options.find(name);
    if (found == options.end()) return std::nullopt;
    return found->second;
  }
  std::string Required(const std::string& name) const {
    const auto value = Option(name);
    if (!value) throw UsageError("missing option " + name);
    return *value;
  }
};

struct Command {
  std::string_view name;
  std::vector<std::string_view> value_options;
  std::size_t operand_count;
  std::string_view help;
  std::function<int(const Arguments&)> run;
};

Arguments Parse(const Command& command, int argc, char** argv) {
  Arguments arguments;
  bool options_done = false;
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    if (options_done || argument == "-" || argument.empty() || argument[0] != '-') {
      arguments.operands.push_back(argument);
    } else if (argument == "--") {
      options_done = true;
    } else if (argument == "--help" || argument == "-h") {
      arguments.help = true;
    } else if (std::find(command.value_options.begin(), command.value_options.end(), argument) !=
               command.value_options.end()) {
      if (i + 1 == argc) throw UsageError("option " + argument + " needs a value");
      if (arguments.options.contains(argument)) throw UsageError("option " + argument + " given twice");
      arguments.options[argument] = argv[++i];
    } else {
      throw UsageError("unknown option " + argument);
    }
  }
  if (!arguments.help && arguments.operands.size() != command.operand_count) {
    throw UsageError("expected " + std::to_string(command.operand_count) + " operand(s), got " +
                     std::to_string(arguments.operands.size()));
  }
  return arguments;
}

// The key number of option -k: 1 or 2.
std::int32_t KeyNumber(const Arguments& arguments) {
  const std::string text = arguments.Required("-k");
  if (text != "1" && text != "2") throw UsageError("key number '" + text + "' names no key (use 1 or 2)");
  return text == "1" ? 1 : 2;
}

void Write(const std::string& path, std::string_view text, bool owner_only) {
  WriteBytes(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), owner_only);
}

// Loads the material of option -m and installs it for this process.
void InstallMaterial(const std::string& path) {
  Orvane::SetKeyMaterial(std::make_shared<const Orvane::KeyMaterial>(Orvane::KeyMaterial::Load(path)));
}

// Runs a Sign or Verify call, naming the key and the material when the key cannot be loaded.
template <typename F>
auto WithLoadedKey(const std::string& material, std::int32_t key_no, F&& f) {
  try {
    return f();
  } catch (const std::invalid_argument& error) {
    throw std::runtime_error(material + ": key " + std::to_string(key_no) +
                             " cannot be loaded: " + error.what());
  } catch (const Orvane::CryptographicException& error) {
    throw std::runtime_error(material + ": key " + std::to_string(key_no) +
                             " cannot be loaded: " + error.what());
  }
}

int Keygen(const Arguments& arguments) {
  const std::string output = arguments.Required("-o");
  const std::optional<std::string> pem_dir = arguments.Option("--pem-dir");
  if (pem_dir && !IsDirectory(*pem_dir)) throw FileError("--pem-dir " + *pem_dir + ": not a directory");

  std::vector<std::string> written;
  const Orvane::KeyMaterial material =
      Orvane::GenerateKeyMaterial([&](std::int32_t key_no, std::span<const std::uint8_t> pem) {
        if (!pem_dir) return;
        const std::string path = *pem_dir + "/key" + std::to_string(key_no) + ".pem";
        WriteBytes(path, pem.data(), pem.size(), /*owner_only=*/true);
        written.push_back(path);
      });
  material.Save(output);
  std::printf("wrote key material %s\n", output.c_str());
  for (const std::string& path : written) std::printf("wrote private key %s\n", path.c_str());
  return 0;
}

int Wrap(const Arguments& arguments) {
  const std::string key1 = arguments.Required("--key1");
  const std::string key2 = arguments.Required("--key2");
  const std::string output = arguments.Required("-o");
  const WipedBytes pem1 = ReadSecretBytes(key1);
  const WipedBytes pem2 = ReadSecretBytes(key2);
  std::optional<Orvane::KeyMaterial> material;
  try {
    material = Orvane::WrapKeyMaterial(pem1, pem2);
  } catch (const std::exception& error) {
    // The library names the key "key1" or "key2"; the user knows it by its file.
    const std::string_view what = error.what();
    if (what.starts_with("key1:")) throw std::runtime_error(key1 + ": " + std::string(what.substr(6)));
    if (what.starts_with("key2:")) throw std::runtime_error(key2 + ": " + std::string(what.substr(6)));
    throw;
  }
  material->Save(output);
  std::printf("wrote key material %s\n", output.c_str());
  return 0;
}

int Sign(const Arguments& arguments) {
  const std::string material = arguments.Required("-m");
  const std::int32_t key_no = KeyNumber(arguments);
  const std::string output = arguments.Required("-o");
  const std::string& input = arguments.operands[0];
  InstallMaterial(material);
  const std::vector<std::uint8_t> data = ReadBytes(input);

  Orvane::Signature signature;
  const auto signed_bytes = WithLoadedKey(material, key_no, [&] { return signature.Sign(data, key_no); });
  if (!signed_bytes) throw std::runtime_error("signing with key " + std::to_string(key_no) + " failed");
  WriteBytes(output, signed_bytes->data(), signed_bytes->size(), /*owner_only=*/false);
  std::printf("wrote the signature of %s by key %d to %s\n", input.c_str(), key_no, output.c_str());
  return 0;
}

int Verify(const Arguments& arguments) {
  const std::string material = arguments.Required("-m");
  const std::int32_t key_no = KeyNumber(arguments);
  const std::string& input = arguments.operands[0];
  const std::string& signature_file = arguments.operands[1];
  if (input == "-" && signature_file == "-") throw UsageError("FILE and SIG cannot both be standard input");
  InstallMaterial(material);
  const std::vector<std::uint8_t> data = ReadBytes(input);
  const std::vector<std::uint8_t> signature_bytes = ReadBytes(signature_file);

  Orvane::Signature signature;
  const bool valid =
      WithLoadedKey(material, key_no, [&] { return signature.Verify(data, signature_bytes, key_no); });
  if (!valid) {
    static_cast<void>(std::fprintf(stderr,
                                   "orvane verify: not valid: %s is not a signature of %s by key %d\n",
                                   signature_file.c_str(), input.c_str(), key_no));
    return kExitNotValid;
  }
  std::printf("valid: %s is a signature of %s by key %d\n", signature_file.c_str(), input.c_str(), key_no);
  return 0;
}

int Pubkey(const Arguments& arguments) {
  const std::string material_file = arguments.Required("-m");
  const std::int32_t key_no = KeyNumber(arguments);
  const Orvane::KeyMaterial material = Orvane::KeyMaterial::Load(material_file);
  const std::string pem =
      WithLoadedKey(material_file, key_no, [&] { return Orvane::ExportPublicKeyPem(material, key_no); });
  if (const auto output = arguments.Option("-o")) {
    Write(*output, pem, /*owner_only=*/false);
  } else {
    // The PEM is this command's result: a write that fails must not end in success.
    if (std::fwrite(pem.data(), 1, pem.size(), stdout) != pem.size() || std::fflush(stdout) != 0)
      throw FileError("cannot write the PEM to standard output");
  }
  return 0;
}

int Info(const Arguments& /*arguments*/) {
  Orvane::Signature signature;
  const Orvane::LibraryInfo library = signature.GetAssemblyInfo();
  const std::optional<std::string> system = signature.GetWindowsVersionString();
  std::printf("build:   %s\n", signature.GetBuildTimeStampString().c_str());
  std::printf("system:  %s\n", system ? system->c_str() : "(unknown)");
  std::printf("library: %s %s, %s\n", library.name.c_str(), library.version_text.c_str(),
              library.copyright.c_str());
  return 0;
}

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"keygen",
       {"-o", "--pem-dir"},
       0,
       "usage: orvane keygen -o MATERIAL [--pem-dir DIR]\n"
       "\n"
       "Generates two fresh RSA-2048 private keys and writes them, wrapped, to the key material file\n"
       "MATERIAL (mode 0600). With --pem-dir, also writes them unencrypted as DIR/key1.pem and\n"
       "DIR/key2.pem (PKCS#8, mode 0600); keep those safe or delete them.\n",
       Keygen},
      {"wrap",
       {"--key1", "--key2", "-o"},
       0,
       "usage: orvane wrap --key1 PEM --key2 PEM -o MATERIAL\n"
       "\n"
       "Wraps two existing RSA-2048 private keys (PKCS#8 or PKCS#1, PEM or DER, unencrypted, public\n"
       "exponent of at most 3 bytes) into the key material file MATERIAL (mode 0600), under a fresh\n"
       "random AES key, IV and scramble mask.\n",
       Wrap},
      {"sign",
       {"-m", "-k", "-o"},
       1,
       "usage: orvane sign -m MATERIAL -k N -o SIG FILE\n"
       "\n"
       "Signs FILE (- for standard input) with key N (1 or 2) of MATERIAL and writes the 256-byte\n"
       "RSASSA-PKCS1-v1_5 SHA-256 signature to SIG. The loaded key's public part is written to\n"
       "standard output.\n",
       Sign},
      {"verify",
       {"-m", "-k"},
       2,
       "usage: orvane verify -m MATERIAL -k N FILE SIG\n"
       "\n"
       "Checks that SIG is a signature of FILE (- for standard input) by key N (1 or 2) of MATERIAL.\n"
       "Exit status 0: valid; 1: not valid; 2: error. The loaded key's public part is written to\n"
       "standard output.\n",
       Verify},
      {"pubkey",
       {"-m", "-k", "-o"},
       0,
       "usage: orvane pubkey -m MATERIAL -k N [-o PEM]\n"
       "\n"
       "Writes the public part of key N (1 or 2) of MATERIAL as a SubjectPublicKeyInfo PEM to PEM, or\n"
       "to standard output, for example for 'openssl dgst -sha256 -verify PEM -signature SIG FILE'.\n",
       Pubkey},
      {"info",
       {},
       0,
       "usage: orvane info\n"
       "\n"
       "Prints the library's build stamp, the operating-system text and the library's name, version\n"
       "and copyright.\n",
       Info},
  };
  return commands;
}

// Messages and help texts ignore write errors on purpose: there is nowhere left to report them, and
// the exit status still says how the command ended.
int Main(int argc, char** argv) {
  if (argc < 2) {
    static_cast<void>(std::fputs("orvane: missing command (see 'orvane --help')\n", stderr));
    return kExitError;
  }
  const std::string_view first = argv[1];
  if (first == "--help" || first == "-h") {
    static_cast<void>(std::fwrite(kToolHelp.data(), 1, kToolHelp.size(), stdout));
    return 0;
  }
  if (first == "--version") {
    std::printf("orvane %s\n", ORVANE_VERSION);
    return 0;
  }
  const auto& commands = Commands();
  const auto command =
      std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.name == first; });
  if (command == commands.end()) {
    static_cast<void>(std::fprintf(stderr, "orvane: unknown command '%s' (see 'orvane --help')\n", argv[1]));
    return kExitError;
  }
  const std::string prefix = "orvane " + std::string(command->name) + ": ";
  try {
    const Arguments arguments = Parse(*command, argc - 2, argv + 2);
    if (arguments.help) {
      static_cast<void>(std::fwrite(command->help.data(), 1, command->help.size(), stdout));
      return 0;
    }
    return command->run(arguments);
  } catch (const UsageError& error) {
    static_cast<void>(
        std::fprintf(stderr, "%s%s (see 'orvane %s --help')\n", prefix.c_str(), error.what(), argv[1]));
  } catch (const std::exception& error) {
    static_cast<void>(std::fprintf(stderr, "%s%s\n", prefix.c_str(), error.what()));
  }
  return kExitError;
}

}  // namespace
}  // namespace OrvaneTool

int main(int argc, char** argv) { return OrvaneTool::Main(argc, argv); }
