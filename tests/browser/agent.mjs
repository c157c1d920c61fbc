// A browser under a test's control: reads one JSON command a line on standard input and answers each with
// one JSON line on standard output ({"ok":true,...} or {"ok":false,"error":...}). The C++ tests drive the
// page with it while they watch the workstation; the browser benchmark uses it for its timings.
//
//   {"cmd":"open","url":U,"width":W,"height":H}   new page of that viewport size at U
//   {"cmd":"login","password":P}                   types the password and connects
//   {"cmd":"waitStatus","prefix":T,"ms":N}         until the status line starts with T; answers status
//   {"cmd":"canvas","file":F}                      writes the canvas as raw RGBA rows to F
//   {"cmd":"stats"}                                updates painted and rectangles by encoding
//   {"cmd":"drag","x0":..,"y0":..,"x1":..,"y1":..} a left-button drag in desktop pixels, by the page's pointer
//   {"cmd":"click","x":..,"y":..}                 a left click on a desktop pixel
//   {"cmd":"type","text":T} / {"cmd":"press","key":K}  keyboard input on the canvas
//   {"cmd":"clipboard"}                            the clipboard panel's text
//   {"cmd":"clipboardSend","text":T}               puts T into the panel and sends it
//   {"cmd":"screenshot","file":F}                  a PNG of the page
//   {"cmd":"fullUpdates","encodings":[..],"count":N}  N non-incremental full updates; ms from request to paint
//   {"cmd":"paintBaseline","count":N}              N fills and paints of the whole canvas from memory; ms each
//   {"cmd":"quit"}
import { createInterface } from 'node:readline';
import { writeFileSync } from 'node:fs';
import { launch, canvasPixels } from './harness.mjs';

let browser = null;
let page = null;

async function desktopPoint(x, y) {
  const box = await page.locator('#desktop').boundingBox();
  const size = await page.evaluate(() => [window.orvexClient.display.width, window.orvexClient.display.height]);
  return [box.x + ((x + 0.5) * box.width) / size[0], box.y + ((y + 0.5) * box.height) / size[1]];
}

const commands = {
  async open({ url, width = 1280, height = 900 }) {
    if (!browser) browser = await launch();
    page = await browser.newPage({ viewport: { width, height } });
    await page.goto(url);
    return {};
  },
  async login({ password }) {
    await page.fill('#password', password);
    await page.click('#connect');
    return {};
  },
  async waitStatus({ prefix, ms = 20000 }) {
    await page.waitForFunction((p) => document.getElementById('status').textContent.startsWith(p), prefix,
      { timeout: ms });
    return { status: await page.textContent('#status') };
  },
  async canvas({ file }) {
    const px = await canvasPixels(page);
    writeFileSync(file, Buffer.from(px.buffer, px.byteOffset, px.byteLength));
    return await page.evaluate(() => ({ width: window.orvexClient.display.width, height: window.orvexClient.display.height }));
  },
  async stats() {
    return await page.evaluate(() => ({ updates: window.orvexClient.updates, rects: window.orvexClient.rectCounts }));
  },
  async drag({ x0, y0, x1, y1, steps = 10 }) {
    await page.mouse.move(...(await desktopPoint(x0, y0)));
    await page.mouse.down();
    const [tx, ty] = await desktopPoint(x1, y1);
    await page.mouse.move(tx, ty, { steps });
    await page.mouse.up();
    return {};
  },
  async click({ x, y }) {
    await page.mouse.click(...(await desktopPoint(x, y)));
    return {};
  },
  async type({ text }) {
    await page.focus('#desktop');
    await page.keyboard.type(text, { delay: 20 });
    return {};
  },
  async press({ key }) {
    await page.focus('#desktop');
    await page.keyboard.press(key);
    return {};
  },
  async clipboard() {
    return { text: await page.inputValue('#cliptext') };
  },
  async clipboardSend({ text }) {
    if (await page.isHidden('#clipboard')) await page.click('#clipboard-toggle');
    await page.fill('#cliptext', text);
    await page.click('#clipsend');
    return {};
  },
  async screenshot({ file }) {
    await page.screenshot({ path: file });
    return {};
  },
  async fullUpdates({ encodings, count }) {
    return await page.evaluate(async ({ encodings, count }) => {
      const client = window.orvexClient;
      client.setEncodings(encodings);
      const painted = () => new Promise((resolve) => window.addEventListener('orvex-update', (e) => resolve(e.detail), { once: true }));
      // Let the incremental request in flight settle, then ask for whole screens one at a time.
      await new Promise((r) => setTimeout(r, 300));
      const samples = [];
      let bytes = 0;
      for (let i = 0; i < count; i++) {
        const done = painted();
        const t0 = performance.now();
        client.requestUpdate(false);
        let info = await done;
        const whole = client.display.width * client.display.height;
        while (info.area < whole) info = await painted();  // an incremental update slipped in first
        samples.push(info.painted - t0);
        bytes = info.bytes;
      }
      return { samples, bytes };
    }, { encodings, count });
  },
  // The page's own cost of painting a whole frame from memory: the baseline of the update timings.
  async paintBaseline({ count }) {
    return await page.evaluate((count) => {
      const d = window.orvexClient.display;
      const samples = [];
      for (let i = 0; i < count; i++) {
        const t0 = performance.now();
        d.pixels.fill(0xff000000 | (i * 0x010305));
        d.damage(0, 0, d.width, d.height);
        d.flush();
        samples.push(performance.now() - t0);
      }
      window.orvexClient.requestUpdate(false);  // the real picture back
      return { samples };
    }, count);
  },
  async quit() {
    if (browser) await browser.close();
    browser = null;
    setImmediate(() => process.exit(0));
    return {};
  },
};

const lines = createInterface({ input: process.stdin });
let queue = Promise.resolve();
lines.on('line', (line) => {
  queue = queue.then(async () => {
    let reply;
    try {
      const msg = JSON.parse(line);
      const run = commands[msg.cmd];
      if (!run) throw new Error(`unknown command ${msg.cmd}`);
      reply = { ok: true, ...(await run(msg)) };
    } catch (err) {
      reply = { ok: false, error: String(err.message || err).split('\n')[0] };
    }
    process.stdout.write(`${JSON.stringify(reply)}\n`);
  });
});
lines.on('close', async () => {
  await queue;
  if (browser) await browser.close();
  process.exit(0);
});
