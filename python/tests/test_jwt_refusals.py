# SPDX-License-Identifier: Apache-2.0
"""What a refused JWT says from Python, and that Python reads a token's JSON as the library does: the
same texts refused, the rest decoded, every refusal an InvalidTokenError; and JWK Sets that cannot be
used, said as the tool says it."""

from __future__ import annotations

import base64
import json
from typing import Any, Dict, Optional

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.padding import PKCS1v15
from cryptography.hazmat.primitives.hashes import SHA256

import orvane
from conftest import DATA

NOW = 1_700_000_000


def b64(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def token_of(payload: bytes, key_no: int = 1) -> str:
    token = orvane.Signature().sign_jws(payload, key_no)
    assert token is not None
    return token


def nested(depth: int) -> bytes:
    """Claims whose member "n" holds arrays nested so that the deepest is at `depth` (the claims object
    itself is level 1)."""
    return b'{"n":' + b"[" * (depth - 1) + b"]" * (depth - 1) + b"}"


def test_python_reads_every_token_the_library_verifies_and_refuses_the_rest_alike() -> None:
    signer = orvane.Signature()
    cases = [
        # (name, payload, valid)
        ("128 levels, the deepest allowed", nested(128), True),
        ("129 levels", nested(129), False),
        ("2,000 levels", nested(2000), False),
        ("a byte order mark before the claims", b"\xef\xbb\xbf{}", False),
        ("a byte order mark inside a string", '{"s":"\ufeff"}'.encode(), True),
        ("a member twice, one level down", b'{"a":{"b":1,"b":2}}', False),
        ("a member twice, in an array's object", b'{"a":[{"b":1,"b":2}]}', False),
        ("one name in two objects", b'{"a":{"b":1},"c":{"b":2}}', True),
    ]
    for name, payload, valid in cases:
        token = token_of(payload)
        if valid:
            verified = signer.verify_jwt(token, now=NOW)
            assert verified.claims == json.loads(payload.decode()), name
            batch = signer.verify_jwt_batch([token, token], now=NOW)
            assert all(isinstance(result, orvane.VerifiedJwt) and result.claims == verified.claims
                       for result in batch), name
        else:
            with pytest.raises(orvane.MalformedTokenError, match="^malformed"):
                signer.verify_jwt(token, now=NOW)
            batch = signer.verify_jwt_batch([token], now=NOW)
            assert isinstance(batch[0], orvane.MalformedTokenError), name


@pytest.mark.parametrize("claims,keywords,error,claim,reason", [
    ({"exp": NOW}, {}, orvane.ExpiredTokenError, "exp", f"expired: exp {NOW} is at or before now {NOW}"),
    ({"exp": NOW - 30}, {"leeway": 30}, orvane.ExpiredTokenError, "exp",
     f"expired: exp {NOW - 30} is at or before now {NOW} less a leeway of 30 s"),
    ({"exp": NOW - 0.5}, {}, orvane.ExpiredTokenError, "exp", f"expired: exp {NOW - 0.5} is at or before now {NOW}"),
    ({"nbf": NOW + 1}, {}, orvane.ImmatureTokenError, "nbf", f"not yet valid: nbf {NOW + 1} is after now {NOW}"),
    ({"iat": NOW + 11}, {"leeway": 10}, orvane.ImmatureTokenError, "iat",
     f"not yet valid: iat {NOW + 11} is after now {NOW} plus a leeway of 10 s"),
    ({"aud": "web"}, {"audience": "api"}, orvane.InvalidAudienceError, "aud",
     'audience: aud "web" does not hold the expected "api"'),
    ({"aud": ["web", "ops"]}, {"audience": "api"}, orvane.InvalidAudienceError, "aud",
     'audience: aud ["web","ops"] does not hold the expected "api"'),
    ({"aud": "api"}, {}, orvane.InvalidAudienceError, "aud", 'audience: aud "api", and no audience is expected'),
    ({"iss": "you"}, {"issuer": "me"}, orvane.InvalidIssuerError, "iss", 'issuer: iss "you" is not the expected "me"'),
    ({}, {"issuer": "me"}, orvane.MissingClaimError, "iss", "missing claim: iss"),
    ({"exp": "soon"}, {}, orvane.MalformedTokenError, "exp", "malformed: exp"),
    # What a token holds is shown as JSON, ASCII only and cut: no control character reaches a terminal.
    ({"iss": "\x1b[2J" + "x" * 100}, {"issuer": "me"}, orvane.InvalidIssuerError, "iss",
     'issuer: iss "\\u001b[2J' + "x" * 51 + '... is not the expected "me"'),
])
def test_refusals_name_the_claim_and_say_what_was_expected_and_found(
        claims: Dict[str, Any], keywords: Dict[str, Any], error: type, claim: str, reason: str) -> None:
    token = token_of(json.dumps(claims).encode())
    with pytest.raises(error) as caught:
        orvane.Signature().verify_jwt(token, now=NOW, **keywords)
    assert (caught.value.claim, caught.value.reason) == (claim, reason)
    [batched] = orvane.Signature().verify_jwt_batch([token], now=NOW, **keywords)
    assert isinstance(batched, error) and (batched.claim, batched.reason) == (claim, reason)


def test_jws_refusals_name_no_claim() -> None:
    signer = orvane.Signature()
    header = b64(b'{"alg":"RS256","kid":"x","kid":"y"}')
    for token, reason in [("a.b", "malformed"), (f"{header}.e30.AAAA", "malformed: duplicate member")]:
        with pytest.raises(orvane.MalformedTokenError) as caught:
            signer.verify_jwt(token, now=NOW)
        assert (caught.value.claim, caught.value.reason) == (None, reason)


def test_an_empty_audience_is_an_argument_error() -> None:
    token = token_of(b'{"aud":""}')
    with pytest.raises(orvane.ArgumentError, match="audience"):
        orvane.Signature().verify_jwt(token, audience="", now=NOW)
    with pytest.raises(orvane.ArgumentError, match="audience"):
        orvane.Signature().verify_jwt_batch([token], audience="", now=NOW)


def rsa_jwk(pem_path: str, kid: str, **extra: Any) -> Dict[str, Any]:
    public = serialization.load_pem_private_key((DATA / pem_path).read_bytes(), password=None).public_key()
    numbers = public.public_numbers()  # type: ignore[union-attr]
    n = numbers.n.to_bytes((numbers.n.bit_length() + 7) // 8, "big")
    e = numbers.e.to_bytes((numbers.e.bit_length() + 7) // 8, "big")
    return {"kty": "RSA", "kid": kid, "n": b64(n), "e": b64(e), **extra}


def foreign_token(pem_path: str, kid: str) -> str:
    private = serialization.load_pem_private_key((DATA / pem_path).read_bytes(), password=None)
    signing_input = f"{b64(json.dumps({'alg': 'RS256', 'kid': kid}).encode())}.{b64(b'{}')}"
    signature = private.sign(signing_input.encode(), PKCS1v15(), SHA256())  # type: ignore[union-attr,call-arg]
    return f"{signing_input}.{b64(signature)}"


def test_a_token_by_a_key_the_set_cannot_use_says_why() -> None:
    usable = rsa_jwk("test_only_rsa2048_key1.pem", "good")
    private = dict(rsa_jwk("test_only_rsa2048_key2.pem", "leaked"), d="AQAB")
    key_set = orvane.JwkSet.parse({"keys": [usable, rsa_jwk("test_only_rsa4096_key.pem", "big"), private]})
    assert (len(key_set), key_set.skipped) == (1, 2)
    cases: list[tuple[str, Optional[str]]] = [
        (foreign_token("test_only_rsa4096_key.pem", "big"),
         "signature: unusable key: entry 1: modulus: an RSA key of 4096 bits; only RSA-2048 keys are supported"),
        (foreign_token("test_only_rsa2048_key2.pem", "leaked"),
         'signature: unusable key: entry 2: holds the private member "d": a published key must hold its public part'
         " only"),
        (foreign_token("test_only_rsa2048_key1.pem", "good"), None),
    ]
    for token, reason in cases:
        if reason is None:
            assert key_set.verify_jwt(token, now=NOW).kid == "good"
            continue
        with pytest.raises(orvane.InvalidSignatureError) as caught:
            key_set.verify_jwt(token, now=NOW)
        assert (caught.value.claim, caught.value.reason) == (None, reason)


@pytest.mark.parametrize("keys,message", [
    ([], "jwks: has no keys"),
    ([{"kty": "EC", "kid": "ec"}], 'jwks: has no RSA-2048 RS256 key (entry 0: "kty" is not "RSA")'),
    ([{"kid": "no kty"}], 'jwks: has no RSA-2048 RS256 key (entry 0: has no "kty")'),
])
def test_a_set_that_keeps_no_key_is_refused(keys: list, message: str) -> None:
    with pytest.raises(orvane.ArgumentError) as caught:
        orvane.JwkSet.parse({"keys": keys})
    assert str(caught.value) == message
