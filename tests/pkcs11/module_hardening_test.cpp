// SPDX-License-Identifier: Apache-2.0
// The PKCS#11 module against a hostile configuration, files that others may write, a host whose
// mutex callbacks fail, and the PIN bound; and the exact edges of logins, attribute buffers and
// searches, where a fault by one byte or one session would otherwise pass.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "module_fixture.hpp"
#include "sanitizers.hpp"

namespace {

using namespace ModuleTesting;  // NOLINT(google-build-using-namespace): the fixture's own helpers
namespace fs = std::filesystem;

class ModuleHardeningTest : public ModuleTest {
 protected:
  // A copy of the version-1 file named `name`, with `mode`.
  static void CopyWithMode(const std::string& name, fs::perms mode) {
    fs::copy_file(folder_ / "v1.okm", folder_ / name, fs::copy_options::overwrite_existing);
    // Set after the copy and as an exact mode, so neither the umask nor the mode of v1.okm has a
    // part in it.
    fs::permissions(folder_ / name, mode);
  }

  // Reads the slots by counting up from 0, as the module numbers them. CK_FALSE includes the slots
  // without a token, whose description carries the reason for the refusal in place of an error
  // code.
  std::vector<std::string> SlotDescriptions() {
    CK_ULONG count = 0;
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    std::vector<std::string> descriptions;
    for (CK_SLOT_ID slot = 0; slot < count; ++slot) {
      CK_SLOT_INFO info{};
      EXPECT_EQ(f->C_GetSlotInfo(slot, &info), CKR_OK);
      descriptions.push_back(Text(info.slotDescription, sizeof info.slotDescription));
    }
    return descriptions;
  }
};

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms kReadableByAll = kOwnerOnly | fs::perms::group_read | fs::perms::others_read;

// Line N of the configuration becomes slot N - 1, whether it is accepted or refused. The last of
// the fixed lines is a good one after five refusals, which shows that a refused line does not stop
// the reading of those below it.
TEST_F(ModuleHardeningTest, RefusedLinesAndFilesCostOnlyTheirSlotAndSayWhy) {
  CopyWithMode("group_writable.okm", kOwnerOnly | fs::perms::group_write);
  CopyWithMode("world_writable.okm", kOwnerOnly | fs::perms::others_write);
  CopyWithMode("world_readable.okm", kReadableByAll);
  // create_symlink fails on a name that exists, while remove accepts one that does not.
  fs::remove(folder_ / "link.okm");
  fs::create_symlink(folder_ / "world_writable.okm", folder_ / "link.okm");
  struct Line {
    std::string text;
    std::string description;
  };
  // The third label holds the escape sequence that sets a terminal's title. The expected
  // description names the fault without repeating the label, so its bytes do not reach whoever
  // prints the slot list.
  std::vector<Line> lines = {
      {"token first v1.okm", "Orvane key material, token first"},
      {"token first v2.okm", "line 2: label already used on line 1"},
      {"token \x1b]0;owned\x07 v1.okm", "line 3: label holds a control byte"},
      {"token group group_writable.okm", "line 4: key material file writable by group or others"},
      {"token world world_writable.okm", "line 5: key material file writable by group or others"},
      {"token link link.okm", "line 6: key material file writable by group or others"},
      {"token readable world_readable.okm", "Orvane key material, token readable"},
  };
  if (geteuid() == 0) {
    CopyWithMode("other_owner.okm", kOwnerOnly);
    ASSERT_EQ(chown((folder_ / "other_owner.okm").c_str(), 65534, 65534), 0);
    lines.push_back({"token other other_owner.okm", "line 8: key material file owned by another user (uid 65534)"});
  }
  std::string text;
  std::vector<std::string> expected;
  for (const Line& line : lines) {
    text += line.text + "\n";
    expected.push_back(line.description);
  }
  Start(text);
  // Comparing the whole vectors also checks the number of slots and their order.
  EXPECT_EQ(SlotDescriptions(), expected);
}

// A refused configuration is not an error of C_Initialize: the call returns CKR_OK and the refusal
// shows as a slot count of 0. Reading by others is allowed, writing by the group or others is not.
TEST_F(ModuleHardeningTest, AConfigurationAnotherUserMayWriteGivesNoSlots) {
  struct Case {
    const char* name;
    fs::perms mode;
    bool other_owner;
    CK_ULONG slots;
  };
  const std::vector<Case> cases = {
      {"the owner's alone", kOwnerOnly, false, 1},
      {"readable by all", kReadableByAll, false, 1},
      {"writable by its group", kOwnerOnly | fs::perms::group_write, false, 0},
      {"writable by others", kReadableByAll | fs::perms::others_write, false, 0},
      {"owned by another user", kOwnerOnly, true, 0},
  };
  const fs::path configuration = folder_ / "mode.conf";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.other_owner && geteuid() != 0) continue;  // only root gives a file away
    // The file is made anew for each case, so it starts with this process as its owner and without
    // the mode of the case before.
    fs::remove(configuration);
    std::ofstream(configuration) << "token first " << (folder_ / "v1.okm").string() << "\n";
    fs::permissions(configuration, c.mode);
    if (c.other_owner) {
      ASSERT_EQ(chown(configuration.c_str(), 65534, 65534), 0);
    }
    setenv("ORVANE_PKCS11_CONF", configuration.c_str(), 1);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    // No case expects 99, so a call that returns CKR_OK without setting the count is noticed.
    CK_ULONG count = 99;
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, c.slots);
    // Without this the next round's C_Initialize would meet a module that is already initialized.
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
  }
}

TEST_F(ModuleHardeningTest, AConfigurationOfAMegabyteMakesOnlyTheBoundedSlots) {
  // Each line names the one real file: without a bound, every line would load both its keys.
  std::string text;
  // The first line, "token t0 v1.okm", takes 16 bytes with its newline and the longest ones 20, so
  // the loop stops after 50,556 lines, far above the bound of 64.
  for (std::size_t i = 0; text.size() < 1'000'000; ++i) text += "token t" + std::to_string(i) + " v1.okm\n";
  Start(text);
  const std::vector<std::string> descriptions = SlotDescriptions();
  ASSERT_EQ(descriptions.size(), 65u);
  EXPECT_EQ(descriptions[63], "Orvane key material, token t63");
  EXPECT_EQ(descriptions[64], "line 65: more than 64 slots: this line and the rest of the file");
}

// Host mutex callbacks whose LockMutex (or CreateMutex) fails while the flag is set.
std::atomic<bool> fail_locks{false};
std::atomic<bool> fail_creates{false};
CK_RV CreateMutex(void** mutex) {
  // Returns before anything is allocated, so a failed creation leaves nothing to destroy.
  if (fail_creates) return CKR_HOST_MEMORY;
  *mutex = new std::mutex;
  return CKR_OK;
}
CK_RV DestroyMutex(void* mutex) {
  delete static_cast<std::mutex*>(mutex);
  return CKR_OK;
}
CK_RV LockMutex(void* mutex) {
  // Fails before lock(), so the mutex is not held afterwards. A caller that went on to unlock it
  // would release a std::mutex it does not own, which is undefined behaviour.
  if (fail_locks) return CKR_MUTEX_BAD;
  static_cast<std::mutex*>(mutex)->lock();
  return CKR_OK;
}
CK_RV UnlockMutex(void* mutex) {
  static_cast<std::mutex*>(mutex)->unlock();
  return CKR_OK;
}

TEST_F(ModuleHardeningTest, AHostMutexThatFailsFailsTheCallWithItsCode) {
  // With flags 0 and all four callbacks given, the module has to use the host's mutexes; with
  // CKF_OS_LOCKING_OK it could take the system's and the failing callbacks would not be reached.
  CK_C_INITIALIZE_ARGS args{CreateMutex, DestroyMutex, LockMutex, UnlockMutex, 0, nullptr};
  fail_creates = true;
  // The failed call must leave the module uninitialized, or the C_Initialize inside Start below
  // would not return CKR_OK.
  EXPECT_EQ(f->C_Initialize(&args), CKR_HOST_MEMORY);
  fail_creates = false;

  Start(Config(), &args);
  const CK_SESSION_HANDLE session = Open(0);
  // The session and the key are fetched while locking still works, so the calls below have valid
  // handles and the mutex is the one thing that can fail them.
  const CK_OBJECT_HANDLE key = Key(session, CKO_PRIVATE_KEY, 1);
  fail_locks = true;
  CK_SESSION_INFO info{};
  CK_SESSION_HANDLE another = 0;
  CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
  // A braced list is evaluated in order, so all five calls run here, while fail_locks is set, and
  // C_CloseSession comes last. The codes are compared after the flag is cleared.
  const std::vector<std::pair<const char*, CK_RV>> calls = {
      {"C_OpenSession", f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &another)},
      {"C_GetSessionInfo", f->C_GetSessionInfo(session, &info)},
      {"C_FindObjectsInit", f->C_FindObjectsInit(session, nullptr, 0)},
      {"C_SignInit", f->C_SignInit(session, &mechanism, key)},
      {"C_CloseSession", f->C_CloseSession(session)},
  };
  fail_locks = false;
  for (const auto& [name, rv] : calls) EXPECT_EQ(rv, CKR_MUTEX_BAD) << name;
  // Nothing was done without the lock: the session is still open, with no operation started.
  Bytes signature;
  // If the failed C_SignInit had started an operation, the one inside Sign would be refused as
  // already active; if the failed C_CloseSession had closed the session, its handle would be
  // invalid.
  EXPECT_EQ(Sign(session, CKM_SHA256_RSA_PKCS, key, {'x'}, signature), CKR_OK);
  EXPECT_EQ(signature, OpenSslSign(TestKey1(), Bytes{'x'}));
}

TEST_F(ModuleHardeningTest, ThePinBoundIsThePassphraseBoundOfTheTool) {
  const std::string longest(Orvane::kMaxPassphraseSize, 'p');
  const Orvane::KeyMaterial material = Orvane::WrapKeyMaterial(TestKey1(), TestKey2());
  // Needs a file of its own, since v2.okm is encrypted with kPin.
  Write("long_pin.okm", Orvane::SerializeVersion2(material, longest, {10, 8, 1}));
  Start("token long long_pin.okm\n");
  CK_TOKEN_INFO token{};
  ASSERT_EQ(f->C_GetTokenInfo(0, &token), CKR_OK);
  EXPECT_EQ(token.ulMaxPinLen, Orvane::kMaxPassphraseSize);
  const CK_SESSION_HANDLE session = Open(0);
  // One byte over the bound. If the module cut the PIN to the bound instead of refusing it, the
  // rest would be exactly the right PIN and this login would succeed.
  EXPECT_EQ(Login(session, longest + "p"), CKR_PIN_INCORRECT);  // C_Login has no code of its own for it
  EXPECT_EQ(Login(session, longest.substr(1)), CKR_PIN_INCORRECT);
  EXPECT_EQ(Login(session, longest), CKR_OK);
}

TEST_F(ModuleHardeningTest, ClosingTheLastSessionOfATokenLogsItOut) {
  Start(Config());
  // Two sessions on slot 1: the login is made through the first, and the second must keep it alive
  // once the first is closed.
  const CK_SESSION_HANDLE first = Open(1), second = Open(1);
  const CK_OBJECT_HANDLE key1 = 5;  // slot 1, key 1: handles are fixed
  ASSERT_EQ(Login(first, kPin), CKR_OK);
  Bytes signature;
  // Another token's session does not hold this token's login.
  const CK_SESSION_HANDLE elsewhere = Open(0);
  ASSERT_EQ(f->C_CloseSession(first), CKR_OK);
  EXPECT_EQ(Sign(second, CKM_SHA256_RSA_PKCS, key1, {'x'}, signature), CKR_OK) << "a session is still open";
  ASSERT_EQ(f->C_CloseSession(second), CKR_OK);
  const CK_SESSION_HANDLE again = Open(1);
  CK_SESSION_INFO info{};
  ASSERT_EQ(f->C_GetSessionInfo(again, &info), CKR_OK);
  // The session on slot 0 is still open here, yet slot 1 is back to its public state: open
  // sessions are counted by token, not over the whole module.
  EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RO_PUBLIC_SESSION));
  EXPECT_EQ(Sign(again, CKM_SHA256_RSA_PKCS, key1, {'x'}, signature), CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(f->C_CloseSession(elsewhere), CKR_OK);
}

TEST_F(ModuleHardeningTest, AttributeBuffersAreCheckedToTheByte) {
  Start(Config());
  const CK_SESSION_HANDLE session = Open(0);
  const CK_OBJECT_HANDLE key = Key(session, CKO_PUBLIC_KEY, 1);
  const Bytes modulus = Modulus(TestKey1());
  struct Case {
    const char* name;
    CK_ATTRIBUTE_TYPE type;
    Bytes value;
  };
  const std::vector<Case> cases = {
      {"modulus", CKA_MODULUS, modulus},
      {"public exponent", CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x01}},
      {"label", CKA_LABEL, {'k', 'e', 'y', '1'}},
      {"id", CKA_ID, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte more than the value, so that a write past a short buffer lands in it and is seen.
    Bytes buffer(c.value.size() + 1, 0xEE);
    // For the label "key1" the buffer is five bytes of 0xEE. A length of 3 is refused and leaves
    // all five; a length of 4 fills four and leaves the fifth. For the one-byte id the short
    // length is 0 with a non-null pointer, which must count as too small and not as a question for
    // the length.
    CK_ATTRIBUTE short_by_one{c.type, buffer.data(), c.value.size() - 1};
    EXPECT_EQ(f->C_GetAttributeValue(session, key, &short_by_one, 1), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(short_by_one.ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(buffer, Bytes(c.value.size() + 1, 0xEE)) << "nothing is written into a short buffer";
    CK_ATTRIBUTE exact{c.type, buffer.data(), c.value.size()};
    ASSERT_EQ(f->C_GetAttributeValue(session, key, &exact, 1), CKR_OK);
    EXPECT_EQ(exact.ulValueLen, c.value.size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.end() - 1), c.value);
    EXPECT_EQ(buffer.back(), 0xEE);
  }
}

TEST_F(ModuleHardeningTest, ASensitiveAttributeHasNoLengthEither) {
  Start(Config());
  const CK_SESSION_HANDLE session = Open(0);
  const CK_OBJECT_HANDLE key = Key(session, CKO_PRIVATE_KEY, 2);
  for (const CK_ATTRIBUTE_TYPE secret : {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1,
                                         CKA_EXPONENT_2, CKA_COEFFICIENT}) {
    SCOPED_TRACE(secret);
    CK_ULONG bits = 0;
    // A null pointer asks for the length alone, and even that is refused for a private part. The
    // second entry shows that the refusal does not keep the rest of the template from being
    // answered.
    CK_ATTRIBUTE query[] = {{secret, nullptr, 0}, {CKA_MODULUS_BITS, &bits, sizeof bits}};
    EXPECT_EQ(f->C_GetAttributeValue(session, key, query, 2), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(query[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(bits, 2048u);
  }
}

TEST_F(ModuleHardeningTest, ASearchMatchesWholeValuesOnly) {
  Start(Config());
  const CK_SESSION_HANDLE session = Open(0);
  struct Case {
    const char* name;
    CK_ATTRIBUTE_TYPE type;
    std::string value;
    std::size_t found;
  };
  // A hit counts 2 because a key's private and public objects share label and id. The empty label
  // must match nothing instead of acting as a wildcard. The last id needs its explicit length, as
  // the constructor would otherwise stop at the zero byte.
  const std::vector<Case> cases = {
      {"the whole label", CKA_LABEL, "key1", 2},
      {"a prefix of the label", CKA_LABEL, "key", 0},
      {"the label and one byte more", CKA_LABEL, "key12", 0},
      {"an empty label", CKA_LABEL, "", 0},
      {"the whole id", CKA_ID, std::string(1, '\x02'), 2},
      {"the id and one byte more", CKA_ID, std::string("\x02\x00", 2), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string value = c.value;
    CK_ATTRIBUTE search[] = {{c.type, value.empty() ? nullptr : value.data(), value.size()}};
    EXPECT_EQ(Find(session, {std::begin(search), std::end(search)}).size(), c.found);
  }
}

// Runs `program` with `environment` added, and gives what it wrote: standard output, then "|", then
// standard error.
std::string RunWithEnvironment(const fs::path& program, const std::string& environment) {
  // The program runs twice. The first run sends standard error into the pipe before dropping
  // standard output, an order that matters: the other way round both would be dropped. Its lines
  // get the prefix "err:" and come first; the second run then adds standard output alone.
  const std::string line = "env " + environment + " '" + program.string() + "' 2>&1 1>/dev/null | sed 's/^/err:/'; " +
                           "env " + environment + " '" + program.string() + "' 2>/dev/null";
  std::string output;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  pclose(pipe);
  return output;
}

TEST_F(ModuleHardeningTest, ASetuidHostReadsNoneOfTheCallersVariables) {
#if defined(ORVANE_TEST_ADDRESS_SANITIZER) || defined(ORVANE_TEST_THREAD_SANITIZER)
  GTEST_SKIP() << "a setuid program runs without the sanitizer's environment";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "making a setuid copy of a program owned by another user needs root";
  const fs::path configuration = folder_ / "caller.conf";
  // The probe prints the path and not the content, so one comment line is enough for a file.
  Write("caller.conf", Bytes{'#', '\n'});
  fs::create_directories(folder_ / "home" / ".config" / "orvane");
  Write("home/.config/orvane/pkcs11.conf", Bytes{'#', '\n'});
  const fs::path setuid_copy = folder_ / "setuid_probe";
  fs::copy_file(ORVANE_PKCS11_ENVIRONMENT_PROBE, setuid_copy, fs::copy_options::overwrite_existing);
  // The owner is changed before the mode, because on Linux a chown clears the setuid bit of an
  // executable.
  ASSERT_EQ(chown(setuid_copy.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(setuid_copy.c_str(), 04755), 0);
  // The machine may have a system-wide configuration. It is where the setuid copy ends up once the
  // caller's variables are ignored, so the expected text depends on it.
  const std::string etc = fs::exists("/etc/orvane/pkcs11.conf") ? "/etc/orvane/pkcs11.conf" : "none";
  struct Case {
    const char* name;
    std::string environment;
    std::string plain;   // what the program as it is reports
    std::string setuid;  // what its setuid copy reports
  };
  const std::string home = (folder_ / "home").string();
  // In each case the plain program follows the variable and the setuid copy gives the same answer
  // as without it. The "-u" options go to env and clear the variables that could decide the path
  // before the one under test.
  const std::vector<Case> cases = {
      {"ORVANE_PKCS11_CONF and ORVANE_PKCS11_DEBUG", "ORVANE_PKCS11_CONF='" + configuration.string() +
                                                         "' ORVANE_PKCS11_DEBUG=1",
       "err:orvane-pkcs11: debug on\n" + configuration.string() + "\nplain\n", etc + "\nsetuid\n"},
      {"HOME", "-u ORVANE_PKCS11_CONF -u XDG_CONFIG_HOME HOME='" + home + "'",
       home + "/.config/orvane/pkcs11.conf\nplain\n", etc + "\nsetuid\n"},
      {"XDG_CONFIG_HOME", "-u ORVANE_PKCS11_CONF XDG_CONFIG_HOME='" + home + "/.config'",
       home + "/.config/orvane/pkcs11.conf\nplain\n", etc + "\nsetuid\n"},
  };
  // On a file system mounted nosuid the copy runs with its caller's user and prints "plain", so
  // the cases below would fail for a reason that has nothing to do with the module.
  const std::string probe = RunWithEnvironment(setuid_copy, "");
  if (probe.find("setuid") == std::string::npos)
    GTEST_SKIP() << "the temporary folder does not honour the setuid bit (mounted nosuid?)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunWithEnvironment(ORVANE_PKCS11_ENVIRONMENT_PROBE, c.environment), c.plain);
    EXPECT_EQ(RunWithEnvironment(setuid_copy, c.environment), c.setuid);
  }
}

}  // namespace
