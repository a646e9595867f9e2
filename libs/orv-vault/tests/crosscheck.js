// Independent counterpart of the vault's sealing for crosscheck_test.cpp:
// opens what the vault sealed, seals values for the vault to open, and derives
// scrypt keys. Reads the request file named by argv[2], writes JSON to stdout.
'use strict';
const crypto = require('crypto');
const fs = require('fs');

const request = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));

function open(key, sealedB64, aad) {
  const data = Buffer.from(sealedB64, 'base64');
  const decipher = crypto.createDecipheriv('aes-256-gcm', key, data.subarray(0, 12));
  decipher.setAAD(Buffer.from(aad, 'utf8'));
  decipher.setAuthTag(data.subarray(12, 28));
  return Buffer.concat([decipher.update(data.subarray(28)), decipher.final()]);
}

function seal(key, plain, aad) {
  const nonce = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', key, nonce);
  cipher.setAAD(Buffer.from(aad, 'utf8'));
  const body = Buffer.concat([cipher.update(plain), cipher.final()]);
  return Buffer.concat([nonce, cipher.getAuthTag(), body]).toString('base64');
}

const key = Buffer.from(request.key, 'base64');
const out = { opened: [], sealed: [], scrypt: [], ors1: null };

for (const c of request.open) {
  try {
    out.opened.push(open(key, c.sealed, c.aad).toString('utf8'));
  } catch (e) {
    out.opened.push({ error: String(e.message) });
  }
}
for (const c of request.seal) out.sealed.push(seal(key, Buffer.from(c.plain, 'utf8'), c.aad));
for (const c of request.scrypt) {
  const secret = c.password !== undefined ? Buffer.from(c.password.normalize('NFC'), 'utf8')
                                          : Buffer.from(c.secret, 'base64');
  const derived = crypto.scryptSync(secret, Buffer.from(c.salt, 'base64'), 32,
                                    { N: c.N, r: c.r, p: c.p, maxmem: 300 * 1024 * 1024 });
  out.scrypt.push(derived.toString('base64'));
}
if (request.ors1) {
  const blob = Buffer.from(request.ors1.blob, 'base64');
  const wrapKey = Buffer.from(request.ors1.key, 'base64');
  const magic = blob.subarray(0, 4).toString('latin1');
  out.ors1 = { magic, plain: open(wrapKey, blob.subarray(4).toString('base64'), request.ors1.label).toString('base64') };
}
process.stdout.write(JSON.stringify(out));
