# SPDX-License-Identifier: Apache-2.0
"""Runs examples/python/sign_jws.py on key material wrapped from the test keys, then checks what it
wrote with tools that are not ours: openssl verifies the token's signature over its signing input with
key 1's public key, the payload and header decode as they should, and the JWK Set holds the keys'
moduli as openssl reads them.

    python_example_test.py TOOL SOURCE_DIR     (ORVANE_LIBRARY and PYTHONPATH as for the package)
"""
import base64
import json
import pathlib
import subprocess
import sys
import tempfile


def b64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def modulus(key):
    out = subprocess.run(["openssl", "rsa", "-in", key, "-noout", "-modulus"], check=True, capture_output=True,
                         text=True).stdout
    return int(out.strip().split("=", 1)[1], 16)


def main(tool, source):
    source = pathlib.Path(source)
    keys = [str(source / "tests" / "data" / f"test_only_rsa2048_key{n}.pem") for n in (1, 2)]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        subprocess.run([tool, "wrap", "--key1", keys[0], "--key2", keys[1], "-o", work / "material.okm"],
                       check=True, stdout=subprocess.DEVNULL)
        payload = b'{"sub":"report-42","note":"from the Python example"}'
        (work / "claims.json").write_bytes(payload)
        run = subprocess.run([sys.executable, source / "examples" / "python" / "sign_jws.py", work / "material.okm",
                              work / "claims.json", work / "claims.jws", work / "jwks.json"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            print(run.stderr, end="")
            return 1

        header, body, signature = (work / "claims.jws").read_text(encoding="ascii").strip().split(".")
        (work / "input").write_bytes(f"{header}.{body}".encode("ascii"))
        (work / "signature").write_bytes(b64url(signature))
        subprocess.run(["openssl", "pkey", "-in", keys[0], "-pubout", "-out", work / "key1.pub.pem"], check=True)
        check = subprocess.run(["openssl", "dgst", "-sha256", "-verify", work / "key1.pub.pem", "-signature",
                                work / "signature", work / "input"], capture_output=True, text=True)
        if check.returncode != 0:
            failures.append(f"openssl does not verify the token with key 1: {check.stdout}{check.stderr}")
        if b64url(body) != payload:
            failures.append(f"the token's payload is {b64url(body)!r}")

        jwks = json.loads((work / "jwks.json").read_text(encoding="ascii"))
        moduli = [int.from_bytes(b64url(jwk["n"]), "big") for jwk in jwks["keys"]]
        if moduli != [modulus(key) for key in keys]:
            failures.append("the JWK Set's moduli are not the test keys' (openssl rsa -modulus)")
        fields = json.loads(b64url(header))
        if fields != {"alg": "RS256", "kid": jwks["keys"][0]["kid"], "typ": "JWT"}:
            failures.append(f"the token's header is {fields}, not RS256 with key 1's kid and typ JWT")
    for failure in failures:
        print(failure)
    if not failures:
        print("python example: openssl verifies its token; its JWK Set holds the test keys")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
