// Tight in the browser viewer against a scripted server: every lossless form (fill, copy short and
// deflated, two-colour bit map, palette, gradient) through streams that go on across rectangles and start
// afresh on their reset bits, delivered whole and cut into pieces; JPEG images decoded asynchronously
// still land in the order of the rectangles; bad rectangles end the session with their text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import { pathToFileURL } from 'node:url';

const web = process.env.ORV_WEB_DIR;
const { RfbClient } = await import(pathToFileURL(`${web}/rfb.js`));
const { Framebuffer } = await import(pathToFileURL(`${web}/framebuffer.js`));

const W = 96, H = 128;
const u16 = (v) => [v >> 8, v & 255];
const u32 = (v) => [(v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];
const word = ([r, g, b]) => (r | (g << 8) | (b << 16) | 0xff000000) >>> 0;
const header = (x, y, w, h) => [...u16(x), ...u16(y), ...u16(w), ...u16(h), ...u32(7)];
const update = (rects) => [0, 0, ...u16(rects.length), ...rects.flat()];
const compact = (n) => (n < 0x80 ? [n] : n < 0x4000 ? [(n & 0x7f) | 0x80, n >> 7]
  : [(n & 0x7f) | 0x80, ((n >> 7) & 0x7f) | 0x80, n >> 14]);
const serverInit = [...u16(W), ...u16(H), 32, 24, 0, 1, ...u16(255), ...u16(255), ...u16(255), 16, 8, 0, 0, 0, 0,
  ...u32(4), ...Buffer.from('desk')];

// A deflate stream kept across rectangles, each ended with a sync flush.
function deflater(level = 6) {
  const d = zlib.createDeflate({ level });
  const out = [];
  d.on('data', (c) => out.push(c));
  return async (bytes) => {
    d.write(Buffer.from(bytes));
    await new Promise((resolve) => d.flush(zlib.constants.Z_SYNC_FLUSH, resolve));
    await new Promise((resolve) => setImmediate(resolve));
    const all = Buffer.concat(out);
    out.length = 0;
    return [...all];
  };
}

// The screen as it should be, as [r, g, b] per pixel.
const want = Array.from({ length: W * H }, () => [0, 0, 0]);
const at = (x, y) => want[y * W + x];
const smooth = (x, y) => [(x * 5 + y) & 255, (y * 7) & 255, (128 + x - y) & 255];
// Predictions from this one leave 0..255 both ways, so the clamp matters.
const grain = (x, y) => [(x * x * 3 + y * 11) & 255, (200 + x * y) & 255, (x * 40 + y * y) & 255];
const noisy = (x, y) => [(x * 97 + y * 31) & 255, (x * y * 13) & 255, (x ^ (y * 3)) & 255];

async function script() {
  const streams = [deflater(), deflater(), deflater(), deflater()];
  // The deflated bytes and their compact length, through stream i.
  const packed = async (i, data) => {
    const z = await streams[i](data);
    return [...compact(z.length), ...z];
  };
  const msgs = [];

  // Fill of the whole screen; copy data deflated (stream 0) over 40 x 30; copy data short (2 x 1).
  const fillColour = [10, 20, 30];
  want.forEach((p) => p.splice(0, 3, ...fillColour));
  const copy = [];
  for (let y = 0; y < 30; y++) for (let x = 0; x < 40; x++) { copy.push(...noisy(x, y)); at(2 + x, 3 + y).splice(0, 3, ...noisy(x, y)); }
  msgs.push(update([
    [...header(0, 0, W, H), 0x80, ...fillColour],
    [...header(2, 3, 40, 30), 0x00, ...(await packed(0, copy))],
    [...header(90, 60, 2, 1), 0x00, 1, 2, 3, 4, 5, 6],
  ]));
  at(90, 60).splice(0, 3, 1, 2, 3);
  at(91, 60).splice(0, 3, 4, 5, 6);

  // Two-colour bit map (stream 1, 13 wide: rows padded), a palette of five (stream 2), a gradient (stream 3)
  // and copy data again through stream 0, which goes on from the first update.
  const two = [[255, 255, 255], [0, 0, 128]];
  const bits = [];
  for (let y = 0; y < 9; y++) {
    const row = [0, 0];
    for (let x = 0; x < 13; x++) {
      const on = (x * y + x) % 3 === 0;
      if (on) row[x >> 3] |= 0x80 >> (x & 7);
      at(50 + x, 2 + y).splice(0, 3, ...two[on ? 1 : 0]);
    }
    bits.push(...row);
  }
  const five = [[200, 0, 0], [0, 200, 0], [0, 0, 200], [90, 90, 90], [250, 250, 0]];
  const indices = [];
  for (let y = 0; y < 10; y++) for (let x = 0; x < 20; x++) { const k = (x + 2 * y) % 5; indices.push(k); at(70 + x, 20 + y).splice(0, 3, ...five[k]); }
  const gw = 30, gh = 20, gx = 10, gy = 40;
  const grad = [];
  const value = (x, y, c) => (x < 0 || y < 0 ? 0 : grain(x, y)[c]);
  for (let y = 0; y < gh; y++) {
    for (let x = 0; x < gw; x++) {
      for (let c = 0; c < 3; c++) {
        const p = Math.min(255, Math.max(0, value(x - 1, y, c) + value(x, y - 1, c) - value(x - 1, y - 1, c)));
        grad.push((value(x, y, c) - p + 256) & 255);
      }
      at(gx + x, gy + y).splice(0, 3, ...grain(x, y));
    }
  }
  const copy2 = [];
  for (let y = 0; y < 8; y++) for (let x = 0; x < 8; x++) { copy2.push(...smooth(y, x)); at(60 + x, 50 + y).splice(0, 3, ...smooth(y, x)); }
  msgs.push(update([
    [...header(50, 2, 13, 9), 0x50, 1, 1, ...two.flat(), ...(await packed(1, bits))],
    [...header(70, 20, 20, 10), 0x60, 1, 4, ...five.flat(), ...(await packed(2, indices))],
    [...header(gx, gy, gw, gh), 0x70, 2, ...(await packed(3, grad))],
    [...header(60, 50, 8, 8), 0x00, ...(await packed(0, copy2))],
  ]));

  // Stream 0 started afresh (reset bit 0) for data long enough for a three-byte compact length, below the
  // rest.
  streams[0] = deflater(0);
  const big = [];
  for (let y = 64; y < H; y++) for (let x = 0; x < W; x++) { big.push(...noisy(y, x)); at(x, y).splice(0, 3, ...noisy(y, x)); }
  const bigPacked = await packed(0, big);
  assert.ok(bigPacked[0] & 0x80 && bigPacked[1] & 0x80, 'three-byte length');
  msgs.push(update([[...header(0, 64, W, H - 64), 0x01, ...bigPacked]]));
  return msgs;
}

class FakeSocket {
  constructor() { this.sent = []; this.readyState = 1; FakeSocket.last = this; }
  send(b) { this.sent.push(Uint8Array.from(b)); }
  close() { this.readyState = 3; }
  deliver(bytes, step) {
    for (let i = 0; i < bytes.length; i += step) this.onmessage({ data: Uint8Array.from(bytes.slice(i, i + step)).buffer });
  }
}

function session(options = {}) {
  const fb = new Framebuffer();
  const seen = { states: [], updates: 0 };
  const client = new RfbClient(fb, {
    status: (s, t) => seen.states.push([s, t]),
    update: () => seen.updates++,
  });
  client.connect('ws://test/', '', { WebSocketImpl: FakeSocket, ...options });
  const ws = FakeSocket.last;
  ws.deliver([...Buffer.from('RFB 003.003\n'), ...u32(1), ...serverInit], 1 << 30);
  return { fb, seen, client, ws };
}

const messages = await script();

for (const step of [1 << 30, 1, 5]) {
  test(`every lossless Tight form decodes (delivered ${step > 1e6 ? 'whole' : `${step} bytes at a time`})`, () => {
    const { fb, seen, ws } = session({ quality: null, compression: 3 });
    // Tight first, the zlib level after the pixel encodings, and no quality when lossless.
    assert.deepEqual([...ws.sent[3]], [2, 0, 0, 7, ...u32(7), ...u32(16), ...u32(5), ...u32(1), ...u32(2), ...u32(0),
      ...u32(-256 + 3)]);
    for (const m of messages) ws.deliver(m, step);
    assert.equal(seen.updates, messages.length);
    assert.equal(seen.states[seen.states.length - 1][0], 'connected');
    for (let i = 0; i < W * H; i++) {
      const w = word(want[i]);
      if (fb.pixels[i] !== w) assert.fail(`pixel (${i % W}, ${Math.floor(i / W)}) is ${fb.pixels[i].toString(16)}, not ${w.toString(16)}`);
    }
  });
}

test('a JPEG image decoded later still lands before the rectangles after it', async () => {
  const pending = [];
  const decodeJpeg = (bytes, w, h) => new Promise((resolve) => {
    pending.push({ bytes: [...bytes], w, h, resolve });
  });
  const { fb, seen, ws } = session({ decodeJpeg });
  assert.deepEqual([...ws.sent[3]].slice(-4), u32(-32 + 6), 'the page\'s default quality');
  const requests = () => ws.sent.filter((m) => m[0] === 3).length;
  const before = requests();
  // An 8 x 4 JPEG at (4, 4), then a fill over part of it in the same update, then another update.
  const fake = [0xff, 0xd8, 1, 2, 3];
  ws.deliver([...update([
    [...header(4, 4, 8, 4), 0x90, ...compact(fake.length), ...fake],
    [...header(6, 5, 2, 2), 0x80, 9, 8, 7],
  ]), ...update([[...header(0, 0, 2, 2), 0x80, 1, 1, 1]])], 3);
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(pending.length, 1);
  assert.deepEqual(pending[0].bytes, fake);
  assert.equal(fb.pixels[5 * W + 6], 0, 'nothing after the image is drawn before it');
  assert.equal(seen.updates, 0);
  assert.equal(requests(), before);
  const rgba = new Uint8Array(8 * 4 * 4);
  for (let i = 0; i < 32; i++) rgba.set([200, 100, 50, 255], i * 4);
  pending[0].resolve(rgba);
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(fb.pixels[4 * W + 4], word([200, 100, 50]));
  assert.equal(fb.pixels[5 * W + 6], word([9, 8, 7]), 'the fill after the image lies on top');
  assert.equal(fb.pixels[0], word([1, 1, 1]));
  assert.equal(seen.updates, 2);
  assert.equal(requests(), before + 2);
});

test('bad Tight rectangles end the session with their text', async () => {
  const bad = [
    ['type', [0xa0], 'unknown Tight compression type'],
    ['filter', [0x40, 3], 'unknown Tight filter'],
    ['palette of one', [0x40, 1, 0, 1, 2, 3], 'Tight palette of fewer than two colours'],
    ['index', [0x40, 1, 2, 1, 1, 1, 2, 2, 2, 3, 3, 3, 0, 1, 2, 3], 'Tight palette index out of range'],
    ['no data', [0x00, 0], 'Tight data shorter than the rectangle'],
    ['not zlib', [0x00, 4, 0xff, 0xff, 0xff, 0xff], 'zlib'],
  ];
  for (const [name, body, text] of bad) {
    const { seen, ws } = session({ quality: null });
    const w = 4, h = name === 'index' ? 1 : 4;
    ws.deliver(update([[...header(0, 0, w, h), ...body]]), 1 << 30);
    const last = seen.states[seen.states.length - 1];
    assert.equal(last[0], 'failed', name);
    assert.ok(last[1].includes(text), `${name}: ${last[1]}`);
  }
  // Longer than the rectangle: a whole 4 x 5 copy for a 4 x 4 rectangle.
  const { seen, ws } = session({ quality: null });
  const z = zlib.deflateSync(Buffer.alloc(60, 7), { finishFlush: zlib.constants.Z_SYNC_FLUSH });
  ws.deliver(update([[...header(0, 0, 4, 4), 0x00, ...compact(z.length), ...z]]), 1 << 30);
  assert.ok(seen.states[seen.states.length - 1][1].includes('Tight data longer than the rectangle'));
  // A JPEG the decoder refuses.
  const refused = session({ decodeJpeg: async () => { throw new Error('Tight JPEG data could not be decoded'); } });
  refused.ws.deliver(update([[...header(0, 0, 8, 8), 0x90, 2, 1, 2]]), 1 << 30);
  await new Promise((resolve) => setImmediate(resolve));
  const last = refused.seen.states[refused.seen.states.length - 1];
  assert.deepEqual(last, ['failed', 'Protocol error: Tight JPEG data could not be decoded']);
});
