// Tight rectangles for the canvas's pixel format (32 bits, red in the low byte; pixels on the wire as
// three bytes R, G, B): fill, palette, gradient and copy data through four zlib streams that last for the
// connection, and JPEG images, which the caller decodes (the browser's decoder is asynchronous).
import { ZlibStream } from './inflate.js';

const OPAQUE = 0xff000000;
const MAX_WIDTH = 2048;
const MIN_DEFLATE = 12;

const pixel = (r, g, b) => (r | (g << 8) | (b << 16) | OPAQUE) >>> 0;

export class TightDecoder {
  constructor() {
    this.streams = [null, null, null, null];
    this.palette = new Uint32Array(256);
  }

  // One rectangle from the front of the queue. Returns null while its bytes are not all there (nothing is
  // taken or changed then); else { length } once drawn, or { length, jpeg } with the JPEG bytes to decode
  // and draw. Throws on bad data.
  decode(q, r, d) {
    if (r.w > MAX_WIDTH) throw new Error('Tight rectangle wider than 2048 pixels');
    if (q.length < 1) return null;
    const control = q.u8(0);
    const type = control >> 4;
    let at = 1;
    if (type === 8) {
      if (q.length < 4) return null;
      this.reset(control);
      d.fill(r.x, r.y, r.w, r.h, pixel(q.u8(1), q.u8(2), q.u8(3)));
      return { length: 4 };
    }
    if (type === 9) {
      const len = compactLength(q, at);
      if (len === null) return null;
      at = len.at;
      if (q.length < at + len.n) return null;
      this.reset(control);
      return { length: at + len.n, jpeg: q.view(len.n, at).slice() };
    }
    if (type > 9) throw new Error('unknown Tight compression type');

    let filter = 0;
    if (control & 0x40) {
      if (q.length < at + 1) return null;
      filter = q.u8(at++);
    }
    let colours = 0;
    if (filter === 1) {
      if (q.length < at + 1) return null;
      colours = q.u8(at++) + 1;
      if (colours < 2) throw new Error('Tight palette of fewer than two colours');
      if (q.length < at + 3 * colours) return null;
      for (let i = 0; i < colours; i++, at += 3) this.palette[i] = pixel(q.u8(at), q.u8(at + 1), q.u8(at + 2));
    } else if (filter !== 0 && filter !== 2) {
      throw new Error('unknown Tight filter');
    }
    const rowBytes = colours === 2 ? (r.w + 7) >> 3 : colours > 2 ? r.w : r.w * 3;
    const total = rowBytes * r.h;
    let data;
    if (total < MIN_DEFLATE) {
      if (q.length < at + total) return null;
      data = q.view(total, at);
      at += total;
      this.reset(control);
    } else {
      const len = compactLength(q, at);
      if (len === null) return null;
      at = len.at;
      if (q.length < at + len.n) return null;
      this.reset(control);
      if (len.n === 0) throw new Error('Tight data shorter than the rectangle');
      const i = (control >> 4) & 3;
      if (!this.streams[i]) this.streams[i] = new ZlibStream();
      data = this.streams[i].inflate(q.view(len.n, at));
      at += len.n;
      if (data.length < total) throw new Error('Tight data shorter than the rectangle');
      if (data.length > total) throw new Error('Tight data longer than the rectangle');
    }
    if (filter === 0) copyRows(data, r, d);
    else if (filter === 2) gradientRows(data, r, d);
    else paletteRows(data, r, d, this.palette, colours, rowBytes);
    return { length: at };
  }

  // The streams whose reset bits (0 - 3 of the control byte) are set start afresh.
  reset(control) {
    for (let i = 0; i < 4; i++) if (control & (1 << i)) this.streams[i] = null;
  }
}

// Compact length at `at`: seven bits a byte while the top bit says another follows, the third byte whole.
function compactLength(q, at) {
  let n = 0;
  for (let k = 0; k < 3; k++) {
    if (q.length < at + 1) return null;
    const b = q.u8(at++);
    if (k === 2) return { n: n | (b << 14), at };
    n |= (b & 0x7f) << (7 * k);
    if (!(b & 0x80)) return { n, at };
  }
  return null;
}

function copyRows(data, r, d) {
  const px = d.pixels, W = d.width;
  for (let y = 0, s = 0; y < r.h; y++) {
    let o = (r.y + y) * W + r.x;
    for (let x = 0; x < r.w; x++, s += 3) px[o++] = pixel(data[s], data[s + 1], data[s + 2]);
  }
}

function paletteRows(data, r, d, palette, colours, rowBytes) {
  const px = d.pixels, W = d.width;
  for (let y = 0; y < r.h; y++) {
    let o = (r.y + y) * W + r.x;
    if (colours === 2) {
      const row = y * rowBytes;
      for (let x = 0; x < r.w; x++) px[o++] = palette[(data[row + (x >> 3)] >> (7 - (x & 7))) & 1];
    } else {
      for (let x = 0, s = y * r.w; x < r.w; x++, s++) {
        const index = data[s];
        if (index >= colours) throw new Error('Tight palette index out of range');
        px[o++] = palette[index];
      }
    }
  }
}

// Each component is the prediction left + above - above-left, clamped to 0..255, plus the received
// difference modulo 256; pixels outside the rectangle count as 0.
function gradientRows(data, r, d) {
  const px = d.pixels, W = d.width;
  let above = new Int32Array((r.w + 1) * 3), current = new Int32Array((r.w + 1) * 3);
  for (let y = 0, s = 0; y < r.h; y++) {
    let o = (r.y + y) * W + r.x;
    for (let x = 0; x < r.w; x++, s += 3) {
      const i = (x + 1) * 3;
      for (let c = 0; c < 3; c++) {
        let p = current[i + c - 3] + above[i + c] - above[i + c - 3];
        p = p < 0 ? 0 : p > 255 ? 255 : p;
        current[i + c] = (p + data[s + c]) & 255;
      }
      px[o++] = pixel(current[i], current[i + 1], current[i + 2]);
    }
    const t = above;
    above = current;
    current = t;
  }
}

// Draws decoded JPEG pixels (RGBA rows, w x h, opaque) into the rectangle.
export function drawRgba(rgba, r, d) {
  const bytes = d.bytes, W = d.width, rowBytes = r.w * 4;
  for (let y = 0; y < r.h; y++) bytes.set(rgba.subarray(y * rowBytes, (y + 1) * rowBytes), ((r.y + y) * W + r.x) * 4);
}

// The browser's own JPEG decoder: the image's RGBA pixels, or an error when it is not a JPEG of w x h.
let scratch = null;
export async function decodeJpeg(bytes, w, h) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }),
      { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  } catch {
    throw new Error('Tight JPEG data could not be decoded');
  }
  if (bitmap.width !== w || bitmap.height !== h) {
    bitmap.close();
    throw new Error('Tight JPEG image size differs from the rectangle');
  }
  if (!scratch) {
    scratch = typeof OffscreenCanvas !== 'undefined' ? new OffscreenCanvas(w, h) : document.createElement('canvas');
  }
  if (scratch.width < w) scratch.width = w;
  if (scratch.height < h) scratch.height = h;
  const context = scratch.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  return new Uint8Array(context.getImageData(0, 0, w, h).data.buffer);
}
