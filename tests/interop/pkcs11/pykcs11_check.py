# SPDX-License-Identifier: Apache-2.0
"""The PKCS#11 module through PyKCS11: login and a wrong PIN, attributes, the refusals of a
read-only token, and eight threads signing at once, each signature compared with openssl's.

    pykcs11_check.py MODULE PIN KEY1_PEM KEY2_PEM

Slot 0 is a version-1 token, slot 1 a version-2 token under PIN (check.sh writes them)."""

import subprocess
import sys
import tempfile
import threading

import PyKCS11
from PyKCS11.LowLevel import CKR_PIN_INCORRECT, CKR_SESSION_READ_ONLY, CKR_TOKEN_WRITE_PROTECTED

module, pin, key_files = sys.argv[1], sys.argv[2], sys.argv[3:5]


def openssl_sign(key_no: int, data: bytes, bits: int) -> bytes:
    with tempfile.NamedTemporaryFile() as message:
        message.write(data)
        message.flush()
        return subprocess.run(
            ["openssl", "dgst", f"-sha{bits}", "-sign", key_files[key_no - 1], message.name],
            check=True, capture_output=True).stdout


def expect_error(code: int, call, what: str) -> None:
    try:
        call()
    except PyKCS11.PyKCS11Error as error:
        if error.value != code:
            raise AssertionError(f"{what}: {error} instead of {PyKCS11.CKR[code]}") from error
        return
    raise AssertionError(f"{what}: succeeded")


lib = PyKCS11.PyKCS11Lib()
lib.load(module)
slots = lib.getSlotList(tokenPresent=True)
assert slots == [0, 1], slots
assert lib.getTokenInfo(0).label.strip() == "plain"
assert lib.getTokenInfo(1).flags & PyKCS11.CKF_LOGIN_REQUIRED

# Login: a wrong PIN is refused, the right one opens the keys of the version-2 token.
session = lib.openSession(1, PyKCS11.CKF_SERIAL_SESSION)
private = [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY)]
assert session.findObjects(private) == []
expect_error(CKR_PIN_INCORRECT, lambda: session.login("not the pin"), "login with a wrong PIN")
session.login(pin)
keys = session.findObjects(private)
assert len(keys) == 2, keys

# Attributes, as the token gives them.
for key in keys:
    label, key_id, sign, decrypt, sensitive, extractable, is_private, bits = session.getAttributeValue(
        key, [PyKCS11.CKA_LABEL, PyKCS11.CKA_ID, PyKCS11.CKA_SIGN, PyKCS11.CKA_DECRYPT, PyKCS11.CKA_SENSITIVE,
              PyKCS11.CKA_EXTRACTABLE, PyKCS11.CKA_PRIVATE, PyKCS11.CKA_MODULUS_BITS])
    assert label == f"key{key_id[0]}", (label, key_id)
    assert (sign, decrypt, sensitive, extractable, is_private, bits) == (True, False, True, False, True, 2048)
    # The private exponent never leaves: PyKCS11 answers None for a sensitive attribute.
    assert session.getAttributeValue(key, [PyKCS11.CKA_PRIVATE_EXPONENT]) == [None]

# The refusals of a read-only token.
data_object = [(PyKCS11.CKA_CLASS, PyKCS11.CKO_DATA), (PyKCS11.CKA_TOKEN, True)]
expect_error(CKR_SESSION_READ_ONLY, lambda: session.createObject(data_object), "createObject")
expect_error(CKR_SESSION_READ_ONLY, lambda: session.destroyObject(keys[0]), "destroyObject")
expect_error(CKR_SESSION_READ_ONLY, lambda: session.setAttributeValue(keys[0], [(PyKCS11.CKA_LABEL, "x")]),
             "setAttributeValue")
expect_error(CKR_SESSION_READ_ONLY, lambda: session.generateKeyPair([], []), "generateKeyPair")
expect_error(CKR_SESSION_READ_ONLY, lambda: session.setPin(pin, "another pin"), "setPin")
expect_error(CKR_TOKEN_WRITE_PROTECTED, lambda: lib.initToken(1, pin, "new label"), "initToken")

# Eight threads, each on its own session of the version-2 token (logged in above), sign at once.
failures = []


def sign_in_thread(index: int) -> None:
    try:
        own = lib.openSession(1, PyKCS11.CKF_SERIAL_SESSION)
        key_no = index % 2 + 1
        key = own.findObjects(private + [(PyKCS11.CKA_ID, (key_no,))])[0]
        bits = (256, 384, 512)[index % 3]
        mechanism = PyKCS11.Mechanism(getattr(PyKCS11, f"CKM_SHA{bits}_RSA_PKCS"), None)
        data = f"thread {index}".encode()
        for _ in range(5):
            if bytes(own.sign(key, data, mechanism)) != openssl_sign(key_no, data, bits):
                failures.append(f"thread {index}: signature differs")
        own.closeSession()
    except Exception as error:  # reported below, with the thread it happened in
        failures.append(f"thread {index}: {error!r}")


threads = [threading.Thread(target=sign_in_thread, args=(i,)) for i in range(8)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
assert not failures, failures

session.logout()
assert session.findObjects(private) == []
session.closeSession()
print("PyKCS11: login, wrong PIN, attributes, refusals and eight threads as expected")
