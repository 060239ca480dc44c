// SPDX-License-Identifier: Apache-2.0
// Node's jose against Orvane. Reads a JSON request on standard input:
//   {"jwks": {...}, "tokens": [{"jws": "...", "kid": "..."}], "private_keys": {"1": PEM, "2": PEM},
//    "jwts": ["...", ...], "audience": "..."}
// verifies every token with compactVerify and the JWK of its kid (importJWK), and signs a payload with
// each private key (RS256, kid from the JWK Set). Verifies every JWT with jwtVerify against the JWK
// Set (createLocalJWKSet) and the audience, and makes JWTs as jose does by default: header
// {"alg":"RS256"} without kid, "iat" and a two-hour "exp". Writes {"verified": [{payload, header}],
// "made": {...}, "jwt_claims": [...], "jwts_made": {"1": JWT, "2": JWT}}.
import { createPrivateKey } from 'node:crypto';
import { CompactSign, SignJWT, compactVerify, createLocalJWKSet, importJWK, jwtVerify } from 'jose';

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const request = JSON.parse(Buffer.concat(chunks).toString('utf8'));

const verified = [];
for (const { jws, kid } of request.tokens) {
  const jwk = request.jwks.keys.find((key) => key.kid === kid);
  const key = await importJWK(jwk, 'RS256');
  const { payload, protectedHeader } = await compactVerify(jws, key, { algorithms: ['RS256'] });
  verified.push({ payload: Buffer.from(payload).toString('base64'), header: protectedHeader });
}

const made = {};
for (const [number, pem] of Object.entries(request.private_keys)) {
  const kid = request.jwks.keys[Number(number) - 1].kid;
  made[number] = await new CompactSign(new TextEncoder().encode(`made by jose for key ${number}`))
    .setProtectedHeader({ alg: 'RS256', kid, typ: 'JWT' })
    .sign(createPrivateKey(pem));
}

const jwtClaims = [];
const keySet = createLocalJWKSet(request.jwks);
for (const jwt of request.jwts ?? []) {
  const { payload } = await jwtVerify(jwt, keySet, { algorithms: ['RS256'], audience: request.audience });
  jwtClaims.push(payload);
}

const jwtsMade = {};
for (const [number, pem] of Object.entries(request.private_keys)) {
  jwtsMade[number] = await new SignJWT({ sub: `jose ${number}`, aud: request.audience })
    .setProtectedHeader({ alg: 'RS256' })
    .setIssuedAt()
    .setExpirationTime('2h')
    .sign(createPrivateKey(pem));
}

process.stdout.write(JSON.stringify({ verified, made, jwt_claims: jwtClaims, jwts_made: jwtsMade }));
