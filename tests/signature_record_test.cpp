// SPDX-License-Identifier: Apache-2.0
// The signature log's line: its exact form, the escaping that keeps one value from forging a line,
// the field bounds, what is not a record, and the chain value.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signature_log/record.hpp"

namespace Orvane::SignatureLog {
namespace {

// Holds the signature log's record to one exact line of JSON: FormatLine writes it, ParseLine
// reads it back, and ChainValue and TimeText supply the hash and time texts. The record tests
// start from Example(), whose fields are all valid, and change only what they are about, so a
// refusal has one cause. FormatLine ends its line with a newline that ParseLine does not expect,
// which is why WithoutNewline stands between them. On refusal ParseLine returns nothing and leaves
// the cause in `why`.
Record Example() {
  Record record;
  record.time = "2027-01-03T00:23:06Z";
  record.token = "release";
  record.key = 1;
  record.mechanism = "CKM_SHA256_RSA_PKCS";
  record.hash = "sha256";
  record.digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  record.client = "runner-7";
  record.uid = 998;
  record.pid = 4242;
  record.ssh = "192.0.2.7 52314";
  record.prev = std::string(kFirstPrev);
  return record;
}

// Cuts the last character without looking at it, so it is meant for FormatLine's output, which
// ends in exactly one newline.
std::string WithoutNewline(const std::string& line) { return line.substr(0, line.size() - 1); }

TEST(SignatureRecordTest, LineHasTheFixedFormAndReadsBack) {
  const std::string line = FormatLine(Example());
  EXPECT_EQ(line,
            "{\"time\":\"2027-01-03T00:23:06Z\",\"token\":\"release\",\"key\":1,\"mechanism\":\"CKM_SHA256_RSA_PKCS\","
            "\"hash\":\"sha256\",\"digest\":\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\","
            "\"client\":\"runner-7\",\"uid\":998,\"pid\":4242,\"ssh\":\"192.0.2.7 52314\",\"prev\":\"" +
                std::string(kFirstPrev) + "\"}\n");
  std::string why;
  const auto record = ParseLine(WithoutNewline(line), why);
  ASSERT_TRUE(record) << why;
  // Writing the parsed record again must give the same bytes, so a field lost or altered in
  // reading shows up here.
  EXPECT_EQ(FormatLine(*record), line);

  Record local = Example();
  // Without an ssh value the member is left out altogether, not written as null or as empty text,
  // and the shorter line is still a record.
  local.ssh.reset();
  const std::string local_line = FormatLine(local);
  EXPECT_EQ(local_line.find("ssh"), std::string::npos);
  EXPECT_TRUE(ParseLine(WithoutNewline(local_line), why)) << why;
}

TEST(SignatureRecordTest, HostileValuesStayInsideTheirField) {
  struct Case {
    const char* name;
    std::string client;
    std::string read_back;  // the client the line gives back
  };
  // Written without escaping, this would close the client's text and continue the line as
  // "client":"x","key":2,"client":"root".
  const std::string forged = "x\",\"key\":2,\"client\":\"root";
  // The control-byte text is given its length, 10, because it contains a zero byte at which a
  // plain literal would end. Some literals are split so that a following c or b is not read as
  // part of the hex escape. Only invalid UTF-8 comes back changed: each bad byte becomes U+FFFD,
  // the three bytes EF BF BD.
  const std::vector<Case> cases = {
      {"quotes that try to add fields", forged, forged},
      {"a newline and a whole forged line", "a\n{\"time\":\"2027-01-01T00:00:00Z\"}\n", "a\n{\"time\":\"2027-01-01T00:00:00Z\"}\n"},
      {"control bytes and escape sequences", std::string("b\r\t\x1b[2J\x7f\0c", 10), std::string("b\r\t\x1b[2J\x7f\0c", 10)},
      {"backslashes", "\\\"\\", "\\\"\\"},
      {"right-to-left override (valid UTF-8)", "ab\xe2\x80\xae" "cd", "ab\xe2\x80\xae" "cd"},
      {"invalid UTF-8", "a\xff\xfe" "b", "a\xef\xbf\xbd\xef\xbf\xbd" "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record record = Example();
    record.client = c.client;
    record.token = c.client.substr(0, kMaxTokenBytes);
    const std::string line = FormatLine(record);
    // One line, printable ASCII only: a terminal or a line-based reader sees nothing else.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // Bytes from 0x80 up fail whether char is signed (they are negative, below 0x20) or unsigned
    // (they are above 0x7f).
    for (const char byte : WithoutNewline(line)) EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << int(byte);
    std::string why;
    const auto back = ParseLine(WithoutNewline(line), why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->client, c.read_back);
    // The forged text asks for key 2, so reading back key 1 shows that it stayed inside the client
    // field.
    EXPECT_EQ(back->key, 1);
    EXPECT_EQ(back->prev, kFirstPrev);
  }
}

TEST(SignatureRecordTest, TextFieldsAreCutAtTheirBounds) {
  struct Case {
    const char* name;
    std::string Record::*field;
    std::size_t bound;
  };
  const std::vector<Case> cases = {
      {"token", &Record::token, kMaxTokenBytes},
      {"client", &Record::client, kMaxClientBytes},
      {"mechanism", &Record::mechanism, kMaxMechanismBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bound counts bytes before escaping. For the client, bounded at 128, texts of 128, 129
    // and 1280 quotes all come back as 128, although each takes two bytes on the line.
    for (const std::size_t length : {c.bound, c.bound + 1, 10 * c.bound}) {
      Record record = Example();
      record.*c.field = std::string(length, '"');  // escaped as two bytes each
      std::string why;
      const auto back = ParseLine(WithoutNewline(FormatLine(record)), why);
      ASSERT_TRUE(back) << why;
      EXPECT_EQ((*back).*c.field, std::string(c.bound, '"')) << length;
    }
  }
  Record record = Example();
  // The ssh field is optional, so it does not fit the table's pointer to a std::string member and
  // is checked by itself.
  record.ssh = std::string(kMaxSshBytes + 1, 's');
  std::string why;
  const auto back = ParseLine(WithoutNewline(FormatLine(record)), why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(*back->ssh, std::string(kMaxSshBytes, 's'));

  // Every field at its bound, every byte escaped: still inside the longest line.
  record.token = std::string(kMaxTokenBytes, '\x01');
  record.client = std::string(kMaxClientBytes, '\x01');
  record.mechanism = std::string(kMaxMechanismBytes, '\x01');
  record.ssh = std::string(kMaxSshBytes, '\x01');
  record.hash = "sha512";
  record.digest = std::string(128, 'f');
  // INT64_MAX has 19 digits, the longest a non-negative 64-bit number can be.
  record.uid = INT64_MAX;
  record.pid = INT64_MAX;
  EXPECT_LT(FormatLine(record).size(), kMaxLineBytes);
  EXPECT_TRUE(ParseLine(WithoutNewline(FormatLine(record)), why)) << why;
}

TEST(SignatureRecordTest, LinesThatAreNotRecords) {
  const std::string good = WithoutNewline(FormatLine(Example()));
  // Edits a copy of the good line at the first match. The text sought must occur in it: otherwise
  // find gives npos and replace throws std::out_of_range.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string line = good;
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  struct Case {
    const char* name;
    std::string line;
    std::string why;
  };
  // The last rows show the order of the checks. The overlong line is all spaces, so its length is
  // judged before its JSON. The extra field, the space and the escaped hyphen leave valid JSON
  // with valid values, and are refused only because the line is not byte for byte what FormatLine
  // writes.
  const std::vector<Case> cases = {
      {"empty", "", "not JSON"},
      {"cut off", good.substr(0, good.size() - 1), "not JSON"},
      {"an array", "[1,2]", "not a JSON object"},
      {"field missing", replaced(",\"uid\":998", ""), "no whole number field \"uid\""},
      {"key a text", replaced("\"key\":1", "\"key\":\"1\""), "no whole number field \"key\""},
      {"key 3", replaced("\"key\":1", "\"key\":3"), "field \"key\" is not 1 or 2"},
      {"negative pid", replaced("\"pid\":4242", "\"pid\":-1"), "no whole number field \"pid\""},
      {"unknown hash", replaced("\"sha256\"", "\"md5\""), "field \"hash\" is not sha256, sha384 or sha512"},
      {"digest of another length", replaced("\"hash\":\"sha256\"", "\"hash\":\"sha384\""),
       "field \"digest\" is not the lower-case hex of a sha384 digest"},
      {"upper-case digest", replaced("ba7816bf", "BA7816BF"),
       "field \"digest\" is not the lower-case hex of a sha256 digest"},
      {"time not UTC", replaced("06Z", "06z"), "field \"time\" is not a UTC time (YYYY-MM-DDTHH:MM:SSZ)"},
      {"prev short", replaced("\"prev\":\"0", "\"prev\":\""), "field \"prev\" is not a lower-case hex SHA-256"},
      {"client past its bound", replaced("runner-7", std::string(kMaxClientBytes + 1, 'c')),
       "field \"client\" longer than 128 bytes"},
      {"an extra field", replaced("\"pid\":4242", "\"pid\":4242,\"admin\":true"),
       "not in the form of a record (other fields, order, spacing or escapes)"},
      {"a space", replaced("\"key\":1", "\"key\": 1"),
       "not in the form of a record (other fields, order, spacing or escapes)"},
      {"the same value escaped", replaced("runner-7", "runner\\u002d7"),
       "not in the form of a record (other fields, order, spacing or escapes)"},
      {"too long", std::string(kMaxLineBytes, ' '), "longer than 4096 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(ParseLine(c.line, why));
    EXPECT_EQ(why, c.why);
  }
}

TEST(SignatureRecordTest, ChainValueIsTheSha256OfTheLine) {
  // FIPS 180-2's example message "abc".
  EXPECT_EQ(ChainValue("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ChainValue(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(TimeText(0), "1970-01-01T00:00:00Z");
  // 1798935786 is 20821 days of 86400 seconds, which reach 2027-01-03, and 1386 seconds more,
  // which are 23 minutes and 6 seconds.
  EXPECT_EQ(TimeText(1798935786), "2027-01-03T00:23:06Z");
}

}  // namespace
}  // namespace Orvane::SignatureLog
