// SPDX-License-Identifier: Apache-2.0
// The PKCS#11 module's configuration file: which lines make slots, and which file is read.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "configuration.hpp"

namespace OrvanePkcs11 {
namespace {

// What one slot must hold, with `line` counted from 1. An empty label also tells the comparison to
// look at the slot's problem instead of its path.
struct Expected {
  std::size_t line;
  std::string label;  // empty for a problem
  std::string path_or_problem;
};

// Runs each text through ParseConfiguration with /etc/orvane as the file's folder, so a relative
// path such as sub/k.okm must come back as /etc/orvane/sub/k.okm. No file is read.
TEST(ConfigurationTest, LinesMakeSlotsInOrder) {
  const std::string label32(32, 'L');
  struct Case {
    const char* name;
    std::string text;
    std::vector<Expected> slots;
  };
  // Blank and comment lines make no slot but still count as lines. Texts with a NUL byte are given
  // an explicit length, since construction from a plain literal would stop at that byte: "token
  // a", the NUL and "b /k.okm" make 7 + 1 + 8 = 16.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"blanks and comments", "# a comment\n\n \t \n   # indented comment\n", {}},
      {"absolute path", "token first /var/k.okm\n", {{1, "first", "/var/k.okm"}}},
      {"relative path, from the file's folder", "token t sub/k.okm", {{1, "t", "/etc/orvane/sub/k.okm"}}},
      {"spaces in the path, trailing comment", "  token\tt  /my keys/k.okm   # mine\n",
       {{1, "t", "/my keys/k.okm"}}},
      {"# inside a word is not a comment", "token t /k#1.okm", {{1, "t", "/k#1.okm"}}},
      {"CRLF line ends", "token a /a.okm\r\ntoken b /b.okm\r\n", {{1, "a", "/a.okm"}, {2, "b", "/b.okm"}}},
      {"32-byte label", "token " + label32 + " /k.okm", {{1, label32, "/k.okm"}}},
      {"33-byte label", "token " + label32 + "X /k.okm", {{1, "", "line 1: label longer than 32 bytes"}}},
      {"no path", "token lonely", {{1, "", "line 1: expected: token LABEL PATH"}}},
      {"only a comment after the label", "token t # /k.okm", {{1, "", "line 1: expected: token LABEL PATH"}}},
      {"unknown keyword", "tokens t /k.okm",
       {{1, "", "line 1: unknown keyword (expected: token, log or certificate)"}}},
      {"NUL in the path", std::string("token t /k\0x", 11), {{1, "", "line 1: path holds a NUL byte"}}},
      {"NUL in the label", std::string("token a\0b /k.okm", 16), {{1, "", "line 1: label holds a control byte"}}},
      {"ESC in the label", "token a\x1b[2J /k.okm", {{1, "", "line 1: label holds a control byte"}}},
      {"DEL in the label", "token a\x7f /k.okm", {{1, "", "line 1: label holds a control byte"}}},
      {"UTF-8 in the label", "token cl\xc3\xa9 /k.okm", {{1, "cl\xc3\xa9", "/k.okm"}}},
      {"a label twice: the later line is refused", "token a /a.okm\ntoken b /b.okm\ntoken a /a.okm\n",
       {{1, "a", "/a.okm"}, {2, "b", "/b.okm"}, {3, "", "line 3: label already used on line 1"}}},
      {"a refused label is not taken", "token a\x01 /a.okm\ntoken a\x01 /b.okm\ntoken a /c.okm\n",
       {{1, "", "line 1: label holds a control byte"},
        {2, "", "line 2: label holds a control byte"},
        {3, "a", "/c.okm"}}},
      {"a bad line costs only its own slot", "\ntoken a /a.okm\nnonsense\n\ntoken b /b.okm\n",
       {{2, "a", "/a.okm"},
        {3, "", "line 3: unknown keyword (expected: token, log or certificate)"},
        {5, "b", "/b.okm"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto slots = ParseConfiguration(c.text, "/etc/orvane");
    // Must stop the test on a mismatch, because the loop uses one index for both vectors.
    ASSERT_EQ(slots.size(), c.slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
      EXPECT_EQ(slots[i].line, c.slots[i].line);
      EXPECT_EQ(slots[i].label, c.slots[i].label);
      // A problem row expects an empty label, already compared above, so the row's own label can
      // decide which of the two fields is checked.
      EXPECT_EQ(c.slots[i].label.empty() ? slots[i].problem : slots[i].path.string(), c.slots[i].path_or_problem);
    }
  }
}

// A log line sets a state that holds for the token lines below it until the next log line. An
// unusable one makes a problem slot itself and also turns those tokens into problems, so that they
// aren't offered without their log.
TEST(ConfigurationTest, LogLinesNameTheLogOfTheTokenLinesAfterThem) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> slots;  // "LABEL LOG" (LOG empty for none), or the problem
  };
  const std::vector<Case> cases = {
      {"no log line", "token a /a.okm\n", {"a "}},
      {"one log for two tokens", "log /var/log/s.log\ntoken a /a.okm\ntoken b /b.okm\n",
       {"a /var/log/s.log", "b /var/log/s.log"}},
      {"only the tokens after it", "token a /a.okm\nlog s.log\ntoken b /b.okm\n", {"a ", "b /etc/orvane/s.log"}},
      {"the next log line takes over, spaces in its path", "log /one.log\ntoken a /a.okm\nlog /my logs/two.log  # x\ntoken b /b.okm\n",
       {"a /one.log", "b /my logs/two.log"}},
      {"a log line without a path, and the tokens it would log",
       "log\ntoken a /a.okm\ntoken b /b.okm\nlog /s.log\ntoken c /c.okm\n",
       {"line 1: expected: log PATH", "line 2: its log (line 1) cannot be used",
        "line 3: its log (line 1) cannot be used", "c /s.log"}},
      {"NUL in the log's path", std::string("log /s\0.log\ntoken a /a.okm\n", 24),
       {"line 1: path holds a NUL byte", "line 2: its log (line 1) cannot be used"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto slots = ParseConfiguration(c.text, "/etc/orvane");
    std::vector<std::string> seen;
    // Each slot becomes one string, so a single comparison covers number, order and content. A
    // token without a log keeps the trailing blank, as in "a ".
    for (const SlotEntry& slot : slots)
      seen.push_back(slot.problem.empty() ? slot.label + " " + slot.log.string() : slot.problem);
    EXPECT_EQ(seen, c.slots);
  }
}

// Reading stops at the first slot line past the bound. That line becomes one last problem slot, so
// the result never holds more than kMaxSlots + 1 entries here.
TEST(ConfigurationTest, SlotsAreBoundedAndTheFirstLinePastTheBoundSaysSo) {
  // Lines that make slots, with a blank line and a comment between them so that line numbers and
  // slot numbers differ.
  const auto lines = [](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "token t" + std::to_string(i) + " /k.okm\n\n# note\n";
    return text;
  };
  struct Case {
    std::size_t lines;
    std::size_t slots;
  };
  // The first three cases step across the bound one slot at a time. The long one shows that
  // further lines add nothing: 20000 tokens give the same number of slots as one too many.
  for (const Case c : {Case{kMaxSlots - 1, kMaxSlots - 1}, Case{kMaxSlots, kMaxSlots},
                       Case{kMaxSlots + 1, kMaxSlots + 1}, Case{20000, kMaxSlots + 1}}) {
    SCOPED_TRACE(c.lines);
    const auto slots = ParseConfiguration(lines(c.lines), "/etc/orvane");
    ASSERT_EQ(slots.size(), c.slots);
    // The minimum leaves out the last slot when it is the problem one, which has no token label to
    // compare.
    for (std::size_t i = 0; i < std::min(c.slots, kMaxSlots); ++i) EXPECT_EQ(slots[i].label, "t" + std::to_string(i));
    if (c.lines > kMaxSlots) {
      EXPECT_EQ(slots.back().problem,
                "line " + std::to_string(3 * kMaxSlots + 1) + ": more than " + std::to_string(kMaxSlots) +
                    " slots: this line and the rest of the file are not read");
    }
  }
}

// Sets or clears environment variables for one test and puts them back afterwards.
class Environment {
 public:
  // A null `value` removes the variable, which is different from setting it to an empty string.
  void Set(const char* name, const char* value) {
    // Only the first call for a name saves the old value. Saving again would record what the test
    // itself had set, and the destructor would restore that.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // The text is copied because the pointer from getenv may no longer be valid once the
      // variable is changed.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Runs on every way out of the scope. The environment belongs to the whole process, so a value
  // left behind would reach later tests.
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  // An entry without a value means the variable was unset before and has to be removed again.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(ConfigurationTest, FileIsFoundByVariableThenXdgThenHome) {
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "orvane_pkcs11_conf_test";
  // Clears what an interrupted earlier run may have left, since some cases depend on files being
  // absent.
  std::filesystem::remove_all(root);
  for (const char* folder : {"named", "xdg/orvane", "home/.config/orvane", "empty"})
    std::filesystem::create_directories(root / folder);
  for (const char* file : {"named/my.conf", "xdg/orvane/pkcs11.conf", "home/.config/orvane/pkcs11.conf"})
    std::ofstream(root / file) << "token t /k.okm\n";
  // The machine running the test may have a real file there. The last case falls through to it, so
  // its expected result has to depend on this.
  const bool etc_exists = std::filesystem::exists("/etc/orvane/pkcs11.conf");

  struct Case {
    const char* name;
    // Without a value the variable is unset; an empty string sets it to nothing. One case needs
    // that difference.
    std::optional<std::string> conf, xdg, home;
    std::optional<std::filesystem::path> expected;
  };
  const std::string r = root.string();
  // Every folder a case passes over still holds a usable file, so a wrong order would show. In the
  // last case home has one too, yet it isn't used: a set XDG_CONFIG_HOME takes the place of
  // ~/.config even when its folder is empty.
  const std::vector<Case> cases = {
      {"the variable wins", r + "/named/my.conf", r + "/xdg", r + "/home", root / "named/my.conf"},
      {"a named file that is missing is not replaced", r + "/named/none.conf", r + "/xdg", r + "/home",
       std::nullopt},
      {"XDG_CONFIG_HOME", std::nullopt, r + "/xdg", r + "/home", root / "xdg/orvane/pkcs11.conf"},
      {"an empty variable counts as unset", "", r + "/xdg", r + "/home", root / "xdg/orvane/pkcs11.conf"},
      {"~/.config without XDG_CONFIG_HOME", std::nullopt, std::nullopt, r + "/home",
       root / "home/.config/orvane/pkcs11.conf"},
      {"XDG folder without the file falls through to /etc", std::nullopt, r + "/empty", r + "/home",
       etc_exists ? std::optional<std::filesystem::path>("/etc/orvane/pkcs11.conf") : std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each case, so every case starts from the original environment. All three
    // variables are set or cleared each time, which keeps the caller's own values out of the
    // result.
    Environment environment;
    environment.Set("ORVANE_PKCS11_CONF", c.conf ? c.conf->c_str() : nullptr);
    environment.Set("XDG_CONFIG_HOME", c.xdg ? c.xdg->c_str() : nullptr);
    environment.Set("HOME", c.home ? c.home->c_str() : nullptr);
    EXPECT_EQ(ConfigurationPath(), c.expected);
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace OrvanePkcs11
