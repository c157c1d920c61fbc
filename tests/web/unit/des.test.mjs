// The viewer's DES: the standard's own example, and challenge responses equal to the project's DES.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { pathToFileURL } from 'node:url';

const web = process.env.ORV_WEB_DIR;
const { desBlock, challengeResponse } = await import(pathToFileURL(`${web}/des.js`));
const bytes = (hex) => Uint8Array.from(hex.match(/../g) || [], (x) => parseInt(x, 16));
const hex = (a) => Array.from(a, (x) => x.toString(16).padStart(2, '0')).join('');

test('DES block of the standard example, both ways', () => {
  assert.equal(hex(desBlock(bytes('133457799bbcdff1'), bytes('0123456789abcdef'))), '85e813540f0ab405');
  assert.equal(hex(desBlock(bytes('133457799bbcdff1'), bytes('85e813540f0ab405'), true)), '0123456789abcdef');
});

test('challenge responses equal those of the project DES', () => {
  const lines = execFileSync(process.env.ORV_DES_VECTORS, { encoding: 'latin1' }).trimEnd().split('\n');
  assert.ok(lines.length > 10);
  for (const line of lines) {
    const [pw, challenge, response] = line.split(' ');
    const password = String.fromCharCode(...bytes(pw));
    assert.equal(hex(challengeResponse(bytes(challenge), password)), response, `password ${JSON.stringify(password)}`);
  }
});

test('without the mirrored key the response differs', () => {
  const challenge = bytes('00112233445566778899aabbccddeeff');
  const plainKey = new Uint8Array(8);
  plainKey.set(new TextEncoder().encode('secret'));
  const unmirrored = hex(desBlock(plainKey, challenge.subarray(0, 8)));
  assert.notEqual(hex(challengeResponse(challenge, 'secret')).slice(0, 16), unmirrored);
});
