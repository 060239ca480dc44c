# SPDX-License-Identifier: Apache-2.0
"""Our JWS and JWK with JOSE libraries we did not write: python3-jwt, python3-jwcrypto, Node's jose."""

from __future__ import annotations

import base64
import hashlib
import hmac
import json
import os
import pathlib
import shutil
import subprocess

import pytest

import orvane

# make interop sets ORVANE_REQUIRE_INTEROP: a missing client then fails instead of skipping.
REQUIRED = bool(os.environ.get("ORVANE_REQUIRE_INTEROP"))
if REQUIRED:
    import jwt
    import jwcrypto.jwk as jwcrypto_jwk
    import jwcrypto.jws as jwcrypto_jws
else:
    jwt = pytest.importorskip("jwt")
    jwcrypto_jwk = pytest.importorskip("jwcrypto.jwk")
    jwcrypto_jws = pytest.importorskip("jwcrypto.jws")

NODE_DIR = pathlib.Path(__file__).parents[2] / "tests" / "interop" / "node"
CLAIMS = {"sub": "orvane", "aud": "interop", "n": 7}


def b64(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def claims_bytes() -> bytes:
    return json.dumps(CLAIMS, separators=(",", ":")).encode()


def test_pyjwt_and_jwcrypto_verify_our_tokens_and_agree_on_the_kid() -> None:
    signer = orvane.Signature()
    for key_no in (1, 2):
        our_jwk = signer.jwk(key_no)
        assert our_jwk is not None
        token = signer.sign_jws(claims_bytes(), key_no, typ="JWT")
        assert token is not None

        public_key = jwt.algorithms.RSAAlgorithm.from_jwk(json.dumps(our_jwk))
        assert jwt.decode(token, key=public_key, algorithms=["RS256"], audience="interop") == CLAIMS
        assert jwt.get_unverified_header(token) == {"alg": "RS256", "kid": our_jwk["kid"], "typ": "JWT"}

        key = jwcrypto_jwk.JWK(**our_jwk)
        assert key.thumbprint() == our_jwk["kid"]  # RFC 7638 SHA-256, computed by jwcrypto
        checked = jwcrypto_jws.JWS()
        checked.deserialize(token)
        checked.verify(key)
        assert checked.payload == claims_bytes()

        # The other key refuses it: the kid is not decoration.
        other = jwcrypto_jwk.JWK(**signer.jwk(3 - key_no))
        with pytest.raises(jwcrypto_jws.InvalidJWSSignature):
            jwcrypto_jws.JWS().deserialize(token, key=other)


def test_their_tokens_made_with_our_pems_verify_with_ours(private_keys: dict[int, bytes]) -> None:
    signer = orvane.Signature()
    for key_no in (1, 2):
        kid = signer.jwk(key_no)["kid"]
        by_pyjwt = jwt.encode(CLAIMS, private_keys[key_no], algorithm="RS256", headers={"kid": kid})
        assert signer.verify_jws(by_pyjwt) == orvane.VerifiedJws(key_no, json.dumps(CLAIMS, separators=(",", ":")).encode())

        made = jwcrypto_jws.JWS(b"made by jwcrypto")
        made.add_signature(jwcrypto_jwk.JWK.from_pem(private_keys[key_no]), alg=None,
                           protected=json.dumps({"alg": "RS256", "kid": kid}))
        assert signer.verify_jws(made.serialize(compact=True)) == orvane.VerifiedJws(key_no, b"made by jwcrypto")

        # The same keys without our kid, or with the other key's, are not ours to accept.
        assert signer.verify_jws(jwt.encode(CLAIMS, private_keys[key_no], algorithm="RS256")) is None
        wrong = jwt.encode(CLAIMS, private_keys[key_no], algorithm="RS256", headers={"kid": signer.jwk(3 - key_no)["kid"]})
        assert signer.verify_jws(wrong) is None


def test_tampered_none_and_hs256_confusion_are_refused(private_keys: dict[int, bytes]) -> None:
    signer = orvane.Signature()
    kid = signer.jwk(1)["kid"]
    good = jwt.encode(CLAIMS, private_keys[1], algorithm="RS256", headers={"kid": kid})
    header, payload, signature = good.split(".")
    public_pem = jwcrypto_jwk.JWK(**signer.jwk(1)).export_to_pem()

    def hs256(secret: bytes) -> str:
        head = b64(json.dumps({"alg": "HS256", "kid": kid, "typ": "JWT"}).encode())
        body = b64(claims_bytes())
        mac = hmac.new(secret, f"{head}.{body}".encode(), hashlib.sha256).digest()
        return f"{head}.{body}.{b64(mac)}"

    refused = {
        "tampered payload": f"{header}.{b64(json.dumps({**CLAIMS, 'sub': 'mallory'}).encode())}.{signature}",
        "tampered header": f"{b64(json.dumps({'alg': 'RS256', 'kid': kid, 'x': 1}).encode())}.{payload}.{signature}",
        "tampered signature": f"{header}.{payload}.{signature[:-4]}{'AAAA' if signature[-4:] != 'AAAA' else 'BBBB'}",
        "alg none, made by PyJWT": jwt.encode(CLAIMS, None, algorithm="none", headers={"kid": kid}),
        "alg none, signature kept": f"{b64(json.dumps({'alg': 'none', 'kid': kid}).encode())}.{payload}.{signature}",
        "HS256 keyed with the public PEM": hs256(public_pem),
        "HS256 keyed with the JWK's n": hs256(signer.jwk(1)["n"].encode()),
    }
    assert signer.verify_jws(good) is not None
    for name, token in refused.items():
        assert signer.verify_jws(token) is None, name
    # PyJWT itself refuses the confusion with an RSA public key, and so does our verification above.
    with pytest.raises(jwt.exceptions.InvalidAlgorithmError):
        jwt.decode(refused["HS256 keyed with the public PEM"], key=public_pem, algorithms=["RS256"])


def node_ready() -> bool:
    return shutil.which("node") is not None and (NODE_DIR / "node_modules" / "jose").is_dir()


@pytest.mark.skipif(not node_ready() and not REQUIRED,
                    reason="node or tests/interop/node/node_modules missing (make interop runs npm ci)")
def test_node_jose_verifies_ours_and_makes_tokens_we_verify(private_keys: dict[int, bytes]) -> None:
    signer = orvane.Signature()
    tokens = [{"jws": signer.sign_jws(b"from orvane %d" % k, k, typ="JWT"), "kid": signer.jwk(k)["kid"]} for k in (1, 2)]
    request = {"jwks": signer.jwk_set(), "tokens": tokens,
               "private_keys": {str(k): private_keys[k].decode() for k in (1, 2)}}
    answer = json.loads(subprocess.run(["node", NODE_DIR / "check.mjs"], input=json.dumps(request).encode(),
                                       capture_output=True, check=True, cwd=NODE_DIR).stdout)
    for key_no, verified in zip((1, 2), answer["verified"]):
        assert base64.b64decode(verified["payload"]) == b"from orvane %d" % key_no
        assert verified["header"] == {"alg": "RS256", "kid": signer.jwk(key_no)["kid"], "typ": "JWT"}
    for number, token in answer["made"].items():
        key_no = int(number)
        assert signer.verify_jws(token) == orvane.VerifiedJws(key_no, b"made by jose for key %d" % key_no)
        head, body, signature = token.split(".")
        assert signer.verify_jws(f"{head}.{b64(b'changed')}.{signature}") is None
