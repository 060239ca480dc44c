// SPDX-License-Identifier: Apache-2.0
// The orvane tool's command line: each command's subcommand, options, operands and help, the option
// groups that several commands share, registered with CLI11, and the parse. What a command does once
// its command line is parsed is in its own file, command_NAME.cpp.
#include "command_line.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "command_options.hpp"
#include "commands.hpp"

namespace OrvaneTool {
namespace {

// One command of the tool: its CLI11 subcommand and what runs it once the command line is parsed.
struct Command {
  // Points into the tree that the tool's CLI::App owns; it stays valid only while that App lives,
  // so a Command must not be used after the tool is gone.
  CLI::App* app;
  // Returns the process's exit status, or throws when the command line names no subcommand of jwt,
  // cert or log. The closure holds the options struct by shared_ptr, which is what keeps the
  // fields alive that CLI11 writes into during the parse.
  std::function<int()> run;
};

// The tool's help: the usage line and description, then CLI11's list of commands and the footer.
class ToolFormatter : public CLI::Formatter {
 public:
  // Width of the left column of the list, two spaces of indent included: a six-letter name such as
  // keygen takes 8 of the 14, "--version" 11. A much longer command name needs a wider column to
  // keep its summary on the same line.
  ToolFormatter() { column_width(14); }
  // Empty because the description is part of make_usage's text, which puts it after the usage
  // line; returning it here as well would print it twice.
  std::string make_description(const CLI::App* /*app*/) const override { return {}; }
  std::string make_usage(const CLI::App* /*app*/, std::string /*name*/) const override {
    // Each command's own line is not listed here: CLI11 appends the list from the summaries given
    // to AddCommand.
    return "usage: orvane COMMAND [OPTIONS]\n\nMakes Orvane key material files and uses them to sign and "
           "verify.\n";
  }
};

constexpr std::string_view kToolFooter =
    "FILE may be - for standard input. sign and verify write the public part of the key they load\n"
    "to standard output only with --dump. Errors go to standard error; exit status 2 for every error.\n"
    "'orvane COMMAND --help' describes one command; 'orvane --version' prints the version.";

// A command's help: "usage: orvane ..." and its description first, then CLI11's lists of operands and
// options, one per line ("  -m MATERIAL REQUIRED  ...").
class CommandFormatter : public CLI::Formatter {
 public:
  // Takes its own copies, moved into the members, since the formatter lives as long as the
  // subcommand while the callers of AddCommand pass temporaries and local strings.
  CommandFormatter(std::string usage, std::string description)
      : usage_(std::move(usage)), description_(std::move(description)) {
    // Replaces the text that get_label gives for a key. The key must be spelled as in
    // make_option_opts below, which looks up "REQUIRED"; an unknown key is returned unchanged, so
    // a misspelling would show the bare word instead of "(required)".
    label("REQUIRED", "(required)");
    label("Positionals", "Operands");
    // Wider than the tool's 14, as an entry here holds the option's name, its value's name and
    // perhaps "(required)" before the help text starts.
    column_width(26);
  }
  // Empty for the same reason as in ToolFormatter: make_usage places description_ after the usage
  // forms.
  std::string make_description(const CLI::App* /*app*/) const override { return {}; }
  std::string make_usage(const CLI::App* /*app*/, std::string /*name*/) const override {
    std::string text = "usage: orvane ";
    // A newline in usage_ starts another form, indented by the 7 characters of "usage: " so that
    // the forms line up. "info\ninfo -m MATERIAL" becomes "usage: orvane info", then a line of 7
    // spaces and "orvane info -m MATERIAL". A newline put in merely to wrap a long form would
    // therefore begin a false second form.
    for (const char c : usage_) text += c == '\n' ? std::string("\n       orvane ") : std::string(1, c);
    return text + "\n\n" + description_ + "\n";
  }
  // The value's name and whether the option is required; which options exclude one another is said
  // by the usage line and, when broken, by the error.
  std::string make_option_opts(const CLI::Option* option) const override {
    // Built from nothing rather than by extending CLI11's version, which would also append
    // defaults and the lists of needed and excluded options.
    std::string text;
    // Empty for flags and for operands registered with type_name(""), which then show their name
    // alone. CLI11 appends a validator's description to this name after a colon, which is why the
    // hand-written validators below are given an empty one.
    if (!option->get_type_name().empty()) text += " " + get_label(option->get_type_name());
    if (option->get_required()) text += " " + get_label("REQUIRED");
    return text;
  }

 private:
  // One form per line, without the leading "orvane ", which make_usage adds to each.
  std::string usage_;
  // Paragraphs already broken into lines by hand; make_usage prints them as they stand, without
  // wrapping.
  std::string description_;
};

// Adds the subcommand `name` to `tool`, its help made of the usage line `usage` (without the leading
// "orvane "; several forms one a line) and the paragraph `description`, followed by CLI11's lists of
// its operands and options.
CLI::App* AddCommand(CLI::App& tool, const std::string& name, const std::string& summary,
                     const std::string& usage, const std::string& description) {
  // The parent owns the new subcommand, so the raw pointer is good for as long as `tool` is.
  // `tool` may itself be a command: jwt, cert and log pass themselves here to get their second
  // level. A name used twice under one parent makes CLI11 throw while the tree is being built.
  CLI::App* command = tool.add_subcommand(name, summary);
  // The heading under which the parent's help lists this subcommand.
  command->group("Commands");
  // A new subcommand starts with its parent's formatter, which holds the parent's texts, so this
  // must be set for nested commands too or "jwt sign --help" would print the usage of jwt.
  command->formatter(std::make_shared<CommandFormatter>(usage, description));
  // Unknown options and extra operands are reported after parsing, before missing ones (ParseCommandLine).
  command->allow_extras();
  // The caller adds the options to the pointer returned; nothing is parsed until ParseCommandLine
  // has registered the whole tree.
  return command;
}

// Adds the option -k (1 or 2) to `command`, stored in `key_no`; required unless `required` is false.
void AddKeyNumberOption(CLI::App* command, std::int32_t& key_no, bool required = true) {
  // CLI11 takes an empty string from a validator as acceptance and anything else as the error
  // message.
  const CLI::Validator one_or_two(
      [](const std::string& text) {
        // Compares the text and not a number, so "01" and "+1" are refused along with "0" and "3".
        return text == "1" || text == "2" ? std::string()
                                          : "key number '" + text + "' names no key (use 1 or 2)";
      },
      /*validator_desc=*/"");
  // When -k is optional and left out, CLI11 does not write to key_no: it keeps the value its
  // options struct was created with, which is how the command can tell that no key was named.
  command->add_option("-k", key_no, "key number, 1 or 2")
      ->type_name("N")
      ->required(required)
      ->check(one_or_two);
}

// Adds the option --format to `command`, one of `formats` (the first is the default), stored in `format`.
void AddFormatOption(CLI::App* command, std::string& format, const std::vector<std::string>& formats) {
  // Sets the default in the variable itself, since CLI11 leaves it alone when --format is absent.
  // `formats` must not be empty: front() of an empty vector is undefined.
  format = formats.front();
  // Joined with commas for the help text: {"raw", "jws"} gives "one of raw, jws (default raw)".
  std::string names;
  for (const std::string& name : formats) names += (names.empty() ? "" : ", ") + name;
  // IsMember compares exactly, with no folding of case, so "PEM" is refused where "pem" is
  // accepted. The command can rely on `format` being one of the listed strings and compare it with
  // those alone.
  command->add_option("--format", format, "one of " + names + " (default " + formats.front() + ")")
      ->type_name("FORMAT")
      ->check(CLI::IsMember(formats));
}

// Why no option takes a passphrase itself: the end of every help text that mentions passphrases.
constexpr std::string_view kPassphraseHelp =
    "No option takes the passphrase itself, and no environment variable does: other users of the\n"
    "machine can read a command line (ps, /proc/PID/cmdline), shells keep it in their history, and\n"
    "every child process inherits the environment.";

// The paragraph that ends the help of every command reading a key material file: where the passphrase
// of a version-2 file comes from, and why no option takes it.
std::string MaterialPassphraseHelp() {
  // Ends without a newline, because make_usage adds one after the whole description; the callers
  // put an empty line in front.
  return "When MATERIAL is protected by a passphrase (format version 2), it is read from the first line\n"
         "of --passphrase-file FILE or of --passphrase-fd N, or asked for on the terminal without echo.\n" +
         std::string(kPassphraseHelp);
}

// Adds `prefix`passphrase-file FILE and `prefix`passphrase-fd N to `command` ("--" or "--new-"), with
// `what` ("the passphrase of MATERIAL") in their help; with `ask_flag`, also --ask-passphrase. The
// options exclude one another.
void AddPassphraseOptions(CLI::App* command, PassphraseSource& source, const std::string& prefix,
                          const std::string& what, bool ask_flag) {
  // Kept with the values because passwd fills two sources, one with "--" and one with "--new-",
  // and the file and descriptor alone do not tell which options they came from.
  source.option_prefix = prefix;
  // CLI11 keeps a reference to source.file, as it does for the other fields bound in these
  // helpers, so `source` has to stay at the same address until the parse is over. The callers pass
  // a member of a struct held by shared_ptr.
  CLI::Option* file = command->add_option(prefix + "passphrase-file", source.file,
                                          "read " + what + " from the first line of FILE");
  file->type_name("FILE");
  // Only the number is taken here; the descriptor is neither opened nor read during the parse.
  CLI::Option* fd = command->add_option(prefix + "passphrase-fd", source.fd,
                                        "read " + what + " from the first line of file descriptor N");
  // Accepts one or more ASCII digits, so an empty value, "-1" and "+3" are refused with a message
  // that quotes them. How large the number may be is not checked here but left to the conversion
  // into source.fd. The characters are compared directly, so the result does not depend on the
  // locale.
  const CLI::Validator descriptor(
      [](const std::string& text) {
        return !text.empty() &&
                       std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })
                   ? std::string()
                   : "'" + text + "' is not a file descriptor number";
      },
      /*validator_desc=*/"");
  fd->type_name("N")->check(descriptor);
  // An exclusion in CLI11 works both ways: this one call also makes the descriptor option exclude
  // the file option.
  file->excludes(fd);
  // Set by the commands that give a file they write a new passphrase (keygen, wrap, unseal), where
  // giving none is a valid choice and asking has to be requested. Commands that read a protected
  // file ask by themselves when they need to.
  if (ask_flag) {
    // The name does not use `prefix`, so at most one call for a given command may pass ask_flag; a
    // second would register --ask-passphrase twice and CLI11 would throw. This is why passwd, with
    // its two sources, passes false for both.
    CLI::Option* ask = command->add_flag("--ask-passphrase", source.ask,
                                         "ask for " + what + " on the terminal, without echo, twice");
    ask->excludes(file)->excludes(fd);
  }
}

// The paragraph of the help of every command that can seal what it writes with the TPM.
constexpr std::string_view kTpmHelp =
    "With --tpm, MATERIAL is written in format version 3 instead: its keys encrypted under a key that\n"
    "this machine's TPM 2.0 seals, so that it opens only on this machine; with --pcrs LIST (PCR\n"
    "numbers of the sha256 bank, such as 7 or 0,7), only while those PCRs keep their present values.\n"
    "The TPM is the one ORVANE_TPM_TCTI names (a tpm2-tss TCTI such as device:/dev/tpmrm0), or else\n"
    "tpm2-tss's default.";

// Adds --tpm and --pcrs LIST to `command`; --tpm excludes the passphrase options, --pcrs needs --tpm.
void AddTpmOptions(CLI::App* command, TpmSealing& sealing) {
  // A sealed file takes its key from the TPM and has no passphrase; Keygen, for one, does not look
  // at the passphrase when sealing.tpm is set, so the parse refuses the combination rather than
  // let a given passphrase go unused.
  CLI::Option* tpm = command->add_flag("--tpm", sealing.tpm, "seal MATERIAL with this machine's TPM (version 3)");
  // The options are looked up by name at this moment, and CLI11 throws when one is missing. Call
  // this after AddPassphraseOptions with the prefix "--" and ask_flag true, as AddKeygen and
  // AddWrap do.
  tpm->excludes("--passphrase-file")->excludes("--passphrase-fd")->excludes("--ask-passphrase");
  // Only keeps the list as given; it is interpreted when the command runs, as Keygen does with
  // ParsePcrList. With needs(tpm), --pcrs on its own is an error instead of being ignored in a
  // file that is not sealed.
  command->add_option("--pcrs", sealing.pcrs, "with --tpm: open only while these PCRs keep their values")
      ->type_name("LIST")
      ->needs(tpm);
}

// Adds --passphrase-file and --passphrase-fd for the passphrase of the key material file -m.
void AddMaterialPassphraseOptions(CLI::App* command, PassphraseSource& passphrase) {
  // No --ask-passphrase here: the file decides whether a passphrase is needed, so the user does
  // not have to say so in advance. The wording "if it has one" tells the same in the help.
  AddPassphraseOptions(command, passphrase, "--", "the passphrase of MATERIAL (if it has one)",
                       /*ask_flag=*/false);
}

// The --dump flag of the commands that load a key for signing or verifying.
void AddDumpFlag(CLI::App* command, bool& dump) {
  // A plain flag, off unless given, provided that `dump` starts out false in its options struct.
  command->add_flag("--dump", dump,
                    "also write the loaded key's public part (the library's dump) to standard output");
}

// Adds --files-from LIST (repeatable) and --null to `command`; `what` names the listed paths in the
// help ("the files to sign").
void AddFileListOptions(CLI::App* command, FileListSource& source, const std::string& what) {
  // An option bound to a list would otherwise go on taking the arguments after it. With
  // allow_extra_args(false) each --files-from takes one value: in "--files-from LIST a.txt b.txt"
  // the list is LIST, and a.txt and b.txt remain operands. Several lists need the option several
  // times.
  command
      ->add_option("--files-from", source.lists,
                   "also " + what + " listed in LIST, one a line (- for standard input)")
      ->type_name("LIST")
      ->allow_extra_args(false);
  // One setting for the command and not for a single list: with two --files-from, both are split
  // in the same way.
  command->add_flag("--null", source.null_separated,
                    "paths in LIST end with NUL, not newline (find -print0)");
}

// Adds -j N to `command`, stored in `jobs` (default 1; 0 means every core the process may run on).
void AddJobsOption(CLI::App* command, unsigned& jobs) {
  // The default is set here and not in the options struct, so the "(default 1)" in the help below
  // and the value change together.
  jobs = 1;
  // The range includes 0, which is stored as it is; turning it into a number of cores is left to
  // the command. The upper bound of 1024 stops a mistyped number from asking for a huge count of
  // threads.
  command->add_option("-j", jobs, "the number of threads; 0: one per core this process may use (default 1)")
      ->type_name("N")
      ->check(CLI::Range(0u, 1024u));
}

// Adds --progress and --no-progress (which exclude each other) to `command`, stored in `mode`.
void AddProgressOptions(CLI::App* command, ProgressMode& mode) {
  // kAuto stands for "neither flag given"; the two flags below overwrite it, so the three cases
  // stay distinct where two bools would allow a fourth.
  mode = ProgressMode::kAuto;
  // The callbacks refer to the object behind `mode` and run during the parse, so that object must
  // outlive this function. Both callers pass a member of a struct held by shared_ptr.
  CLI::Option* on = command->add_flag_callback(
      "--progress", [&mode] { mode = ProgressMode::kOn; },
      "show the progress line on standard error even when it is not a terminal");
  CLI::Option* off = command->add_flag_callback(
      "--no-progress", [&mode] { mode = ProgressMode::kOff; }, "never show the progress line");
  // Without this the outcome of giving both flags would hang on the order in which CLI11 runs the
  // callbacks.
  on->excludes(off);
}

// Adds --pubkey, --jwk and --jwks to `command`, each excluding the others and the option `material`
// (-m) when it is given.
void AddPublicKeyOptions(CLI::App* command, PublicKeyOptions& options, CLI::Option* material = nullptr) {
  // Stores a file name only; telling PEM from DER is left to whoever reads the file.
  CLI::Option* pem =
      command->add_option("--pubkey", options.pem, "a public key (SubjectPublicKeyInfo PEM or DER)")
          ->type_name("PEM");
  CLI::Option* jwk = command->add_option("--jwk", options.jwk, "a public key as a JWK")->type_name("FILE");
  CLI::Option* jwks = command->add_option("--jwks", options.jwks, "a JWK Set; the token's kid picks the key")
                          ->type_name("FILE");
  // Exclusions work both ways, so these two lines cover the three pairs: pem with jwk, pem with
  // jwks, and jwk with jwks. A fourth source of a key would have to be set against each of the
  // others.
  pem->excludes(jwk)->excludes(jwks);
  jwk->excludes(jwks);
  // Makes a public key an alternative to -m, so that a command line cannot name two different keys
  // to check against. `material` must already be registered on the same command, and for that
  // reason the callers add -m first.
  if (material != nullptr) {
    for (CLI::Option* option : {pem, jwk, jwks}) option->excludes(material);
  }
}

// orvane keygen: two fresh keys into MATERIAL, and their PEMs with --pem-dir.
Command AddKeygen(CLI::App& tool) {
  // On the heap and shared, because CLI11 stores references to the fields: the struct has to keep
  // its address after this function returns, through the parse and until Keygen has run. The other
  // Add functions follow the same pattern.
  auto options = std::make_shared<KeygenOptions>();
  // The two usage forms mirror what AddPassphraseOptions and AddTpmOptions enforce below: a
  // passphrase or the TPM, not both. Neither text is derived from the other, so a change of the
  // options needs a change here as well.
  CLI::App* command = AddCommand(
      tool, "keygen", "two fresh RSA-2048 keys, wrapped (and their PEMs if asked)",
      "keygen -o MATERIAL [--pem-dir DIR] [--force] [--passphrase-file FILE | --passphrase-fd N | "
      "--ask-passphrase]\n"
      "keygen -o MATERIAL [--pem-dir DIR] [--force] --tpm [--pcrs LIST]",
      "Generates two fresh RSA-2048 private keys and writes them, wrapped, to the key material file\n"
      "MATERIAL (mode 0600). With --pem-dir, also writes them unencrypted as DIR/key1.pem and\n"
      "DIR/key2.pem (PKCS#8, mode 0600; DIR is created, mode 0700, if it is missing); keep those safe\n"
      "or delete them. An existing MATERIAL or PEM file is replaced only with --force: its keys would\n"
      "be lost. Nothing is written unless every file can be; when one cannot, the files replaced stay\n"
      "as they were."
      "\n\n"
      "With a passphrase, from the first line of --passphrase-file FILE or of --passphrase-fd N, or\n"
      "asked for twice on the terminal without echo (--ask-passphrase), MATERIAL is written in format\n"
      "version 2, its keys encrypted under it; without one, in version 1, which anyone who has the\n"
      "file can sign with (a line on standard error says so).\n\n" +
          std::string(kTpmHelp) + "\n\n" + std::string(kPassphraseHelp));
  // required() makes CLI11 refuse the line when -o is missing, so Keygen can use options.output
  // without a test.
  command->add_option("-o", options->output, "the key material file to write")
      ->type_name("MATERIAL")
      ->required();
  // Left unset when the option is absent, which Keygen takes as "write no PEM files"; it then does
  // not keep the generated PEMs either. The names key1.pem and key2.pem are fixed in Keygen and
  // repeated in these help texts.
  command->add_option("--pem-dir", options->pem_dir, "also write the keys as DIR/key1.pem and DIR/key2.pem")
      ->type_name("DIR");
  // Keygen consults it twice: before the keys are made, to refuse files that exist, and again when
  // the finished files are renamed into place, so that a file which appears in between is refused
  // as well.
  command->add_flag("--force", options->force, "replace an existing MATERIAL, DIR/key1.pem and DIR/key2.pem");
  // Must come before AddTpmOptions, which looks up the three options registered here by name.
  AddPassphraseOptions(command, options->passphrase, "--", "a passphrase for MATERIAL", /*ask_flag=*/true);
  AddTpmOptions(command, options->sealing);
  // The closure copies the shared_ptr, not the struct, so it sees the values that the parse writes
  // later.
  return {command, [options] { return Keygen(*options); }};
}

// orvane wrap: two existing private keys into MATERIAL.
Command AddWrap(CLI::App& tool) {
  // One struct for the command, shared between the options bound below and the closure returned at
  // the end.
  auto options = std::make_shared<WrapOptions>();
  CLI::App* command = AddCommand(
      tool, "wrap", "wrap existing private keys (PKCS#8 or PKCS#1, PEM or DER)",
      "wrap --key1 PEM --key2 PEM -o MATERIAL [--force] [--passphrase-file FILE | --passphrase-fd N | "
      "--ask-passphrase]\n"
      "wrap --key1 PEM --key2 PEM -o MATERIAL [--force] --tpm [--pcrs LIST]",
      "Wraps two existing RSA-2048 private keys (PKCS#8 or PKCS#1, PEM or DER, unencrypted, public\n"
      "exponent of at most 3 bytes, files of at most 64 KiB) into the key material file MATERIAL\n"
      "(mode 0600), under a fresh random AES key, IV and scramble mask. A key whose parts do not agree\n"
      "(an exponent of 1 or an even one, a wrong D or CRT part) is refused, as every later load would\n"
      "refuse it. An existing MATERIAL is replaced only with --force: its keys would be lost."
      "\n\n"
      "With a passphrase, from the first line of --passphrase-file FILE or of --passphrase-fd N, or\n"
      "asked for twice on the terminal without echo (--ask-passphrase), MATERIAL is written in format\n"
      "version 2, its keys encrypted under it; without one, in version 1, which anyone who has the\n"
      "file can sign with (a line on standard error says so).\n\n" +
          std::string(kTpmHelp) + "\n\n" + std::string(kPassphraseHelp));
  // The two keys are separate required options and not operands, so their order on the command
  // line does not matter and neither can be left out unnoticed.
  command->add_option("--key1", options->key1, "the private key to wrap as key 1")
      ->type_name("PEM")
      ->required();
  command->add_option("--key2", options->key2, "the private key to wrap as key 2")
      ->type_name("PEM")
      ->required();
  command->add_option("-o", options->output, "the key material file to write")
      ->type_name("MATERIAL")
      ->required();
  // Covers MATERIAL alone, as wrap writes no other file.
  command->add_flag("--force", options->force, "replace an existing MATERIAL");
  // As in AddKeygen, registered before the TPM options that exclude it.
  AddPassphraseOptions(command, options->passphrase, "--", "a passphrase for MATERIAL", /*ask_flag=*/true);
  AddTpmOptions(command, options->sealing);
  return {command, [options] { return Wrap(*options); }};
}

// orvane sign: raw signatures of FILEs, or one JWS.
Command AddSign(CLI::App& tool) {
  auto options = std::make_shared<SignOptions>();
  // One command for three kinds of output. Which one is meant follows from --format, from the
  // number of operands and from whether -o names a folder; the parse does not decide this, and
  // hands over the plain values.
  CLI::App* command = AddCommand(
      tool, "sign", "the 256-byte raw signature of FILE into SIG, of each FILE into OUTDIR, or a JWS",
      "sign -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] -k N [--dump] -o SIG FILE\n"
      "sign -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] -k N [-j N] [--dump] -o OUTDIR FILE...\n"
      "sign -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] -k N [-j N] [--dump] -o OUTDIR [--null] "
      "--files-from LIST [FILE...]\n"
      "sign -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] -k N --format jws [--typ TYP] [--dump] "
      "-o "
      "JWSFILE FILE",
      "Signs FILE (- for standard input) with key N (1 or 2) of MATERIAL and writes the 256-byte\n"
      "RSASSA-PKCS1-v1_5 SHA-256 signature to SIG. When -o names a folder (required for several\n"
      "FILEs), the signature of each FILE goes to OUTDIR/NAME.sig, NAME being FILE's file name; one\n"
      "key load signs up to 1024 of them. --files-from LIST adds the paths in LIST (- for standard\n"
      "input), one a line, or each ended by NUL with --null (find -print0), as they stand. -j N hashes and\n"
      "signs on N threads (0: one per core), each with its own key load; the signatures are the same.\n"
      "Every FILE is hashed as it is read, so a file of any size takes little memory, and before any\n"
      "signature is written. On a terminal, a long run shows its progress on standard error.\n"
      "--format jws writes a compact JSON Web Signature (RS256) with FILE (up to 16 MiB) as its\n"
      "payload to JWSFILE instead, one line; its header names the key by kid and carries TYP as typ\n"
      "when given. With --dump, the loaded key's public part is written to standard output, once per\n"
      "key load."
      "\n\n" +
          MaterialPassphraseHelp());
  // Required here, unlike in verify, because signing needs the private key and a public key cannot
  // take its place.
  command->add_option("-m", options->material, "the key material file")->type_name("MATERIAL")->required();
  AddMaterialPassphraseOptions(command, options->passphrase);
  AddKeyNumberOption(command, options->key_no);
  // "raw" comes first and is thus the default.
  AddFormatOption(command, options->format, {"raw", "jws"});
  // Bound whatever the format is: the parse does not tie --typ to --format jws.
  command->add_option("--typ", options->typ, "with --format jws: the header's typ, e.g. JWT")
      ->type_name("TYP");
  // One option for a file or a folder, since only the file system can tell which of them the name
  // is; hence the combined value name in the help.
  command->add_option("-o", options->output, "the signature file to write, or the folder for NAME.sig files")
      ->type_name("SIG|OUTDIR")
      ->required();
  AddDumpFlag(command, options->dump);
  // A name without a dash makes it an operand, taking as many arguments as are given. It is not
  // required, because the files may come from --files-from alone. The empty type name leaves just
  // "FILE" in the help.
  command->add_option("FILE", options->inputs, "the files to sign, - for standard input")->type_name("");
  AddFileListOptions(command, options->lists, "the files to sign");
  AddJobsOption(command, options->jobs);
  AddProgressOptions(command, options->progress);
  return {command, [options] { return Sign(*options); }};
}

// orvane verify: raw signatures or a JWS, by key material or a public key.
Command AddVerify(CLI::App& tool) {
  // Both kinds of check, by key material and by a public key, fill this one struct; which of them
  // is meant shows in whether material or a member of public_keys was given.
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* command = AddCommand(
      tool, "verify", "exit 0: every SIG valid; 1: not valid; 2: error",
      "verify -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] -k N [-j N] [--dump] FILE SIG [FILE "
      "SIG "
      "...]\n"
      "verify -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] -k N [-j N] [--dump] --sig-dir DIR "
      "FILE...\n"
      "verify -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] -k N [-j N] [--dump] --sig-dir DIR "
      "[--null] "
      "--files-from LIST [FILE...]\n"
      "verify -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] --format jws [-k N] [-o PAYLOAD] "
      "JWSFILE\n"
      "verify (--pubkey PEM | --jwk FILE | --jwks FILE) [-j N] FILE SIG [FILE SIG ...]\n"
      "verify (--pubkey PEM | --jwk FILE | --jwks FILE) [-j N] --sig-dir DIR FILE...\n"
      "verify (--pubkey PEM | --jwk FILE | --jwks FILE) [-j N] --sig-dir DIR [--null] --files-from LIST "
      "[FILE...]\n"
      "verify (--pubkey PEM | --jwk FILE | --jwks FILE) --format jws [-o PAYLOAD] JWSFILE",
      "Checks that each SIG is a signature of the FILE before it (- for standard input, once) by key N\n"
      "(1 or 2) of MATERIAL; one key load checks up to 1024 pairs. With --sig-dir DIR, the operands are\n"
      "FILEs, each checked against DIR/NAME.sig, NAME being its file name (as sign -o DIR writes them);\n"
      "a missing NAME.sig is not valid. --files-from LIST adds the operands in LIST (- for standard\n"
      "input), one a line, or each ended by NUL with --null (find -print0), as they stand. -j N checks on\n"
      "N threads (0: one per core), each with its own key load. FILE is hashed as it is read, so a file\n"
      "of any size takes little memory. On a terminal, a long run shows its progress on standard error.\n"
      "Exit status 0: every SIG is valid; 1: one or more are not (one line each on standard error); 2:\n"
      "error. --format jws checks the compact JSON Web Signature in JWSFILE instead: RS256, by the key\n"
      "its kid names (key N if -k is given; the kid is then optional), and writes its payload to\n"
      "PAYLOAD if asked; a token that is not valid gets one line naming the reason (unknown kid,\n"
      "signature, ...); exit status as above. With --pubkey, --jwk or --jwks in place of -m, only that\n"
      "public key is used and no key material is needed: a JWS by that key (kid optional) or, for a JWK\n"
      "Set, by the key its kid names; raw signatures need a set of one key. With --dump, the public\n"
      "part of a raw check's key is written to standard output, once per key load."
      "\n\n" +
          MaterialPassphraseHelp());
  // Not required, as a public key may stand in for it. The pointer is kept so that
  // AddPublicKeyOptions can set the two against each other.
  CLI::Option* material =
      command->add_option("-m", options->material, "the key material file")->type_name("MATERIAL");
  AddMaterialPassphraseOptions(command, options->passphrase);
  // Optional because a JWS names its key by kid and a public key needs no number. A raw check by
  // MATERIAL does need it, but that depends on the other options and so cannot be expressed with
  // required().
  AddKeyNumberOption(command, options->key_no, /*required=*/false);
  AddPublicKeyOptions(command, options->public_keys, material);
  // The same two formats and the same default as sign, so that a signature made without --format
  // is also checked without it.
  AddFormatOption(command, options->format, {"raw", "jws"});
  command->add_option("-o", options->payload_output, "with --format jws: the file to write the payload to")
      ->type_name("PAYLOAD");
  // One flat list for two layouts: "a a.sig b b.sig" without --sig-dir, "a b" with it, or the
  // single JWS file. The type name SIG is there for the help, where the entry reads "FILE SIG"; it
  // puts no condition on the number of operands, so pairing them up is left to the command.
  command
      ->add_option("FILE", options->operands,
                   "each signed file, followed by its signature file unless --sig-dir is given (or the JWS "
                   "file)")
      ->type_name("SIG");
  // Changes how the operands above are read: with it they are signed files only, and the signature
  // names are formed from their file names.
  command->add_option("--sig-dir", options->sig_dir, "the folder of the NAME.sig files, FILE's signatures")
      ->type_name("DIR");
  AddFileListOptions(command, options->lists, "the operands");
  AddDumpFlag(command, options->dump);
  AddJobsOption(command, options->jobs);
  AddProgressOptions(command, options->progress);
  return {command, [options] { return Verify(*options); }};
}

// orvane pubkey: one key's public part, PEM or JWK.
Command AddPubkey(CLI::App& tool) {
  // No --force among these options, in contrast to keygen and wrap: the output is a public key,
  // which can be written again from MATERIAL.
  auto options = std::make_shared<PubkeyOptions>();
  CLI::App* command = AddCommand(
      tool, "pubkey", "the key's public part as a SubjectPublicKeyInfo PEM or a JWK",
      "pubkey -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] -k N [--format pem|jwk] [-o FILE]",
      "Writes the public part of key N (1 or 2) of MATERIAL as a SubjectPublicKeyInfo PEM to FILE, or\n"
      "to standard output (also for -o -), for example for\n"
      "'openssl dgst -sha256 -verify PEM -signature SIG FILE'. --format jwk writes it as a JSON Web Key\n"
      "for RS256 instead, its kid the RFC 7638 thumbprint."
      "\n\n" +
          MaterialPassphraseHelp());
  command->add_option("-m", options->material, "the key material file")->type_name("MATERIAL")->required();
  AddMaterialPassphraseOptions(command, options->passphrase);
  // Required, as one key is written; for both at once there is jwks.
  AddKeyNumberOption(command, options->key_no);
  // "pem" first makes it the default. The list is separate from the raw and jws of sign and
  // verify: the same option name has other values here.
  AddFormatOption(command, options->format, {"pem", "jwk"});
  // Not required: an absent -o and "-o -" both stand for standard output.
  command->add_option("-o", options->output, "the file to write, - for standard output (the default)")
      ->type_name("FILE");
  return {command, [options] { return Pubkey(*options); }};
}

// orvane jwks: both keys' public parts as a JWK Set.
Command AddJwks(CLI::App& tool) {
  // Has no key number and no format, since the set holds both keys in a single form.
  auto options = std::make_shared<JwksOptions>();
  CLI::App* command = AddCommand(
      tool, "jwks", "both keys' public parts as a JSON Web Key Set",
      "jwks -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] [-o FILE]",
      "Writes the public parts of keys 1 and 2 of MATERIAL as a JSON Web Key Set ({\"keys\":[...]})\n"
      "for RS256 to FILE, or to standard output (also for -o -); each key's kid is its RFC 7638\n"
      "thumbprint."
      "\n\n" +
          MaterialPassphraseHelp());
  command->add_option("-m", options->material, "the key material file")->type_name("MATERIAL")->required();
  AddMaterialPassphraseOptions(command, options->passphrase);
  command->add_option("-o", options->output, "the file to write, - for standard output (the default)")
      ->type_name("FILE");
  return {command, [options] { return Jwks(*options); }};
}

// orvane jwt sign and orvane jwt verify, each a subcommand of jwt with its own options and help.
Command AddJwt(CLI::App& tool) {
  // The usage lines and texts are named because they are needed twice: joined in the help of jwt
  // itself, and alone in the help of the subcommand. This way the two places cannot drift apart.
  const std::string sign_usage =
      "jwt sign -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] -k N [--expires-in DURATION] "
      "[--not-before DURATION] [--typ TYP] [--dump] -o TOKEN CLAIMS";
  const std::string verify_usage =
      "jwt verify (-m MATERIAL [--passphrase-file FILE | --passphrase-fd N] [-k N] | --pubkey PEM | --jwk "
      "FILE | "
      "--jwks FILE) [--iss ISSUER] [--aud AUDIENCE] [--leeway DURATION] [--require CLAIM]... [--typ TYP] "
      "[-o CLAIMS] TOKEN";
  const std::string sign_text =
      "Signs the claims in CLAIMS (a JSON object, - for standard input) with key N (1 or 2) of MATERIAL\n"
      "and writes the JSON Web Token (RS256) to TOKEN, one line. The header names the key by kid and\n"
      "carries typ JWT (or TYP; an empty TYP: none). The claims are signed as they stand, with iat (now,\n"
      "unless CLAIMS has one), exp (now + --expires-in) and nbf (now + --not-before) added after them.\n"
      "A DURATION is whole seconds or a number with s, m, h or d: 600, 10m, 1h. With --dump, the loaded\n"
      "key's public part is written to standard output.";
  const std::string verify_text =
      "Checks the JSON Web Token in TOKEN (- for standard input): its RS256 signature, by the key of\n"
      "MATERIAL its kid names (key N, kid optional, with -k), by the public key PEM or FILE (kid\n"
      "optional), or by the key of the JWK Set its kid names; then its claims: exp and nbf against the\n"
      "clock, with --leeway of slack, iss against ISSUER, aud against AUDIENCE (a token with aud is\n"
      "refused without --aud), each --require CLAIM present, typ against TYP. Writes the claims to\n"
      "CLAIMS when asked. Exit status 0: valid; 1: not valid, with one line on standard error naming\n"
      "the reason (expired, not yet valid, audience, issuer, missing claim, type, signature,\n"
      "malformed); 2: error.";

  // Joined with a newline, which CommandFormatter turns into two usage forms, each with its own
  // "orvane ".
  CLI::App* command = AddCommand(
      tool, "jwt", "JSON Web Tokens: sign claims, or verify a token and its claims",
      sign_usage + "\n" + verify_usage,
      "jwt sign: " + sign_text + "\n\njwt verify: " + verify_text + "\n\n" + MaterialPassphraseHelp());
  // A minimum of 0 lets a bare "orvane jwt" through the parse, so that the closure below can
  // report it in the tool's own words. A maximum of 1 means that one of sign and verify is parsed
  // at most. "jwt foo" does not get as far as the closure: foo is left over and ParseCommandLine
  // refuses it as an unexpected operand.
  command->require_subcommand(0, 1);

  // Separate structs for sign and verify, so that an option of one cannot leave a value in the
  // other.
  auto sign = std::make_shared<JwtSignOptions>();
  // The parent is jwt and not the tool, which puts this command at the second level; its parse
  // error is then reported under the name "jwt sign".
  CLI::App* sign_command = AddCommand(*command, "sign", "a JWT of CLAIMS into TOKEN", sign_usage,
                                      sign_text + "\n\n" + MaterialPassphraseHelp());
  sign_command->add_option("-m", sign->material, "the key material file")->type_name("MATERIAL")->required();
  AddMaterialPassphraseOptions(sign_command, sign->passphrase);
  AddKeyNumberOption(sign_command, sign->key_no);
  sign_command->add_option("--expires-in", sign->expires_in, "exp: now + DURATION")->type_name("DURATION");
  sign_command->add_option("--not-before", sign->not_before, "nbf: now + DURATION")->type_name("DURATION");
  // An absent --typ and an empty one mean different things: JWT, and no typ at all.
  sign_command->add_option("--typ", sign->typ, "the header's typ (default JWT; empty: none)")
      ->type_name("TYP");
  AddDumpFlag(sign_command, sign->dump);
  sign_command->add_option("-o", sign->output, "the token file to write")->type_name("TOKEN")->required();
  // A single required operand; a second one is left over and refused after the parse.
  sign_command->add_option("CLAIMS", sign->claims, "the claims, a JSON object")->type_name("")->required();

  auto verify = std::make_shared<JwtVerifyOptions>();
  CLI::App* verify_command = AddCommand(*command, "verify", "exit 0: TOKEN valid; 1: not valid; 2: error",
                                        verify_usage, verify_text + "\n\n" + MaterialPassphraseHelp());
  // Optional for the same reason as in AddVerify, and added first so that the public key options
  // can exclude it.
  CLI::Option* material =
      verify_command->add_option("-m", verify->material, "the key material file")->type_name("MATERIAL");
  AddMaterialPassphraseOptions(verify_command, verify->passphrase);
  // Optional: without it, the token's kid picks the key of MATERIAL.
  AddKeyNumberOption(verify_command, verify->key_no, /*required=*/false);
  AddPublicKeyOptions(verify_command, verify->public_keys, material);
  verify_command->add_option("--iss", verify->issuer, "the issuer required")->type_name("ISSUER");
  verify_command->add_option("--aud", verify->audience, "the audience that aud must hold")
      ->type_name("AUDIENCE");
  verify_command->add_option("--leeway", verify->leeway, "slack for exp, nbf and iat (default 0)")
      ->type_name("DURATION");
  verify_command->add_option("--require", verify->required, "a claim that must be present (repeatable)")
      ->type_name("CLAIM");
  verify_command->add_option("--typ", verify->typ, "the typ required in the header")->type_name("TYP");
  // Without -o the claims are not written anywhere and the exit status is the answer; "-" has to
  // be given to see them on standard output.
  verify_command
      ->add_option("-o", verify->claims_output, "the file to write the claims to, - for standard output")
      ->type_name("CLAIMS");
  verify_command->add_option("TOKEN", verify->token, "the token file")->type_name("")->required();

  // Captures the subcommands as raw pointers, so the tool must still exist when this runs; the two
  // option structs are shared and need no such care.
  return {command, [sign_command, verify_command, sign, verify] {
            // parsed() tells which subcommand the command line used. The limit set by
            // require_subcommand above leaves at most one true, so the order of the tests does not
            // matter.
            if (sign_command->parsed()) return JwtSign(*sign);
            if (verify_command->parsed()) return JwtVerify(*verify);
            // Reached for a bare "orvane jwt". It is thrown when the command runs, not by the
            // parse, so the caller of `run` has to handle it.
            throw UsageError("missing subcommand: sign or verify");
          }};
}

// orvane cert request, cert self-sign and cert issue, each a subcommand of cert with its own options.
Command AddCert(CLI::App& tool) {
  // The part common to the three usage lines, kept in one place; the -m, passphrase and -k options
  // it describes are likewise registered once for the three, in `add` below.
  const std::string material_usage = "-m MATERIAL [--passphrase-file FILE | --passphrase-fd N] -k N";
  const std::string request_usage =
      "cert request " + material_usage + " --subject SUBJECT [--san NAME]... [--force] -o CSR";
  const std::string self_sign_usage = "cert self-sign " + material_usage +
                                      " --subject SUBJECT --days D [--ca] [--usage LIST] [--san NAME]... "
                                      "[--force] -o CERT";
  const std::string issue_usage =
      "cert issue " + material_usage + " --ca-cert CACERT --days D [--usage LIST] [--force] -o CERT CSR";
  const std::string request_text =
      "Writes a PKCS#10 certificate request (PEM) for key N (1 or 2) of MATERIAL to CSR, signed by\n"
      "key N (sha256WithRSAEncryption), with the subject SUBJECT and, with --san, the subjectAltName\n"
      "entries NAME.";
  const std::string self_sign_text =
      "Writes a self-signed X.509 v3 certificate (PEM) for key N to CERT, valid from now for D days\n"
      "(1 to 36500): a leaf (basicConstraints CA:FALSE, keyUsage digitalSignature, extendedKeyUsage\n"
      "from --usage, codeSigning by default), or with --ca a root CA (CA:TRUE, keyCertSign and cRLSign;\n"
      "no extendedKeyUsage unless --usage is given).";
  const std::string issue_text =
      "Key N, whose CA certificate is CACERT, issues a leaf certificate for the request CSR, valid from\n"
      "now for D days: the request's signature is checked, and its subject, public key and\n"
      "subjectAltName are copied. A CACERT that is not a CA's, or whose public key is not key N's, is\n"
      "refused.";
  // Goes into the help of cert and of its three subcommands, since the syntax of SUBJECT, NAME and
  // LIST is explained nowhere else.
  const std::string common_text =
      "SUBJECT is written as openssl req -subj takes it: /CN=release signer/O=Example, + in place of /\n"
      "for a multi-valued RDN, \\ before a character to take it as it is. NAME is DNS:NAME, IP:ADDRESS,\n"
      "email:ADDRESS or URI:URI. LIST is a comma-separated list of codeSigning, clientAuth, serverAuth,\n"
      "emailProtection, timeStamping. Every certificate has a serial of 16 random bytes and subject\n"
      "and authority key identifiers. An existing output is replaced only with --force; nothing is\n"
      "written when an argument is at fault.";

  CLI::App* command = AddCommand(
      tool, "cert", "X.509 for the keys: a request, a self-signed certificate, an issued one",
      request_usage + "\n" + self_sign_usage + "\n" + issue_usage,
      "cert request: " + request_text + "\n\ncert self-sign: " + self_sign_text + "\n\ncert issue: " + issue_text +
          "\n\n" + common_text + "\n\n" + MaterialPassphraseHelp());
  // As for jwt: no subcommand is allowed by the parse and reported by the closure, two are not
  // possible.
  command->require_subcommand(0, 1);

  // Ties a subcommand to the options it fills, so that the closure can find the right struct from
  // the one that was parsed. Copies share the same options.
  struct Subcommand {
    CLI::App* app;
    std::shared_ptr<CertOptions> options;
  };
  // Registers one of the three subcommands. The options they share are added unconditionally, the
  // others by `action`, so that an option without a meaning for an action is reported as unknown
  // and not silently dropped. It captures locals by reference, which is fine as it is called only
  // within this function.
  const auto add = [&](const std::string& name, const std::string& summary, const std::string& usage,
                       const std::string& text, CertOptions::Action action) {
    // A fresh struct for each call; with a shared one the three actions would overwrite each
    // other.
    auto options = std::make_shared<CertOptions>();
    // Set while registering and not by the parse: it is how Cert learns which subcommand it
    // serves.
    options->action = action;
    CLI::App* sub = AddCommand(*command, name, summary, usage,
                               text + "\n\n" + common_text + "\n\n" + MaterialPassphraseHelp());
    sub->add_option("-m", options->material, "the key material file")->type_name("MATERIAL")->required();
    AddMaterialPassphraseOptions(sub, options->passphrase);
    AddKeyNumberOption(sub, options->key_no);
    // An issued certificate takes its subject from the request, so only request and self-sign ask
    // for one.
    if (action != CertOptions::Action::kIssue) {
      sub->add_option("--subject", options->subject, "the subject, as openssl req -subj takes it")
          ->type_name("SUBJECT")
          ->required();
    }
    // A request carries no period of validity and no purposes here; those belong to the two
    // actions that make a certificate. The range of 1 to 36500 is stated in the help but not
    // checked at this point.
    if (action != CertOptions::Action::kRequest) {
      sub->add_option("--days", options->days, "the days of validity from now, 1 to 36500")
          ->type_name("D")
          ->required();
      sub->add_option("--usage", options->usage, "the extendedKeyUsage purposes, comma-separated")
          ->type_name("LIST");
    }
    // Only a self-signed certificate may be a root; issue makes leaves.
    if (action == CertOptions::Action::kSelfSign) sub->add_flag("--ca", options->ca, "a root CA, not a leaf");
    // The names of an issued certificate are copied from the request. allow_extra_args(false)
    // makes each --san take one NAME, so that what follows it is not taken for another.
    if (action != CertOptions::Action::kIssue) {
      sub->add_option("--san", options->names, "a subjectAltName entry (repeatable)")
          ->type_name("NAME")
          ->allow_extra_args(false);
    }
    // The issuer's certificate is required because the key in MATERIAL alone does not carry the
    // CA's name.
    if (action == CertOptions::Action::kIssue) {
      sub->add_option("--ca-cert", options->ca_certificate, "key N's CA certificate (PEM)")
          ->type_name("CACERT")
          ->required();
    }
    sub->add_flag("--force", options->force, "replace an existing output");
    sub->add_option("-o", options->output, "the file to write, - for standard output")
        ->type_name(action == CertOptions::Action::kRequest ? "CSR" : "CERT")
        ->required();
    // The operand exists for issue alone; for request and self-sign any operand is left over and
    // refused.
    if (action == CertOptions::Action::kIssue)
      sub->add_option("CSR", options->request, "the certificate request (PEM)")->type_name("")->required();
    return Subcommand{sub, options};
  };
  // The action passed last has to match the name passed first: it decides both which options are
  // registered and what Cert does.
  const Subcommand request = add("request", "a PKCS#10 request for key N into CSR", request_usage, request_text,
                                 CertOptions::Action::kRequest);
  const Subcommand self_sign = add("self-sign", "a self-signed certificate (leaf or root) into CERT",
                                   self_sign_usage, self_sign_text, CertOptions::Action::kSelfSign);
  const Subcommand issue = add("issue", "a certificate for CSR, issued by key N under CACERT", issue_usage,
                               issue_text, CertOptions::Action::kIssue);
  // Holds the three pairs by value; that keeps their options alive, while the `app` pointers still
  // depend on the tool.
  return {command, [request, self_sign, issue] {
            // Looks for the one subcommand that was parsed and runs Cert with its options; when
            // none was, the loop ends and the error below is thrown.
            for (const Subcommand& sub : {request, self_sign, issue})
              if (sub.app->parsed()) return Cert(*sub.options);
            throw UsageError("missing subcommand: request, self-sign or issue");
          }};
}

// orvane passwd: adds, changes or removes the passphrase of MATERIAL.
Command AddPasswd(CLI::App& tool) {
  auto options = std::make_shared<PasswdOptions>();
  CLI::App* command = AddCommand(
      tool, "passwd", "add, change or remove the passphrase of MATERIAL",
      "passwd -m MATERIAL [--passphrase-file OLD] [--new-passphrase-file NEW]\n"
      "passwd -m MATERIAL [--passphrase-file OLD] --remove",
      "Rewrites the key material file MATERIAL, keeping its keys: under a new passphrase (format\n"
      "version 2), or with --remove without one (version 1, which anyone who has the file can sign\n"
      "with). The file is replaced atomically and keeps mode 0600; a symbolic link is followed and\n"
      "the file it names rewritten. The current passphrase, if MATERIAL has one, comes from\n"
      "--passphrase-file or --passphrase-fd; the new one from --new-passphrase-file or\n"
      "--new-passphrase-fd (each the first line of the file or descriptor); either is asked for on\n"
      "the terminal without echo when not given, the new one twice.\n" +
          std::string(kPassphraseHelp));
  command->add_option("-m", options->material, "the key material file to rewrite")
      ->type_name("MATERIAL")
      ->required();
  // The two calls differ in prefix, giving --passphrase-file and --new-passphrase-file; with the
  // same prefix the second call would collide with the first.
  AddPassphraseOptions(command, options->passphrase, "--", "the current passphrase", /*ask_flag=*/false);
  AddPassphraseOptions(command, options->new_passphrase, "--new-", "the new passphrase", /*ask_flag=*/false);
  // Excludes by name, so it has to come after the "--new-" options are registered. --remove
  // together with a new passphrase would be a contradiction, whereas the current passphrase may
  // still be needed to open the file.
  CLI::Option* remove = command->add_flag("--remove", options->remove, "write MATERIAL without a passphrase");
  remove->excludes("--new-passphrase-file")->excludes("--new-passphrase-fd");
  return {command, [options] { return Passwd(*options); }};
}

// orvane log check and orvane log find, each a subcommand of log with its own operands and help.
Command AddLog(CLI::App& tool) {
  const std::string check_usage = "log check LOG";
  const std::string find_usage = "log find LOG (--digest HEX | FILE...)";
  const std::string check_text =
      "Checks the signature log LOG that the PKCS#11 module writes (its `log` configuration line):\n"
      "that every line is a record, and that each record's prev is the SHA-256 of the line before it\n"
      "(64 zeros for the first). Exit status 0 with \"N signatures, chain intact\" on standard output;\n"
      "1 with one line on standard error naming the first line that is not a record (a torn last\n"
      "line included) or whose prev is wrong: a line changed, removed or inserted; 2 on an error.";
  const std::string find_text =
      "Lists the records of the signature log LOG that signed each FILE (its SHA-256, SHA-384 and\n"
      "SHA-512, as the records' hash says), or the digest HEX: when, by which token and key, and\n"
      "for which client, one line each on standard output. The chain is not checked here (log\n"
      "check does that); lines that are not records are named on standard error and skipped. Exit\n"
      "status 0 when every FILE (or HEX) has a record, 1 when one has none, 2 on an error.";

  // No passphrase text here, unlike in jwt and cert: the subcommands of log read no key material.
  CLI::App* command = AddCommand(tool, "log", "the signature log: check its chain, find what it signed",
                                 check_usage + "\n" + find_usage,
                                 "log check: " + check_text + "\n\nlog find: " + find_text);
  // Same arrangement as for jwt and cert: the missing subcommand is reported by the closure.
  command->require_subcommand(0, 1);

  auto check = std::make_shared<LogCheckOptions>();
  CLI::App* check_command =
      AddCommand(*command, "check", "exit 0: LOG's chain intact; 1: not; 2: error", check_usage, check_text);
  check_command->add_option("LOG", check->log, "the signature log")->type_name("")->required();

  auto find = std::make_shared<LogFindOptions>();
  CLI::App* find_command =
      AddCommand(*command, "find", "the records that signed FILE or HEX", find_usage, find_text);
  find_command->add_option("--digest", find->digest, "the hex digest to look for instead of a FILE")
      ->type_name("HEX");
  // CLI11 fills operands in the order they are registered, so LOG has to come before FILE: in "log
  // find L a b" the log is L and the files are a and b.
  find_command->add_option("LOG", find->log, "the signature log")->type_name("")->required();
  // Not required, since --digest can take the place of the files.
  find_command->add_option("FILE", find->files, "the files to look for")->type_name("");

  // Same dispatch as in AddJwt, with the same condition that the tool outlives the closure.
  return {command, [check_command, find_command, check, find] {
            if (check_command->parsed()) return LogCheck(*check);
            if (find_command->parsed()) return LogFind(*find);
            throw UsageError("missing subcommand: check or find");
          }};
}

// orvane info: the library's build stamp, operating-system text and identity.
// orvane seal: MATERIAL of any version into a version-3 file sealed by this machine's TPM.
Command AddSeal(CLI::App& tool) {
  auto options = std::make_shared<SealOptions>();
  CLI::App* command = AddCommand(
      tool, "seal", "rewrite MATERIAL sealed by this machine's TPM (format version 3)",
      "seal -m MATERIAL [--passphrase-file FILE | --passphrase-fd N] [--pcrs LIST] -o OUT [--force]",
      "Writes the keys of the key material file MATERIAL (any version) to OUT (mode 0600) in format\n"
      "version 3: encrypted under a key that this machine's TPM 2.0 seals, so that OUT opens only on\n"
      "this machine; with --pcrs LIST (PCR numbers of the sha256 bank, such as 7 or 0,7), only while\n"
      "those PCRs keep their present values. The TPM is the one ORVANE_TPM_TCTI names (a tpm2-tss TCTI\n"
      "such as device:/dev/tpmrm0), or else tpm2-tss's default. MATERIAL is left as it is; an existing\n"
      "OUT is replaced only with --force.\n\n" +
          MaterialPassphraseHelp());
  command->add_option("-m", options->material, "the key material file to read")
      ->type_name("MATERIAL")
      ->required();
  // Here the passphrase is the one that opens the input; the output is sealed and gets none.
  AddMaterialPassphraseOptions(command, options->passphrase);
  // Registered directly and not through AddTpmOptions: seal has the TPM as its purpose, so there
  // is no --tpm flag for --pcrs to depend on.
  command->add_option("--pcrs", options->pcrs, "open OUT only while these PCRs keep their values")
      ->type_name("LIST");
  command->add_option("-o", options->output, "the key material file to write")->type_name("OUT")->required();
  // Concerns OUT only; MATERIAL is read and not replaced.
  command->add_flag("--force", options->force, "replace an existing OUT");
  return {command, [options] { return Seal(*options); }};
}

// orvane unseal: a version-3 MATERIAL into version 1, or version 2 under a passphrase.
Command AddUnseal(CLI::App& tool) {
  // The reverse of seal, with a passphrase that has the opposite role: see the option added last.
  auto options = std::make_shared<UnsealOptions>();
  CLI::App* command = AddCommand(
      tool, "unseal", "rewrite a TPM-sealed MATERIAL as version 1, or 2 with a passphrase",
      "unseal -m MATERIAL -o OUT [--force] [--passphrase-file FILE | --passphrase-fd N | --ask-passphrase]",
      "Opens the key material file MATERIAL, sealed by this machine's TPM (format version 3), and\n"
      "writes its keys to OUT (mode 0600): under a passphrase (format version 2) from the first line\n"
      "of --passphrase-file FILE or of --passphrase-fd N, or asked for twice on the terminal without\n"
      "echo (--ask-passphrase); without one, in version 1, which anyone who has the file can sign with.\n"
      "A version-2 OUT kept offline is the recovery copy of a sealed file that its TPM no longer opens\n"
      "(a firmware update that changes its PCRs, another machine). An existing OUT is replaced only\n"
      "with --force.\n" +
          std::string(kPassphraseHelp));
  command->add_option("-m", options->material, "the sealed key material file to read")
      ->type_name("MATERIAL")
      ->required();
  command->add_option("-o", options->output, "the key material file to write")->type_name("OUT")->required();
  command->add_flag("--force", options->force, "replace an existing OUT");
  // This passphrase protects OUT, while in seal the same option names open MATERIAL; a sealed
  // input has no passphrase of its own. As something new is being set, ask_flag is true, and
  // giving none of the three options writes OUT without protection.
  AddPassphraseOptions(command, options->passphrase, "--", "a passphrase for OUT", /*ask_flag=*/true);
  return {command, [options] { return Unseal(*options); }};
}

// orvane info: the library's build stamp, operating-system text and identity, or a file's format.
Command AddInfo(CLI::App& tool) {
  auto options = std::make_shared<InfoOptions>();
  // The two usage forms are the two modes, told apart by whether -m was given.
  CLI::App* command =
      AddCommand(tool, "info", "build stamp, operating-system text, library identity; a file's format",
                 "info\ninfo -m MATERIAL",
                 "Prints the library's build stamp, the operating-system text and the library's\n"
                 "name, version and copyright. With -m, prints instead the format version of the key\n"
                 "material file MATERIAL and, for version 3, the PCRs its TPM policy names, from its\n"
                 "header alone (neither a passphrase nor the TPM is needed).");
  // Optional, and without passphrase options beside it, because only the file's header is looked
  // at.
  command->add_option("-m", options->material, "the key material file to describe")->type_name("MATERIAL");
  return {command, [options] { return Info(*options); }};
}

}  // namespace

// Turns the arguments into one of three outcomes and leaves acting on it to the caller: kRefuse
// with an error text, kWrite with a text to print, or kRun with the function to call. CLI11's
// parse errors are caught and come back as kRefuse, so the caller need not know CLI11's
// exceptions. The steps are: build the tree, check the first word, parse, refuse leftovers, pick
// the command.
CommandLine ParseCommandLine(int argc, char** argv) {
  // Shared and not a local object, because the result must hold it: closures in `run` point to its
  // subcommands.
  auto tool = std::make_shared<CLI::App>("", "orvane");
  // Also inherited by the commands added next, until AddCommand gives each its own formatter.
  tool->formatter(std::make_shared<ToolFormatter>());
  // The two strings are joined by the compiler, so ORVANE_VERSION has to be a string literal.
  tool->set_version_flag("--version", "orvane " ORVANE_VERSION, "print the version and exit");
  // A braced list is evaluated from left to right, so the help lists the commands in the order
  // written here. A new command needs to be in this vector: the check of the first word and the
  // choice of what to run both search it.
  const std::vector<Command> commands = {AddKeygen(*tool), AddWrap(*tool),   AddSign(*tool),
                                         AddVerify(*tool), AddPubkey(*tool), AddJwks(*tool),
                                         AddJwt(*tool),    AddCert(*tool),   AddPasswd(*tool),
                                         AddSeal(*tool),   AddUnseal(*tool), AddLog(*tool),
                                         AddInfo(*tool)};
  // 0 is allowed so that a missing command is reported below in the tool's own form. The maximum
  // of 1 also stops CLI11 from seeing a second command in an operand: a file named "verify" can be
  // given to sign.
  tool->require_subcommand(0, 1);
  tool->footer(std::string(kToolFooter));  // after the commands, which would inherit it

  CommandLine line;
  // Keeps the tree alive for as long as the result is.
  line.tool = tool;
  // The wording used until a command is known; name_command replaces both strings.
  line.prefix = "orvane: ";
  line.hint = " (see 'orvane --help')";
  // Returns a copy of `line` as it is at that moment, so the prefix and hint have to be set before
  // the call; see the order in the ParseError handler.
  const auto refuse = [&line](std::string message) {
    line.action = CommandLine::Action::kRefuse;
    line.text = std::move(message);
    return line;
  };
  // Comes first, as argv[1] is read right after it.
  if (argc < 2) return refuse("missing command");
  const std::string first = argv[1];
  // Checked ahead of the parse so that a mistyped command, as in "orvane sgin -m x", is named as
  // such and CLI11 does not report its arguments instead. A first word that starts with a dash is
  // let through, because --help and --version are for the parser.
  if (!first.starts_with("-") && std::none_of(commands.begin(), commands.end(),
                                              [&](const Command& c) { return c.app->get_name() == first; }))
    return refuse("unknown command '" + first + "'");

  // The command being parsed or run names the error lines; a command of its own subcommands (jwt
  // sign) is named with them.
  const auto name_command = [&] {
    std::string name;
    // Follows the parsed subcommands downwards, one per level: for "orvane jwt sign ..." the name
    // grows from "jwt" to "jwt sign". The error then starts with "orvane jwt sign: " and the hint
    // points to the help of that subcommand.
    for (auto parsed = tool->get_subcommands(); !parsed.empty(); parsed = parsed.front()->get_subcommands())
      name += (name.empty() ? "" : " ") + parsed.front()->get_name();
    // No command was reached, so the wording for the whole tool stays.
    if (name.empty()) return;
    line.prefix = "orvane " + name + ": ";
    line.hint = " (see 'orvane " + name + " --help')";
  };

  // The first argument the command line does not use: an unknown option or an extra operand.
  const auto unused = [&]() -> std::optional<std::string> {
    // Goes from the outer command to the inner one and returns the first leftover found. CLI11
    // fills remaining() rather than failing because AddCommand allowed extras.
    for (auto parsed = tool->get_subcommands(); !parsed.empty(); parsed = parsed.front()->get_subcommands()) {
      for (const std::string& extra : parsed.front()->remaining()) {
        if (extra == "--") continue;  // CLI11 keeps the end-of-options mark among the extras
        // A lone "-" means standard input and is an operand, so it gets the other message.
        if (extra.starts_with("-") && extra != "-") return "unknown option " + extra;
        return "unexpected operand '" + extra + "'";
      }
    }
    // Nothing left over: the command line was used completely.
    return std::nullopt;
  };

  try {
    // Writes the values into the options structs and runs the flag callbacks. CLI11 signals help
    // and version by exceptions that derive from ParseError too, so their handlers must stay ahead
    // of the general one, or --help would be refused as an error.
    tool->parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    line.action = CommandLine::Action::kWrite;
    // CLI11 passes the request on to the subcommand that was parsed, so this gives the help of
    // "jwt sign" for "orvane jwt sign --help" and the tool's own for "orvane --help".
    line.text = tool->help();
    return line;
  } catch (const CLI::CallForVersion& version) {
    line.action = CommandLine::Action::kWrite;
    // what() holds the text given to set_version_flag, without a line end.
    line.text = std::string(version.what()) + "\n";
    return line;
  } catch (const CLI::ParseError& error) {
    // Has to run before refuse, which copies the prefix and hint into the result. The commands
    // reached before the failure are already recorded, so the name is known here as well.
    name_command();
    // A leftover argument is preferred to CLI11's message because it is often the cause. In
    // "orvane jwks --materal M" CLI11 complains that -m is required, while the useful answer is
    // "unknown option --materal".
    return refuse(unused().value_or(error.what()));
  }
  name_command();
  // The parse succeeds in spite of leftovers, since the commands allow extras. Without this test a
  // mistyped optional flag, such as --forse, would be ignored and the command run without it.
  if (const auto extra = unused()) return refuse(*extra);

  // Searches the top level only; for jwt, cert and log the closure picks the subcommand itself.
  const auto chosen =
      std::find_if(commands.begin(), commands.end(), [](const Command& c) { return c.app->parsed(); });
  // Possible although the first word was checked, because a word starting with a dash skips that
  // check.
  if (chosen == commands.end()) {
    line.prefix = "orvane: ";
    line.hint = " (see 'orvane --help')";
    return refuse("missing command");
  }
  line.action = CommandLine::Action::kRun;
  // Copies the closure, and with it a share of the chosen command's options. The other commands'
  // options are freed when `commands` goes out of scope, so the tool, still bound to them, must
  // not be parsed a second time.
  line.run = chosen->run;
  return line;
}

}  // namespace OrvaneTool
