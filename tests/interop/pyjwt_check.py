#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""JWTs between PyJWT (python3-jwt) and the orvane tool, both ways.

PyJWT's tokens, made as PyJWT makes them by default (no kid), and with a kid, are verified by
`orvane jwt verify` with a key number, a public key and a JWK Set; the tool's tokens are decoded by
PyJWT with the public key. Where PyJWT follows RFC 7519, both must reach the same verdict on the
same claims.

    pyjwt_check.py ORVANE_TOOL TEST_DATA_DIR

Exit status 77 (skipped) when PyJWT is missing, unless ORVANE_REQUIRE_INTEROP is set.
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

try:
    import jwt
    from cryptography.hazmat.primitives import serialization
except ImportError as missing:
    print(f"PyJWT or cryptography missing ({missing}); install python3-jwt and python3-cryptography")
    sys.exit(1 if os.environ.get("ORVANE_REQUIRE_INTEROP") else 77)

TOOL, DATA = sys.argv[1], pathlib.Path(sys.argv[2])
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


def orvane(*arguments, cwd):
    return subprocess.run([TOOL, *arguments], cwd=cwd, capture_output=True, text=True)


def private_key(number):
    return serialization.load_pem_private_key((DATA / f"test_only_rsa2048_key{number}.pem").read_bytes(), None)


def main():
    keys = {n: private_key(n) for n in (1, 2)}
    with tempfile.TemporaryDirectory() as folder:
        work = pathlib.Path(folder)
        assert orvane("wrap", "--key1", str(DATA / "test_only_rsa2048_key1.pem"), "--key2",
                      str(DATA / "test_only_rsa2048_key2.pem"), "-o", "m.okm", cwd=work).returncode == 0
        assert orvane("pubkey", "-m", "m.okm", "-k", "1", "-o", "k1.pem", cwd=work).returncode == 0
        assert orvane("jwks", "-m", "m.okm", "-o", "set.json", cwd=work).returncode == 0
        kids = [key["kid"] for key in json.loads((work / "set.json").read_text())["keys"]]
        # A JWK Set as other issuers publish it: PyJWT's JWK of the key, with a kid of the issuer's choice.
        foreign = json.loads(jwt.algorithms.RSAAlgorithm.to_jwk(keys[1].public_key()))
        foreign["kid"] = "key-1"
        (work / "foreign.json").write_text(json.dumps({"keys": [foreign]}))

        now = int(time.time())
        claims = {"sub": "alice", "aud": "api", "iss": "pyjwt", "iat": now, "nbf": now, "exp": now + 600}

        def verify(token, *arguments):
            (work / "t.jwt").write_text(token + "\n")
            result = orvane("jwt", "verify", *arguments, "t.jwt", cwd=work)
            reason = result.stderr.rsplit("t.jwt: ", 1)[-1].strip() if result.returncode == 1 else ""
            return result.returncode, reason, result

        # PyJWT's default token: no kid. A key number and a public key need none; a JWK Set and the
        # material's kid lookup do.
        plain = jwt.encode(claims, keys[1], algorithm="RS256")
        check("kid" not in jwt.get_unverified_header(plain), "PyJWT's default token has no kid")
        for arguments, expected in [
            (["-m", "m.okm", "-k", "1", "--aud", "api", "--iss", "pyjwt"], (0, "")),
            (["--pubkey", "k1.pem", "--aud", "api"], (0, "")),
            (["-m", "m.okm", "-k", "2", "--aud", "api"], (1, "signature")),
            (["-m", "m.okm", "--aud", "api"], (1, "signature: missing kid")),
            (["--jwks", "set.json", "--aud", "api"], (1, "signature: missing kid")),
        ]:
            code, reason, result = verify(plain, *arguments)
            check((code, reason) == expected, f"PyJWT token without kid, {arguments}: {code} {reason!r} {result.stderr}")
        code, _, result = verify(plain, "--pubkey", "k1.pem", "--aud", "api", "-o", "claims.out")
        check(code == 0 and json.loads((work / "claims.out").read_text()) == claims, f"claims written: {result.stderr}")
        (work / "t.jws").write_text(plain)
        check(orvane("verify", "--pubkey", "k1.pem", "--format", "jws", "t.jws", cwd=work).returncode == 0,
              "PyJWT token as a JWS with the public key")

        # With kids: ours (the RFC 7638 thumbprint) and another issuer's.
        ours = jwt.encode(claims, keys[1], algorithm="RS256", headers={"kid": kids[0]})
        for arguments in (["-m", "m.okm"], ["--jwks", "set.json"], ["-m", "m.okm", "-k", "1"]):
            code, reason, result = verify(ours, *arguments, "--aud", "api")
            check(code == 0, f"PyJWT token with our kid, {arguments}: {result.stderr}")
        theirs = jwt.encode(claims, keys[1], algorithm="RS256", headers={"kid": "key-1"})
        for arguments, expected in [
            (["--jwks", "foreign.json"], 0),
            (["--pubkey", "k1.pem"], 0),
            (["-m", "m.okm", "-k", "1"], 0),
            (["-m", "m.okm"], 1),
            (["--jwks", "set.json"], 1),
        ]:
            code, reason, result = verify(theirs, *arguments, "--aud", "api")
            check(code == expected, f"PyJWT token with kid key-1, {arguments}: {code} {result.stderr}")

        # The same claims, the same verdict: PyJWT's exception and our reason.
        expected_reason = {
            jwt.ExpiredSignatureError: "expired",
            jwt.ImmatureSignatureError: "not yet valid",
            jwt.InvalidAudienceError: "audience",
            jwt.InvalidIssuerError: "issuer",
            jwt.MissingRequiredClaimError: "missing claim",
        }
        cases = [
            ("valid", {"exp": now + 60}, {}),
            ("expired a minute ago", {"exp": now - 60}, {}),
            ("expired, within the leeway", {"exp": now - 60}, {"leeway": 120}),
            ("nbf in an hour", {"nbf": now + 3600}, {}),
            ("nbf in an hour, within the leeway", {"nbf": now + 3600}, {"leeway": 7200}),
            ("iat in an hour", {"iat": now + 3600}, {}),
            ("aud another", {"aud": "web"}, {"audience": "api"}),
            ("aud in a list", {"aud": ["web", "api"]}, {"audience": "api"}),
            ("aud missing", {}, {"audience": "api"}),
            ("aud not expected", {"aud": "api"}, {}),
            ("iss another", {"iss": "other"}, {"issuer": "pyjwt"}),
            ("iss missing", {}, {"issuer": "pyjwt"}),
        ]
        for name, case_claims, expectations in cases:
            token = jwt.encode({"sub": "alice", **case_claims}, keys[1], algorithm="RS256")
            try:
                jwt.decode(token, keys[1].public_key(), algorithms=["RS256"], **expectations)
                theirs_reason = ""
            except jwt.InvalidTokenError as error:
                theirs_reason = next(v for k, v in expected_reason.items() if isinstance(error, k))
            arguments = ["--pubkey", "k1.pem"]
            if "audience" in expectations:
                arguments += ["--aud", expectations["audience"]]
            if "issuer" in expectations:
                arguments += ["--iss", expectations["issuer"]]
            if "leeway" in expectations:
                arguments += ["--leeway", str(expectations["leeway"])]
            code, reason, result = verify(token, *arguments)
            ours_reason = reason.split(":")[0]
            check(ours_reason == theirs_reason and code == (0 if not theirs_reason else 1),
                  f"{name}: PyJWT {theirs_reason!r}, orvane {code} {reason!r}")

        # The tool's tokens, decoded by PyJWT with the public key alone.
        (work / "claims.json").write_text(json.dumps({"sub": "bob", "aud": ["api"], "n": 1.5}))
        for number in (1, 2):
            result = orvane("jwt", "sign", "-m", "m.okm", "-k", str(number), "--expires-in", "10m", "--not-before", "-5s",
                            "-o", "ours.jwt", "claims.json", cwd=work)
            check(result.returncode == 0, f"jwt sign: {result.stderr}")
            token = (work / "ours.jwt").read_text().strip()
            header = jwt.get_unverified_header(token)
            check(header == {"alg": "RS256", "kid": kids[number - 1], "typ": "JWT"}, f"our header: {header}")
            decoded = jwt.decode(token, keys[number].public_key(), algorithms=["RS256"], audience="api",
                                 options={"require": ["exp", "nbf", "iat"]})
            check(decoded["sub"] == "bob" and decoded["n"] == 1.5 and decoded["exp"] - decoded["iat"] == 600
                  and decoded["iat"] - decoded["nbf"] == 5, f"our claims: {decoded}")
            try:
                jwt.decode(token, keys[3 - number].public_key(), algorithms=["RS256"], audience="api")
                check(False, "PyJWT accepted our token with the other key")
            except jwt.InvalidSignatureError:
                pass
        result = orvane("jwt", "sign", "-m", "m.okm", "-k", "1", "--expires-in", "-1s", "-o", "old.jwt", "claims.json",
                        cwd=work)
        try:
            jwt.decode((work / "old.jwt").read_text().strip(), keys[1].public_key(), algorithms=["RS256"],
                       audience="api")
            check(False, "PyJWT accepted our expired token")
        except jwt.ExpiredSignatureError:
            pass

    if failures:
        print(f"{len(failures)} failed")
        return 1
    print("PyJWT and orvane agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
