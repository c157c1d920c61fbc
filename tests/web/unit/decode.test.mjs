// The RFB client against a scripted server: the handshake, and updates in every encoding decoded into the
// framebuffer, with the bytes delivered whole and cut into single bytes. The expected screen is painted
// here from the rectangles' meaning, not by the decoders.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import { pathToFileURL } from 'node:url';

const web = process.env.ORV_WEB_DIR;
const { RfbClient } = await import(pathToFileURL(`${web}/rfb.js`));
const { Framebuffer } = await import(pathToFileURL(`${web}/framebuffer.js`));
const { challengeResponse } = await import(pathToFileURL(`${web}/des.js`));

const W = 80, H = 70;
const u16 = (v) => [v >> 8, v & 255];
const u32 = (v) => [(v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];
const rgb = (r, g, b) => ({ r, g, b });
const px4 = (c) => [c.r, c.g, c.b, 0];
const px3 = (c) => [c.r, c.g, c.b];
const word = (c) => (c.r | (c.g << 8) | (c.b << 16) | 0xff000000) >>> 0;
const header = (x, y, w, h, enc) => [...u16(x), ...u16(y), ...u16(w), ...u16(h), ...u32(enc)];
const update = (rects) => [0, 0, ...u16(rects.length), ...rects.flat()];

// The screen as it should be.
const want = new Uint32Array(W * H);
const set = (x, y, c) => { want[y * W + x] = word(c); };
const fill = (x, y, w, h, c) => { for (let j = y; j < y + h; j++) for (let i = x; i < x + w; i++) set(i, j, c); };
const pattern = (x, y) => rgb((x * 3) & 255, (y * 5) & 255, (x * y) & 255);

// A deflate stream kept across rectangles, each ended with a sync flush, as the server writes ZRLE.
function deflater() {
  const d = zlib.createDeflate();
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

async function script() {
  const deflate = deflater();
  const msgs = [];
  // Raw: the whole screen.
  const raw = [];
  for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) { raw.push(...px4(pattern(x, y))); set(x, y, pattern(x, y)); }
  msgs.push(update([[...header(0, 0, W, H, 0), ...raw]]));

  // CopyRect, overlapping its source, then RRE in the same update.
  const moved = [];
  for (let y = 0; y < 10; y++) for (let x = 0; x < 20; x++) moved.push([x + 5, y + 3, want[y * W + x]]);
  for (const [x, y, v] of moved) want[y * W + x] = v;
  const red = rgb(200, 0, 0), blue = rgb(0, 0, 210), green = rgb(0, 180, 0);
  fill(10, 20, 30, 20, red); fill(12, 22, 4, 5, blue); fill(30, 35, 10, 5, green);
  msgs.push(update([
    [...header(5, 3, 20, 10, 1), ...u16(0), ...u16(0)],
    [...header(10, 20, 30, 20, 2), ...u32(2), ...px4(red),
      ...px4(blue), ...u16(2), ...u16(2), ...u16(4), ...u16(5),
      ...px4(green), ...u16(20), ...u16(15), ...u16(10), ...u16(5)],
  ]));

  // Hextile over 40 x 35 at (40, 30): raw tile, background only, foreground subrectangles, coloured
  // subrectangles, then tiles that keep the last background.
  const hx = [];
  const tiles = [];
  for (let ty = 0; ty < 35; ty += 16) for (let tx = 0; tx < 40; tx += 16) tiles.push([tx, ty, Math.min(16, 40 - tx), Math.min(16, 35 - ty)]);
  const grey = rgb(90, 90, 90), white = rgb(250, 250, 250), yellow = rgb(240, 230, 0);
  tiles.forEach(([tx, ty, tw, th], i) => {
    const X = 40 + tx, Y = 30 + ty;
    if (i === 0) {
      hx.push(1);
      for (let y = 0; y < th; y++) for (let x = 0; x < tw; x++) { const c = rgb(x * 16, y * 16, 77); hx.push(...px4(c)); set(X + x, Y + y, c); }
    } else if (i === 1) {
      hx.push(2, ...px4(grey)); fill(X, Y, tw, th, grey);
    } else if (i === 2) {
      hx.push(2 | 4 | 8, ...px4(grey), ...px4(white), 2, 0x11, 0x21, 0x55, 0x00);
      fill(X, Y, tw, th, grey); fill(X + 1, Y + 1, 3, 2, white); fill(X + 5, Y + 5, 1, 1, white);
    } else if (i === 3) {
      hx.push(8 | 16, 1, ...px4(yellow), 0x00, 0xff);
      fill(X, Y, tw, th, grey); fill(X, Y, tw, th, yellow);
    } else {
      hx.push(0); fill(X, Y, tw, th, grey);
    }
  });
  msgs.push(update([[...header(40, 30, 40, 35, 5), ...hx]]));

  // ZRLE over the whole screen: 64 x 64 palette of 2, 16 x 64 plain runs, 64 x 6 palette runs, 16 x 6 solid.
  const z = [];
  const black = rgb(0, 0, 0), cyan = rgb(0, 200, 200);
  z.push(2, ...px3(black), ...px3(white));
  for (let y = 0; y < 64; y++) {
    for (let bx = 0; bx < 8; bx++) {
      let byte = 0;
      for (let b = 0; b < 8; b++) { const x = bx * 8 + b, on = (x + y) % 3 === 0; byte |= (on ? 1 : 0) << (7 - b); set(x, y, on ? white : black); }
      z.push(byte);
    }
  }
  // 16 x 64 = 1024 pixels: a run of 300 cyan, then 724 red.
  z.push(128, ...px3(cyan), 255, 44, ...px3(red), 255, 255, 213);
  for (let i = 0; i < 1024; i++) set(64 + (i % 16), Math.floor(i / 16), i < 300 ? cyan : red);
  // 64 x 6 = 384: palette [blue, green]; one blue, a run of 200 green, the rest blue.
  z.push(130, ...px3(blue), ...px3(green), 0, 0x81, 199, 0x80, 182);
  for (let i = 0; i < 384; i++) set(i % 64, 64 + Math.floor(i / 64), i >= 1 && i < 201 ? green : blue);
  z.push(1, ...px3(yellow)); fill(64, 64, 16, 6, yellow);
  const zd = await deflate(z);
  msgs.push(update([[...header(0, 0, W, H, 16), ...u32(zd.length), ...zd]]));

  // A second ZRLE rectangle on the same stream: raw tile, then 5 colours packed 4 bits to a pixel.
  const z2 = [0];
  for (let y = 0; y < 3; y++) for (let x = 0; x < 5; x++) { const c = rgb(x * 40, y * 60, 9); z2.push(...px3(c)); set(70 + x, y, c); }
  const five = [red, green, blue, white, black];
  const z3 = [5, ...five.flatMap(px3)];
  for (let y = 0; y < 2; y++) {
    const idx = [0, 1, 2, 3, 4, (y + 1) % 5, 2];
    for (let x = 0; x < 7; x += 2) z3.push((idx[x] << 4) | (x + 1 < 7 ? idx[x + 1] : 0));
    idx.forEach((k, x) => set(x + 1, 60 + y, five[k]));
  }
  const zd2 = await deflate(z2);
  const zd3 = await deflate(z3);
  msgs.push(update([
    [...header(70, 0, 5, 3, 16), ...u32(zd2.length), ...zd2],
    [...header(1, 60, 7, 2, 16), ...u32(zd3.length), ...zd3],
  ]));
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

const challenge = Array.from({ length: 16 }, (_, i) => i * 11);
const serverInit = [...u16(W), ...u16(H), 32, 24, 0, 1, ...u16(255), ...u16(255), ...u16(255), 16, 8, 0, 0, 0, 0, ...u32(4), ...Buffer.from('desk')];

const messages = await script();

for (const step of [1 << 30, 1, 7]) {
  test(`a session decodes every encoding (delivered ${step > 1e6 ? 'whole' : `${step} bytes at a time`})`, () => {
    const fb = new Framebuffer();
    const states = [];
    const updates = [];
    const client = new RfbClient(fb, { status: (s) => states.push(s), update: (u) => updates.push(u) });
    client.connect('ws://test/websocket', 'secret', { WebSocketImpl: FakeSocket });
    const ws = FakeSocket.last;
    ws.deliver([...Buffer.from('RFB 003.003\n'), ...u32(2), ...challenge], step);
    assert.equal(Buffer.from(ws.sent[0]).toString(), 'RFB 003.003\n');
    assert.deepEqual([...ws.sent[1]], [...challengeResponse(Uint8Array.from(challenge), 'secret')]);
    assert.equal(client.password, null, 'the password is dropped once answered');
    ws.deliver([...u32(0), ...serverInit], step);
    assert.deepEqual([...ws.sent[2]], [1]);
    assert.deepEqual([...ws.sent[3]], [0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 0, 8, 16, 0, 0, 0]);
    assert.deepEqual([...ws.sent[4]], [2, 0, 0, 7, ...u32(7), ...u32(16), ...u32(5), ...u32(1), ...u32(2), ...u32(0), ...u32(-32 + 6)]);
    assert.deepEqual([...ws.sent[5]], [3, 0, 0, 0, 0, 0, ...u16(W), ...u16(H)]);
    assert.deepEqual(states, ['connecting', 'authenticating', 'connected']);
    for (const m of messages) ws.deliver(m, step);
    assert.equal(updates.length, messages.length);
    assert.deepEqual([...ws.sent[ws.sent.length - 1]], [3, 1, 0, 0, 0, 0, ...u16(W), ...u16(H)]);
    for (let i = 0; i < W * H; i++) {
      if (fb.pixels[i] !== want[i]) assert.fail(`pixel (${i % W}, ${Math.floor(i / W)}) is ${fb.pixels[i].toString(16)}, not ${want[i].toString(16)}`);
    }
  });
}

test('a refusal shows the server\'s reason; a wrong password says so', () => {
  const reason = 'Your connection has been rejected.';
  const cases = [
    [[...Buffer.from('RFB 003.003\n'), ...u32(0), ...u32(reason.length), ...Buffer.from(reason)], `Refused: ${reason}`],
    [[...Buffer.from('RFB 003.003\n'), ...u32(2), ...challenge, ...u32(1)], 'Authentication failed: wrong password'],
  ];
  for (const [bytes, text] of cases) {
    const seen = [];
    const client = new RfbClient(new Framebuffer(), { status: (s, t) => seen.push([s, t]) });
    client.connect('ws://test/', 'pw', { WebSocketImpl: FakeSocket });
    FakeSocket.last.deliver(bytes, 3);
    assert.deepEqual(seen[seen.length - 1], ['refused', text]);
  }
});

test('rectangles outside the screen end the session', () => {
  const seen = [];
  const client = new RfbClient(new Framebuffer(), { status: (s, t) => seen.push([s, t]) });
  client.connect('ws://test/', '', { WebSocketImpl: FakeSocket });
  FakeSocket.last.deliver([...Buffer.from('RFB 003.003\n'), ...u32(1), ...serverInit, ...update([header(70, 60, 20, 20, 0)])], 1 << 30);
  assert.equal(seen[seen.length - 1][0], 'failed');
});
