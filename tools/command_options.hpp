// SPDX-License-Identifier: Apache-2.0
// What each command of the orvane tool takes from its command line, and the function that runs it.
// command_line.cpp fills these from the parsed command line; each command_NAME.cpp runs one. A run
// function returns the exit status, or throws (UsageError, FileError or any std::exception: exit
// status 2).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file_lists.hpp"
#include "passphrase.hpp"
#include "progress.hpp"
#include "public_key_options.hpp"

namespace OrvaneTool {

// How a command that writes key material protects it with the TPM: --tpm, and --pcrs LIST.
struct TpmSealing {
  bool tpm = false;
  std::string pcrs;  // as given; ParsePcrList reads it
};

struct KeygenOptions {
  std::string output;
  std::optional<std::string> pem_dir;
  bool force = false;
  PassphraseSource passphrase;
  TpmSealing sealing;
};
int Keygen(const KeygenOptions& options);

struct WrapOptions {
  std::string key1;
  std::string key2;
  std::string output;
  bool force = false;
  PassphraseSource passphrase;
  TpmSealing sealing;
};
int Wrap(const WrapOptions& options);

struct SignOptions {
  std::string material;
  PassphraseSource passphrase;
  std::int32_t key_no = 0;
  std::string output;
  std::vector<std::string> inputs;
  std::string format;
  std::optional<std::string> typ;
  FileListSource lists;
  unsigned jobs = 1;
  ProgressMode progress = ProgressMode::kAuto;
  bool dump = false;
};
int Sign(const SignOptions& options);

struct VerifyOptions {
  std::string material;
  PassphraseSource passphrase;
  std::int32_t key_no = 0;
  std::vector<std::string> operands;  // FILE SIG [FILE SIG ...], FILE... with --sig-dir, or JWSFILE
  std::string format;
  std::optional<std::string> payload_output;
  std::optional<std::string> sig_dir;
  FileListSource lists;
  unsigned jobs = 1;
  ProgressMode progress = ProgressMode::kAuto;
  PublicKeyOptions public_keys;
  bool dump = false;
};
int Verify(const VerifyOptions& options);

struct PubkeyOptions {
  std::string material;
  PassphraseSource passphrase;
  std::int32_t key_no = 0;
  std::string output = "-";
  std::string format;
};
int Pubkey(const PubkeyOptions& options);

struct JwksOptions {
  std::string material;
  PassphraseSource passphrase;
  std::string output = "-";
};
int Jwks(const JwksOptions& options);

struct JwtSignOptions {
  std::string material;
  PassphraseSource passphrase;
  std::int32_t key_no = 0;
  std::string output;
  std::string claims;
  std::optional<std::string> expires_in;
  std::optional<std::string> not_before;
  std::optional<std::string> typ;
  bool dump = false;
};
int JwtSign(const JwtSignOptions& options);

struct JwtVerifyOptions {
  std::string material;
  PassphraseSource passphrase;
  std::int32_t key_no = 0;
  PublicKeyOptions public_keys;
  std::optional<std::string> issuer;
  std::optional<std::string> audience;
  std::optional<std::string> leeway;
  std::vector<std::string> required;
  std::optional<std::string> typ;
  std::optional<std::string> claims_output;
  std::string token;
};
int JwtVerify(const JwtVerifyOptions& options);

struct InfoOptions {
  std::optional<std::string> material;
};
int Info(const InfoOptions& options);

struct SealOptions {
  std::string material;
  PassphraseSource passphrase;
  std::string pcrs;
  std::string output;
  bool force = false;
};
int Seal(const SealOptions& options);

struct UnsealOptions {
  std::string material;
  PassphraseSource passphrase;  // for the output; none: version 1
  std::string output;
  bool force = false;
};
int Unseal(const UnsealOptions& options);

// orvane cert request, self-sign and issue.
struct CertOptions {
  enum class Action { kRequest, kSelfSign, kIssue };
  Action action = Action::kRequest;
  std::string material;
  PassphraseSource passphrase;
  std::int32_t key_no = 0;
  std::string subject;             // request, self-sign
  std::vector<std::string> names;  // request, self-sign: --san
  std::int32_t days = 0;           // self-sign, issue
  bool ca = false;                 // self-sign
  std::string usage;               // self-sign, issue
  std::string ca_certificate;      // issue
  std::string request;             // issue: the CSR operand
  std::string output;
  bool force = false;
};
int Cert(const CertOptions& options);

struct PasswdOptions {
  std::string material;
  PassphraseSource passphrase;
  PassphraseSource new_passphrase;
  bool remove = false;
};
int Passwd(const PasswdOptions& options);

struct LogCheckOptions {
  std::string log;
};
int LogCheck(const LogCheckOptions& options);

struct LogFindOptions {
  std::string log;
  std::optional<std::string> digest;
  std::vector<std::string> files;
};
int LogFind(const LogFindOptions& options);

}  // namespace OrvaneTool
