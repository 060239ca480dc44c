// SPDX-License-Identifier: Apache-2.0
// Node's jose against Orvane. Reads a JSON request on standard input:
//   {"jwks": {...}, "tokens": [{"jws": "...", "kid": "..."}], "private_keys": {"1": PEM, "2": PEM}}
// verifies every token with compactVerify and the JWK of its kid (importJWK), and signs a payload with
// each private key (RS256, kid from the JWK Set). Writes {"verified": [{payload, header}], "made": {...}}.
import { createPrivateKey } from 'node:crypto';
import { CompactSign, compactVerify, importJWK } from 'jose';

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

process.stdout.write(JSON.stringify({ verified, made }));
