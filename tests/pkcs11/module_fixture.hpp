// SPDX-License-Identifier: Apache-2.0
// The PKCS#11 module as a host loads it (dlopen, C_GetFunctionList), over a folder of key material
// files and a configuration that each test writes: the fixture of the module's tests.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/core_names.h>

#include <orvane/orvane.hpp>

#include "signing/key_material_file.hpp"
#include "test_support.hpp"

#include "cryptoki.hpp"

namespace ModuleTesting {


using Orvane::testing::OpenSslSign;
using Orvane::testing::TestKey1;
using Orvane::testing::TestKey2;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kPin = "pin of the module test";

// The module is loaded once per process and stays loaded, so the tests share its global state and
// a C_Finalize has to end each of them. If the load throws, the static stays unset and the next
// call tries again.
inline CK_FUNCTION_LIST* Functions() {
  static CK_FUNCTION_LIST* functions = [] {
    void* module = dlopen(ORVANE_PKCS11_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) throw std::runtime_error(dlerror());
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST* list = nullptr;
    if (get == nullptr || get(&list) != CKR_OK) throw std::runtime_error("no C_GetFunctionList");
    return list;
  }();
  return functions;
}

// Cryptoki text fields have a fixed width, blank padding and no terminating NUL, hence the
// explicit width. For a field of blanks find_last_not_of gives npos, npos + 1 wraps to 0 and the
// result is empty.
inline std::string Text(const CK_UTF8CHAR* field, std::size_t width) {
  std::string text(reinterpret_cast<const char*>(field), width);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

inline Bytes Modulus(const Bytes& private_key) {
  const auto key = Orvane::testing::DecodeKey(private_key);
  BIGNUM* n = nullptr;
  // With n null, OpenSSL allocates the number, so it is freed here. BN_bn2bin writes it big-endian
  // without leading zeros, 256 bytes for a 2048-bit key, the form CKA_MODULUS is compared with.
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
  Bytes bytes(static_cast<std::size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, bytes.data());
  BN_free(n);
  return bytes;
}

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each test gets a folder with a version-1 and a version-2 file of the test keys (cheap scrypt
// parameters), a configuration naming them, and the module initialized over it.
class ModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::filesystem::path(::testing::TempDir()) / ("orvane_pkcs11_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    const Orvane::KeyMaterial material = Orvane::WrapKeyMaterial(TestKey1(), TestKey2());
    Write("v1.okm", material.Serialize());
    // Both versions wrap the same two keys, so a signature by either token can be checked against
    // the same test key.
    Write("v2.okm", Orvane::SerializeVersion2(material, kPin, {10, 8, 1}));
    Bytes damaged = material.Serialize();
    damaged[100] ^= 1;
    Write("damaged.okm", damaged);
    Write("not_material.okm", {'h', 'e', 'l', 'l', 'o'});
    // A FIFO without a writer: reading it must not hold up C_Initialize.
    ASSERT_EQ(mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

  // The files are the owner's alone whatever the umask: the module refuses files others may write.
  static void Write(const std::string& name, const Bytes& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before the mode is set and the module reads them.
    std::ofstream(folder_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::filesystem::permissions(folder_ / name, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  // Writes the configuration `text` and initializes the module over it.
  void Start(const std::string& text, CK_C_INITIALIZE_ARGS* args = nullptr) {
    Write("pkcs11.conf", Bytes(text.begin(), text.end()));
    // The path must be in the environment before C_Initialize. A failed ASSERT leaves this helper,
    // not the test that called it.
    setenv("ORVANE_PKCS11_CONF", (folder_ / "pkcs11.conf").c_str(), 1);
    ASSERT_EQ(f->C_Initialize(args), CKR_OK);
  }
  void SetUp() override { unsetenv("ORVANE_PKCS11_DEBUG"); }
  // A test may have finalized the module itself, so the result is not checked.
  void TearDown() override { f->C_Finalize(nullptr); }

  CK_SESSION_HANDLE Open(CK_SLOT_ID slot) {
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    return session;
  }

  CK_RV Login(CK_SESSION_HANDLE session, const std::string& pin) {
    return f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())),
                      pin.size());
  }

  // Takes at most ten handles in one call, enough for the four objects a token of two keys shows.
  // The search is a copy because Cryptoki wants a pointer to non-const attributes.
  std::vector<CK_OBJECT_HANDLE> Find(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> search = {}) {
    EXPECT_EQ(f->C_FindObjectsInit(session, search.data(), search.size()), CKR_OK);
    std::vector<CK_OBJECT_HANDLE> found(10);
    CK_ULONG count = 0;
    EXPECT_EQ(f->C_FindObjects(session, found.data(), found.size(), &count), CKR_OK);
    EXPECT_EQ(f->C_FindObjectsFinal(session), CKR_OK);
    found.resize(count);
    return found;
  }

  // Several matches count as a failure just as none does: both give CK_INVALID_HANDLE. The
  // attributes point at the parameters, which live until the search is over.
  CK_OBJECT_HANDLE Key(CK_SESSION_HANDLE session, CK_OBJECT_CLASS object_class, std::uint8_t id) {
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &object_class, sizeof object_class}, {CKA_ID, &id, 1}};
    const auto found = Find(session, {std::begin(search), std::end(search)});
    return found.size() == 1 ? found[0] : CK_INVALID_HANDLE;
  }

  // If C_SignInit fails, signature is left as it was. If C_Sign fails, it holds the zeros it was
  // filled with plus whatever the module wrote, which lets a test show that nothing was handed
  // out.
  CK_RV Sign(CK_SESSION_HANDLE session, CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, Bytes data,
             Bytes& signature) {
    CK_MECHANISM mechanism{type, nullptr, 0};
    if (const CK_RV rv = f->C_SignInit(session, &mechanism, key); rv != CKR_OK) return rv;
    signature.assign(256, 0);
    CK_ULONG length = signature.size();
    const CK_RV rv = f->C_Sign(session, data.data(), data.size(), signature.data(), &length);
    signature.resize(length);
    return rv;
  }

  CK_RV Verify(CK_SESSION_HANDLE session, CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, Bytes data,
               Bytes signature) {
    CK_MECHANISM mechanism{type, nullptr, 0};
    if (const CK_RV rv = f->C_VerifyInit(session, &mechanism, key); rv != CKR_OK) return rv;
    return f->C_Verify(session, data.data(), data.size(), signature.data(), signature.size());
  }

  std::string Config() const {
    // One absolute and one relative path, the latter resolved against the configuration's folder.
    // Slot 0 is the version-1 token, which signs without a login; slot 1 is the version-2 token,
    // which needs kPin.
    return "token first " + (folder_ / "v1.okm").string() + "\ntoken second v2.okm\n";
  }

  CK_FUNCTION_LIST* f = Functions();
  static inline std::filesystem::path folder_;
};

}  // namespace ModuleTesting
