// SPDX-License-Identifier: Apache-2.0
#include "certificate/certificate_text.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <orvane/errors.hpp>

namespace Orvane {

// Turns the text forms of certificate fields into the values the X509 builder and the extensions
// take, and throws ArgumentException naming the argument at the first thing it cannot accept. The
// subject is scanned character by character because a backslash can hide a separator; names are
// matched against a prefix table and usages are split at commas. The three parsers share no state,
// and the certificate functions call them before a key is loaded.
std::vector<NameAttribute> ParseSubject(std::string_view subject) {
  if (!subject.starts_with('/')) throw ArgumentException("subject", "must start with '/' (/CN=NAME/O=ORGANIZATION)");
  std::vector<NameAttribute> attributes;
  std::size_t at = 1;
  bool joins_previous = false;
  while (at < subject.size()) {
    // TYPE up to the first unescaped '=', then VALUE up to the next unescaped '/' or '+'.
    NameAttribute attribute{.type = {}, .value = {}, .joins_previous = joins_previous};
    // Characters go to the type until the first unescaped '=' redirects them to the value; a later
    // '=' is plain text, so "/CN=a=b" gives the value "a=b".
    std::string* field = &attribute.type;
    bool has_value = false;
    joins_previous = false;
    for (; at < subject.size(); ++at) {
      const char c = subject[at];
      if (c == '\\') {
        // Steps onto the escaped character, which is then added whatever it is: "/O=a\/b" gives
        // the value "a/b".
        if (++at == subject.size()) throw ArgumentException("subject", "ends in an escape character '\\'");
        *field += subject[at];
      } else if (c == '=' && !has_value) {
        has_value = true;
        field = &attribute.value;
      } else if (c == '/' || c == '+') {
        // Remembered for the next attribute: in "/CN=a+OU=b" the '+' after "a" makes OU join CN.
        joins_previous = c == '+';
        ++at;
        break;
      } else {
        *field += c;
      }
    }
    if (attribute.type.empty() && !has_value) {
      throw ArgumentException("subject", "has an empty attribute (two '/' or '+' in a row)");
    }
    if (!has_value) throw ArgumentException("subject", "attribute '" + attribute.type + "' has no '='");
    if (attribute.type.empty()) throw ArgumentException("subject", "an attribute has no type before '='");
    // As openssl does: an empty value leaves the attribute out.
    if (attribute.value.empty()) continue;
    // The first attribute kept has nothing before it to join: in "/CN=+O=x" the empty CN is left
    // out and O starts the name.
    if (attributes.empty()) attribute.joins_previous = false;
    attributes.push_back(std::move(attribute));
  }
  // A final '/' is accepted, but a final '+' promises an attribute that the loop never reached.
  if (joins_previous) throw ArgumentException("subject", "ends in '+' without an attribute");
  if (attributes.empty()) throw ArgumentException("subject", "names no attribute");
  return attributes;
}

GeneralName ParseGeneralName(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, GeneralName::Kind>, 4> kPrefixes = {{
      {"DNS:", GeneralName::Kind::kDns},
      {"IP:", GeneralName::Kind::kIp},
      {"email:", GeneralName::Kind::kEmail},
      {"URI:", GeneralName::Kind::kUri},
  }};
  // Prefixes match case-sensitively, so "dns:a" falls through to the throw below the loop.
  for (const auto& [prefix, kind] : kPrefixes) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view value = name.substr(prefix.size());
    if (value.empty()) throw ArgumentException("names", "'" + std::string(name) + "' has an empty value");
    // IA5String, and no spaces: none of the four forms has any.
    if (!std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7f; }))
      throw ArgumentException("names", "'" + std::string(name) + "' holds a character other than printable ASCII");
    if (kind == GeneralName::Kind::kEmail && value.find('@') == std::string_view::npos)
      throw ArgumentException("names", "'" + std::string(name) + "' is not an e-mail address");
    // The prefix is already cut off, so this colon must belong to the value: "URI:urn:a" passes
    // and "URI:a" does not.
    if (kind == GeneralName::Kind::kUri && value.find(':') == std::string_view::npos)
      throw ArgumentException("names", "'" + std::string(name) + "' is not a URI (it has no scheme)");
    return {kind, std::string(value)};
  }
  throw ArgumentException("names", "'" + std::string(name) + "' is not DNS:NAME, IP:ADDRESS, email:ADDRESS or URI:URI");
}

std::vector<std::string> ParseUsage(std::string_view usage) {
  static constexpr std::array<std::string_view, 5> kPurposes = {"codeSigning", "clientAuth", "serverAuth",
                                                                "emailProtection", "timeStamping"};
  std::vector<std::string> purposes;
  // Returned early because the loop would refuse an empty item; Extensions then falls back to
  // codeSigning unless the certificate is for a CA.
  if (usage.empty()) return purposes;
  // The bound includes the end so that a trailing comma is caught: "codeSigning," has 12
  // characters, the first pass leaves at at 12, and the second reads an empty item and throws.
  // Without the comma, at becomes 12 against a size of 11 and the loop ends.
  for (std::size_t at = 0; at <= usage.size();) {
    const std::size_t comma = std::min(usage.find(',', at), usage.size());
    const std::string purpose(usage.substr(at, comma - at));
    at = comma + 1;
    if (std::find(kPurposes.begin(), kPurposes.end(), purpose) == kPurposes.end()) {
      throw ArgumentException("usage", "'" + purpose +
                                           "' is not codeSigning, clientAuth, serverAuth, emailProtection or "
                                           "timeStamping");
    }
    if (std::find(purposes.begin(), purposes.end(), purpose) != purposes.end())
      throw ArgumentException("usage", "'" + purpose + "' is named twice");
    purposes.push_back(purpose);
  }
  // Extensions marks the usage critical only when the list is exactly timeStamping, so a mixed
  // list must not get through.
  if (purposes.size() > 1 && std::find(purposes.begin(), purposes.end(), "timeStamping") != purposes.end())
    throw ArgumentException("usage", "timeStamping must be the only purpose (RFC 3161)");
  return purposes;
}

}  // namespace Orvane
