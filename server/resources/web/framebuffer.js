// The viewer's copy of the remote screen: 32-bit pixels in the byte order of the canvas (R, G, B, alpha),
// with the area changed since the last paint.

export class Framebuffer {
  constructor(width = 0, height = 0) {
    this.resize(width, height);
  }

  resize(width, height) {
    this.width = width;
    this.height = height;
    this.allocate(width, height);
    this.clearDamage();
  }

  // The pixel memory; the canvas display puts it in an ImageData instead.
  allocate(width, height) {
    this.bytes = new Uint8Array(width * height * 4);
    this.pixels = new Uint32Array(this.bytes.buffer);
  }

  clearDamage() {
    this.dirty = null;
  }

  damage(x, y, w, h) {
    const d = this.dirty;
    if (d === null) {
      this.dirty = { x0: x, y0: y, x1: x + w, y1: y + h };
      return;
    }
    d.x0 = Math.min(d.x0, x);
    d.y0 = Math.min(d.y0, y);
    d.x1 = Math.max(d.x1, x + w);
    d.y1 = Math.max(d.y1, y + h);
  }

  // Whether a rectangle lies inside the screen.
  contains(x, y, w, h) {
    return x >= 0 && y >= 0 && w >= 0 && h >= 0 && x + w <= this.width && y + h <= this.height;
  }

  fill(x, y, w, h, pixel) {
    const p = this.pixels;
    for (let row = y; row < y + h; row++) {
      const at = row * this.width + x;
      p.fill(pixel, at, at + w);
    }
  }

  // Copies a rectangle within the screen; source and destination may overlap.
  copy(sx, sy, dx, dy, w, h) {
    const p = this.pixels;
    const W = this.width;
    if (dy <= sy) {
      for (let r = 0; r < h; r++) p.copyWithin((dy + r) * W + dx, (sy + r) * W + sx, (sy + r) * W + sx + w);
    } else {
      for (let r = h - 1; r >= 0; r--) p.copyWithin((dy + r) * W + dx, (sy + r) * W + sx, (sy + r) * W + sx + w);
    }
  }

  // Puts what changed on the screen; the canvas display overrides it.
  flush() {
    this.clearDamage();
  }
}

// A framebuffer painted onto a 2D canvas.
export class CanvasDisplay extends Framebuffer {
  constructor(canvas) {
    super(0, 0);
    this.canvas = canvas;
  }

  allocate(width, height) {
    if (!this.canvas) {
      super.allocate(width, height);
      return;
    }
    this.canvas.width = width;
    this.canvas.height = height;
    this.context = this.canvas.getContext('2d', { alpha: false });
    this.image = this.context.createImageData(Math.max(width, 1), Math.max(height, 1));
    this.bytes = new Uint8Array(this.image.data.buffer);
    this.pixels = new Uint32Array(this.image.data.buffer);
  }

  flush() {
    const d = this.dirty;
    if (d !== null && this.context) {
      this.context.putImageData(this.image, 0, 0, d.x0, d.y0, d.x1 - d.x0, d.y1 - d.y0);
    }
    this.clearDamage();
  }
}
