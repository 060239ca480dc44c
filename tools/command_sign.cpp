// SPDX-License-Identifier: Apache-2.0
// orvane sign: the signatures of files by one key of a key material file, raw or as a JWS.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "command_options.hpp"
#include "commands.hpp"
#include "file_lists.hpp"
#include "printed_names.hpp"
#include "progress.hpp"
#include "workers.hpp"

namespace OrvaneTool {
namespace {

// sign --format jws: FILE, read whole, as the payload of one compact JWS written as one line.
int SignJws(const SignOptions& options, const std::vector<std::string>& inputs) {
  if (inputs.size() != 1) throw UsageError("--format jws signs one FILE");
  if (IsDirectory(options.output))
    throw UsageError("-o " + options.output + ": --format jws writes one file");
  // A typ that no header can carry is the command line's fault, found before any key is loaded.
  try {
    Orvane::CheckJwsTyp(options.typ);
  } catch (const Orvane::ArgumentException& error) {
    throw UsageError("--typ: " + std::string(error.what()));
  }
  KeepSecretsOutOfCoreDumps();
  InputFile material(options.material);
  const std::unique_ptr<InputFile> passphrase_file = OpenPassphraseFile(options.passphrase);
  OutputFile output(options.output, OutputKind::kPublicNotStdout);
  output.RefuseSameFileAs(material, "-m");
  RefusePassphraseAsOutput(output, OriginOf(options.passphrase, passphrase_file.get()));
  InstallKeyMaterial(material, options.passphrase, passphrase_file.get());
  InputFile input(inputs.front());
  output.RefuseSameFileAs(input, "FILE");
  output.Prepare();
  const std::vector<std::uint8_t> payload = ReadAll(input, kMaxJwsPayloadSize, "a JWS payload");

  const auto jws = WithLoadedKey(options.material, options.key_no, [&] {
    const LibraryConsole console(options.dump);
    return Orvane::SignJws(payload, options.key_no, options.typ);
  });
  if (!jws) throw std::runtime_error("signing with key " + std::to_string(options.key_no) + " failed");
  const std::string line = *jws + "\n";
  output.Commit(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
  std::printf("wrote the JWS of %s by key %d to %s\n", Printable(inputs.front()).c_str(), options.key_no,
              Printable(options.output).c_str());
  return 0;
}

// `word` as one word of a shell command line: as it stands when that is safe, else in single quotes.
std::string ShellWord(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("_./+,:=@%-").find(c) != std::string_view::npos;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A folder named as FILE: the files under it were most likely meant, and a list of them signs them.
UsageError FolderOperand(const std::string& input, const SignOptions& options) {
  return UsageError(input + ": is a directory; to sign the files under it: find " + ShellWord(input) +
                    " -type f -print0 | orvane sign -m " + ShellWord(options.material) + " -k " +
                    std::to_string(options.key_no) + " -o " +
                    (IsDirectory(options.output) ? ShellWord(options.output) : std::string("OUTDIR")) +
                    " --null --files-from -");
}

void RefuseFolderOperands(const SignOptions& options) {
  for (const std::string& input : options.inputs)
    if (input != "-" && IsDirectory(input)) throw FolderOperand(input, options);
}

// The folder in OUTDIR that a run for the files of `input`'s folder could sign into.
std::string OwnFolderFor(const std::string& output, const std::string& input) {
  const std::filesystem::path folder = std::filesystem::path(input).parent_path().relative_path();
  if (folder.empty()) return output;
  return (std::filesystem::path(output) / folder).lexically_normal().string();
}

// Two inputs of one file name, with what signs them: a run for each of their folders.
UsageError SameSignaturePath(const std::string& first, const std::string& second, const std::string& path,
                             const std::string& output) {
  std::string message = first + " and " + second + " would both be signed into " + path;
  message += "; files of one name need signature folders of their own, one run each (-o ";
  message.append(OwnFolderFor(output, first)).append(" for ").append(first);
  message.append(", -o ").append(OwnFolderFor(output, second)).append(" for ").append(second).append(")");
  return UsageError(message);
}

// Where each input's signature goes: -o itself for one input, or OUTDIR/<name>.sig for each input
// when -o names a folder (which several inputs need).
std::vector<std::string> SignaturePaths(const std::vector<std::string>& inputs, const std::string& output) {
  if (!IsDirectory(output)) {
    if (inputs.size() > 1) throw UsageError("-o " + output + ": not a folder; several FILEs need -o OUTDIR");
    return {output};
  }
  const auto no_file_name = [&output](const std::string& input) {
    return UsageError("FILE " + input + " has no file name for " + output + "/NAME.sig");
  };
  std::vector<std::string> paths;
  paths.reserve(inputs.size());
  for (const std::string& input : inputs) {
    const std::string name = std::filesystem::path(input).filename().string();
    if (input == "-" || name.empty() || name == "." || name == "..") throw no_file_name(input);
    paths.push_back((std::filesystem::path(output) / (name + ".sig")).string());
  }
  std::unordered_map<std::string_view, std::size_t> input_of;  // signature path -> the input signed into it
  input_of.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto [other, added] = input_of.emplace(paths[i], i);
    if (!added) throw SameSignaturePath(inputs[other->second], inputs[i], paths[i], output);
  }
  return paths;
}

// The outputs of a run, checked before any work, and looked up by the file each one replaces.
class SignatureOutputs {
 public:
  SignatureOutputs(const std::vector<std::string>& paths, const InputFile& material,
                   const std::optional<PassphraseOrigin>& passphrase) {
    outputs_.reserve(paths.size());
    for (const std::string& path : paths) {
      outputs_.push_back(std::make_unique<OutputFile>(path, OutputKind::kPublicNotStdout));
      outputs_.back()->RefuseSameFileAs(material, "-m");
      RefusePassphraseAsOutput(*outputs_.back(), passphrase);
      if (const auto& existing = outputs_.back()->Existing())
        by_file_.emplace(Key(*existing), outputs_.size() - 1);
    }
  }

  std::size_t size() const { return outputs_.size(); }
  OutputFile& operator[](std::size_t i) { return *outputs_[i]; }
  // Lets output `i` go once it is committed: a run over many files keeps only the outputs still to
  // be written. Outputs of different groups may be let go from several threads at once.
  void Release(std::size_t i) { outputs_[i].reset(); }

  // Throws FileError when some output would replace `input`.
  void RefuseSameFileAs(const InputFile& input) const {
    const auto [first, last] = by_file_.equal_range(Key(input.Identity()));
    for (auto it = first; it != last; ++it) outputs_[it->second]->RefuseSameFileAs(input, "FILE");
  }

 private:
  struct FileKey {
    dev_t device;
    ino_t inode;
    bool operator==(const FileKey&) const = default;
  };
  struct FileKeyHash {
    std::size_t operator()(const FileKey& key) const {
      return std::hash<ino_t>{}(key.inode) * 31 + std::hash<dev_t>{}(key.device);
    }
  };
  static FileKey Key(const FileIdentity& identity) { return {identity.device, identity.inode}; }

  std::vector<std::unique_ptr<OutputFile>> outputs_;
  std::unordered_multimap<FileKey, std::size_t, FileKeyHash> by_file_;  // hard links share a key
};

}  // namespace

int Sign(const SignOptions& options) {
  RefuseStandardInputTwice(options.passphrase, options.inputs, options.lists);
  const std::vector<std::string> inputs = OperandsAndListedPaths(options.inputs, options.lists);
  if (inputs.empty()) throw UsageError("FILE is required, or --files-from LIST");
  if (options.format == "jws") return SignJws(options, inputs);
  if (options.typ) throw UsageError("--typ needs --format jws");
  RefuseFolderOperands(options);
  KeepSecretsOutOfCoreDumps();
  const std::vector<std::string> paths = SignaturePaths(inputs, options.output);
  InputFile material(options.material);
  const std::unique_ptr<InputFile> passphrase_file = OpenPassphraseFile(options.passphrase);
  SignatureOutputs outputs(paths, material, OriginOf(options.passphrase, passphrase_file.get()));
  InstallKeyMaterial(material, options.passphrase, passphrase_file.get());
  const unsigned workers = WorkerCount(options.jobs);
  Progress progress(options.progress, "orvane sign");

  std::vector<OutputFile*> all_outputs(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) all_outputs[i] = &outputs[i];
  RemoveStaleTemporaries(all_outputs);  // once for the run, not once per output

  // Every file is hashed as it streams, before anything is written, so that an input that cannot be
  // read leaves every signature file as it was.
  std::vector<std::array<std::uint8_t, 32>> digests(inputs.size());
  progress.Start("hashed", inputs.size());
  ForEachIndex(inputs.size(), workers, [&](std::size_t i) {
    InputFile input(inputs[i]);
    outputs.RefuseSameFileAs(input);
    // A FIFO's reader or a full folder, before the work.
    if (outputs.size() == 1) outputs[0].Prepare(OutputFile::StaleTemporaries::kRemovedByCaller);
    digests[i] = HashFile(input);
    progress.Advance(1);
  });

  // Then each group of digests is signed through one key load of its worker, and its signature files
  // written, flushed and put in place together, with one flush of the folder.
  const std::size_t group = GroupSize(
      inputs.size(), workers, std::min(Orvane::Signature::kMaxBatchPerLoad, OpenFilesPerWorker(workers)));
  const std::size_t groups = (inputs.size() + group - 1) / group;
  // The library's dump of each key load goes nowhere without --dump; the report goes to standard output.
  const LibraryConsole console(options.dump);
  InOrder<std::string> report([&](std::string& lines) { progress.Print(console.Output(), lines); });
  // Which signature files are in place, each set by the one group that writes it.
  std::vector<char> written(inputs.size(), 0);
  const auto report_written = [&](std::size_t g, std::size_t begin, std::size_t end) {
    std::string lines;
    for (std::size_t i = begin; i < end; ++i) {
      if (written[i] == 0) continue;
      lines.append("wrote the signature of ")
          .append(Printable(inputs[i]))
          .append(" by key ")
          .append(std::to_string(options.key_no))
          .append(" to ")
          .append(Printable(paths[i]))
          .append("\n");
    }
    report.Put(g, std::move(lines));
  };
  progress.Start("signed", inputs.size());
  try {
    ForEachIndex(groups, workers, [&](std::size_t g) {
      const std::size_t begin = g * group;
      const std::size_t end = std::min(inputs.size(), begin + group);
      const auto chunk = std::span(digests).subspan(begin, end - begin);
      const std::vector<std::span<const std::uint8_t>> digest_spans(chunk.begin(), chunk.end());
      Orvane::Signature signature;
      const auto signatures = WithLoadedKey(options.material, options.key_no, [&] {
        return signature.SignDigestBatch(digest_spans, options.key_no);
      });
      if (!signatures || signatures->size() != end - begin)
        throw std::runtime_error("signing with key " + std::to_string(options.key_no) + " failed");
      try {
        CommitGroup(std::span(all_outputs).subspan(begin, end - begin), *signatures);
      } catch (...) {
        // The files of the group renamed before the failure are in place, and reported as such.
        for (std::size_t i = begin; i < end; ++i) written[i] = outputs[i].Committed() ? 1 : 0;
        report_written(g, begin, end);
        throw;
      }
      for (std::size_t i = begin; i < end; ++i) {
        written[i] = 1;
        outputs.Release(i);
      }
      report_written(g, begin, end);
      progress.Advance(end - begin);
    });
  } catch (const std::exception& error) {
    // Groups that other workers committed after the failed one are reported too, out of order, and
    // every signature that was not written is named: a script can tell which files were replaced.
    report.Flush();
    if (std::count(written.begin(), written.end(), 1) == 0) {
      if (inputs.size() == 1) throw;
      throw std::runtime_error(std::string(error.what()) + "; no signature file was written");
    }
    std::string not_written;
    std::size_t missing = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (written[i] != 0) continue;
      ++missing;
      not_written.append("orvane sign: not written: the signature of ")
          .append(Printable(inputs[i]))
          .append(" to ")
          .append(Printable(paths[i]))
          .append("\n");
    }
    progress.Print(stderr, not_written);
    throw std::runtime_error(std::string(error.what()) + "; written: " + std::to_string(inputs.size() - missing) +
                             " of " + std::to_string(inputs.size()) + " signature files; not written, and as they were: " +
                             std::to_string(missing) + " (each named above)");
  }
  return 0;
}

}  // namespace OrvaneTool
