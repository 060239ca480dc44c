// SPDX-License-Identifier: Apache-2.0
// Strict reading of the JSON objects that tokens and keys carry, and the public JsonObject over them.

#include "jose/json_object.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Orvane {

// Parses JSON text strictly into an object and answers lookups on it by member name.
// ParseJsonObject decides whether the text is acceptable, JsonObjectAccess::Make wraps a text and
// its parsed value in a JsonObject, and the lookups all read through JsonObjectAccess::Value.
// Keeping the parsed value behind this struct confines the JSON library's type to the
// implementation.
struct JsonObject::Parsed {
  nlohmann::ordered_json value;
};

namespace {

// Whether the JSON text `text` nests objects and arrays at most `max_depth` deep. Exact for valid JSON,
// which is all that matters: a text that is not is refused by the parser anyway. Checked before
// parsing so that a text of millions of levels costs one pass over its bytes.
bool NestedWithin(std::span<const std::uint8_t> text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const std::uint8_t byte : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (byte == '\\') {
        escaped = true;
      } else if (byte == '"') {
        in_string = false;
      }
    } else if (byte == '"') {
      in_string = true;
    } else if (byte == '{' || byte == '[') {
      if (++depth > max_depth) return false;
    } else if ((byte == '}' || byte == ']') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

ParsedJsonObject ParseJsonObject(std::span<const std::uint8_t> text) {
  const bool control = std::any_of(text.begin(), text.end(), [](std::uint8_t byte) {
    return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
  });
  if (control) return {};
  constexpr std::uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
  if (text.size() >= 3 && std::equal(text.begin(), text.begin() + 3, kByteOrderMark)) return {};
  if (!NestedWithin(text, kMaxJsonDepth)) return {};
  using Event = nlohmann::ordered_json::parse_event_t;
  // The names seen in each object still open, innermost last: at most kMaxJsonDepth of them.
  std::vector<std::set<std::string, std::less<>>> open_objects;
  bool duplicate = false;
  const auto on_event = [&](int /*depth*/, Event event, nlohmann::ordered_json& parsed) {
    if (event == Event::object_start) {
      open_objects.emplace_back();
    } else if (event == Event::object_end) {
      open_objects.pop_back();
    } else if (event == Event::key && !open_objects.back().insert(parsed.get<std::string>()).second) {
      duplicate = true;
    }
    return true;
  };
  nlohmann::ordered_json value =
      nlohmann::ordered_json::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return {};
  if (duplicate) return {JsonObjectParse::kDuplicateMember, {}};
  return {JsonObjectParse::kOk, std::move(value)};
}

ParsedJsonObject ParseJsonObject(std::string_view text) {
  return ParseJsonObject(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Stores both parts as given without comparing them; the caller must pass the value parsed from
// this very text.
JsonObject JsonObjectAccess::Make(std::string text, nlohmann::ordered_json value) {
  JsonObject object;
  object.text_ = std::move(text);
  object.parsed_ = std::make_shared<const JsonObject::Parsed>(JsonObject::Parsed{std::move(value)});
  return object;
}

const nlohmann::ordered_json& JsonObjectAccess::Value(const JsonObject& object) {
  static const nlohmann::ordered_json empty = nlohmann::ordered_json::object();
  // An object without a parsed value reads as one with no members, so the lookups need no null
  // check.
  return object.parsed_ ? object.parsed_->value : empty;
}

bool JsonObject::Contains(std::string_view name) const {
  return JsonObjectAccess::Value(*this).contains(name);
}

std::vector<std::string> JsonObject::Names() const {
  std::vector<std::string> names;
  for (const auto& member : JsonObjectAccess::Value(*this).items()) names.push_back(member.key());
  return names;
}

std::optional<std::string> JsonObject::Member(std::string_view name) const {
  const auto& value = JsonObjectAccess::Value(*this);
  const auto member = value.find(name);
  if (member == value.end()) return std::nullopt;
  // Returns JSON text, so a string keeps its quotes and a null member gives "null", distinct from
  // nullopt for an absent one. String returns the bare characters instead.
  return member->dump();
}

std::optional<std::string> JsonObject::String(std::string_view name) const {
  const auto& value = JsonObjectAccess::Value(*this);
  const auto member = value.find(name);
  if (member == value.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::optional<double> JsonObject::Number(std::string_view name) const {
  const auto& value = JsonObjectAccess::Value(*this);
  const auto member = value.find(name);
  if (member == value.end() || !member->is_number()) return std::nullopt;
  // Integers are converted too, and those beyond 2^53 may be rounded.
  return member->get<double>();
}

}  // namespace Orvane
