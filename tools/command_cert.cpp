// SPDX-License-Identifier: Apache-2.0
// orvane cert request / self-sign / issue: a PKCS#10 request for a key, a self-signed certificate (a
// leaf or a root), and a certificate issued by a key whose CA certificate is given.
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_options.hpp"
#include "commands.hpp"

namespace OrvaneTool {
namespace {

// The largest request or CA certificate file read.
constexpr std::size_t kMaxCertificateFileSize = std::size_t{1024} * 1024;

// The option or operand of the tool that gives the library's argument `param`.
std::string ArgumentName(const std::string& param, const CertOptions& options) {
  if (param == "subject") return "--subject " + options.subject;
  if (param == "names") return "--san";
  if (param == "days") return "--days";
  if (param == "usage") return "--usage " + options.usage;
  if (param == "request") return options.request;
  if (param == "ca_certificate") return "--ca-cert " + options.ca_certificate;
  if (param == "key_no") return "-k";
  return param;
}

// Runs the library's call `make` for `options`, with the key material `material` (empty for a dry
// run that checks the arguments alone), and gives an argument at fault the tool's name for it.
std::string Make(const CertOptions& options, const Orvane::KeyMaterial& material, std::int32_t key_no,
                 const std::string& ca_certificate, const std::string& request) {
  try {
    switch (options.action) {
      case CertOptions::Action::kRequest:
        return Orvane::CreateCertificateRequest(material, key_no, options.subject, options.names);
      case CertOptions::Action::kSelfSign:
        return Orvane::CreateSelfSignedCertificate(material, key_no, options.subject, options.days, options.ca,
                                                   options.usage, options.names);
      case CertOptions::Action::kIssue:
        return Orvane::IssueCertificate(material, key_no, ca_certificate, request, options.days, options.usage);
    }
  } catch (const Orvane::ArgumentException& error) {
    // No key (the dry run found every other argument good) and damaged key material are the
    // library's to name; only an argument at fault is named as the command line gives it.
    if (error.Kind() != Orvane::ArgumentErrorKind::kInvalidArgument) throw;
    const std::string& param = error.ParamName();
    const std::string what = error.what();
    const std::string reason = what.substr(std::min(what.size(), param.size() + 2));
    throw std::runtime_error(ArgumentName(param, options) + ": " + reason);
  }
  return {};
}

std::string ReadText(InputFile& file, const std::string& what) {
  const std::vector<std::uint8_t> bytes = ReadAll(file, kMaxCertificateFileSize, what);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

int Cert(const CertOptions& options) {
  if (IsDirectory(options.output)) throw UsageError("-o " + options.output + ": cert writes one file");
  KeepSecretsOutOfCoreDumps();
  InputFile material_file(options.material);
  const std::unique_ptr<InputFile> passphrase_file = OpenPassphraseFile(options.passphrase);
  OutputFile output(options.output, OutputKind::kPublic);
  output.RefuseSameFileAs(material_file, "-m");
  if (passphrase_file) output.RefuseSameFileAs(*passphrase_file, "--passphrase-file");
  if (output.Existing() && !output.InPlace() && !options.force)
    throw FileError(options.output + ": exists; cert replaces it only with --force");

  std::string ca_certificate;
  std::string request;
  if (options.action == CertOptions::Action::kIssue) {
    InputFile ca_file(options.ca_certificate);
    output.RefuseSameFileAs(ca_file, "--ca-cert");
    ca_certificate = ReadText(ca_file, "a CA certificate");
    InputFile request_file(options.request);
    output.RefuseSameFileAs(request_file, "CSR");
    request = ReadText(request_file, "a certificate request");
  }
  // The arguments are checked before the passphrase is asked for or a key is loaded: with no key
  // material, a call that gets as far as the key refuses for want of one (kind kNoKey).
  try {
    static_cast<void>(Make(options, Orvane::KeyMaterial{}, /*key_no=*/0, ca_certificate, request));
  } catch (const Orvane::ArgumentException& error) {
    if (error.Kind() != Orvane::ArgumentErrorKind::kNoKey) throw;
  }
  const Orvane::KeyMaterial material =
      ReadKeyMaterial(material_file, options.passphrase, passphrase_file.get()).material;
  output.Prepare();
  const std::string pem = WithLoadedKey(options.material, options.key_no, [&] {
    return Make(options, material, options.key_no, ca_certificate, request);
  });
  output.Commit(std::span(reinterpret_cast<const std::uint8_t*>(pem.data()), pem.size()));
  if (options.output != "-") {
    static constexpr const char* kWhat[] = {"request", "self-signed certificate", "certificate"};
    std::printf("wrote the %s of key %d to %s\n", kWhat[static_cast<int>(options.action)], options.key_no,
                options.output.c_str());
  }
  return 0;
}

}  // namespace OrvaneTool
