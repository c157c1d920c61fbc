// An RFB 3.3 client over a WebSocket: version, the password challenge, ServerInit, 32-bit true colour,
// Tight (with JPEG), ZRLE, Hextile, CopyRect, RRE and raw decoded into a framebuffer, incremental updates, keyboard, pointer
// and clipboard text. Knows nothing of the page: the page gives it a display and listens to its events.
import { challengeResponse } from './des.js';
import { ZlibStream } from './inflate.js';
import { TightDecoder, decodeJpeg, drawRgba } from './tight.js';

export const Encoding = { raw: 0, copyRect: 1, rre: 2, hextile: 5, tight: 7, zrle: 16 };
const PREFERRED = [Encoding.tight, Encoding.zrle, Encoding.hextile, Encoding.copyRect, Encoding.rre, Encoding.raw];
// Pseudo-encodings of the Tight JPEG quality (0 - 9) and zlib level (0 - 9).
const TIGHT_QUALITY_0 = -32, TIGHT_COMPRESS_0 = -256;
export const DEFAULT_QUALITY = 6;

// Pixels as the canvas keeps them: bytes R, G, B, then one unused (alpha on the canvas side).
const PIXEL_FORMAT = [32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 0, 8, 16, 0, 0, 0];
const OPAQUE = 0xff000000;
const MAX_TEXT = 1 << 24;

// Bytes from the server, kept in one growing buffer.
class ReceiveQueue {
  constructor() {
    this.buf = new Uint8Array(1 << 16);
    this.start = 0;
    this.end = 0;
  }
  get length() {
    return this.end - this.start;
  }
  push(chunk) {
    const n = chunk.length;
    if (this.end + n > this.buf.length) {
      const used = this.end - this.start;
      if (used + n > this.buf.length) {
        let size = this.buf.length * 2;
        while (size < used + n) size *= 2;
        const grown = new Uint8Array(size);
        grown.set(this.buf.subarray(this.start, this.end));
        this.buf = grown;
      } else {
        this.buf.copyWithin(0, this.start, this.end);
      }
      this.start = 0;
      this.end = used;
    }
    this.buf.set(chunk, this.end);
    this.end += n;
  }
  u8(at = 0) {
    return this.buf[this.start + at];
  }
  u16(at = 0) {
    const b = this.buf, i = this.start + at;
    return (b[i] << 8) | b[i + 1];
  }
  u32(at = 0) {
    const b = this.buf, i = this.start + at;
    return ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
  }
  s32(at = 0) {
    return this.u32(at) | 0;
  }
  // A view of the next n bytes, valid until the next push.
  view(n, at = 0) {
    return this.buf.subarray(this.start + at, this.start + at + n);
  }
  skip(n) {
    this.start += n;
    if (this.start === this.end) this.start = this.end = 0;
  }
}

function latin1(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return s;
}

export class RfbClient {
  // display: a Framebuffer; events: { status(state, text), clipboard(text), resize(w, h, name),
  // update(info), bell() }, each optional.
  constructor(display, events = {}) {
    this.display = display;
    this.events = events;
    this.ws = null;
    this.state = 'closed';
    this.viewOnly = false;
    this.buttons = 0;
  }

  // quality: Tight's JPEG quality 0 - 9, or null for lossless pictures; compression: its zlib level 0 - 9,
  // or null for the server's. decodeJpeg(bytes, w, h) resolves to the image's RGBA pixels.
  connect(url, password, { shared = true, WebSocketImpl = globalThis.WebSocket, quality = DEFAULT_QUALITY,
    compression = null, decodeJpeg: jpegDecoder = decodeJpeg } = {}) {
    this.disconnect();
    this.password = password;
    this.shared = shared;
    this.quality = quality;
    this.compression = compression;
    this.decodeJpeg = jpegDecoder;
    this.queue = new ReceiveQueue();
    this.zlib = new ZlibStream();
    this.tight = new TightDecoder();
    this.phase = this.readVersion;
    this.updates = 0;
    this.rectCounts = {};  // rectangles received, by encoding
    this.status('connecting', 'Connecting');
    const ws = new WebSocketImpl(url, ['binary']);
    ws.binaryType = 'arraybuffer';
    ws.onmessage = (e) => this.receive(new Uint8Array(e.data));
    ws.onclose = (e) => this.closed(e);
    ws.onerror = () => {};
    this.ws = ws;
  }

  disconnect() {
    if (this.ws) {
      const ws = this.ws;
      this.ws = null;
      ws.onmessage = ws.onclose = ws.onerror = null;
      ws.close();
      this.forget();
      this.status('disconnected', 'Disconnected');
    }
  }

  forget() {
    this.password = null;
  }

  status(state, text) {
    this.state = state;
    if (this.events.status) this.events.status(state, text);
  }

  closed(e) {
    this.ws = null;
    this.forget();
    if (this.state === 'connecting') this.status('disconnected', 'Could not connect to the server');
    else this.status('disconnected', e && e.code === 1009 ? 'Disconnected: message too big' : 'Disconnected');
  }

  // Ends the session with a message that stays on the status line, whatever the close brings.
  fail(state, text) {
    this.phase = null;
    this.forget();
    const ws = this.ws;
    this.ws = null;
    if (ws) {
      ws.onmessage = ws.onclose = ws.onerror = null;
      ws.close();
    }
    this.status(state, text);
  }

  send(bytes) {
    if (this.ws && this.ws.readyState === 1) this.ws.send(bytes);
  }

  receive(chunk) {
    this.queue.push(chunk);
    this.pump();
  }

  // Runs the phases over what has arrived; a phase waiting for a JPEG image stops it until the image is in.
  pump() {
    try {
      while (this.phase && this.phase()) {
        // each phase returns true when it took its bytes and the next one may run
      }
    } catch (err) {
      this.fail('failed', `Protocol error: ${err.message}`);
    }
  }

  // ---- Handshake ----

  readVersion() {
    const q = this.queue;
    if (q.length < 12) return false;
    const text = latin1(q.view(12));
    q.skip(12);
    const m = /^RFB (\d{3})\.(\d{3})\n$/.exec(text);
    if (!m || Number(m[1]) !== 3) throw new Error('not an RFB 3 server');
    this.send(new TextEncoder().encode('RFB 003.003\n'));
    this.phase = this.readSecurity;
    return true;
  }

  readSecurity() {
    const q = this.queue;
    if (q.length < 4) return false;
    const type = q.u32();
    q.skip(4);
    if (type === 0) {
      this.phase = this.readReason;
    } else if (type === 1) {
      this.forget();
      this.sendClientInit();
    } else if (type === 2) {
      this.status('authenticating', 'Authenticating');
      this.phase = this.readChallenge;
    } else {
      throw new Error(`unknown security type ${type}`);
    }
    return true;
  }

  readReason() {
    const q = this.queue;
    if (q.length < 4) return false;
    const n = q.u32();
    if (n > MAX_TEXT) throw new Error('reason too long');
    if (q.length < 4 + n) return false;
    const reason = new TextDecoder('latin1').decode(q.view(n, 4));
    q.skip(4 + n);
    this.fail('refused', `Refused: ${reason}`);
    return false;
  }

  readChallenge() {
    const q = this.queue;
    if (q.length < 16) return false;
    const challenge = q.view(16).slice();
    q.skip(16);
    const response = challengeResponse(challenge, this.password || '');
    this.forget();
    this.send(response);
    response.fill(0);
    this.phase = this.readAuthResult;
    return true;
  }

  readAuthResult() {
    const q = this.queue;
    if (q.length < 4) return false;
    const result = q.u32();
    q.skip(4);
    if (result !== 0) {
      this.fail('refused', result === 2 ? 'Refused: too many attempts' : 'Authentication failed: wrong password');
      return false;
    }
    this.sendClientInit();
    return true;
  }

  sendClientInit() {
    this.send(Uint8Array.of(this.shared ? 1 : 0));
    this.phase = this.readServerInit;
  }

  readServerInit() {
    const q = this.queue;
    if (q.length < 24) return false;
    const n = q.u32(20);
    if (n > MAX_TEXT) throw new Error('desktop name too long');
    if (q.length < 24 + n) return false;
    const width = q.u16(0), height = q.u16(2);
    this.name = new TextDecoder('latin1').decode(q.view(n, 24));
    q.skip(24 + n);
    this.display.resize(width, height);
    if (this.events.resize) this.events.resize(width, height, this.name);

    const pf = new Uint8Array(20);
    pf.set(PIXEL_FORMAT, 4);
    this.send(pf);
    this.setEncodings(this.preferredEncodings());
    this.requestUpdate(false);
    this.status('connected', `Connected to ${this.name}`);
    this.phase = this.readMessage;
    return true;
  }

  // ---- Server messages ----

  readMessage() {
    const q = this.queue;
    if (q.length < 1) return false;
    switch (q.u8()) {
    case 0:
      if (q.length < 4) return false;
      this.rectsLeft = q.u16(2);
      q.skip(4);
      this.updateStart = globalThis.performance ? performance.now() : Date.now();
      this.updateBytes = 4;
      this.updateArea = 0;
      this.phase = this.readRect;
      return true;
    case 1: {
      if (q.length < 6) return false;
      const n = q.u16(4);
      if (q.length < 6 + 6 * n) return false;
      q.skip(6 + 6 * n);  // true colour: the map does not apply
      return true;
    }
    case 2:
      q.skip(1);
      if (this.events.bell) this.events.bell();
      return true;
    case 3: {
      if (q.length < 8) return false;
      const n = q.u32(4);
      if (n > MAX_TEXT) throw new Error('clipboard text too long');
      if (q.length < 8 + n) return false;
      const text = new TextDecoder('latin1').decode(q.view(n, 8));
      q.skip(8 + n);
      if (this.events.clipboard) this.events.clipboard(text);
      return true;
    }
    default:
      throw new Error(`unknown server message ${q.u8()}`);
    }
  }

  readRect() {
    if (this.rectsLeft === 0) {
      this.display.flush();
      this.updates++;
      if (this.events.update) {
        const now = globalThis.performance ? performance.now() : Date.now();
        this.events.update({ started: this.updateStart, painted: now, bytes: this.updateBytes, area: this.updateArea });
      }
      this.phase = this.readMessage;
      this.requestUpdate(true);
      return true;
    }
    const q = this.queue;
    if (q.length < 12) return false;
    const r = { x: q.u16(0), y: q.u16(2), w: q.u16(4), h: q.u16(6), encoding: q.s32(8) };
    q.skip(12);
    this.updateBytes += 12;
    if (!this.display.contains(r.x, r.y, r.w, r.h)) throw new Error('rectangle outside the screen');
    this.rect = r;
    this.rectCounts[r.encoding] = (this.rectCounts[r.encoding] || 0) + 1;
    this.updateArea += r.w * r.h;
    switch (r.encoding) {
    case Encoding.raw: r.row = 0; this.phase = this.readRaw; break;
    case Encoding.copyRect: this.phase = this.readCopyRect; break;
    case Encoding.rre: this.phase = this.readRRE; break;
    case Encoding.hextile: r.tile = 0; r.bg = OPAQUE; r.fg = OPAQUE; this.phase = this.readHextile; break;
    case Encoding.zrle: this.phase = this.readZRLE; break;
    case Encoding.tight: this.phase = this.readTight; break;
    default: throw new Error(`unexpected encoding ${r.encoding}`);
    }
    return true;
  }

  rectDone() {
    const r = this.rect;
    this.display.damage(r.x, r.y, r.w, r.h);
    this.rectsLeft--;
    this.phase = this.readRect;
    return true;
  }

  take(n) {
    this.updateBytes += n;
    this.queue.skip(n);
  }

  readRaw() {
    const r = this.rect, q = this.queue, d = this.display;
    const rowBytes = r.w * 4;
    if (rowBytes === 0 || r.h === 0) return this.rectDone();
    const rows = Math.min(Math.floor(q.length / rowBytes), r.h - r.row);
    if (rows === 0) return false;
    const src = q.view(rows * rowBytes);
    const px = d.pixels;
    let s = 0;
    for (let y = r.y + r.row; y < r.y + r.row + rows; y++) {
      let at = y * d.width + r.x;
      for (let x = 0; x < r.w; x++, s += 4) px[at++] = (src[s] | (src[s + 1] << 8) | (src[s + 2] << 16) | OPAQUE) >>> 0;
    }
    this.take(rows * rowBytes);
    r.row += rows;
    return r.row === r.h ? this.rectDone() : false;
  }

  readCopyRect() {
    const r = this.rect, q = this.queue;
    if (q.length < 4) return false;
    const sx = q.u16(0), sy = q.u16(2);
    this.take(4);
    if (!this.display.contains(sx, sy, r.w, r.h)) throw new Error('copy source outside the screen');
    this.display.copy(sx, sy, r.x, r.y, r.w, r.h);
    return this.rectDone();
  }

  pixelAt(at) {
    const q = this.queue;
    return (q.u8(at) | (q.u8(at + 1) << 8) | (q.u8(at + 2) << 16) | OPAQUE) >>> 0;
  }

  readRRE() {
    const r = this.rect, q = this.queue, d = this.display;
    if (q.length < 8) return false;
    const n = q.u32(0);
    if (n > r.w * r.h) throw new Error('too many subrectangles');
    if (q.length < 8 + 12 * n) return false;
    d.fill(r.x, r.y, r.w, r.h, this.pixelAt(4));
    for (let i = 0, at = 8; i < n; i++, at += 12) {
      const x = q.u16(at + 4), y = q.u16(at + 6), w = q.u16(at + 8), h = q.u16(at + 10);
      if (x + w > r.w || y + h > r.h) throw new Error('subrectangle outside its rectangle');
      d.fill(r.x + x, r.y + y, w, h, this.pixelAt(at));
    }
    this.take(8 + 12 * n);
    return this.rectDone();
  }

  readHextile() {
    const r = this.rect, q = this.queue, d = this.display;
    const across = Math.ceil(r.w / 16), tiles = across * Math.ceil(r.h / 16);
    while (r.tile < tiles) {
      const tx = r.x + (r.tile % across) * 16, ty = r.y + Math.floor(r.tile / across) * 16;
      const tw = Math.min(16, r.x + r.w - tx), th = Math.min(16, r.y + r.h - ty);
      if (q.length < 1) return false;
      const flags = q.u8();
      if (flags & 1) {
        const n = 1 + tw * th * 4;
        if (q.length < n) return false;
        const px = d.pixels;
        for (let y = 0, s = 1; y < th; y++) {
          let at = (ty + y) * d.width + tx;
          for (let x = 0; x < tw; x++, s += 4) px[at++] = this.pixelAt(s);
        }
        this.take(n);
        r.tile++;
        continue;
      }
      let head = 1 + (flags & 2 ? 4 : 0) + (flags & 4 ? 4 : 0) + (flags & 8 ? 1 : 0);
      if (q.length < head) return false;
      const count = flags & 8 ? q.u8(head - 1) : 0;
      const coloured = (flags & 16) !== 0;
      const n = head + count * (coloured ? 6 : 2);
      if (q.length < n) return false;
      let at = 1;
      if (flags & 2) { r.bg = this.pixelAt(at); at += 4; }
      if (flags & 4) { r.fg = this.pixelAt(at); at += 4; }
      d.fill(tx, ty, tw, th, r.bg);
      at = head;
      for (let i = 0; i < count; i++) {
        let colour = r.fg;
        if (coloured) { colour = this.pixelAt(at); at += 4; }
        const xy = q.u8(at), wh = q.u8(at + 1);
        at += 2;
        const sx = xy >> 4, sy = xy & 15, sw = (wh >> 4) + 1, sh = (wh & 15) + 1;
        if (sx + sw > tw || sy + sh > th) throw new Error('hextile subrectangle outside its tile');
        d.fill(tx + sx, ty + sy, sw, sh, colour);
      }
      this.take(n);
      r.tile++;
    }
    return this.rectDone();
  }

  readZRLE() {
    const r = this.rect, q = this.queue;
    if (q.length < 4) return false;
    const n = q.u32(0);
    if (n > 1 << 28) throw new Error('ZRLE data too long');
    if (q.length < 4 + n) return false;
    const data = this.zlib.inflate(q.view(n, 4));
    this.take(4 + n);
    decodeZRLE(data, r, this.display);
    return this.rectDone();
  }

  // Tight: lossless forms are drawn at once; a JPEG image goes to the asynchronous decoder, and nothing
  // after it is read until it is drawn, so that rectangles land in the order they were sent.
  readTight() {
    const r = this.rect;
    const done = this.tight.decode(this.queue, r, this.display);
    if (done === null) return false;
    this.take(done.length);
    if (!done.jpeg || r.w === 0 || r.h === 0) return this.rectDone();
    const ws = this.ws;
    this.phase = this.waitJpeg;
    Promise.resolve()
      .then(() => this.decodeJpeg(done.jpeg, r.w, r.h))
      .then((rgba) => {
        if (this.ws !== ws || this.phase !== this.waitJpeg) return;
        drawRgba(rgba, r, this.display);
        this.rectDone();
        this.pump();
      }, (err) => {
        if (this.ws === ws && this.phase === this.waitJpeg) this.fail('failed', `Protocol error: ${err.message}`);
      });
    return false;
  }

  waitJpeg() {
    return false;
  }

  // ---- Client messages ----

  // Tight first, with its levels, then the others.
  preferredEncodings() {
    const list = [...PREFERRED];
    if (Number.isInteger(this.quality) && this.quality >= 0 && this.quality <= 9) list.push(TIGHT_QUALITY_0 + this.quality);
    if (Number.isInteger(this.compression) && this.compression >= 0 && this.compression <= 9) {
      list.push(TIGHT_COMPRESS_0 + this.compression);
    }
    return list;
  }

  // The encodings to ask for, most wanted first (see preferredEncodings).
  setEncodings(list) {
    const m = new DataView(new ArrayBuffer(4 + 4 * list.length));
    m.setUint8(0, 2);
    m.setUint16(2, list.length);
    list.forEach((e, i) => m.setInt32(4 + 4 * i, e));
    this.send(new Uint8Array(m.buffer));
  }

  requestUpdate(incremental) {
    const d = this.display;
    const m = new DataView(new ArrayBuffer(10));
    m.setUint8(0, 3);
    m.setUint8(1, incremental ? 1 : 0);
    m.setUint16(6, d.width);
    m.setUint16(8, d.height);
    this.send(new Uint8Array(m.buffer));
  }

  sendKey(keysym, down) {
    if (this.viewOnly || this.state !== 'connected') return;
    const m = new DataView(new ArrayBuffer(8));
    m.setUint8(0, 4);
    m.setUint8(1, down ? 1 : 0);
    m.setUint32(4, keysym >>> 0);
    this.send(new Uint8Array(m.buffer));
  }

  sendPointer(x, y, buttons) {
    if (this.viewOnly || this.state !== 'connected') return;
    const d = this.display;
    x = Math.max(0, Math.min(d.width - 1, Math.floor(x)));
    y = Math.max(0, Math.min(d.height - 1, Math.floor(y)));
    this.buttons = buttons;
    this.pointer = { x, y };
    this.send(Uint8Array.of(5, buttons & 0xff, x >> 8, x & 0xff, y >> 8, y & 0xff));
  }

  // Clipboard text for the server, in Latin-1 (characters beyond it become '?').
  sendClipboard(text) {
    if (this.viewOnly || this.state !== 'connected') return;
    const m = new Uint8Array(8 + text.length);
    const v = new DataView(m.buffer);
    v.setUint8(0, 6);
    v.setUint32(4, text.length);
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      m[8 + i] = c < 0x100 ? c : 0x3f;
    }
    this.send(m);
  }
}

// ZRLE's 64 x 64 tiles of 3-byte pixels (R, G, B) from the inflated data of one rectangle.
export function decodeZRLE(data, r, d) {
  let at = 0;
  const px = d.pixels, W = d.width;
  const palette = new Uint32Array(128);
  const need = (n) => {
    if (at + n > data.length) throw new Error('ZRLE data ends inside a tile');
  };
  const cpixel = () => {
    const p = (data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | OPAQUE) >>> 0;
    at += 3;
    return p;
  };
  for (let ty = r.y; ty < r.y + r.h; ty += 64) {
    const th = Math.min(64, r.y + r.h - ty);
    for (let tx = r.x; tx < r.x + r.w; tx += 64) {
      const tw = Math.min(64, r.x + r.w - tx);
      need(1);
      const sub = data[at++];
      if (sub === 0) {
        need(tw * th * 3);
        for (let y = 0; y < th; y++) {
          let o = (ty + y) * W + tx;
          for (let x = 0; x < tw; x++) px[o++] = cpixel();
        }
      } else if (sub === 1) {
        need(3);
        d.fill(tx, ty, tw, th, cpixel());
      } else if (sub <= 16) {
        need(sub * 3);
        for (let i = 0; i < sub; i++) palette[i] = cpixel();
        const bits = sub === 2 ? 1 : sub <= 4 ? 2 : 4;
        const rowBytes = Math.ceil((tw * bits) / 8);
        need(rowBytes * th);
        const mask = (1 << bits) - 1;
        for (let y = 0; y < th; y++) {
          let o = (ty + y) * W + tx;
          let byte = 0, left = 0;
          for (let x = 0; x < tw; x++) {
            if (left === 0) { byte = data[at++]; left = 8; }
            left -= bits;
            const index = (byte >> left) & mask;
            if (index >= sub) throw new Error('ZRLE palette index out of range');
            px[o++] = palette[index];
          }
        }
      } else if (sub === 128 || sub >= 130) {
        const paletted = sub >= 130;
        const size = sub - 128;
        if (paletted) {
          need(size * 3);
          for (let i = 0; i < size; i++) palette[i] = cpixel();
        }
        const total = tw * th;
        let done = 0, x = 0, o = ty * W + tx;
        while (done < total) {
          let colour, run = 1;
          if (paletted) {
            need(1);
            const index = data[at++];
            if ((index & 127) >= size) throw new Error('ZRLE palette index out of range');
            colour = palette[index & 127];
            if (index & 128) run = readRun();
          } else {
            need(3);
            colour = cpixel();
            run = readRun();
          }
          if (done + run > total) throw new Error('ZRLE run beyond its tile');
          done += run;
          while (run > 0) {
            const n = Math.min(run, tw - x);
            if (n === 1) px[o + x] = colour;
            else px.fill(colour, o + x, o + x + n);
            x += n;
            run -= n;
            if (x === tw) { x = 0; o += W; }
          }
        }
      } else {
        throw new Error(`ZRLE subencoding ${sub}`);
      }
    }
  }
  function readRun() {
    let run = 1;
    for (;;) {
      need(1);
      const b = data[at++];
      run += b;
      if (b !== 255) return run;
    }
  }
}
