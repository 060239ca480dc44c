#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Signs a file as the payload of a compact JWS (RS256) and publishes the keys' JWK Set, with the
orvane Python package.

    sign_jws.py MATERIAL PAYLOAD JWS JWKS

MATERIAL is a key material file without a passphrase (``orvane keygen -o MATERIAL``). Writes the token
signed with key 1 to JWS and the public JWK Set of both keys to JWKS: whoever holds JWKS can check the
token with any JOSE library (its ``kid`` names the key). The library writes the key's public part to
standard output on every key load; this program writes only to standard error and its files. Exit
status 0 when the token is written and verifies.
"""
import json
import pathlib
import sys

import orvane


def main(material_path: str, payload_path: str, jws_path: str, jwks_path: str) -> int:
    # Once, at start-up: the key material for every later call, from any thread.
    orvane.set_key_material(orvane.KeyMaterial.load(material_path))
    signer = orvane.Signature()

    payload = pathlib.Path(payload_path).read_bytes()
    token = signer.sign_jws(payload, 1, typ="JWT")
    verified = signer.verify_jws(token) if token else None
    if verified is None or verified.key_no != 1 or verified.payload != payload:
        print(f"sign_jws: no valid token for {payload_path}", file=sys.stderr)
        return 1

    pathlib.Path(jws_path).write_text(token + "\n", encoding="ascii")
    pathlib.Path(jwks_path).write_text(json.dumps(signer.jwk_set()) + "\n", encoding="ascii")
    print(f"sign_jws: {payload_path} signed with key 1 into {jws_path}; JWK Set in {jwks_path}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print("usage: sign_jws.py MATERIAL PAYLOAD JWS JWKS", file=sys.stderr)
        sys.exit(2)
    try:
        sys.exit(main(*sys.argv[1:]))
    except (orvane.OrvaneError, OSError) as error:
        print(f"sign_jws: {error}", file=sys.stderr)
        sys.exit(1)
