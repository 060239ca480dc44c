// SPDX-License-Identifier: Apache-2.0
// orvane jwt sign / orvane jwt verify: JSON Web Tokens (RS256) with claims, signed with a key of a key
// material file and checked, claims included, with the key material or a public key alone.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_options.hpp"
#include "commands.hpp"
#include "public_key_options.hpp"

namespace OrvaneTool {
namespace {

// The largest claims file `jwt sign` reads; a token of it stays under kMaxJwsFileSize.
constexpr std::size_t kMaxClaimsSize = kMaxJwsPayloadSize;

// A duration as the options take it: whole seconds, or a number followed by s, m, h or d ("600",
// "10m", "1h"); a leading "-" for a time in the past. Throws UsageError naming `option`.
std::chrono::seconds Duration(const std::string& option, const std::string& text) {
  std::string_view digits = text;
  const bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  std::int64_t unit = 1;
  // The letter's place in "smhd" is also the index of its factor: "10m" ends in the letter at
  // index 1, so the unit is 60 and "10" is left to parse. Without a letter the unit stays 1, whole
  // seconds.
  if (!digits.empty() && std::string_view("smhd").find(digits.back()) != std::string_view::npos) {
    constexpr std::int64_t kUnits[] = {1, 60, 3600, 86400};
    unit = kUnits[std::string_view("smhd").find(digits.back())];
    digits.remove_suffix(1);
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // About 292 years of seconds at most: far from any overflow when added to now.
  constexpr std::int64_t kMaxSeconds = std::int64_t{1} << 33;
  // Dividing the limit by the unit keeps the check itself from overflowing: for days it is
  // 8589934592 / 86400, so "99420d" passes and "99421d" is refused. The test for empty digits
  // catches "", "-" and a bare "m"; the test of the end pointer catches text left over, as in
  // "1h30m", where parsing stops at the "h".
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      value > kMaxSeconds / unit)
    throw UsageError(option + " " + text + ": not a duration (seconds, or a number with s, m, h or d)");
  // The sign was taken off before parsing and comes back here: "-10m" gives -600 seconds.
  return std::chrono::seconds(negative ? -value * unit : value * unit);
}

// The token without one line ending, "\n" or "\r\n"; the newline goes first because the carriage
// return stands before it. A second newline stays part of the token. The result points into
// `bytes`, which must outlive it.
std::string_view TokenText(const std::vector<std::uint8_t>& bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Works from the cheapest check to the costliest: options, then files, then the claims, and only
// then the key material. The output is committed last, once there is a token, so any earlier error
// leaves without a commit.
int JwtSign(const JwtSignOptions& options) {
  RefuseStandardInputTwice(options.passphrase, {options.claims});
  Orvane::JwtSignOptions sign_options;
  if (options.expires_in) sign_options.expires_in = Duration("--expires-in", *options.expires_in);
  if (options.not_before) sign_options.not_before = Duration("--not-before", *options.not_before);
  // An empty --typ clears the value, while leaving the option out keeps the default that
  // JwtSignOptions brings.
  if (options.typ) sign_options.typ = options.typ->empty() ? std::nullopt : options.typ;
  if (IsDirectory(options.output)) throw UsageError("-o " + options.output + ": jwt sign writes one file");
  KeepSecretsOutOfCoreDumps();
  InputFile material(options.material);
  const std::unique_ptr<InputFile> passphrase_file = OpenPassphraseFile(options.passphrase);
  OutputFile output(options.output, OutputKind::kPublicNotStdout);
  output.RefuseSameFileAs(material, "-m");
  RefusePassphraseAsOutput(output, OriginOf(options.passphrase, passphrase_file.get()));
  InputFile claims_file(options.claims);
  output.RefuseSameFileAs(claims_file, "CLAIMS");
  const std::vector<std::uint8_t> claims = ReadAll(claims_file, kMaxClaimsSize, "a claims file");
  const std::string_view claims_text(reinterpret_cast<const char*>(claims.data()), claims.size());
  // The claims and the options are checked before the passphrase is asked for or a key is loaded.
  try {
    Orvane::CheckJwtSignOptions(sign_options);
  } catch (const Orvane::ArgumentException& error) {
    throw UsageError(std::string(error.what()));
  }
  // Kept apart from the check above because the blame differs: bad options are a usage error, bad
  // claims are an error of the claims file and carry its name.
  try {
    Orvane::CheckJwtClaims(claims_text, sign_options);
  } catch (const Orvane::ArgumentException& error) {
    throw std::runtime_error(claims_file.Name() + ": " + error.what());
  }
  // SignJwt below receives only a key number, so the material has to be installed before it is
  // called.
  InstallKeyMaterial(material, options.passphrase, passphrase_file.get());
  output.Prepare();

  const auto token = WithLoadedKey(options.material, options.key_no, [&] {
    // A named object, so that it lasts until the lambda returns and covers the whole signing call.
    const LibraryConsole console(options.dump);
    return Orvane::SignJwt(claims_text, options.key_no, sign_options);
  });
  if (!token) throw std::runtime_error("signing with key " + std::to_string(options.key_no) + " failed");
  const std::string line = *token + "\n";
  output.Commit(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
  std::printf("wrote the JWT of %s by key %d to %s\n", Printable(options.claims).c_str(), options.key_no,
              Printable(options.output).c_str());
  return 0;
}

int JwtVerify(const JwtVerifyOptions& options) {
  // Both sides are equal exactly when neither source or both are given. With -m alone the left is
  // false and the right true, so the call goes on; with -m and a public key both are false, and it
  // is refused.
  if (options.material.empty() == !options.public_keys.Given())
    throw UsageError("give the keys with one of -m, --pubkey, --jwk and --jwks");
  // Key number 0 means that no key was chosen with -k.
  if (options.public_keys.Given() && options.key_no != 0)
    throw UsageError("-k names a key of -m, not of a public key");
  if (!options.public_keys.Given()) RefuseStandardInputTwice(options.passphrase, {options.token});
  if (options.audience && options.audience->empty())
    throw UsageError("--aud must not be empty: an audience names its recipient");
  Orvane::JwtValidatorOptions validator_options;
  validator_options.issuer = options.issuer;
  validator_options.audience = options.audience;
  if (options.leeway) {
    const std::chrono::seconds leeway = Duration("--leeway", *options.leeway);
    // Duration accepts a leading "-", which suits a time in the past but not a leeway, so the sign
    // is checked here.
    if (leeway.count() < 0) throw UsageError("--leeway " + *options.leeway + ": must not be negative");
    validator_options.leeway = leeway;
  }
  validator_options.required_claims = options.required;
  validator_options.typ = options.typ;
  // The options are moved from here and must not be read afterwards.
  const Orvane::JwtValidator validator(std::move(validator_options));

  // Exactly one of these two is filled, and the rest of the function tells the two modes apart by
  // which one it is.
  std::optional<InputFile> material;
  std::optional<PublicKeys> public_keys;
  if (options.public_keys.Given()) {
    public_keys = ReadPublicKeys(options.public_keys);
  } else {
    KeepSecretsOutOfCoreDumps();
    material.emplace(options.material);
  }
  InputFile token_file(options.token);
  // Stays null with public keys, where no passphrase is needed.
  const std::unique_ptr<InputFile> passphrase_file =
      material ? OpenPassphraseFile(options.passphrase) : std::unique_ptr<InputFile>();
  std::optional<OutputFile> claims_output;
  if (options.claims_output) {
    claims_output.emplace(*options.claims_output, OutputKind::kPublic);
    if (material) claims_output->RefuseSameFileAs(*material, "-m");
    if (material) RefusePassphraseAsOutput(*claims_output, OriginOf(options.passphrase, passphrase_file.get()));
    claims_output->RefuseSameFileAs(token_file, "TOKEN");
    claims_output->Prepare();
  }
  // Both Verify calls that take no public key rely on this having run.
  if (material) InstallKeyMaterial(*material, options.passphrase, passphrase_file.get());
  const std::vector<std::uint8_t> bytes = ReadAll(token_file, kMaxJwsFileSize, "a JWT file");
  // A view into `bytes`, which therefore has to stay alive and unchanged until verification is
  // done.
  const std::string_view token = TokenText(bytes);

  const Orvane::JwtResult result = [&] {
    if (public_keys)
      return public_keys->set ? validator.Verify(token, *public_keys->set)
                              : validator.Verify(token, *public_keys->key);
    try {
      // Without -k no key is named to the validator, and the result's key_no later tells which one
      // matched.
      return options.key_no != 0 ? validator.Verify(token, options.key_no) : validator.Verify(token);
    } catch (const std::exception& error) {
      throw std::runtime_error(options.material + ": " + error.what());
    }
  }();
  // A token that fails is an answer, not an exception: the reason goes to standard error, the exit
  // code is kExitNotValid, and the return comes before the commit below, so claims of a rejected
  // token are not written out.
  if (!result) {
    static_cast<void>(std::fprintf(stderr, "orvane jwt verify: not valid: %s: %s\n", Printable(options.token).c_str(),
                                   result.Reason().c_str()));
    return kExitNotValid;
  }
  if (claims_output) {
    const std::string text = result->claims.Text() + "\n";
    claims_output->Commit(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  const std::string by =
      public_keys ? VerifiedBy(*public_keys, result->kid) : "key " + std::to_string(result->key_no);
  // With -o -, standard output carries the claims alone.
  if (options.claims_output != "-")
    std::printf("valid: %s is a JWT by %s\n", Printable(options.token).c_str(), by.c_str());
  return 0;
}

}  // namespace OrvaneTool
