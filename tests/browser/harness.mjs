// The browser tests' harness: Debian's Chromium (or the one a setting names) driven by playwright-core,
// a small WebSocket server written here for scripted RFB peers, and helpers to read the page's canvas.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { readFileSync, existsSync } from 'node:fs';
import { delimiter, join, extname } from 'node:path';
import { chromium } from 'playwright-core';

// The browser: $ORV_CHROMIUM, else the first chromium on PATH.
export function chromiumPath() {
  if (process.env.ORV_CHROMIUM) return process.env.ORV_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  throw new Error('no chromium on PATH (scripts/deps installs it; ORV_CHROMIUM names another)');
}

export async function launch() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    // No background traffic: the machine has no network beyond loopback.
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.txt': 'text/plain' };

// An HTTP server for the viewer's files under /web/ whose upgrades on /websocket go to onSocket(peer).
export function webServer(dir, onSocket) {
  const server = createServer((req, res) => {
    const path = req.url === '/web/' ? '/web/index.html' : req.url;
    const file = path.startsWith('/web/') ? join(dir, path.slice(5)) : null;
    if (!file || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  server.on('upgrade', (req, socket) => {
    const accept = createHash('sha1').update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\nSec-WebSocket-Protocol: binary\r\n\r\n`);
    onSocket(new Peer(socket));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The server side of one WebSocket: binary frames out, the client's masked frames in as one byte stream.
export class Peer {
  constructor(socket) {
    this.socket = socket;
    this.raw = Buffer.alloc(0);
    this.data = Buffer.alloc(0);
    this.waiters = [];
    socket.on('data', (chunk) => {
      this.raw = Buffer.concat([this.raw, chunk]);
      this.unframe();
    });
  }

  unframe() {
    for (;;) {
      const b = this.raw;
      if (b.length < 2) return;
      let n = b[1] & 127, at = 2;
      if (n === 126) { if (b.length < 4) return; n = b.readUInt16BE(2); at = 4; }
      if (n === 127) { if (b.length < 10) return; n = Number(b.readBigUInt64BE(2)); at = 10; }
      if (!(b[1] & 128)) throw new Error('client frame without a mask');
      if (b.length < at + 4 + n) return;
      const mask = b.subarray(at, at + 4);
      const payload = Buffer.from(b.subarray(at + 4, at + 4 + n));
      for (let i = 0; i < n; i++) payload[i] ^= mask[i & 3];
      this.raw = b.subarray(at + 4 + n);
      if ((b[0] & 15) === 2 || (b[0] & 15) === 0) this.data = Buffer.concat([this.data, payload]);
      this.wake();
    }
  }

  wake() {
    this.waiters = this.waiters.filter((w) => !w());
  }

  // The next n bytes the client sent.
  read(n, ms = 10000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`timed out waiting for ${n} bytes (have ${this.data.length})`)), ms);
      const take = () => {
        if (this.data.length < n) return false;
        clearTimeout(timer);
        const out = this.data.subarray(0, n);
        this.data = this.data.subarray(n);
        resolve(out);
        return true;
      };
      if (!take()) this.waiters.push(take);
    });
  }

  // Client messages until one of the type is read; returns that message's bytes.
  async message(wanted) {
    const sizes = { 0: 20, 3: 10, 4: 8, 5: 6 };
    for (;;) {
      const type = (await this.read(1))[0];
      let body;
      if (type === 2) { const h = await this.read(3); body = Buffer.concat([h, await this.read(4 * h.readUInt16BE(1))]); }
      else if (type === 6) { const h = await this.read(7); body = Buffer.concat([h, await this.read(h.readUInt32BE(3))]); }
      else if (sizes[type]) body = await this.read(sizes[type] - 1);
      else throw new Error(`unknown client message ${type}`);
      if (type === wanted) return Buffer.concat([Buffer.of(type), body]);
    }
  }

  send(bytes) {
    const n = bytes.length;
    const head = n < 126 ? Buffer.of(0x82, n) : n < 65536 ? Buffer.of(0x82, 126, n >> 8, n & 255)
      : Buffer.concat([Buffer.of(0x82, 127), (() => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(n)); return b; })()]);
    this.socket.write(Buffer.concat([head, Buffer.from(bytes)]));
  }

  close() {
    this.socket.end(Buffer.of(0x88, 2, 0x03, 0xe8));
  }
}

// The canvas's pixels as 0xAABBGGRR words, read in the page.
export async function canvasPixels(page) {
  const b64 = await page.evaluate(() => {
    const c = document.getElementById('desktop');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
    return btoa(s);
  });
  const buf = Buffer.from(b64, 'base64');
  return new Uint32Array(buf.buffer, buf.byteOffset, buf.length / 4);
}
