# SPDX-License-Identifier: Apache-2.0
"""Our JWS and JWK with JOSE libraries we did not write: python3-jwt, python3-jwcrypto, Node's jose."""

from __future__ import annotations

import base64
import datetime
import hashlib
import hmac
import json
import os
import pathlib
import shutil
import subprocess
import time
from typing import Any, Dict, Optional, Type

import pytest
from cryptography.hazmat.primitives import serialization

import orvane
from test_jwt import CLAIM_CASES, NOW

# make interop sets ORVANE_REQUIRE_INTEROP: a missing client then fails instead of skipping.
REQUIRED = bool(os.environ.get("ORVANE_REQUIRE_INTEROP"))
if REQUIRED:
    import jwt
    import jwcrypto.jwk as jwcrypto_jwk
    import jwcrypto.jws as jwcrypto_jws
    import jwcrypto.jwt as jwcrypto_jwt
else:
    jwt = pytest.importorskip("jwt")
    jwcrypto_jwk = pytest.importorskip("jwcrypto.jwk")
    jwcrypto_jws = pytest.importorskip("jwcrypto.jws")
    jwcrypto_jwt = pytest.importorskip("jwcrypto.jwt")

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


def public_pem(private_pem: bytes) -> bytes:
    private = serialization.load_pem_private_key(private_pem, password=None)
    return private.public_key().public_bytes(serialization.Encoding.PEM,
                                             serialization.PublicFormat.SubjectPublicKeyInfo)


def test_pyjwt_and_jwcrypto_accept_our_jwts_and_refuse_our_expired_ones() -> None:
    signer = orvane.Signature()
    for key_no in (1, 2):
        our_jwk = signer.jwk(key_no)
        assert our_jwk is not None
        public = orvane.PublicKey.from_jwk(our_jwk)
        token = signer.sign_jwt({"sub": "orvane", "aud": "interop"}, key_no, expires_in=600)
        claims = jwt.decode(token, key=public.pem(), algorithms=["RS256"], audience="interop")
        assert claims["exp"] - claims["iat"] == 600 and abs(claims["iat"] - time.time()) < 60
        assert jwt.get_unverified_header(token) == {"alg": "RS256", "kid": our_jwk["kid"], "typ": "JWT"}
        checked = jwcrypto_jwt.JWT(jwt=token, key=jwcrypto_jwk.JWK(**our_jwk), check_claims={"aud": "interop"})
        assert json.loads(checked.claims) == claims

        expired = signer.sign_jwt({"sub": "orvane"}, key_no, expires_in=-1)
        with pytest.raises(jwt.exceptions.ExpiredSignatureError):
            jwt.decode(expired, key=public.pem(), algorithms=["RS256"])
        with pytest.raises(orvane.ExpiredTokenError):
            public.verify_jwt(expired)


def test_their_default_jwts_verify_with_a_key_number_a_public_key_and_a_jwk_set(
        private_keys: dict[int, bytes]) -> None:
    signer = orvane.Signature()
    our_set = signer.jwk_set()
    assert our_set is not None
    jwks = orvane.JwkSet.parse(our_set)
    now = int(time.time())
    claims = {"sub": "interop", "aud": "orvane", "iat": now, "exp": now + 600}
    for key_no in (1, 2):
        pem = private_keys[key_no]
        public = orvane.PublicKey.from_pem(public_pem(pem))
        made = jwcrypto_jwt.JWT(header={"alg": "RS256"}, claims=claims)
        made.make_signed_token(jwcrypto_jwk.JWK.from_pem(pem))
        # Their defaults: PyJWT's header is {"alg":"RS256","typ":"JWT"}, jwcrypto's {"alg":"RS256"}.
        for token in (jwt.encode(claims, pem, algorithm="RS256"), made.serialize()):
            assert "kid" not in jwt.get_unverified_header(token)
            assert signer.verify_jwt(token, key_no, audience="orvane").claims == claims
            assert public.verify_jwt(token, audience="orvane").claims == claims
            with pytest.raises(orvane.InvalidSignatureError):
                signer.verify_jwt(token, 3 - key_no, audience="orvane")
            # Where the kid chooses the key, a token without one is refused, and says so.
            for choosing in (signer.verify_jwt, jwks.verify_jwt):
                with pytest.raises(orvane.InvalidSignatureError, match="missing kid"):
                    choosing(token, audience="orvane")
        # With our kid a JWK Set picks the key; with their own kid, a set that publishes it does.
        kid = our_set["keys"][key_no - 1]["kid"]
        with_kid = jwt.encode(claims, pem, algorithm="RS256", headers={"kid": kid})
        assert jwks.verify_jwt(with_kid, audience="orvane").kid == kid
        assert signer.verify_jwt(with_kid, audience="orvane").key_no == key_no
        theirs = orvane.JwkSet.parse({"keys": [{**our_set["keys"][key_no - 1], "kid": f"key-{key_no}"}]})
        token = jwt.encode(claims, pem, algorithm="RS256", headers={"kid": f"key-{key_no}"})
        assert theirs.verify_jwt(token, audience="orvane").kid == f"key-{key_no}"
        assert signer.verify_jwt(token, key_no, audience="orvane").kid == f"key-{key_no}"  # a hint only
        with pytest.raises(orvane.InvalidSignatureError, match="unknown kid"):
            signer.verify_jwt(token, audience="orvane")


PYJWT_OUTCOMES: Dict[Type[Exception], Type[orvane.InvalidTokenError]] = {
    jwt.exceptions.ExpiredSignatureError: orvane.ExpiredTokenError,
    jwt.exceptions.ImmatureSignatureError: orvane.ImmatureTokenError,
    jwt.exceptions.InvalidAudienceError: orvane.InvalidAudienceError,
    jwt.exceptions.InvalidIssuerError: orvane.InvalidIssuerError,
    jwt.exceptions.MissingRequiredClaimError: orvane.MissingClaimError,
}


def pyjwt_follows_the_rfc(claims: Dict[str, Any], keywords: Dict[str, Any]) -> bool:
    """The rows where PyJWT 2.6 and we apply the same rule: whole-second NumericDates (PyJWT truncates
    others and accepts strings), "iss" a string and "aud" a string or a non-empty array of strings
    (PyJWT takes an empty one for none), required claims not null (PyJWT takes null for missing)."""
    dates = [claims[name] for name in ("exp", "nbf", "iat") if name in claims]
    aud = claims.get("aud", "")
    return (all(type(date) is int for date in dates) and isinstance(claims.get("iss", ""), str)
            and (isinstance(aud, str) or (isinstance(aud, list) and aud and all(isinstance(a, str) for a in aud)))
            and all(claims.get(name, "") is not None for name in keywords.get("require", ())))


def test_the_claim_table_agrees_with_pyjwt_where_pyjwt_follows_the_rfc(
        private_keys: dict[int, bytes], monkeypatch: pytest.MonkeyPatch) -> None:
    class Frozen(datetime.datetime):
        @classmethod
        def now(cls, tz: Optional[datetime.tzinfo] = None) -> "Frozen":
            return cls.fromtimestamp(NOW, tz)

    monkeypatch.setattr(jwt.api_jwt, "datetime", Frozen)
    compared = 0
    for claims, keywords, expected in CLAIM_CASES:
        if not pyjwt_follows_the_rfc(claims, keywords):
            continue
        token = jwt.encode(claims, private_keys[1], algorithm="RS256")
        options = {"require": list(keywords.get("require", ()))}
        arguments = {name: keywords[name] for name in ("issuer", "audience", "leeway") if name in keywords}
        try:
            jwt.decode(token, key=public_pem(private_keys[1]), algorithms=["RS256"], options=options, **arguments)
            theirs = None
        except jwt.exceptions.PyJWTError as error:
            theirs = PYJWT_OUTCOMES[type(error)]
        assert theirs is expected, (claims, keywords)
        compared += 1
    assert compared >= len(CLAIM_CASES) // 2  # the filter leaves most rows in


def node_ready() -> bool:
    return shutil.which("node") is not None and (NODE_DIR / "node_modules" / "jose").is_dir()


@pytest.mark.skipif(not node_ready() and not REQUIRED,
                    reason="node or tests/interop/node/node_modules missing (make interop runs npm ci)")
def test_node_jose_verifies_ours_and_makes_tokens_we_verify(private_keys: dict[int, bytes]) -> None:
    signer = orvane.Signature()
    tokens = [{"jws": signer.sign_jws(b"from orvane %d" % k, k, typ="JWT"), "kid": signer.jwk(k)["kid"]} for k in (1, 2)]
    jwts = [signer.sign_jwt({"sub": f"orvane {k}", "aud": "node"}, k, expires_in=600) for k in (1, 2)]
    request = {"jwks": signer.jwk_set(), "tokens": tokens, "jwts": jwts, "audience": "node",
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
    for key_no, claims in zip((1, 2), answer["jwt_claims"]):
        assert claims["sub"] == f"orvane {key_no}" and claims["exp"] - claims["iat"] == 600
    # jose's own JWTs carry no kid: a key number or a public key names the key.
    jwks = orvane.JwkSet.parse(signer.jwk_set())  # type: ignore[arg-type]
    for number, token in answer["jwts_made"].items():
        key_no = int(number)
        verified = signer.verify_jwt(token, key_no, audience="node")
        assert verified.header == {"alg": "RS256"} and verified.claims["sub"] == f"jose {key_no}"
        assert verified.claims["exp"] - verified.claims["iat"] == 7200
        assert orvane.PublicKey.from_jwk(signer.jwk(key_no)).verify_jwt(token, audience="node").claims == verified.claims  # type: ignore[arg-type]
        with pytest.raises(orvane.InvalidSignatureError, match="missing kid"):
            jwks.verify_jwt(token, audience="node")
        with pytest.raises(orvane.InvalidSignatureError):
            signer.verify_jwt(token, 3 - key_no, audience="node")
