// The browser viewer in Chromium against a scripted RFB peer: the page loads, the typed password answers
// the challenge, the canvas shows what the peer sent (scaled to the window), and keys, pointer, wheel,
// clipboard, Ctrl-Alt-Del and view-only produce the client messages they should; refusals, a wrong
// password and a closed connection show on the status line.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pathToFileURL } from 'node:url';
import { launch, webServer, canvasPixels } from './harness.mjs';

const web = process.env.ORV_WEB_DIR;
const { challengeResponse } = await import(pathToFileURL(`${web}/des.js`));
const W = 64, H = 48;
const u16 = (v) => [v >> 8, v & 255];
const u32 = (v) => [(v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];
const colour = (x, y) => [(x * 4) & 255, (y * 5) & 255, 128];

let browser, server, page;
const peers = [];
let peerArrived = () => {};
const nextPeer = () => new Promise((resolve) => { peerArrived = resolve; });
const errors = [];

before(async () => {
  server = await webServer(web, (peer) => { peers.push(peer); peerArrived(peer); });
  browser = await launch();
  page = await browser.newPage({ viewport: { width: 800, height: 600 } });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(`http://127.0.0.1:${server.address().port}/web/`);
});

after(async () => {
  await browser?.close();
  for (const p of peers) p.socket.destroy();
  server?.close();
});

async function login(password) {
  const arrived = nextPeer();
  await page.fill('#password', password);
  await page.click('#connect');
  const peer = await arrived;
  peer.send(Buffer.from('RFB 003.003\n'));
  assert.equal((await peer.read(12)).toString(), 'RFB 003.003\n');
  return peer;
}

const challenge = Uint8Array.from({ length: 16 }, (_, i) => 255 - i * 7);
const status = () => page.textContent('#status');

test('the page loads its modules and asks for the password', async () => {
  assert.equal(await page.isVisible('#login'), true);
  assert.equal(await status(), 'Not connected');
  assert.deepEqual(errors, []);
});

test('a session: desktop on the canvas, input and clipboard as client messages', async () => {
  const peer = await login('pw');
  peer.send([...u32(2), ...challenge]);
  assert.deepEqual([...(await peer.read(16))], [...challengeResponse(challenge, 'pw')]);
  assert.equal(await page.inputValue('#password'), '', 'the field is emptied once the password is taken');
  peer.send(u32(0));
  assert.deepEqual([...(await peer.read(1))], [1]);
  peer.send([...u16(W), ...u16(H), 32, 24, 0, 1, ...u16(255), ...u16(255), ...u16(255), 16, 8, 0, 0, 0, 0, ...u32(4), ...Buffer.from('desk')]);
  await peer.message(0);  // SetPixelFormat
  await peer.message(2);  // SetEncodings
  const request = await peer.message(3);
  assert.deepEqual([...request], [3, 0, 0, 0, 0, 0, ...u16(W), ...u16(H)]);

  const raw = [];
  for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) raw.push(...colour(x, y), 0);
  peer.send([0, 0, ...u16(1), ...u16(0), ...u16(0), ...u16(W), ...u16(H), ...u32(0), ...raw]);
  assert.deepEqual([...(await peer.message(3))], [3, 1, 0, 0, 0, 0, ...u16(W), ...u16(H)]);
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Connected to desk');
  const px = await canvasPixels(page);
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const [r, g, b] = colour(x, y);
      assert.equal(px[y * W + x], (0xff000000 | (b << 16) | (g << 8) | r) >>> 0, `pixel ${x},${y}`);
    }
  }

  // The canvas is scaled to the window: a click at desktop pixel (10, 20) arrives as (10, 20).
  const box = await page.locator('#desktop').boundingBox();
  assert.ok(box.width > W * 5, 'scaled up to the window');
  const at = (x, y) => [box.x + ((x + 0.5) * box.width) / W, box.y + ((y + 0.5) * box.height) / H];
  await page.mouse.move(...at(10, 20));
  await page.mouse.down({ button: 'right' });
  let m = await peer.message(5);
  while (m[1] === 0) m = await peer.message(5);
  assert.deepEqual([...m], [5, 4, ...u16(10), ...u16(20)]);
  await page.mouse.up({ button: 'right' });
  assert.deepEqual([...(await peer.message(5))], [5, 0, ...u16(10), ...u16(20)]);
  await page.mouse.down();
  assert.deepEqual([...(await peer.message(5))].slice(0, 2), [5, 1]);
  await page.mouse.up();
  await peer.message(5);
  await page.mouse.wheel(0, 120);
  assert.deepEqual([...(await peer.message(5))].slice(0, 2), [5, 16]);
  assert.deepEqual([...(await peer.message(5))].slice(0, 2), [5, 0]);
  await page.mouse.wheel(0, -120);
  assert.deepEqual([...(await peer.message(5))].slice(0, 2), [5, 8]);
  await peer.message(5);

  // Keys: modifiers, a shifted letter, Enter, Backspace, an arrow, a function key, a held key's repeats.
  const keys = async (n) => {
    const out = [];
    for (let i = 0; i < n; i++) {
      const k = await peer.message(4);
      out.push(`${k[1] ? '+' : '-'}${k.readUInt32BE(4).toString(16)}`);
    }
    return out;
  };
  await page.keyboard.down('Shift');
  await page.keyboard.press('KeyA');
  await page.keyboard.up('Shift');
  for (const k of ['Enter', 'Backspace', 'ArrowLeft', 'F2']) await page.keyboard.press(k);
  await page.keyboard.down('KeyX');
  await page.keyboard.down('KeyX');
  await page.keyboard.down('KeyX');
  await page.keyboard.up('KeyX');
  assert.deepEqual(await keys(16), ['+ffe1', '+41', '-41', '-ffe1', '+ff0d', '-ff0d', '+ff08', '-ff08',
    '+ff51', '-ff51', '+ffbf', '-ffbf', '+78', '+78', '+78', '-78']);

  // Ctrl-Alt-Del from the toolbar.
  await page.click('#cad');
  assert.deepEqual(await keys(6), ['+ffe3', '+ffe9', '+ffff', '-ffff', '-ffe9', '-ffe3']);

  // View only: nothing is sent until it is switched off again.
  await page.check('#viewonly');
  await page.focus('#desktop');
  await page.keyboard.press('KeyQ');
  await page.uncheck('#viewonly');
  await page.focus('#desktop');
  await page.keyboard.press('KeyW');
  assert.deepEqual(await keys(2), ['+77', '-77']);

  // Clipboard both ways through the panel.
  await page.click('#clipboard-toggle');
  peer.send([3, 0, 0, 0, ...u32(9), ...Buffer.from('from desk')]);
  await page.waitForFunction(() => document.getElementById('cliptext').value === 'from desk');
  await page.fill('#cliptext', 'to desk');
  await page.click('#clipsend');
  const cut = await peer.message(6);
  assert.equal(cut.subarray(8).toString('latin1'), 'to desk');

  // The peer goes away: disconnected, with a way back.
  peer.close();
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Disconnected');
  assert.equal(await page.isVisible('#reconnect'), true);
  assert.deepEqual(errors, []);
});

test('a refusal shows the server\'s reason, a wrong password says so', async () => {
  let peer = await login('pw');
  const reason = 'Local loop-back connections are disabled.';
  peer.send([...u32(0), ...u32(reason.length), ...Buffer.from(reason)]);
  await page.waitForFunction((r) => document.getElementById('status').textContent === `Refused: ${r}`, reason);
  peer = await login('wrong');
  peer.send([...u32(2), ...challenge]);
  await peer.read(16);
  peer.send(u32(1));
  peer.close();
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Authentication failed'));
  assert.equal(await page.isVisible('#login'), true);
});
