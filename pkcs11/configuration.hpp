// SPDX-License-Identifier: Apache-2.0
// The module's configuration file: one `token LABEL PATH` line per slot, and `log PATH` lines that
// name the signature log of the token lines after them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OrvanePkcs11 {

// The most bytes a token label may have (the width of CK_TOKEN_INFO's label).
inline constexpr std::size_t kMaxLabelBytes = 32;
// The largest configuration file read; a longer one gives no slots.
inline constexpr std::size_t kMaxConfigurationBytes = 1 << 20;
// The most slots a configuration makes. Each token costs a file read and two key loads at
// C_Initialize, so a file of thousands of lines would hold up the host for seconds; a later line
// makes one more slot that says it was not read.
inline constexpr std::size_t kMaxSlots = 64;

// A `certificate LABEL N PATH` line: the PEM file of key N's certificate and its chain.
struct CertificateLine {
  std::size_t line = 0;
  std::int32_t key_no = 1;
  std::filesystem::path path;  // relative paths are taken from the configuration file's folder
};

// One slot of the configuration: the token line that made it, or why that line could not be used.
struct SlotEntry {
  std::size_t line = 0;        // 1-based line number in the configuration file
  std::string label;           // the token's label; empty when `problem` is set
  std::filesystem::path path;  // the key material file; relative paths are taken from the file's folder
  std::string problem;         // empty for a good line, else a short reason ("line 3: ...")
  // The signature log of this token (the last `log` line before it); empty for none.
  std::filesystem::path log;
  // The `certificate` lines of this token's label, at most one per key, in the file's order.
  std::vector<CertificateLine> certificates;
};

// Reads the configuration text `text` of the file in `folder`. Blank lines and comments (a `#` at
// the start of a word, to the end of the line) make no slot; every other line makes one, in order:
// `token LABEL PATH` a slot with that token, anything else a slot whose `problem` says what is wrong.
// PATH is the rest of the line after LABEL, so it may hold spaces; a relative PATH is taken from
// `folder`. A LABEL with a control byte, and a LABEL that an earlier line already gave a token, make
// a problem slot: a host tells tokens apart by label, and shows it. A `log PATH` line makes no slot:
// every token line after it, up to the next `log` line, has its signatures logged to PATH (the rest of
// the line; relative to `folder`). A `log` line that cannot be used makes a problem slot, and so does
// every token line after it up to the next `log` line, so that no token meant to be logged signs
// without its log. A `certificate LABEL N PATH` line makes no slot: it gives the token of LABEL (on
// a line before or after it) the PEM file PATH of key N's certificate (the rest of the line; relative
// to `folder`). A `certificate` line that cannot be used (a key number other than 1 or 2, no PATH, a
// LABEL no token line gives, a second line for the same key) makes a problem slot, after the others.
// After kMaxSlots slots, the next
// line that would make one makes a last problem slot instead, and the rest of the text is not read.
// Never throws for any text.
std::vector<SlotEntry> ParseConfiguration(std::string_view text, const std::filesystem::path& folder);

// The configuration file to read: $ORVANE_PKCS11_CONF when set and not empty; otherwise
// $XDG_CONFIG_HOME/orvane/pkcs11.conf (XDG_CONFIG_HOME defaults to ~/.config) when that file exists;
// otherwise /etc/orvane/pkcs11.conf. nullopt when none of them names an existing file.
std::optional<std::filesystem::path> ConfigurationPath();

}  // namespace OrvanePkcs11
