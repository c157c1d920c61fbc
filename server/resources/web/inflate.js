// One zlib stream for a whole connection, fed one ZRLE rectangle at a time. The rectangle's data ends
// with a sync flush, so all of its output is there once its bytes have been pushed; pako's Inflate keeps
// output back until its buffer is full, so what it wrote past its last full chunk is taken from the
// stream state (zlib's next_out) and the buffer is rewound for the next rectangle.
import './pako_inflate.min.js';

const pako = globalThis.pako;
const CHUNK = 1 << 18;

export class ZlibStream {
  constructor() {
    this.inflater = new pako.Inflate({ chunkSize: CHUNK });
    this.pieces = [];
    this.inflater.onData = (chunk) => this.pieces.push(chunk);
    this.out = new Uint8Array(CHUNK);
  }

  // All the output of data, which ends at a flush point. Throws on corrupt data.
  inflate(data) {
    this.pieces.length = 0;
    const inflater = this.inflater;
    if (!inflater.push(data, pako.constants.Z_SYNC_FLUSH) || inflater.err) {
      throw new Error(`zlib: ${inflater.msg || 'stream error'}`);
    }
    const strm = inflater.strm;
    let total = strm.next_out;
    for (const p of this.pieces) total += p.length;
    if (this.out.length < total) this.out = new Uint8Array(Math.max(total, this.out.length * 2));
    let at = 0;
    for (const p of this.pieces) {
      this.out.set(p, at);
      at += p.length;
    }
    this.out.set(strm.output.subarray(0, strm.next_out), at);
    strm.next_out = 0;
    strm.avail_out = strm.output.length;
    this.pieces.length = 0;
    return this.out.subarray(0, total);
  }
}
