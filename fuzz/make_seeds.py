#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpora of fuzz/corpus/ from the test-only keys of tests/data (needs `openssl`, and
python3-cryptography for AES-GCM in the version-2 key material files).

The seeds are committed; run this again only to change them: fuzz/make_seeds.py
"""
import base64
import hashlib
import json
import os
import pathlib
import re
import struct
import subprocess

ROOT = pathlib.Path(__file__).resolve().parent.parent
DATA = ROOT / "tests" / "data"
CORPUS = ROOT / "fuzz" / "corpus"
KEYS = [DATA / "test_only_rsa2048_key1.pem", DATA / "test_only_rsa2048_key2.pem"]
# Component names in `openssl rsa -text` and the key shape of an RSA-2048 key, in record order.
SHAPE = [("modulus", 256), ("publicExponent", 3), ("privateExponent", 256), ("prime1", 128),
         ("prime2", 128), ("exponent1", 128), ("exponent2", 128), ("coefficient", 128)]
RECORD_SIZE = 1200


def components(pem):
    text = subprocess.run(["openssl", "rsa", "-in", str(pem), "-text", "-noout"], check=True,
                          capture_output=True, text=True).stdout
    values = {}
    for name, _ in SHAPE:
        if name == "publicExponent":
            values[name] = int(re.search(r"publicExponent: (\d+)", text).group(1))
            continue
        block = re.search(name + r":\n((?:\s+[0-9a-f:]+\n)+)", text).group(1)
        values[name] = int("".join(block.split()).replace(":", ""), 16)
    return values


def record(pem, sizes=None, record_size=RECORD_SIZE):
    values = components(pem)
    sizes = sizes or [size for _, size in SHAPE]
    body = b""
    for (name, shape), size in zip(SHAPE, sizes):
        full = values[name].to_bytes(max(shape, size), "big")
        body += full[len(full) - size:] if size >= 0 else b""
    header = struct.pack("<9i", 36 + len(body), *sizes)
    data = header + body
    return data + bytes(max(0, record_size - len(data)))


def write(folder, name, data):
    (CORPUS / folder / name).write_bytes(data)


def key_load_seeds():
    write("key_load", "key1", record(KEYS[0]))
    write("key_load", "key2", record(KEYS[1]))
    write("key_load", "exponent_4_bytes", record(KEYS[0], [256, 4, 256, 128, 128, 128, 128, 128]))
    write("key_load", "short_components", record(KEYS[0], [255, 3, 255, 127, 128, 127, 128, 127]))
    write("key_load", "modulus_too_long", record(KEYS[0], [257, 3, 256, 128, 128, 128, 128, 128]))
    write("key_load", "header_only", record(KEYS[0])[:36])
    write("key_load", "zeros", bytes(RECORD_SIZE))


def verify_seed(selector, signature, message):
    return bytes([selector]) + struct.pack("<H", len(signature)) + signature + message


def sign(pem, message):
    return subprocess.run(["openssl", "dgst", "-sha256", "-sign", str(pem)], input=message, check=True,
                          capture_output=True).stdout


def verify_seeds():
    message = b"Orvane fuzz seed message"
    for index, pem in enumerate(KEYS):
        signature = sign(pem, message)
        write("verify", f"valid_key{index + 1}", verify_seed(index, signature, message))
        write("verify", f"valid_key{index + 1}_empty_message", verify_seed(index, sign(pem, b""), b""))
        write("verify", f"short_key{index + 1}", verify_seed(index, signature[:-1], message))
    write("verify", "zero_signature", verify_seed(0, bytes(256), message))
    # VerifyDigest (selector bits 4-5 = 1): the message bytes are the digest.
    digest = hashlib.sha256(message).digest()
    signature1 = sign(KEYS[0], message)
    write("verify", "digest_valid_key1", verify_seed(0x10, signature1, digest))
    write("verify", "digest_31_bytes", verify_seed(0x10, signature1, digest[:31]))
    # VerifyBatch (2) and VerifyDigestBatch (3): items of a length-prefixed signature and message.
    def item(signature, data):
        return struct.pack("<H", len(signature)) + signature + struct.pack("<H", len(data)) + data
    items = item(signature1, message) + item(signature1[:-1], message) + item(sign(KEYS[1], message), message)
    write("verify", "batch_mixed_key1", bytes([0x20, 0, 0]) + items)
    digest_items = item(signature1, digest) + item(signature1, digest + b"\0") + item(bytes(256), digest)
    write("verify", "digest_batch_mixed_key1", bytes([0x30, 0, 0]) + digest_items)


# The passphrase key_material_parse_fuzzer tries on version-2 files, and cheap scrypt parameters.
FUZZ_PASSPHRASE = b"fuzz passphrase"
CHEAP_SCRYPT = (4, 1, 1)  # log2 N, r, p


def material_body(record1, record2):
    words = struct.pack("<12I", *range(0x01020304, 0x01020304 + 12))
    body = words + struct.pack("<I", 0xA5C30F96)
    return body + struct.pack("<I", len(record1)) + record1 + struct.pack("<I", len(record2)) + record2


def key_material_file(record1, record2):
    data = b"ORVANEKM" + struct.pack("<I", 1) + material_body(record1, record2)
    return data + hashlib.sha256(data).digest()


def protected_key_material_file(body, passphrase=FUZZ_PASSPHRASE, scrypt=CHEAP_SCRYPT):
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    log2_n, r, p = scrypt
    salt, nonce = os.urandom(16), os.urandom(12)
    header = b"ORVANEKM" + struct.pack("<5I", 2, 1, log2_n, r, p) + salt + nonce
    key = hashlib.scrypt(passphrase, salt=salt, n=1 << log2_n, r=r, p=p, dklen=32)
    return header + AESGCM(key).encrypt(nonce, body, header)  # the tag ends the ciphertext


def parse_seeds():
    write("key_material_parse", "two_records", key_material_file(bytes(range(256)) * 4 + bytes(176),
                                                                 bytes(RECORD_SIZE)))
    write("key_material_parse", "empty_records", key_material_file(b"", b""))
    write("key_material_parse", "truncated", key_material_file(b"", b"")[:40])
    two_records = material_body(bytes(range(256)) * 4 + bytes(176), bytes(RECORD_SIZE))
    write("key_material_parse", "v2_two_records", protected_key_material_file(two_records))
    write("key_material_parse", "v2_empty_records", protected_key_material_file(material_body(b"", b"")))
    write("key_material_parse", "v2_other_passphrase",
          protected_key_material_file(material_body(b"", b""), passphrase=b"not the fuzz passphrase"))
    write("key_material_parse", "v2_trailing_body_byte",
          protected_key_material_file(material_body(b"", b"") + b"\0"))


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def kid(pem):
    """The RFC 7638 SHA-256 thumbprint of the key's public part."""
    values = components(pem)
    n, e = values["modulus"], values["publicExponent"]
    canonical = json.dumps({"e": b64url(e.to_bytes((e.bit_length() + 7) // 8, "big")), "kty": "RSA",
                            "n": b64url(n.to_bytes((n.bit_length() + 7) // 8, "big"))}, separators=(",", ":"))
    return b64url(hashlib.sha256(canonical.encode()).digest())


def jws(pem, header, payload):
    signing_input = b64url(header) + "." + b64url(payload)
    return (signing_input + "." + b64url(sign(pem, signing_input.encode()))).encode()


def jws_seeds():
    kids = [kid(pem) for pem in KEYS]
    payload = b'{"sub":"fuzz"}'
    write("jws_verify", "valid_key1", jws(KEYS[0], json.dumps({"alg": "RS256", "kid": kids[0]}).encode(), payload))
    write("jws_verify", "valid_key2_typ",
          jws(KEYS[1], json.dumps({"alg": "RS256", "kid": kids[1], "typ": "JWT"}).encode(), b""))
    write("jws_verify", "alg_none",
          (b64url(json.dumps({"alg": "none", "kid": kids[0]}).encode()) + "." + b64url(payload) + ".").encode())
    write("jws_verify", "hs256", (b64url(json.dumps({"alg": "HS256", "kid": kids[0]}).encode()) + "." +
                                  b64url(payload) + "." + b64url(bytes(32))).encode())
    write("jws_verify", "duplicate_alg",
          jws(KEYS[0], b'{"alg":"none","alg":"RS256","kid":"' + kids[0].encode() + b'"}', payload))


def jwt_seeds():
    kids = [kid(pem) for pem in KEYS]
    good = {"iss": "fuzz-issuer", "aud": "fuzz", "sub": "s", "exp": 1700000600, "nbf": 1699999990,
            "iat": 1700000000}
    header1 = json.dumps({"alg": "RS256", "kid": kids[0], "typ": "JWT"}).encode()
    header2 = json.dumps({"alg": "RS256", "kid": kids[1]}).encode()
    write("jwt_verify", "valid_by_kid", b"\x00" + jws(KEYS[0], header1, json.dumps(good).encode()))
    write("jwt_verify", "valid_key2_by_jwks", b"\x03" + jws(KEYS[1], header2, json.dumps(good).encode()))
    write("jwt_verify", "no_kid_key_number", b"\x05" + jws(KEYS[0], b'{"alg":"RS256"}',
                                                           json.dumps(dict(good, aud=["x", "fuzz"])).encode()))
    write("jwt_verify", "expired_public_key",
          b"\x02" + jws(KEYS[0], b'{"alg":"RS256"}', json.dumps(dict(good, exp=1699999970)).encode()))
    write("jwt_verify", "exp_a_string",
          b"\x02" + jws(KEYS[0], b'{"alg":"RS256"}', json.dumps(dict(good, exp="1700000600")).encode()))


def public_key_seeds():
    for index, pem in enumerate(KEYS):
        public_pem = subprocess.run(["openssl", "pkey", "-in", str(pem), "-pubout"], check=True,
                                    capture_output=True).stdout
        public_der = subprocess.run(["openssl", "pkey", "-in", str(pem), "-pubout", "-outform", "DER"],
                                    check=True, capture_output=True).stdout
        values = components(pem)
        n, e = values["modulus"], values["publicExponent"]
        jwk = {"kty": "RSA", "n": b64url(n.to_bytes(256, "big")), "e": b64url(e.to_bytes(3, "big")),
               "alg": "RS256", "use": "sig", "kid": f"key-{index + 1}"}
        write("public_key_parse", f"pem_key{index + 1}", b"\x00" + public_pem)
        write("public_key_parse", f"der_key{index + 1}", b"\x01" + public_der)
        write("public_key_parse", f"jwk_key{index + 1}", b"\x02" + json.dumps(jwk).encode())
        if index == 0:
            jwks = {"keys": [jwk, {"kty": "EC", "crv": "P-256", "x": "AA", "y": "AA"}, dict(jwk, alg="RS384")]}
            write("public_key_parse", "jwks_mixed", b"\x03" + json.dumps(jwks).encode())


if __name__ == "__main__":
    key_load_seeds()
    verify_seeds()
    parse_seeds()
    jws_seeds()
    jwt_seeds()
    public_key_seeds()
