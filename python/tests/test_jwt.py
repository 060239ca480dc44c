# SPDX-License-Identifier: Apache-2.0
"""JSON Web Tokens from Python: the claim rules at their boundaries, and public keys and JWK Sets.

The tokens of the claim table are made with sign_jws over exact payload bytes, so that each carries
exactly the claims its row names (sign_jwt adds "iat"); the clock is fixed with `now`.
"""

from __future__ import annotations

import base64
import datetime
import json
import random
from typing import Any, Dict, Optional, Type

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.padding import PKCS1v15
from cryptography.hazmat.primitives.hashes import SHA256

import orvane
from conftest import read_key

NOW = 1_700_000_000
E = orvane

# (claims, validator keywords, the exception expected or None for valid). Rows are grouped by rule;
# each rule is tried at its boundary, one past it, and with a leeway that moves the boundary.
CLAIM_CASES: list[tuple[Dict[str, Any], Dict[str, Any], Optional[Type[orvane.InvalidTokenError]]]] = [
    # "exp" <= now - leeway is expired.
    ({"exp": NOW + 1}, {}, None),
    ({"exp": NOW}, {}, E.ExpiredTokenError),
    ({"exp": NOW - 1}, {}, E.ExpiredTokenError),
    ({"exp": NOW + 0.5}, {}, None),
    ({"exp": NOW - 0.5}, {}, E.ExpiredTokenError),
    ({"exp": NOW - 9}, {"leeway": 10}, None),
    ({"exp": NOW - 10}, {"leeway": 10}, E.ExpiredTokenError),
    ({"exp": NOW - 9}, {"leeway": datetime.timedelta(seconds=10)}, None),
    ({"exp": NOW - 10}, {"leeway": datetime.timedelta(seconds=10)}, E.ExpiredTokenError),
    ({"exp": NOW - 9.5}, {"leeway": 9.75}, None),
    # "nbf" > now + leeway is not yet valid.
    ({"nbf": NOW}, {}, None),
    ({"nbf": NOW + 1}, {}, E.ImmatureTokenError),
    ({"nbf": NOW + 0.5}, {}, E.ImmatureTokenError),
    ({"nbf": NOW + 10}, {"leeway": 10}, None),
    ({"nbf": NOW + 11}, {"leeway": 10}, E.ImmatureTokenError),
    # "iat" in the future beyond the leeway is not yet valid; in the past it is fine.
    ({"iat": NOW}, {}, None),
    ({"iat": NOW - 86400 * 365}, {}, None),
    ({"iat": NOW + 1}, {}, E.ImmatureTokenError),
    ({"iat": NOW + 10}, {"leeway": 10}, None),
    ({"iat": NOW + 11}, {"leeway": 10}, E.ImmatureTokenError),
    # "aud": a string or an array of strings that must hold the expected audience.
    ({"aud": "api"}, {"audience": "api"}, None),
    ({"aud": ["other", "api"]}, {"audience": "api"}, None),
    ({"aud": ["api"]}, {"audience": "api"}, None),
    ({"aud": "other"}, {"audience": "api"}, E.InvalidAudienceError),
    ({"aud": "API"}, {"audience": "api"}, E.InvalidAudienceError),
    ({"aud": "api "}, {"audience": "api"}, E.InvalidAudienceError),
    ({"aud": ["other"]}, {"audience": "api"}, E.InvalidAudienceError),
    ({"aud": []}, {"audience": "api"}, E.InvalidAudienceError),
    ({}, {"audience": "api"}, E.MissingClaimError),
    ({"aud": "api"}, {}, E.InvalidAudienceError),  # an audience where none is expected
    ({"aud": []}, {}, E.InvalidAudienceError),
    ({"aud": 7}, {"audience": "api"}, E.MalformedTokenError),
    ({"aud": ["api", 7]}, {"audience": "api"}, E.MalformedTokenError),
    ({"aud": None}, {"audience": "api"}, E.MalformedTokenError),
    ({"aud": {"api": 1}}, {"audience": "api"}, E.MalformedTokenError),
    # "iss" must equal the expected issuer.
    ({"iss": "https://issuer"}, {"issuer": "https://issuer"}, None),
    ({"iss": "https://issuer/"}, {"issuer": "https://issuer"}, E.InvalidIssuerError),
    ({"iss": "https://other"}, {"issuer": "https://issuer"}, E.InvalidIssuerError),
    ({}, {"issuer": "https://issuer"}, E.MissingClaimError),
    ({"iss": "anyone"}, {}, None),
    ({"iss": 7}, {"issuer": "7"}, E.MalformedTokenError),
    # Required claims, whatever their value.
    ({"sub": "someone"}, {"require": ("sub",)}, None),
    ({"role": None}, {"require": ["role"]}, None),
    ({}, {"require": ("sub",)}, E.MissingClaimError),
    ({"sub": "x", "exp": NOW + 60}, {"require": ("sub", "exp")}, None),
    ({"sub": "x"}, {"require": ("sub", "exp")}, E.MissingClaimError),
    # NumericDates are JSON numbers, nothing else (stricter than PyJWT 2.6).
    ({"exp": str(NOW + 60)}, {}, E.MalformedTokenError),
    ({"exp": True}, {}, E.MalformedTokenError),
    ({"nbf": None}, {}, E.MalformedTokenError),
    ({"iat": "yesterday"}, {}, E.MalformedTokenError),
    ({"exp": [NOW + 60]}, {}, E.MalformedTokenError),
    # The first failing check gives the outcome: the dates before "iss" and "aud".
    ({"exp": NOW, "iss": "other", "aud": "other"}, {"issuer": "me", "audience": "api"}, E.ExpiredTokenError),
    ({"iss": "other", "aud": "other"}, {"issuer": "me", "audience": "api"}, E.InvalidIssuerError),
    # Everything at once, valid.
    ({"iss": "me", "aud": ["x", "api"], "sub": "s", "exp": NOW + 1, "nbf": NOW, "iat": NOW},
     {"issuer": "me", "audience": "api", "require": ("sub",)}, None),
]

# Payloads that are no claims object at all, and the claim each malformed row blames.
MALFORMED_PAYLOADS = [b"", b"[]", b'"claims"', b"17", b"null", b"{", b'{"sub":"a","sub":"b"}',
                      b'{"exp":1,"exp":2}', b"\xff\xfe", b'{"sub":"a"} trailing']


def token_of(payload: bytes, key_no: int = 1, typ: Optional[str] = None) -> str:
    token = orvane.Signature().sign_jws(payload, key_no, typ=typ)
    assert token is not None
    return token


def claims_token(claims: Dict[str, Any], key_no: int = 1) -> str:
    return token_of(json.dumps(claims).encode(), key_no)


def expected_outcome(token: str, verify: Any, keywords: Dict[str, Any]) -> Optional[Type[Exception]]:
    try:
        verified = verify(token, now=NOW, **keywords)
    except orvane.InvalidTokenError as error:
        return type(error)
    assert isinstance(verified, orvane.VerifiedJwt)
    return None


def test_each_claim_rule_at_its_boundary() -> None:
    signer = orvane.Signature()
    for claims, keywords, expected in CLAIM_CASES:
        token = claims_token(claims)
        assert expected_outcome(token, signer.verify_jwt, keywords) is expected, (claims, keywords)
        if expected is None:
            verified = signer.verify_jwt(token, now=NOW, **keywords)
            assert verified.claims == claims and verified.key_no == 1
            assert verified.header == {"alg": "RS256", "kid": signer.jwk(1)["kid"]}  # type: ignore[index]


def test_refusals_name_the_claim_and_are_invalid_token_errors() -> None:
    signer = orvane.Signature()
    for claims, keywords, claim in [({}, {"audience": "api"}, "aud"), ({}, {"issuer": "me"}, "iss"),
                                    ({"sub": "x"}, {"require": ("sub", "jti")}, "jti"),
                                    ({"exp": "soon"}, {}, "exp")]:
        with pytest.raises(orvane.InvalidTokenError) as caught:
            signer.verify_jwt(claims_token(claims), now=NOW, **keywords)
        assert caught.value.claim == claim and claim in caught.value.reason
        assert isinstance(caught.value, orvane.OrvaneError)
    with pytest.raises(orvane.ExpiredTokenError, match=f"^expired: exp {NOW} is at or before now {NOW}$"):
        signer.verify_jwt(claims_token({"exp": NOW}), now=NOW)


def test_malformed_payloads_and_tokens() -> None:
    signer = orvane.Signature()
    for payload in MALFORMED_PAYLOADS:
        with pytest.raises(orvane.MalformedTokenError):
            signer.verify_jwt(token_of(payload), now=NOW)
    good = claims_token({"sub": "x"})
    header, body, signature = good.split(".")
    for text in ["", "a.b", "a.b.c", good + ".", f"{header}.{body}", f"{header}.{body}.{signature}=",
                 f"{header}=.{body}.{signature}", "\ud800", good + "\udfff", good + "\0", good.encode() + b"\xff"]:
        with pytest.raises(orvane.InvalidTokenError):
            signer.verify_jwt(text, now=NOW)  # type: ignore[arg-type]
    with pytest.raises(orvane.MalformedTokenError):
        signer.verify_jwt(f"{header}.{body}.{signature[:-4]}", now=NOW)  # a signature of the wrong length


def test_any_text_gives_a_verified_token_or_an_invalid_token_error() -> None:
    signer = orvane.Signature()
    good = signer.sign_jwt({"sub": "x", "aud": ["a", "b"]}, 1)
    alphabet = ["", ".", "=", "\0", "\x7f", "é", "\ud800", "\udfff", "\U0001f511", "A", "_", "-", "+", "/", '"']
    chooser = random.Random(20261224)
    for _ in range(400):
        text = list(good)
        for _ in range(chooser.randint(1, 4)):
            at = chooser.randrange(len(text) + 1)
            if chooser.random() < 0.5 and at < len(text):
                del text[at]
            else:
                text.insert(at, chooser.choice(alphabet))
        mutated = "".join(text)
        for verify in (lambda t: signer.verify_jwt(t, audience="a"), lambda t: signer.verify_jwt(t, 1, audience="a")):
            try:
                verify(mutated)
            except orvane.InvalidTokenError:
                pass
        assert signer.verify_jws(mutated) is None or mutated.count(".") == 2


def test_signature_and_key_refusals() -> None:
    signer = orvane.Signature()
    token = claims_token({"sub": "x"}, key_no=2)
    header, body, signature = token.split(".")
    other_body = base64.urlsafe_b64encode(b'{"sub":"y"}').rstrip(b"=").decode()
    flipped = signature[:-2] + ("AA" if signature[-2:] != "AA" else "BA")
    for refused in [f"{header}.{other_body}.{signature}", f"{header}.{body}.{flipped}"]:
        with pytest.raises(orvane.InvalidSignatureError):
            signer.verify_jwt(refused, now=NOW)
    assert signer.verify_jwt(token, 2, now=NOW).key_no == 2
    for key_no in (1, 3, 0, -1):
        with pytest.raises(orvane.InvalidSignatureError):
            signer.verify_jwt(token, key_no, now=NOW)
    with pytest.raises(orvane.ArgumentError, match="key_no"):
        signer.verify_jwt(token, 2**32 + 2, now=NOW)
    orvane.clear_key_material()
    with pytest.raises(orvane.InvalidSignatureError, match="no key"):
        signer.verify_jwt(token, now=NOW)


def test_typ_compares_as_rfc_7515_says() -> None:
    signer = orvane.Signature()
    for header_typ, expected_typ, valid in [("JWT", "JWT", True), ("jwt", "JWT", True), ("JWT", "jwt", True),
                                            ("application/jwt", "JWT", True), ("JWT", "application/JWT", True),
                                            ("at+jwt", "at+jwt", True), ("at+jwt", "JWT", False),
                                            ("JWT", "at+jwt", False), (None, "JWT", False), ("JWT", None, True),
                                            ("application/at+jwt", "at+JWT", True), ("xjwt", "jwt", False)]:
        token = token_of(b'{"sub":"x"}', typ=header_typ)
        if valid:
            assert signer.verify_jwt(token, typ=expected_typ, now=NOW).claims == {"sub": "x"}
        else:
            with pytest.raises(orvane.InvalidTypeError):
                signer.verify_jwt(token, typ=expected_typ, now=NOW)


def test_sign_jwt_adds_the_times_and_headers_it_is_asked_for() -> None:
    signer = orvane.Signature()
    before = int(datetime.datetime.now(datetime.timezone.utc).timestamp())
    token = signer.sign_jwt({"sub": "report-42", "n": [1, 2]}, 1, expires_in=600,
                            not_before=datetime.timedelta(seconds=-5), headers={"x5t": "abc", "typ": "at+jwt"})
    after = int(datetime.datetime.now(datetime.timezone.utc).timestamp()) + 1
    verified = signer.verify_jwt(token, typ="at+jwt")
    claims = verified.claims
    assert before <= claims["iat"] <= after and isinstance(claims["iat"], int)
    assert (claims["exp"] - claims["iat"], claims["nbf"] - claims["iat"]) == (600, -5)
    assert {k: claims[k] for k in ("sub", "n")} == {"sub": "report-42", "n": [1, 2]}
    assert verified.header == {"alg": "RS256", "kid": signer.jwk(1)["kid"], "typ": "at+jwt", "x5t": "abc"}  # type: ignore[index]
    default = signer.verify_jwt(signer.sign_jwt({"sub": "x"}, 2, expires_in=datetime.timedelta(minutes=10)))
    assert default.header["typ"] == "JWT" and default.key_no == 2
    assert default.claims["exp"] - default.claims["iat"] == 600
    # The claims' own times are kept; an option that would replace one is refused, before any key loads.
    kept = signer.verify_jwt(signer.sign_jwt({"iat": NOW, "exp": NOW + 5}, 1), now=NOW)
    assert kept.claims == {"iat": NOW, "exp": NOW + 5}
    for claims, keywords, name in [({"exp": NOW}, {"expires_in": 60}, "expires_in"),
                                   ({"nbf": NOW}, {"not_before": 60}, "not_before"),
                                   ({}, {"headers": {"alg": "none"}}, "alg"),
                                   ({}, {"headers": {"kid": "mine"}}, "kid"),
                                   ({}, {"headers": {"crit": ["exp"]}}, "crit"),
                                   ({}, {"expires_in": 1.5}, "expires_in"),
                                   ({}, {"expires_in": "600"}, "expires_in"),
                                   ({"exp": "tomorrow"}, {}, "claims")]:
        with pytest.raises(orvane.ArgumentError, match=name):
            signer.sign_jwt(claims, 1, **keywords)
    with pytest.raises(orvane.ArgumentError, match="claims"):
        signer.sign_jwt(["not", "an", "object"], 1)  # type: ignore[arg-type]
    with pytest.raises(orvane.KeyMaterialError, match="key_no"):
        signer.sign_jwt({}, 3)


def test_leeway_must_not_be_negative() -> None:
    for leeway in (-1, datetime.timedelta(seconds=-1), "10"):
        with pytest.raises(orvane.ArgumentError, match="leeway"):
            orvane.Signature().verify_jwt(claims_token({}), leeway=leeway, now=NOW)  # type: ignore[arg-type]


def public_pem(key_no: int) -> bytes:
    private = serialization.load_pem_private_key(read_key(key_no), password=None)
    return private.public_key().public_bytes(serialization.Encoding.PEM,
                                             serialization.PublicFormat.SubjectPublicKeyInfo)


def test_public_keys_and_jwk_sets_verify_without_key_material() -> None:
    signer = orvane.Signature()
    jwks = signer.jwk_set()
    assert jwks is not None
    tokens = {k: signer.sign_jwt({"sub": f"key {k}"}, k) for k in (1, 2)}
    messages = {k: (b"message", signer.sign(b"message", k)) for k in (1, 2)}
    orvane.clear_key_material()
    keys = {k: [orvane.PublicKey.from_pem(public_pem(k)), orvane.PublicKey.from_pem(public_pem(k).decode()),
                orvane.PublicKey.from_der(serialization.load_pem_public_key(public_pem(k)).public_bytes(
                    serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)),
                orvane.PublicKey.from_jwk(jwks["keys"][k - 1]),
                orvane.PublicKey.from_jwk(json.dumps(jwks["keys"][k - 1]))] for k in (1, 2)}
    key_set = orvane.JwkSet.parse(jwks)
    assert len(key_set) == 2 and orvane.JwkSet.parse(json.dumps(jwks)).find(jwks["keys"][0]["kid"]) is not None
    for k in (1, 2):
        for key in keys[k]:
            assert key.kid == key.thumbprint == jwks["keys"][k - 1]["kid"]
            assert key.jwk() == jwks["keys"][k - 1]
            assert key.pem() == public_pem(k).decode()
            verified = key.verify_jwt(tokens[k])
            assert (verified.key_no, verified.kid, verified.claims["sub"]) == (None, key.kid, f"key {k}")
            with pytest.raises(orvane.InvalidSignatureError):
                key.verify_jwt(tokens[3 - k])
            data, signature = messages[k]
            assert key.verify(data, signature) and not key.verify(data + b"!", signature)
            assert key.verify_batch([(data, signature), (data, messages[3 - k][1])]) == [True, False]
        assert key_set.verify_jwt(tokens[k]).claims["sub"] == f"key {k}"


def b64(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def foreign_token(header: Dict[str, Any], claims: Dict[str, Any], key_no: int) -> str:
    """A token as another library makes it, signed with python3-cryptography."""
    private = serialization.load_pem_private_key(read_key(key_no), password=None)
    signing_input = f"{b64(json.dumps(header).encode())}.{b64(json.dumps(claims).encode())}"
    signature = private.sign(signing_input.encode(), PKCS1v15(), SHA256())  # type: ignore[union-attr,call-arg]
    return f"{signing_input}.{b64(signature)}"


def test_the_kid_is_optional_where_the_caller_names_the_key() -> None:
    signer = orvane.Signature()
    jwks = signer.jwk_set()
    assert jwks is not None
    for header in ({"alg": "RS256"}, {"alg": "RS256", "kid": "key-1"}, {"alg": "RS256", "typ": "JWT", "kid": ""}):
        token = foreign_token(header, {"sub": "x"}, 1)
        key = orvane.PublicKey.from_pem(public_pem(1))
        assert signer.verify_jwt(token, 1).claims == {"sub": "x"}
        assert key.verify_jwt(token).header == header
        assert signer.verify_jws(token, 1) is not None and key.verify_jws(token) is not None
        with pytest.raises(orvane.InvalidSignatureError):
            signer.verify_jwt(token, 2)
        # Where the kid chooses the key (the material's two, a JWK Set), it must name one.
        reason = "missing kid" if "kid" not in header else "unknown kid"
        with pytest.raises(orvane.InvalidSignatureError, match=reason):
            signer.verify_jwt(token)
        with pytest.raises(orvane.InvalidSignatureError, match=reason):
            orvane.JwkSet.parse(jwks).verify_jwt(token)
        assert signer.verify_jws(token) is None
    # A JWK Set whose entry carries another kid finds the key by that kid.
    renamed = orvane.JwkSet.parse({"keys": [{**jwks["keys"][0], "kid": "key-1"}]})
    assert renamed.verify_jwt(foreign_token({"alg": "RS256", "kid": "key-1"}, {}, 1)).kid == "key-1"
    with pytest.raises(orvane.InvalidSignatureError, match="algorithm"):
        signer.verify_jwt(foreign_token({"alg": "RS512", "kid": jwks["keys"][0]["kid"]}, {}, 1), 1)


def test_jwk_set_skips_what_it_cannot_use_and_refuses_what_is_no_set() -> None:
    jwks = orvane.Signature().jwk_set()
    assert jwks is not None
    mixed = {"keys": [{"kty": "EC", "crv": "P-256", "x": "AA", "y": "AA", "kid": "ec"},
                      {**jwks["keys"][0], "alg": "RS512"}, {"kty": "RSA", "n": "AQAB", "e": "AQAB", "kid": "small"},
                      jwks["keys"][1], {"kty": "RSA", "kid": "no n"}]}
    key_set = orvane.JwkSet.parse(mixed)
    assert (len(key_set), key_set.skipped) == (1, 4)
    assert key_set.find(jwks["keys"][1]["kid"]) is not None and key_set.find(jwks["keys"][0]["kid"]) is None
    for refused in ("", "[]", '{"keys":{}}', "{", {"no": "keys"}, 7):
        with pytest.raises(orvane.ArgumentError, match="jwks"):
            orvane.JwkSet.parse(refused)  # type: ignore[arg-type]
    for refused_key in ({"kty": "RSA", "n": "AQAB", "e": "AQAB"}, {"kty": "EC"}, "-----BEGIN PUBLIC KEY-----"):
        with pytest.raises(orvane.ArgumentError, match="jwk"):
            orvane.PublicKey.from_jwk(refused_key)
    with pytest.raises(orvane.ArgumentError, match="pem"):
        orvane.PublicKey.from_pem(read_key(1))  # a private key is no public key PEM
    with pytest.raises(orvane.ArgumentError, match="der"):
        orvane.PublicKey.from_der(b"\x30\x00")
    for made_up in (orvane.PublicKey, orvane.JwkSet):
        with pytest.raises(TypeError):
            made_up(1234)  # type: ignore[call-arg]


def outcome(call: Any) -> Any:
    """What a single verify_jwt gives, as a comparable value: the VerifiedJwt or (type, reason, claim)."""
    try:
        return call()
    except orvane.InvalidTokenError as error:
        return error


def comparable(result: Any) -> Any:
    if isinstance(result, orvane.InvalidTokenError):
        return (type(result), str(result), result.claim)
    return result


def test_verify_jwt_batch_gives_per_token_what_verify_jwt_gives() -> None:
    signer = orvane.Signature()
    kid2 = signer.jwk(2)["kid"]  # type: ignore[index]
    tokens: list[Any] = [claims_token({"sub": "a", "aud": "api", "exp": NOW + 60}),
                         claims_token({"sub": "b", "aud": "api"}, 2),
                         claims_token({"sub": "late", "aud": "api", "exp": NOW}),  # refused, in the middle
                         claims_token({"aud": "other"}),
                         claims_token({"sub": "c"}),  # no aud: missing claim
                         "not.a.token",
                         foreign_token({"alg": "RS256", "typ": "JWT", "kid": kid2}, {"sub": "d", "aud": "api"}, 2),
                         claims_token({"sub": "e", "aud": "api"}).encode()]
    keywords = {"audience": "api", "require": ("sub",), "now": NOW}
    jwks = signer.jwk_set()
    public = orvane.PublicKey.from_jwk(jwks["keys"][1])  # type: ignore[index]
    key_set = orvane.JwkSet.parse(jwks)  # type: ignore[arg-type]
    for single, batch in [(signer.verify_jwt, signer.verify_jwt_batch),
                          (lambda t, **k: signer.verify_jwt(t, 1, **k), lambda t, **k: signer.verify_jwt_batch(t, 1, **k)),
                          (public.verify_jwt, public.verify_jwt_batch),
                          (key_set.verify_jwt, key_set.verify_jwt_batch)]:
        expected = [outcome(lambda: single(token, **keywords)) for token in tokens]
        results = batch(tokens, **keywords)
        assert [comparable(r) for r in results] == [comparable(e) for e in expected]
        assert [type(r) for r in results].count(orvane.VerifiedJwt) >= 2
        assert batch([], **keywords) == []
    # Without `now`, the system clock.
    assert isinstance(signer.verify_jwt_batch([tokens[0]])[0], orvane.ExpiredTokenError)
    # No key at all: every token is refused as verify_jwt refuses it.
    for key_no in (3, 0):
        assert [comparable(r) for r in signer.verify_jwt_batch(tokens[:2], key_no)] == \
            [comparable(outcome(lambda: signer.verify_jwt(t, key_no))) for t in tokens[:2]]
    orvane.clear_key_material()
    assert [comparable(r) for r in signer.verify_jwt_batch(tokens[:2])] == \
        [comparable(outcome(lambda: signer.verify_jwt(t))) for t in tokens[:2]]


def test_sign_jws_batch_makes_what_sign_jws_makes_with_one_key_load(capfd: pytest.CaptureFixture[str]) -> None:
    signer = orvane.Signature()
    payloads: list[Any] = [b'{"sub":"a"}', b"", bytearray(b"\x00\xff"), memoryview(b"view")]
    orvane.flush_dump()
    capfd.readouterr()
    tokens = signer.sign_jws_batch(payloads, 2, typ="JWT")
    orvane.flush_dump()
    batch_dump = capfd.readouterr().out
    assert tokens == [signer.sign_jws(payload, 2, typ="JWT") for payload in payloads]
    orvane.flush_dump()
    assert batch_dump and batch_dump * len(payloads) == capfd.readouterr().out  # one load, not one a token
    public = serialization.load_pem_public_key(public_pem(2))
    for token in tokens:
        header, payload, signature = token.split(".")
        signed = f"{header}.{payload}".encode()
        public.verify(base64.urlsafe_b64decode(signature + "=="), signed, PKCS1v15(), SHA256())  # type: ignore[union-attr,call-arg]
    assert signer.sign_jws_batch([b"x"], 1) == [signer.sign_jws(b"x", 1)]  # no typ
    orvane.flush_dump()
    capfd.readouterr()
    # An empty batch loads nothing, even for a key number that names no key.
    assert signer.sign_jws_batch([], 1) == signer.sign_jws_batch([], 3) == []
    orvane.flush_dump()
    assert capfd.readouterr().out == ""
    for payloads_, keywords, name in [([b"x", None], {}, r"payloads\[1\]"), ([b"x", "text"], {}, r"payloads\[1\]"),
                                      (b"x", {}, "payloads"), ([b"x"], {"typ": "JWT\0x"}, "typ"),
                                      ([b"x"], {"typ": "\ud800"}, "typ"), ([b"x"], {"typ": 7}, "typ")]:
        with pytest.raises(orvane.ArgumentError, match=name):
            signer.sign_jws_batch(payloads_, 1, **keywords)
    orvane.flush_dump()
    assert capfd.readouterr().out == ""
    assert signer.sign_jws_batch([b"x"], 3) is None
    orvane.clear_key_material()
    assert signer.sign_jws_batch([b"x"], 1) is None


def test_verify_jws_batch_gives_per_token_what_verify_jws_gives() -> None:
    signer = orvane.Signature()
    kid1 = signer.jwk(1)["kid"]  # type: ignore[index]
    first, second = signer.sign_jws_batch([b"first", b"second"], 2, typ="JWT") or []
    header, _, signature = first.split(".")
    tokens: list[Any] = [first,
                         f"{header}.{b64(b'forged')}.{signature}",  # refused, in the middle
                         foreign_token({"alg": "RS256"}, {"sub": "no kid"}, 1),
                         "not.a.token", "\ud800",
                         second.encode(), bytearray(second.encode()),
                         foreign_token({"alg": "RS256", "kid": kid1}, {"sub": "kid 1"}, 1)]
    jwks = signer.jwk_set()
    public = orvane.PublicKey.from_jwk(jwks["keys"][1])  # type: ignore[index]
    key_set = orvane.JwkSet.parse(jwks)  # type: ignore[arg-type]

    def fields(result: Optional[orvane.VerifiedJws]) -> Any:
        return None if result is None else (result.key_no, result.payload, result.kid, result.header)

    for single, batch in [(signer.verify_jws, signer.verify_jws_batch),
                          (lambda t: signer.verify_jws(t, 1), lambda t: signer.verify_jws_batch(t, 1)),
                          (lambda t: signer.verify_jws(t, 2), lambda t: signer.verify_jws_batch(t, 2)),
                          (public.verify_jws, public.verify_jws_batch),
                          (key_set.verify_jws, key_set.verify_jws_batch)]:
        results = batch(tokens)
        assert [fields(r) for r in results] == [fields(single(token)) for token in tokens]
        assert results[1] is None and len([r for r in results if r is not None]) >= 2
        assert batch([]) == []
    assert [r and r.key_no for r in signer.verify_jws_batch(tokens)] == [2, None, None, None, None, 2, 2, 1]
    # No key at all: None for every token, as verify_jws gives.
    for key_no in (3, 0):
        assert signer.verify_jws_batch(tokens, key_no) == [None] * len(tokens)
    for tokens_, name in [("a.b.c", "tokens"), (b"a.b.c", "tokens"), (None, "tokens"), ([first, None], r"tokens\[1\]"),
                          ([first, 7], r"tokens\[1\]")]:
        for verify in (signer.verify_jws_batch, public.verify_jws_batch, key_set.verify_jws_batch):
            with pytest.raises(orvane.ArgumentError, match=name):
                verify(tokens_)
    orvane.clear_key_material()
    assert signer.verify_jws_batch(tokens) == [None] * len(tokens)
    assert public.verify_jws_batch(tokens) == [public.verify_jws(token) for token in tokens]


def test_sign_jwt_batch_makes_what_sign_jwt_makes_with_one_key_load(capfd: pytest.CaptureFixture[str]) -> None:
    signer = orvane.Signature()
    claims_list = [{"sub": f"user {i}", "n": i, "ü": "é"} for i in range(5)]
    options: Dict[str, Any] = {"expires_in": 600, "not_before": -5, "headers": {"x5t": "abc"}}
    orvane.flush_dump()
    capfd.readouterr()
    tokens = signer.sign_jwt_batch(claims_list, 2, **options)
    orvane.flush_dump()
    batch_dump = capfd.readouterr().out
    single = signer.sign_jwt(claims_list[0], 2, **options)
    orvane.flush_dump()
    assert batch_dump and batch_dump == capfd.readouterr().out  # one key load: one dump, as one sign_jwt
    assert len(tokens) == len(claims_list)
    for claims, token in zip(claims_list, tokens):
        verified = signer.verify_jwt(token, 2)
        iat = verified.claims.pop("iat")
        assert verified.claims == {**claims, "exp": iat + 600, "nbf": iat - 5}
        assert verified.header == signer.verify_jwt(single).header
    # One reading of the clock: every token has the same times; so the same claims give the same token.
    assert len(set(signer.sign_jwt_batch([claims_list[0]] * 3, 1))) == 1
    assert signer.sign_jwt_batch([], 1) == []
    for claims_list_, keywords, name, error in [
            ([{}, {"exp": "soon"}], {}, r"claims\[1\]", orvane.ArgumentError),
            ([{}, ["no", "object"]], {}, r"claims\[1\]", orvane.ArgumentError),
            ({"sub": "x"}, {}, "claims_list", orvane.ArgumentError),
            ([{"exp": NOW}], {"expires_in": 60}, "expires_in", orvane.ArgumentError),
            ([{}], {"headers": {"alg": "none"}}, "alg", orvane.ArgumentError),
            ([{}], {"expires_in": 1.5}, "expires_in", orvane.ArgumentError)]:
        with pytest.raises(error, match=name):
            signer.sign_jwt_batch(claims_list_, 1, **keywords)  # type: ignore[arg-type]
    capfd.readouterr()
    with pytest.raises(orvane.KeyMaterialError, match="key_no"):
        signer.sign_jwt_batch([{}], 3)
    with pytest.raises(orvane.ArgumentError):
        signer.sign_jwt_batch([{}], 2**32 + 1)
    for tokens_ in ("a.b.c", b"a.b.c", None, [None]):
        with pytest.raises(orvane.ArgumentError):
            signer.verify_jwt_batch(tokens_)  # type: ignore[arg-type]
    with pytest.raises(orvane.ArgumentError, match="leeway"):
        signer.verify_jwt_batch([], leeway=-1)
