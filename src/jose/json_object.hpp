// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include <orvane/jose.hpp>

namespace Orvane {

// How strict JSON text of a token or a key reads.
enum class JsonObjectParse { kOk, kMalformed, kDuplicateMember };

struct ParsedJsonObject {
  JsonObjectParse status = JsonObjectParse::kMalformed;
  nlohmann::ordered_json value;  // the object, when status is kOk
};

// The deepest nesting of objects and arrays a token's or a key's JSON may have: far more than any
// token needs, and shallow enough for every JSON decoder a caller may hand the text to (Python's
// stops near 1,000 levels).
inline constexpr std::size_t kMaxJsonDepth = 128;

// Reads `text` as one JSON object: UTF-8 without a byte order mark, no byte below 0x20 but JSON's own
// whitespace (tab, line feed, carriage return) anywhere, nothing after the object, objects and arrays
// nested at most kMaxJsonDepth deep, and one member per name in every object, however deep. nlohmann's
// parser would stop quietly at a NUL and ignore what follows, and skips a byte order mark; the byte
// checks come first for that reason. Other JOSE implementations refuse a byte order mark and take the
// last of two members of one name: a text that two readers could read differently is refused.
ParsedJsonObject ParseJsonObject(std::span<const std::uint8_t> text);
ParsedJsonObject ParseJsonObject(std::string_view text);

// The library's way to make the public JsonObject from a parsed object and its text.
struct JsonObjectAccess {
  static JsonObject Make(std::string text, nlohmann::ordered_json value);
  static const nlohmann::ordered_json& Value(const JsonObject& object);
};

}  // namespace Orvane
