// SPDX-License-Identifier: Apache-2.0
// The PKCS#11 module as a host loads it (dlopen, C_GetFunctionList): its tokens, objects, login,
// signatures checked against OpenSSL, refusals, threads and fork. The raw interface's argument and
// state errors have their own C test (raw_interface_test.c).

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/core_names.h>

#include <orvane/orvane.hpp>

#include "signature_log/record.hpp"
#include "signing/key_material_file.hpp"
#include "test_support.hpp"

#include "cryptoki.hpp"

#include "module_fixture.hpp"

namespace {

using namespace ModuleTesting;  // NOLINT(google-build-using-namespace): the fixture's own helpers

// The records of the signature log `log`, each line checked to be one and chained to the one before.
std::vector<Orvane::SignatureLog::Record> LogRecords(const std::filesystem::path& log) {
  std::vector<Orvane::SignatureLog::Record> records;
  std::ifstream in(log);
  std::string line;
  // The first record has no line before it, so it must carry the fixed starting value.
  std::string prev(Orvane::SignatureLog::kFirstPrev);
  while (std::getline(in, line)) {
    std::string why;
    const auto record = Orvane::SignatureLog::ParseLine(line, why);
    EXPECT_TRUE(record) << why;
    // Ends at the first line that does not parse, after recording the failure, and returns the
    // records before it. A log that does not exist gives an empty vector.
    if (!record) break;
    EXPECT_EQ(record->prev, prev);
    // getline drops the newline but the chain value covers it, so it is put back. A changed,
    // removed or reordered line therefore shows as a mismatch in the record after it.
    prev = Orvane::SignatureLog::ChainValue(line + "\n");
    records.push_back(*record);
  }
  return records;
}

TEST_F(ModuleTest, EveryLineIsASlotAndABadOneCostsOnlyItsOwn) {
  Start(Config() +
        "token missing nothere.okm\n"
        "token damaged damaged.okm\n"
        "token other not_material.okm\n"
        "token folder .\n"
        "# comment\n"
        "what is this\n"
        "token fifo fifo\n"
        "token device /dev/null\n");
  struct Expected {
    std::string description;
    std::string label;  // empty: no token
  };
  const std::vector<Expected> expected = {
      {"Orvane key material, token first", "first"},
      {"Orvane key material, token second", "second"},
      {"line 3: key material file missing", ""},
      {"line 4: not a key material file, or damaged", ""},
      {"line 5: not a key material file, or damaged", ""},
      {"line 6: key material path is a folder", ""},
      {"line 8: unknown keyword (expected: token, log or certificate)", ""},
      {"line 9: key material path is not a regular file", ""},
      {"line 10: key material path is not a regular file", ""},
  };
  CK_ULONG count = 0;
  ASSERT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
  ASSERT_EQ(count, expected.size());
  // CK_TRUE counts the slots that hold a token, here the two good lines; CK_FALSE above counts the
  // refused ones too.
  ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 2u);
  for (CK_SLOT_ID slot = 0; slot < expected.size(); ++slot) {
    SCOPED_TRACE(slot);
    CK_SLOT_INFO info{};
    ASSERT_EQ(f->C_GetSlotInfo(slot, &info), CKR_OK);
    EXPECT_EQ(Text(info.slotDescription, sizeof info.slotDescription), expected[slot].description);
    CK_TOKEN_INFO token{};
    // A refused line keeps its slot, so that its description can be read, but the slot behaves as
    // an empty reader: no token information and no session.
    if (expected[slot].label.empty()) {
      EXPECT_EQ(info.flags & CKF_TOKEN_PRESENT, 0u);
      EXPECT_EQ(f->C_GetTokenInfo(slot, &token), CKR_TOKEN_NOT_PRESENT);
      CK_SESSION_HANDLE session = 0;
      EXPECT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_TOKEN_NOT_PRESENT);
      continue;
    }
    EXPECT_NE(info.flags & CKF_TOKEN_PRESENT, 0u);
    ASSERT_EQ(f->C_GetTokenInfo(slot, &token), CKR_OK);
    EXPECT_EQ(Text(token.label, sizeof token.label), expected[slot].label);
    // The flags are compared as a whole, so an extra one fails too. The version-1 token in slot 0
    // has no PIN and must not ask for a login; the version-2 token adds the two login flags.
    const CK_FLAGS always = CKF_WRITE_PROTECTED | CKF_TOKEN_INITIALIZED;
    const CK_FLAGS with_pin = CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED;
    EXPECT_EQ(token.flags, slot == 0 ? always : always | with_pin);
  }
}

TEST_F(ModuleTest, NoUsableConfigurationMeansNoSlots) {
  // A missing file, a pipe that nobody writes to, a folder and a device that never ends. Opening
  // the pipe or reading the device to its end without a check would hang the test instead of
  // failing it.
  for (const std::filesystem::path& configuration : {folder_ / "none.conf", folder_ / "fifo", folder_,
                                                     std::filesystem::path("/dev/zero")}) {
    SCOPED_TRACE(configuration);
    setenv("ORVANE_PKCS11_CONF", configuration.c_str(), 1);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_ULONG count = 99;
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    // Each round initializes the module again, which works only after it has been finalized.
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
  }
}

TEST_F(ModuleTest, NothingReachesStandardOutputOrErrorUnlessDebugIsAsked) {
  // The quiet run comes first because the variable stays set once the second round has set it;
  // SetUp clears it for the next test.
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "ORVANE_PKCS11_DEBUG=1" : "default");
    if (debug) setenv("ORVANE_PKCS11_DEBUG", "1", 1);
    // Everything the module writes in a whole run, good calls and failing ones, goes to two files.
    const auto out_path = folder_ / "out.txt";
    const auto err_path = folder_ / "err.txt";
    // Empties what the test program itself has buffered, which would otherwise be written to the
    // captured file and counted as the module's output.
    fflush(stdout);
    const int saved_out = dup(1), saved_err = dup(2);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // From here until the descriptors are restored, the process's own output goes to the files.
    // That is why the return codes are kept in variables and compared later: a failure message
    // printed now would not be seen and would spoil the sizes.
    dup2(out, 1);
    dup2(err, 2);
    Start(Config() + "token missing nothere.okm\nnonsense\n");
    const CK_SESSION_HANDLE session1 = Open(0), session2 = Open(1);
    Bytes signature;
    const CK_RV signed1 = Sign(session1, CKM_SHA256_RSA_PKCS, Key(session1, CKO_PRIVATE_KEY, 1), {'x'}, signature);
    const CK_RV wrong_pin = Login(session2, "wrong");
    const CK_RV right_pin = Login(session2, kPin);
    const CK_RV signed2 = Sign(session2, CKM_SHA512_RSA_PKCS, Key(session2, CKO_PRIVATE_KEY, 2), {'y'}, signature);
    // Finalized inside the captured stretch so that anything written while shutting down counts as
    // well. TearDown calls C_Finalize again and ignores the result.
    f->C_Finalize(nullptr);
    // Buffered output has to reach the file while descriptor 1 still points there.
    fflush(stdout);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(out);
    close(err);
    close(saved_out);
    close(saved_err);
    EXPECT_EQ(signed1, CKR_OK);
    EXPECT_EQ(wrong_pin, CKR_PIN_INCORRECT);
    EXPECT_EQ(right_pin, CKR_OK);
    EXPECT_EQ(signed2, CKR_OK);
    EXPECT_EQ(std::filesystem::file_size(out_path), 0u);
    if (debug) {
      const auto text = Orvane::testing::ReadFile(err_path.string());
      const std::string log(text.begin(), text.end());
      // The slot counts from 0 and the line from 1, so the third line of the configuration is slot
      // 2.
      EXPECT_NE(log.find("orvane-pkcs11: slot 2: no token: line 3: key material file missing"), std::string::npos)
          << log;
      // The right PIN was used in this run and must not show up in the diagnostics, even with
      // debugging on.
      EXPECT_EQ(log.find(kPin), std::string::npos);
    } else {
      EXPECT_EQ(std::filesystem::file_size(err_path), 0u);
    }
  }
}

TEST_F(ModuleTest, KeyObjectsAndTheirAttributes) {
  Start(Config());
  const CK_SESSION_HANDLE session = Open(0);
  // Two keys, each with a private and a public object.
  EXPECT_EQ(Find(session).size(), 4u);
  for (const std::uint8_t id : {std::uint8_t{1}, std::uint8_t{2}}) {
    SCOPED_TRACE(static_cast<int>(id));
    const Bytes modulus = Modulus(id == 1 ? TestKey1() : TestKey2());
    for (const CK_OBJECT_CLASS object_class : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
      const CK_OBJECT_HANDLE key = Key(session, object_class, id);
      ASSERT_NE(key, CK_INVALID_HANDLE);
      CK_KEY_TYPE type = 0;
      CK_ULONG bits = 0;
      // The flags start with the opposite of what is expected, so an entry the module skipped
      // would not pass by chance.
      CK_BBOOL token = CK_FALSE, is_private = CK_TRUE;
      char label[8] = {};
      Bytes n(256), e(8);
      // The buffers for label and exponent are larger than their values, so ulValueLen must come
      // back as the true length, 4 for "key1". The checks below read it from entries 4 and 6,
      // which ties them to the order of this list.
      CK_ATTRIBUTE read[] = {
          {CKA_KEY_TYPE, &type, sizeof type}, {CKA_MODULUS_BITS, &bits, sizeof bits},
          {CKA_TOKEN, &token, 1},           {CKA_PRIVATE, &is_private, 1},
          {CKA_LABEL, label, sizeof label}, {CKA_MODULUS, n.data(), n.size()},
          {CKA_PUBLIC_EXPONENT, e.data(), e.size()},
      };
      ASSERT_EQ(f->C_GetAttributeValue(session, key, read, std::size(read)), CKR_OK);
      EXPECT_EQ(type, CKK_RSA);
      EXPECT_EQ(bits, 2048u);
      EXPECT_EQ(token, CK_TRUE);
      EXPECT_EQ(is_private, CK_FALSE);  // a version-1 token
      EXPECT_EQ(std::string(label, read[4].ulValueLen), "key" + std::to_string(id));
      EXPECT_EQ(n, modulus);
      EXPECT_EQ(Bytes(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(read[6].ulValueLen)),
                (Bytes{0x01, 0x00, 0x01}));
    }
    const CK_OBJECT_HANDLE private_key = Key(session, CKO_PRIVATE_KEY, id);
    // Again each flag starts as the opposite of its expected value: sign goes from 0 to 1, decrypt
    // from 1 to 0, and so on.
    CK_BBOOL sign = 0, decrypt = 1, sensitive = 0, extractable = 1;
    CK_ATTRIBUTE flags[] = {{CKA_SIGN, &sign, 1}, {CKA_DECRYPT, &decrypt, 1},
                            {CKA_SENSITIVE, &sensitive, 1}, {CKA_EXTRACTABLE, &extractable, 1}};
    ASSERT_EQ(f->C_GetAttributeValue(session, private_key, flags, std::size(flags)), CKR_OK);
    EXPECT_EQ((std::vector<int>{sign, decrypt, sensitive, extractable}), (std::vector<int>{1, 0, 1, 0}));
    // The private parts never leave, and their length says so; the other entries are still answered.
    for (const CK_ATTRIBUTE_TYPE secret : {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1,
                                           CKA_EXPONENT_2, CKA_COEFFICIENT}) {
      // 512 bytes are more than a private part of a 2048-bit key takes, so the refusal cannot be
      // one for a short buffer.
      Bytes buffer(512);
      CK_ULONG bits = 0;
      CK_ATTRIBUTE both[] = {{secret, buffer.data(), buffer.size()}, {CKA_MODULUS_BITS, &bits, sizeof bits}};
      EXPECT_EQ(f->C_GetAttributeValue(session, private_key, both, 2), CKR_ATTRIBUTE_SENSITIVE) << secret;
      EXPECT_EQ(both[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
      EXPECT_EQ(bits, 2048u);
    }
  }
  // A search by label, and one that matches nothing.
  char key2[] = "key2";
  CK_ATTRIBUTE by_label[] = {{CKA_LABEL, key2, 4}};
  EXPECT_EQ(Find(session, {std::begin(by_label), std::end(by_label)}).size(), 2u);
  // Naming a private part in a search is not an error; Find would report a failing call. It just
  // gives no match.
  CK_ATTRIBUTE by_secret[] = {{CKA_PRIVATE_EXPONENT, key2, 4}};
  EXPECT_TRUE(Find(session, {std::begin(by_secret), std::end(by_secret)}).empty());
}

TEST_F(ModuleTest, EveryMechanismSignsAsOpenSslDoes) {
  // Every signature is logged too, with the digest it signed.
  std::filesystem::remove(folder_ / "mechanisms.log");
  // The log line stands before the token lines because it applies to those that follow it. Its
  // name is relative to the configuration's folder, which is where the records are read from
  // below.
  Start("log mechanisms.log\n" + Config());
  const CK_SESSION_HANDLE session = Open(0);
  const Bytes message = {'c', 'o', 'm', 'm', 'i', 't'};
  // One hash in its three uses: the mechanism that hashes by itself, the bytes that go before a
  // digest to form the DigestInfo for CKM_RSA_PKCS, and the names the log must show.
  struct Case {
    CK_MECHANISM_TYPE mechanism;
    const char* digest;
    Bytes digest_info_prefix;
    const char* name;  // of the mechanism and the hash in the log
    const char* hash;
  };
  std::vector<std::string> logged;  // "KEY MECHANISM HASH DIGEST" of each signature, in order
  const std::vector<Case> cases = {
      {CKM_SHA256_RSA_PKCS, "SHA256",
       {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20},
       "CKM_SHA256_RSA_PKCS", "sha256"},
      {CKM_SHA384_RSA_PKCS, "SHA384",
       {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30},
       "CKM_SHA384_RSA_PKCS", "sha384"},
      {CKM_SHA512_RSA_PKCS, "SHA512",
       {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40},
       "CKM_SHA512_RSA_PKCS", "sha512"},
  };
  for (const std::uint8_t id : {std::uint8_t{1}, std::uint8_t{2}}) {
    const CK_OBJECT_HANDLE private_key = Key(session, CKO_PRIVATE_KEY, id);
    const CK_OBJECT_HANDLE public_key = Key(session, CKO_PUBLIC_KEY, id);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.digest) + " key " + std::to_string(id));
      // RSA signatures with PKCS#1 v1.5 padding hold no random part, so the same key and message
      // give the same bytes and the module's result can be compared with OpenSSL's for equality.
      const Bytes expected = OpenSslSign(id == 1 ? TestKey1() : TestKey2(), message, c.digest);
      Bytes signature;
      ASSERT_EQ(Sign(session, c.mechanism, private_key, message, signature), CKR_OK);
      EXPECT_EQ(signature, expected);

      // Multi-part, in uneven pieces.
      CK_MECHANISM mechanism{c.mechanism, nullptr, 0};
      // This also shows that the one-shot C_Sign ended its operation: a session that still had one
      // active would refuse a new C_SignInit.
      ASSERT_EQ(f->C_SignInit(session, &mechanism, private_key), CKR_OK);
      // The six bytes of the message are fed as one and five, with an empty update between them
      // that passes a null pointer and must change nothing.
      Bytes first(message.begin(), message.begin() + 1), rest(message.begin() + 1, message.end());
      ASSERT_EQ(f->C_SignUpdate(session, first.data(), first.size()), CKR_OK);
      ASSERT_EQ(f->C_SignUpdate(session, nullptr, 0), CKR_OK);
      ASSERT_EQ(f->C_SignUpdate(session, rest.data(), rest.size()), CKR_OK);
      Bytes multi(256);
      CK_ULONG length = multi.size();
      ASSERT_EQ(f->C_SignFinal(session, multi.data(), &length), CKR_OK);
      EXPECT_EQ(multi, expected);

      // CKM_RSA_PKCS over the DigestInfo, as OpenSSH signs rsa-sha2-256 and rsa-sha2-512.
      const auto digest_of = [&](const Bytes& data) {
        // The buffer starts at the largest digest size and is cut to what EVP_Digest reports, 32
        // bytes for SHA-256.
        Bytes digest(EVP_MAX_MD_SIZE);
        unsigned int size = 0;
        EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_get_digestbyname(c.digest), nullptr);
        digest.resize(size);
        return digest;
      };
      // The caller has already hashed here. The module must sign these bytes without hashing them
      // again, and so arrive at the same signature as the mechanism that hashes for itself.
      const Bytes digest_info = Concat(c.digest_info_prefix, digest_of(message));
      ASSERT_EQ(Sign(session, CKM_RSA_PKCS, private_key, digest_info, signature), CKR_OK);
      EXPECT_EQ(signature, expected);
      const std::string digest_hex = Orvane::SignatureLog::Hex(digest_of(message));
      const std::string line = std::to_string(id) + " " + c.name + " " + c.hash + " " + digest_hex;
      // Three signatures were made in this round: one-shot, multi-part and CKM_RSA_PKCS. The first
      // two log the same line; the third differs in the mechanism, while its hash and digest must
      // be taken from the DigestInfo. Two keys with three hashes make 18 records.
      logged.insert(logged.end(), {line, line, std::to_string(id) + " CKM_RSA_PKCS " + c.hash + " " + digest_hex});

      EXPECT_EQ(Verify(session, c.mechanism, public_key, message, expected), CKR_OK);
      EXPECT_EQ(Verify(session, CKM_RSA_PKCS, public_key, digest_info, expected), CKR_OK);
      Bytes flipped = expected;
      // One changed bit keeps the length right, so the check fails on the value. Cutting off the
      // last byte is told apart by a code of its own.
      flipped[17] ^= 0x10;
      EXPECT_EQ(Verify(session, c.mechanism, public_key, message, flipped), CKR_SIGNATURE_INVALID);
      EXPECT_EQ(Verify(session, c.mechanism, public_key, message, Bytes(expected.begin(), expected.end() - 1)),
                CKR_SIGNATURE_LEN_RANGE);
    }
  }
  std::vector<std::string> seen;
  for (const auto& record : LogRecords(folder_ / "mechanisms.log")) {
    EXPECT_EQ(record.token, "first");
    seen.push_back(std::to_string(record.key) + " " + record.mechanism + " " + record.hash + " " + record.digest);
  }
  // The equality covers number and order, so it also shows that the verifications above left no
  // record. LogRecords has checked the chain on the way.
  EXPECT_EQ(seen, logged);
}

TEST_F(ModuleTest, NoLogLineMeansNoSignature) {
  const auto log = folder_ / "client.log";
  // A log left by an earlier run would add records, and the first one read would no longer be the
  // start of a chain.
  std::filesystem::remove(log);
  // The caller as a signing host's forced command and sshd set it, read at C_Initialize.
  setenv("ORVANE_PKCS11_CLIENT", "build \"farm\"\n7", 1);
  setenv("SSH_CONNECTION", "192.0.2.7 52314 192.0.2.1 22", 1);
  setenv("ORVANE_PKCS11_DEBUG", "1", 1);
  // A log line holds for the tokens below it until the next one: the first token writes to
  // client.log, the second to a file in a folder that does not exist. C_Initialize still succeeds,
  // and the second token fails only when it has to sign.
  Start("log client.log\ntoken first v1.okm\nlog missing/signatures.log\ntoken second v1.okm\n");
  // Cleared before the first signature, so the caller found in the record below can only have come
  // from what C_Initialize read.
  unsetenv("ORVANE_PKCS11_CLIENT");
  unsetenv("SSH_CONNECTION");
  const Bytes message = {'s', 'h', 'i', 'p'};
  const CK_SESSION_HANDLE logged = Open(0);
  const CK_OBJECT_HANDLE logged_key = Key(logged, CKO_PRIVATE_KEY, 2);
  CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(f->C_SignInit(logged, &mechanism, logged_key), CKR_OK);
  CK_ULONG length = 0;
  // A null buffer asks for the length. The operation stays active, so the C_Sign below needs no
  // new C_SignInit, and it takes the 256 returned here as the size of its buffer.
  ASSERT_EQ(f->C_Sign(logged, const_cast<CK_BYTE_PTR>(message.data()), message.size(), nullptr, &length), CKR_OK);
  EXPECT_EQ(length, 256u);
  EXPECT_FALSE(std::filesystem::exists(log));  // a length query signs nothing
  Bytes signature(256);
  ASSERT_EQ(f->C_Sign(logged, const_cast<CK_BYTE_PTR>(message.data()), message.size(), signature.data(), &length),
            CKR_OK);
  EXPECT_EQ(signature, OpenSslSign(TestKey2(), message, "SHA256"));
  const auto records = LogRecords(log);
  // The length query and the signature together leave a single record.
  ASSERT_EQ(records.size(), 1u);
  // The name holds quotes and a newline. It comes back unchanged, and the record still takes one
  // line of the log, or LogRecords could not have parsed it.
  EXPECT_EQ(records[0].client, "build \"farm\"\n7");
  // The record keeps the first two of the variable's four fields, the client's address and port.
  EXPECT_EQ(records[0].ssh, "192.0.2.7 52314");
  EXPECT_EQ(records[0].uid, getuid());
  EXPECT_EQ(records[0].pid, getpid());
  EXPECT_EQ(records[0].key, 2);
  // The first record of a new log, so it carries the starting value of the chain.
  EXPECT_EQ(records[0].prev, Orvane::SignatureLog::kFirstPrev);

  // The second token's log cannot be made: neither C_Sign nor C_SignFinal hands out a signature,
  // and the reason is a diagnostic line.
  const CK_SESSION_HANDLE unlogged = Open(1);
  const CK_OBJECT_HANDLE unlogged_key = Key(unlogged, CKO_PRIVATE_KEY, 1);
  const auto err_path = folder_ / "err.txt";
  // Standard error is redirected around this one call, so the file holds its single diagnostic
  // line and can be compared as a whole.
  const int saved_err = dup(2);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(err, 2);
  const CK_RV refused = Sign(unlogged, CKM_SHA256_RSA_PKCS, unlogged_key, message, signature);
  dup2(saved_err, 2);
  close(err);
  close(saved_err);
  EXPECT_EQ(refused, CKR_DEVICE_ERROR);
  // Sign fills the buffer with zeros before the call. They must still be there: a signature that
  // could not be logged is not written to the caller's memory, whatever the return code says.
  EXPECT_EQ(signature, Bytes(256, 0));
  const auto text = Orvane::testing::ReadFile(err_path.string());
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "orvane-pkcs11: signature not returned: signature log '" + (folder_ / "missing/signatures.log").string() +
                "': cannot open: No such file or directory\n");
  // The multi-part way ends in C_SignFinal instead of C_Sign and must hold the signature back in
  // the same way, though the updates before it succeed.
  ASSERT_EQ(f->C_SignInit(unlogged, &mechanism, unlogged_key), CKR_OK);
  ASSERT_EQ(f->C_SignUpdate(unlogged, const_cast<CK_BYTE_PTR>(message.data()), message.size()), CKR_OK);
  Bytes final_signature(256, 0);
  length = final_signature.size();
  EXPECT_EQ(f->C_SignFinal(unlogged, final_signature.data(), &length), CKR_DEVICE_ERROR);
  EXPECT_EQ(final_signature, Bytes(256, 0));
  // The operation has ended, as after any other failure.
  EXPECT_EQ(f->C_SignFinal(unlogged, final_signature.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
  // The refused signatures must not end up in the first token's log either.
  EXPECT_EQ(LogRecords(log).size(), 1u);
}

TEST_F(ModuleTest, RefusesOtherMechanismsAndOtherRsaPkcsInput) {
  Start(Config());
  const CK_SESSION_HANDLE session = Open(0);
  const CK_OBJECT_HANDLE key = Key(session, CKO_PRIVATE_KEY, 1);
  // CKM_RSA_PKCS does not sign just any bytes: its input has to be a DigestInfo with a hash the
  // module accepts. A DigestInfo for SHA-1 is refused, and so are 32 bytes of the size of a
  // SHA-256 digest without the prefix.
  const Bytes sha1_digest_info = Concat({0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05,
                                         0x00, 0x04, 0x14},
                                        Bytes(20, 0x11));
  Bytes signature;
  for (const CK_MECHANISM_TYPE other : {CKM_SHA1_RSA_PKCS, CKM_MD5_RSA_PKCS, CKM_RSA_PKCS_PSS, CKM_RSA_X_509,
                                        CKM_SHA224_RSA_PKCS, CKM_ECDSA}) {
    // Sign returns the code of the first call that fails, so the loop does not tell whether
    // C_SignInit or C_Sign refused. A mechanism left active would make the next round return
    // another code.
    EXPECT_EQ(Sign(session, other, key, {'x'}, signature), CKR_MECHANISM_INVALID) << other;
  }
  EXPECT_EQ(Sign(session, CKM_RSA_PKCS, key, sha1_digest_info, signature), CKR_DATA_INVALID);
  EXPECT_EQ(Sign(session, CKM_RSA_PKCS, key, Bytes(32, 0x22), signature), CKR_DATA_INVALID);
  // The refusal ended the operation: a new one may start.
  EXPECT_EQ(Sign(session, CKM_SHA256_RSA_PKCS, key, {'x'}, signature), CKR_OK);
}

TEST_F(ModuleTest, TokenChangesAreRefusedInEverySession) {
  Start(Config());
  for (const CK_FLAGS flags : {CKF_SERIAL_SESSION, CKF_SERIAL_SESSION | CKF_RW_SESSION}) {
    const bool rw = (flags & CKF_RW_SESSION) != 0;
    SCOPED_TRACE(rw ? "read/write session" : "read-only session");
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(f->C_OpenSession(0, flags, nullptr, nullptr, &session), CKR_OK);
    // Both reasons hold in a read-only session, as the token is write-protected as well; the
    // session's is the one reported there. The token's shows once the session itself would allow
    // writing.
    const CK_RV write_refused = rw ? CKR_TOKEN_WRITE_PROTECTED : CKR_SESSION_READ_ONLY;
    const CK_OBJECT_HANDLE key = Key(session, CKO_PRIVATE_KEY, 1);
    CK_OBJECT_CLASS data_class = CKO_DATA;
    CK_ATTRIBUTE attribute = {CKA_CLASS, &data_class, sizeof data_class};
    CK_OBJECT_HANDLE made = 0, made2 = 0;
    CK_MECHANISM generate{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_UTF8CHAR pin[] = "1234";
    CK_UTF8CHAR label[32] = {};
    EXPECT_EQ(f->C_CreateObject(session, &attribute, 1, &made), write_refused);
    EXPECT_EQ(f->C_CopyObject(session, key, &attribute, 1, &made), write_refused);
    EXPECT_EQ(f->C_DestroyObject(session, key), write_refused);
    EXPECT_EQ(f->C_SetAttributeValue(session, key, &attribute, 1), write_refused);
    EXPECT_EQ(f->C_GenerateKeyPair(session, &generate, nullptr, 0, nullptr, 0, &made, &made2), write_refused);
    EXPECT_EQ(f->C_SetPIN(session, pin, 4, pin, 4), write_refused);
    // Setting a first PIN belongs to the security officer, who is not logged in here, so that is
    // the reason given in both kinds of session.
    EXPECT_EQ(f->C_InitPIN(session, pin, 4), CKR_USER_NOT_LOGGED_IN);
    // Takes a slot and not a session, so the code is the same in both rounds.
    EXPECT_EQ(f->C_InitToken(0, pin, 4, label), CKR_TOKEN_WRITE_PROTECTED);
    EXPECT_EQ(Find(session).size(), 4u);  // nothing changed
  }
}

TEST_F(ModuleTest, VersionTwoKeysNeedTheLoginAndLogoutWipesIt) {
  Start(Config());
  // Two sessions on the same token: the login is made through one and used through the other,
  // because it belongs to the token.
  const CK_SESSION_HANDLE session = Open(1), other = Open(1);
  // Before the first login the keys' public parts are still encrypted: no object shows.
  EXPECT_TRUE(Find(session).empty());
  const CK_OBJECT_HANDLE private_handle = 5;  // slot 1, key 1: handles are fixed
  Bytes signature;
  EXPECT_EQ(Sign(session, CKM_SHA256_RSA_PKCS, private_handle, {'x'}, signature), CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(Login(session, "wrong pin"), CKR_PIN_INCORRECT);
  // An empty PIN is refused like a wrong one and leaves the token logged out, as the next login
  // shows by succeeding.
  EXPECT_EQ(Login(session, ""), CKR_PIN_INCORRECT);
  EXPECT_EQ(Login(session, kPin), CKR_OK);
  EXPECT_EQ(Login(other, kPin), CKR_USER_ALREADY_LOGGED_IN);  // the login is the token's

  const CK_OBJECT_HANDLE key1 = Key(other, CKO_PRIVATE_KEY, 1);
  // The handle used before the login, when no search would show the key, is the one the search now
  // gives.
  EXPECT_EQ(key1, private_handle);
  CK_BBOOL is_private = CK_FALSE;
  CK_ATTRIBUTE read = {CKA_PRIVATE, &is_private, 1};
  ASSERT_EQ(f->C_GetAttributeValue(other, key1, &read, 1), CKR_OK);
  EXPECT_EQ(is_private, CK_TRUE);
  ASSERT_EQ(Sign(other, CKM_SHA384_RSA_PKCS, key1, {'x'}, signature), CKR_OK);
  EXPECT_EQ(signature, OpenSslSign(TestKey1(), Bytes{'x'}, "SHA384"));
  CK_SESSION_INFO info{};
  ASSERT_EQ(f->C_GetSessionInfo(other, &info), CKR_OK);
  EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RO_USER_FUNCTIONS));

  // An operation started before the logout cannot finish after it.
  CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
  // The operation is started in one session while logged in, and the logout comes through the
  // other. The login therefore has to be checked again when the signature is made, not just at
  // C_SignInit.
  ASSERT_EQ(f->C_SignInit(session, &mechanism, key1), CKR_OK);
  ASSERT_EQ(f->C_Logout(other), CKR_OK);
  signature.assign(256, 0);
  CK_ULONG length = signature.size();
  Bytes data = {'x'};
  EXPECT_EQ(f->C_Sign(session, data.data(), 1, signature.data(), &length), CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(f->C_Logout(session), CKR_USER_NOT_LOGGED_IN);
  // The public keys stay visible once known; the private ones go with the login.
  EXPECT_EQ(Find(session).size(), 2u);
  EXPECT_EQ(Sign(session, CKM_SHA256_RSA_PKCS, key1, {'x'}, signature), CKR_USER_NOT_LOGGED_IN);

  // Closing every session of the token ends its login too.
  ASSERT_EQ(Login(session, kPin), CKR_OK);
  // The argument is the slot, so both sessions opened above are closed by this one call and their
  // handles must not be used again.
  ASSERT_EQ(f->C_CloseAllSessions(1), CKR_OK);
  const CK_SESSION_HANDLE again = Open(1);
  // The new session would sign if the login had outlived the sessions it was made in.
  EXPECT_EQ(Sign(again, CKM_SHA256_RSA_PKCS, key1, {'x'}, signature), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(ModuleTest, EightThreadsSignAtOnceOnTheirOwnSessions) {
  Start(Config());
  const Bytes message = {'p', 'a', 'r', 'a', 'l', 'l', 'e', 'l'};
  // Worked out before the threads start, which then only read them.
  const Bytes expected1 = OpenSslSign(TestKey1(), message), expected2 = OpenSslSign(TestKey2(), message);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value, since the loop goes on changing it while the threads run; the rest
    // is shared by reference and outlives them because of the joins below.
    threads.emplace_back([&, t] {
      // Threads 0, 2, 4 and 6 sign with key 1 and the others with key 2, so a mix-up between
      // sessions gives a signature of the wrong key and is counted, not just a failing call.
      const std::uint8_t id = static_cast<std::uint8_t>(t % 2 + 1);
      const CK_SESSION_HANDLE session = Open(0);
      const CK_OBJECT_HANDLE key = Key(session, CKO_PRIVATE_KEY, id);
      for (int i = 0; i < 10; ++i) {
        Bytes signature;
        if (Sign(session, CKM_SHA256_RSA_PKCS, key, message, signature) != CKR_OK ||
            signature != (id == 1 ? expected1 : expected2))
          ++wrong;
      }
      f->C_CloseSession(session);
    });
  }
  // All threads must be done before the counter is read and the locals they refer to go away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The host's mutex callbacks, counted.
std::atomic<int> host_locks{0};
// Same names as the callbacks of the hardening test; the unnamed namespace keeps the two sets
// apart if both are linked into one program.
CK_RV CreateMutex(void** mutex) {
  *mutex = new std::mutex;
  return CKR_OK;
}
CK_RV DestroyMutex(void* mutex) {
  delete static_cast<std::mutex*>(mutex);
  return CKR_OK;
}
CK_RV LockMutex(void* mutex) {
  static_cast<std::mutex*>(mutex)->lock();
  // Counted after the lock is taken. The counter is atomic because the module may hold several
  // mutexes, and one of them does not guard it against the others.
  ++host_locks;
  return CKR_OK;
}
CK_RV UnlockMutex(void* mutex) {
  static_cast<std::mutex*>(mutex)->unlock();
  return CKR_OK;
}

TEST_F(ModuleTest, UsesTheHostsMutexesUnlessOsLockingIsAllowed) {
  for (const CK_FLAGS flags : {CK_FLAGS{0}, CK_FLAGS{CKF_OS_LOCKING_OK}}) {
    // The same four callbacks are passed both times and just the flag differs. With 0 the module
    // has to use them; with CKF_OS_LOCKING_OK it may choose, and it is expected to take the
    // system's locks.
    CK_C_INITIALIZE_ARGS args{CreateMutex, DestroyMutex, LockMutex, UnlockMutex, flags, nullptr};
    host_locks = 0;
    Start(Config(), &args);
    const CK_SESSION_HANDLE session = Open(0);
    Bytes signature;
    EXPECT_EQ(Sign(session, CKM_SHA256_RSA_PKCS, Key(session, CKO_PRIVATE_KEY, 1), {'x'}, signature), CKR_OK);
    // Finalized before the counter is read, so locks taken while shutting down count too. The next
    // round's C_Initialize needs it as well.
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    if (flags == 0) {
      EXPECT_GT(host_locks.load(), 0);
    } else {
      EXPECT_EQ(host_locks.load(), 0);
    }
  }
}

TEST_F(ModuleTest, AChildAfterForkMustInitializeAgain) {
  Start(Config());
  const CK_SESSION_HANDLE session = Open(1);
  ASSERT_EQ(Login(session, kPin), CKR_OK);
  // The child gets a copy of the module's memory, with its sessions and the login. The module has
  // to notice that it runs in another process and act as if it were not initialized.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Exit codes: 0 all as expected, else the step that was not.
    CK_ULONG count = 0;
    if (f->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_CRYPTOKI_NOT_INITIALIZED) _exit(1);
    // count merely serves as the place for a session handle; the call is expected to fail and the
    // value is not used.
    if (f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &count) != CKR_CRYPTOKI_NOT_INITIALIZED) _exit(2);
    // The environment is inherited, so the child reads the same configuration and slot 1 is again
    // the version-2 token.
    if (f->C_Initialize(nullptr) != CKR_OK) _exit(3);
    CK_SESSION_HANDLE mine = 0;
    if (f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &mine) != CKR_OK) _exit(4);
    // The parent's login does not carry over.
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    // Uses the fixed handle of key 1 in slot 1, because a search shows nothing before the login.
    if (f->C_SignInit(mine, &mechanism, 5) != CKR_USER_NOT_LOGGED_IN) _exit(5);
    // _exit and not a return: the child must not go on with the remaining tests, run the parent's
    // exit handlers or write its buffered output a second time.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit code means something only if the child ended by itself; a crash would end it by a
  // signal and is caught here.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent carries on.
  Bytes signature;
  // The parent's session and login still hold after the child has initialized its own copy.
  EXPECT_EQ(Sign(session, CKM_SHA256_RSA_PKCS, Key(session, CKO_PRIVATE_KEY, 2), {'x'}, signature), CKR_OK);
}

}  // namespace
