// SPDX-License-Identifier: Apache-2.0
#include "signature_log/record.hpp"

#include <array>
#include <ctime>

#include <nlohmann/json.hpp>

#include "platform/message_digest.hpp"

namespace Orvane::SignatureLog {

namespace {

using Json = nlohmann::ordered_json;

// Cuts by bytes, not characters, so a multi-byte UTF-8 character may be split; FormatLine's
// replace handler copes with the broken end. Shorter text comes back whole.
std::string Bounded(std::string_view text, std::size_t bound) {
  return std::string(text.substr(0, bound));
}

// Empty text passes too, so ReadRecord tests the length beside each call.
bool IsLowerHex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<std::size_t> DigestLengthOf(std::string_view hash) {
  if (hash == "sha256") return 32;
  if (hash == "sha384") return 48;
  if (hash == "sha512") return 64;
  return std::nullopt;
}

// "YYYY-MM-DDTHH:MM:SSZ": digits where the pattern has 'd'.
bool IsTimeText(std::string_view text) {
  // Only the shape is checked, not calendar ranges: "2027-13-40T25:61:61Z" passes. The size test
  // must come before the loop, which indexes both texts with the same `i`.
  constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kPattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kPattern[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != kPattern[i]) return false;
  }
  return true;
}

// The field `name` of `object` as a string of at most `bound` bytes, or nullopt with the reason.
std::optional<std::string> TextField(const Json& object, const char* name, std::size_t bound, std::string& why) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) {
    why = std::string("no text field \"") + name + "\"";
    return std::nullopt;
  }
  std::string value = found->get<std::string>();
  if (value.size() > bound) {
    why = std::string("field \"") + name + "\" longer than " + std::to_string(bound) + " bytes";
    return std::nullopt;
  }
  return value;
}

std::optional<std::int64_t> NumberField(const Json& object, const char* name, std::string& why) {
  const auto found = object.find(name);
  // The type test must precede the conversion, which throws for a non-number. A fraction such as
  // 1.0 is refused, and an unsigned value above the signed 64-bit range converts to a negative one
  // (18446744073709551615 to -1), so it is refused as well.
  if (found == object.end() || !found->is_number_integer() || found->get<std::int64_t>() < 0) {
    why = std::string("no whole number field \"") + name + "\"";
    return std::nullopt;
  }
  return found->get<std::int64_t>();
}

std::optional<Record> ReadRecord(const Json& object, std::string& why) {
  if (!object.is_object()) {
    why = "not a JSON object";
    return std::nullopt;
  }
  Record record;
  // All fields are read before any is tested, and each failure overwrites `why`: with both "time"
  // and "prev" missing, the reason names "prev".
  const auto time = TextField(object, "time", 20, why);
  const auto token = TextField(object, "token", kMaxTokenBytes, why);
  const auto key = NumberField(object, "key", why);
  const auto mechanism = TextField(object, "mechanism", kMaxMechanismBytes, why);
  const auto hash = TextField(object, "hash", 6, why);
  const auto digest = TextField(object, "digest", 128, why);
  const auto client = TextField(object, "client", kMaxClientBytes, why);
  const auto uid = NumberField(object, "uid", why);
  const auto pid = NumberField(object, "pid", why);
  const auto prev = TextField(object, "prev", kFirstPrev.size(), why);
  if (!time || !token || !key || !mechanism || !hash || !digest || !client || !uid || !pid || !prev)
    return std::nullopt;
  // A missing "ssh" is fine, but one that is present and not text, null included, refuses the
  // whole record.
  if (object.contains("ssh")) {
    record.ssh = TextField(object, "ssh", kMaxSshBytes, why);
    if (!record.ssh) return std::nullopt;
  }
  if (!IsTimeText(*time)) {
    why = "field \"time\" is not a UTC time (YYYY-MM-DDTHH:MM:SSZ)";
    return std::nullopt;
  }
  if (*key != 1 && *key != 2) {
    why = "field \"key\" is not 1 or 2";
    return std::nullopt;
  }
  const auto digest_length = DigestLengthOf(*hash);
  if (!digest_length) {
    why = "field \"hash\" is not sha256, sha384 or sha512";
    return std::nullopt;
  }
  // TextField set only an upper limit; here the length must match the hash exactly, two digits a
  // byte: sha384 needs 96.
  if (digest->size() != 2 * *digest_length || !IsLowerHex(*digest)) {
    why = "field \"digest\" is not the lower-case hex of a " + *hash + " digest";
    return std::nullopt;
  }
  if (prev->size() != kFirstPrev.size() || !IsLowerHex(*prev)) {
    why = "field \"prev\" is not a lower-case hex SHA-256";
    return std::nullopt;
  }
  record.time = *time;
  record.token = *token;
  record.key = static_cast<int>(*key);
  record.mechanism = *mechanism;
  record.hash = *hash;
  record.digest = *digest;
  record.client = *client;
  record.uid = *uid;
  record.pid = *pid;
  record.prev = *prev;
  return record;
}

}  // namespace

// The ordered JSON type keeps insertion order, so these assignments fix the field order of the
// line. Changing it would make ParseLine refuse lines already written.
std::string FormatLine(const Record& record) {
  Json object;
  object["time"] = record.time;
  object["token"] = Bounded(record.token, kMaxTokenBytes);
  object["key"] = record.key;
  object["mechanism"] = Bounded(record.mechanism, kMaxMechanismBytes);
  object["hash"] = record.hash;
  object["digest"] = record.digest;
  object["client"] = Bounded(record.client, kMaxClientBytes);
  object["uid"] = record.uid;
  object["pid"] = record.pid;
  if (record.ssh) object["ssh"] = Bounded(*record.ssh, kMaxSshBytes);
  object["prev"] = record.prev;
  // Indent -1 keeps the object on one line, and the replace handler substitutes invalid UTF-8
  // where the default would throw.
  std::string line = object.dump(/*indent=*/-1, /*indent_char=*/' ', /*ensure_ascii=*/true,
                                 Json::error_handler_t::replace);
  line += '\n';
  return line;
}

std::optional<Record> ParseLine(std::string_view line, std::string& why) {
  // `line` comes without its newline, so equality is refused too: at most 4095 bytes plus the
  // newline make 4096.
  if (line.size() >= kMaxLineBytes) {
    why = "longer than " + std::to_string(kMaxLineBytes) + " bytes";
    return std::nullopt;
  }
  const Json object = Json::parse(line, /*cb=*/nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded()) {
    why = "not JSON";
    return std::nullopt;
  }
  auto record = ReadRecord(object, why);
  if (!record) return std::nullopt;
  // Only the form the writer makes: no other fields, order, spacing or escapes.
  const std::string again = FormatLine(*record);
  // ReadRecord ignores unknown fields, so this comparison is what refuses them, along with
  // repeated ones. FormatLine ends with a newline that `line` lacks, hence the size less one.
  if (std::string_view(again).substr(0, again.size() - 1) != line) {
    why = "not in the form of a record (other fields, order, spacing or escapes)";
    return std::nullopt;
  }
  return record;
}

// Hashes exactly the bytes given, so a reader that stripped the newline for ParseLine must put it
// back here.
std::string ChainValue(std::string_view line) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
  return Hex(MessageDigest::Compute(HashAlgorithm::kSha256, std::span(bytes, line.size())));
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr std::array<char, 16> kDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                    '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::string text;
  text.reserve(2 * bytes.size());
  for (const std::uint8_t byte : bytes) {
    // High half first: 0xa5 gives "a5".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

std::string TimeText(std::int64_t seconds) {
  const auto when = static_cast<std::time_t>(seconds);
  std::tm parts{};
  std::array<char, 32> text{};
  // The fallback is itself a valid time text, so a failed conversion still yields a line that
  // ParseLine accepts.
  if (gmtime_r(&when, &parts) == nullptr ||
      std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
    return "1970-01-01T00:00:00Z";
  return text.data();
}

}  // namespace Orvane::SignatureLog
