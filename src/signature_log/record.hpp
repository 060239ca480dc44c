// SPDX-License-Identifier: Apache-2.0
// One line of the signature log: the record of one signature, as one JSON object, and the chain that
// links each line to the one before it. The PKCS#11 module writes these lines; `orvane log` reads them.
//
// A line is the record's JSON object in a fixed order (time, token, key, mechanism, hash, digest,
// client, uid, pid, ssh when known, prev), all in ASCII, followed by one newline. `prev` is the hex
// SHA-256 of the whole previous line, its newline included; the first line's is 64 zeros. So a line
// that is changed, removed or inserted breaks the chain at the line after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Orvane::SignatureLog {

// The bounds of a record's text fields, in bytes before escaping. Longer values are cut to them when
// a line is made, and a line holding a longer one is not a record.
inline constexpr std::size_t kMaxTokenBytes = 32;   // a token label
inline constexpr std::size_t kMaxClientBytes = 128;  // ORVANE_PKCS11_CLIENT or the user's name
inline constexpr std::size_t kMaxSshBytes = 64;      // "ADDRESS PORT" of SSH_CONNECTION
inline constexpr std::size_t kMaxMechanismBytes = 32;
// No record's line is longer, newline included: every field at its bound, each byte escaped as \uXXXX.
inline constexpr std::size_t kMaxLineBytes = 4096;

// The `prev` of the first line.
inline constexpr std::string_view kFirstPrev = "0000000000000000000000000000000000000000000000000000000000000000";

struct Record {
  std::string time;       // RFC 3339 in UTC, to the second: "2027-01-03T00:23:06Z"
  std::string token;      // the token's label
  int key = 0;            // 1 or 2
  std::string mechanism;  // "CKM_SHA256_RSA_PKCS", ...
  std::string hash;       // "sha256", "sha384" or "sha512"
  std::string digest;     // lower-case hex of the digest signed
  std::string client;     // who asked
  std::int64_t uid = 0;
  std::int64_t pid = 0;
  std::optional<std::string> ssh;  // "ADDRESS PORT" of the SSH client, when the caller came over SSH
  std::string prev;       // hex SHA-256 of the previous line, or kFirstPrev
};

// The record's line, newline included. Text fields longer than their bounds are cut (at a byte; a cut
// or any other invalid UTF-8 becomes U+FFFD), and every byte outside printable ASCII is escaped, so no
// value can end the line or the object early. Throws std::bad_alloc only.
std::string FormatLine(const Record& record);

// The record of `line` (without its newline), or nullopt with the reason in `why` when the line is not
// a record: not JSON, a field missing, extra, of the wrong type or out of bounds, or not in the form
// FormatLine makes (FormatLine of the result gives `line` back, byte for byte).
std::optional<Record> ParseLine(std::string_view line, std::string& why);

// The `prev` of the line that follows `line` (newline included): its SHA-256 in lower-case hex.
std::string ChainValue(std::string_view line);

// Lower-case hex of `bytes`.
std::string Hex(std::span<const std::uint8_t> bytes);

// The time `seconds` since the epoch as a record's time ("2027-01-03T00:23:06Z").
std::string TimeText(std::int64_t seconds);

}  // namespace Orvane::SignatureLog
