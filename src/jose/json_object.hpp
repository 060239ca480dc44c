// SPDX-License-Identifier: Apache-2.0
#pragma once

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

// Reads `text` as one JSON object: UTF-8, no byte below 0x20 but JSON's own whitespace (tab, line
// feed, carriage return) anywhere, nothing after the object, and one member per name at its top
// level. nlohmann's parser would stop quietly at a NUL and ignore what follows; the byte check comes
// first for that reason.
ParsedJsonObject ParseJsonObject(std::span<const std::uint8_t> text);
ParsedJsonObject ParseJsonObject(std::string_view text);

// The library's way to make the public JsonObject from a parsed object and its text.
struct JsonObjectAccess {
  static JsonObject Make(std::string text, nlohmann::ordered_json value);
  static const nlohmann::ordered_json& Value(const JsonObject& object);
};

}  // namespace Orvane
