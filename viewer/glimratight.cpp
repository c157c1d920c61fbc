// Tight rectangles: a compression-control byte, then a fill colour, a JPEG image, or pixel data through one
// of four zlib streams that last for the whole connection (copy, palette and gradient filters). The data is
// decoded a band of rows at a time into received-pixel form and drawn through the family's conversion, so
// a rectangle of any height needs only fixed buffers (JPEG excepted: the image is decoded whole).
#include <string.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <new>
#include <vector>

#include "glimradecode.h"

namespace glimra {

namespace {

enum {
  kMaxWidth = 2048,     // the widest rectangle a server may send in Tight
  kBandPixels = 65536,  // pixels decoded and drawn at once
  kInputChunk = 65536,  // compressed bytes read from the connection at once
  kMinDeflate = 12,     // filtered data shorter than this is sent as it is
  kTypeFill = 8,
  kTypeJpeg = 9,
  kFilterCopy = 0,
  kFilterPalette = 1,
  kFilterGradient = 2
};

}  // namespace

struct DecoderFamily::TightState {
  z_stream streams[4];
  bool live[4] = {false, false, false, false};
  std::vector<uint8_t> input, filtered, wire, jpeg, rgb;
  std::vector<int> above, current;  // gradient: the components of the row above and of this row
  uint8_t palette[256 * 4];         // palette entries as received pixels
  tjhandle tj = nullptr;

  // The filtered data of the current rectangle: read as it is, or inflated through `z`.
  z_stream *z = nullptr;
  size_t compressedLeft = 0;

  TightState() { memset(streams, 0, sizeof streams); }
  ~TightState() {
    for (int i = 0; i < 4; ++i)
      if (live[i]) inflateEnd(&streams[i]);
    if (tj) tjDestroy(tj);
  }
  TightState(const TightState &) = delete;
  TightState &operator=(const TightState &) = delete;

  void Reset(int i) {
    if (live[i]) inflateEnd(&streams[i]);
    live[i] = false;
    memset(&streams[i], 0, sizeof streams[i]);
  }
};

void DecoderFamily::ReleaseTight() {
  delete tight_;
  tight_ = nullptr;
}

namespace {

// TPIXEL size: three bytes (red, green, blue) for 32-bit 8-8-8 true colour, else a whole pixel.
int TPixelBytes(const PixelFormat &f) {
  if (f.bitsPerPixel == 32 && f.trueColour && f.depth == 24 && f.redMax == 255 && f.greenMax == 255 &&
      f.blueMax == 255)
    return 3;
  return f.bitsPerPixel / 8;
}

void StoreWire(const PixelFormat &f, uint8_t *out, uint32_t v) {
  const int bytes = f.bitsPerPixel / 8;
  for (int k = 0; k < bytes; ++k) out[f.bigEndian ? bytes - 1 - k : k] = uint8_t(v >> (8 * k));
}

uint32_t LoadWire(const PixelFormat &f, const uint8_t *p) {
  const int bytes = f.bitsPerPixel / 8;
  uint32_t v = 0;
  for (int k = 0; k < bytes; ++k) v |= uint32_t(p[f.bigEndian ? bytes - 1 - k : k]) << (8 * k);
  return v;
}

// `count` TPIXELs to received pixels.
void TPixelsToWire(const PixelFormat &f, const uint8_t *in, uint8_t *out, int count) {
  const int tp = TPixelBytes(f), bpp = f.bitsPerPixel / 8;
  if (tp != 3) {
    memcpy(out, in, size_t(count) * bpp);
    return;
  }
  if (!f.bigEndian && f.redShift == 16 && f.greenShift == 8 && f.blueShift == 0) {
    for (int i = 0; i < count; ++i, in += 3, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = 0;
    }
    return;
  }
  for (int i = 0; i < count; ++i, in += 3, out += bpp)
    StoreWire(f, out,
              uint32_t(in[0]) << f.redShift | uint32_t(in[1]) << f.greenShift | uint32_t(in[2]) << f.blueShift);
}

// Compact length: seven bits a byte while the top bit says another follows, the third byte whole.
bool ReadCompactLength(Reader &in, size_t &length) {
  uint8_t b;
  if (!in.ReadExact(&b, 1)) return false;
  length = b & 0x7F;
  if (!(b & 0x80)) return true;
  if (!in.ReadExact(&b, 1)) return false;
  length |= size_t(b & 0x7F) << 7;
  if (!(b & 0x80)) return true;
  if (!in.ReadExact(&b, 1)) return false;
  length |= size_t(b) << 14;
  return true;
}

const char *kShort = "failed to recv Tight data";

}  // namespace

bool DecoderFamily::DecodeTight(Reader &in, const RectHeader &r) {
  if (r.w > kMaxWidth) return Fail("Tight rectangle wider than 2048 pixels");
  if (!tight_) {
    tight_ = new (std::nothrow) TightState();
    if (!tight_) return Fail("out of memory for Tight");
    try {
      tight_->input.resize(kInputChunk);
      tight_->filtered.resize(size_t(kBandPixels) * 4);
      tight_->wire.resize(size_t(kBandPixels) * 4);
      tight_->above.resize(size_t(kMaxWidth + 1) * 3);
      tight_->current.resize(size_t(kMaxWidth + 1) * 3);
    } catch (const std::bad_alloc &) {
      ReleaseTight();
      return Fail("out of memory for Tight");
    }
  }
  uint8_t control;
  if (!in.ReadExact(&control, 1)) return Fail("failed to recv Tight compression control");
  for (int i = 0; i < 4; ++i)
    if (control & (1 << i)) tight_->Reset(i);
  const int type = control >> 4;
  if (type < 8) return TightBasic(in, r, control);
  if (type == kTypeJpeg) return TightJpeg(in, r);
  if (type != kTypeFill) return Fail("unknown Tight compression type");
  uint8_t tpixel[4], px[4] = {0, 0, 0, 0};
  if (!in.ReadExact(tpixel, size_t(TPixelBytes(format_)))) return Fail("failed to recv Tight fill colour");
  TPixelsToWire(format_, tpixel, px, 1);
  if (r.w > 0 && r.h > 0) FillArea(r.x, r.y, r.w, r.h, PixelFromWire(px, BytesPerPixel()));
  return true;
}

bool DecoderFamily::TightBasic(Reader &in, const RectHeader &r, uint8_t control) {
  TightState &t = *tight_;
  const PixelFormat &f = format_;
  const int tp = TPixelBytes(f), bpp = BytesPerPixel();
  int filter = kFilterCopy;
  if (control & 0x40) {
    uint8_t b;
    if (!in.ReadExact(&b, 1)) return Fail("failed to recv Tight filter");
    filter = b;
  }
  int colours = 0;
  if (filter == kFilterPalette) {
    uint8_t n;
    if (!in.ReadExact(&n, 1)) return Fail("failed to recv Tight palette size");
    colours = n + 1;
    if (colours < 2) return Fail("Tight palette of fewer than two colours");
    uint8_t entries[256 * 4];
    if (!in.ReadExact(entries, size_t(colours) * tp)) return Fail("failed to recv Tight palette");
    TPixelsToWire(f, entries, t.palette, colours);
  } else if (filter == kFilterGradient) {
    if (!f.trueColour) return Fail("Tight gradient filter for a colour-map format");
    std::fill(t.above.begin(), t.above.end(), 0);
  } else if (filter != kFilterCopy) {
    return Fail("unknown Tight filter");
  }

  const size_t rowBytes = colours == 2 ? size_t(r.w + 7) / 8 : colours > 2 ? size_t(r.w) : size_t(r.w) * tp;
  const size_t total = rowBytes * size_t(r.h);
  t.z = nullptr;
  t.compressedLeft = 0;
  if (total >= kMinDeflate) {
    size_t length;
    if (!ReadCompactLength(in, length)) return Fail("failed to recv Tight data length");
    const int stream = (control >> 4) & 3;
    z_stream &zs = t.streams[stream];
    if (!t.live[stream]) {
      if (inflateInit(&zs) != Z_OK) return Fail("Tight zlib stream could not be started");
      t.live[stream] = true;
    }
    zs.avail_in = 0;
    t.z = &zs;
    t.compressedLeft = length;
  }

  // Fills `n` bytes of filtered data: as they are, or inflated from the compressed bytes still to come.
  auto fetch = [&](uint8_t *out, size_t n) -> bool {
    if (!t.z) return in.ReadExact(out, n) || Fail(kShort);
    z_stream &zs = *t.z;
    while (n > 0) {
      if (zs.avail_in == 0) {
        if (t.compressedLeft == 0) return Fail("Tight data shorter than the rectangle");
        const size_t piece = std::min(t.compressedLeft, t.input.size());
        if (!in.ReadExact(t.input.data(), piece)) return Fail(kShort);
        t.compressedLeft -= piece;
        zs.next_in = t.input.data();
        zs.avail_in = static_cast<uInt>(piece);
      }
      zs.next_out = out;
      zs.avail_out = static_cast<uInt>(n);
      const int rc = inflate(&zs, Z_SYNC_FLUSH);
      const size_t made = n - zs.avail_out;
      out += made;
      n -= made;
      if (rc == Z_STREAM_END) return n == 0 || Fail("Tight zlib stream ended early");
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail("Tight zlib stream error");
    }
    return true;
  };

  const int bandRows = std::max(1, std::min(r.h, int(kBandPixels / std::max(1, r.w))));
  for (int done = 0; done < r.h && r.w > 0;) {
    const int rows = std::min(bandRows, r.h - done);
    uint8_t *filtered = t.filtered.data(), *wire = t.wire.data();
    if (!fetch(filtered, rowBytes * rows)) return false;
    if (filter == kFilterCopy) {
      // Straight into the bitmap where its pels are the server's triplets (or the received pixels
      // themselves); otherwise through received-pixel form.
      if (tp == 3 && bitmapBits_ == 24) {
        DrawTripletRows(filtered, r.x, r.y + done, r.w, rows, false);
        done += rows;
        continue;
      }
      if (tp == bpp) {
        DrawWireRows(filtered, r.x, r.y + done, r.w, rows);
        done += rows;
        continue;
      }
      TPixelsToWire(f, filtered, wire, r.w * rows);
    } else if (colours == 2) {
      for (int row = 0; row < rows; ++row) {
        const uint8_t *bits = filtered + rowBytes * row;
        uint8_t *out = wire + size_t(row) * r.w * bpp;
        for (int x = 0; x < r.w; ++x, out += bpp)
          memcpy(out, t.palette + ((bits[x >> 3] >> (7 - (x & 7))) & 1) * bpp, size_t(bpp));
      }
    } else if (colours > 2) {
      const size_t n = size_t(r.w) * rows;
      for (size_t i = 0; i < n; ++i) {
        if (filtered[i] >= colours) return Fail("Tight palette index out of range");
        memcpy(wire + i * bpp, t.palette + filtered[i] * bpp, size_t(bpp));
      }
    } else {
      // Gradient: each component is the prediction left + above - above-left (clamped) plus the received
      // difference, modulo the component's range.
      const int max[3] = {tp == 3 ? 255 : f.redMax, tp == 3 ? 255 : f.greenMax, tp == 3 ? 255 : f.blueMax};
      const int shift[3] = {f.redShift, f.greenShift, f.blueShift};
      const bool bgrx = tp == 3 && !f.bigEndian && f.redShift == 16 && f.greenShift == 8 && f.blueShift == 0;
      for (int row = 0; row < rows; ++row) {
        const uint8_t *p = filtered + rowBytes * row;
        uint8_t *out = wire + size_t(row) * r.w * bpp;
        int *above = t.above.data(), *current = t.current.data();
        for (int x = 0; x < r.w; ++x, p += tp, out += bpp) {
          const uint32_t residual = tp == 3 ? 0 : LoadWire(f, p);
          int value[3];
          for (int c = 0; c < 3; ++c) {
            const size_t i = size_t(x + 1) * 3 + c;
            int predicted = current[i - 3] + above[i] - above[i - 3];
            predicted = predicted < 0 ? 0 : predicted > max[c] ? max[c] : predicted;
            int v = predicted + (tp == 3 ? p[c] : int((residual >> shift[c]) & uint32_t(max[c])));
            if (v > max[c]) v -= max[c] + 1;
            current[i] = value[c] = v;
          }
          if (bgrx) {
            out[0] = uint8_t(value[2]);
            out[1] = uint8_t(value[1]);
            out[2] = uint8_t(value[0]);
            out[3] = 0;
          } else {
            StoreWire(
                f, out,
                uint32_t(value[0]) << shift[0] | uint32_t(value[1]) << shift[1] | uint32_t(value[2]) << shift[2]);
          }
        }
        t.above.swap(t.current);
      }
    }
    DrawWireRows(wire, r.x, r.y + done, r.w, rows);
    done += rows;
  }

  // The rest of the compressed data must inflate to nothing: it is the stream's flush marker.
  if (t.z) {
    z_stream &zs = *t.z;
    uint8_t spare[64];
    while (zs.avail_in > 0 || t.compressedLeft > 0) {
      if (zs.avail_in == 0) {
        const size_t piece = std::min(t.compressedLeft, t.input.size());
        if (!in.ReadExact(t.input.data(), piece)) return Fail(kShort);
        t.compressedLeft -= piece;
        zs.next_in = t.input.data();
        zs.avail_in = static_cast<uInt>(piece);
      }
      zs.next_out = spare;
      zs.avail_out = sizeof spare;
      const int rc = inflate(&zs, Z_SYNC_FLUSH);
      if (zs.avail_out != sizeof spare) return Fail("Tight data longer than the rectangle");
      if (rc == Z_STREAM_END) return Fail("Tight zlib stream ended early");
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail("Tight zlib stream error");
      if (rc == Z_BUF_ERROR && zs.avail_in > 0) return Fail("Tight zlib stream error");
    }
    t.z = nullptr;
  }
  return true;
}

bool DecoderFamily::TightJpeg(Reader &in, const RectHeader &r) {
  TightState &t = *tight_;
  size_t length;
  if (!ReadCompactLength(in, length)) return Fail("failed to recv Tight JPEG length");
  try {
    if (t.jpeg.size() < length) t.jpeg.resize(length);
  } catch (const std::bad_alloc &) {
    return Fail("out of memory for Tight JPEG");
  }
  if (length && !in.ReadExact(t.jpeg.data(), length)) return Fail("failed to recv Tight JPEG data");
  if (r.w == 0 || r.h == 0) return true;
  if (!format_.trueColour) return Fail("Tight JPEG for a colour-map format");
  if (!t.tj) t.tj = tjInitDecompress();
  if (!t.tj) return Fail("JPEG decoder could not be started");
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(t.tj, t.jpeg.data(), static_cast<unsigned long>(length), &width, &height, &subsampling,
                          &colourspace) != 0)
    return Fail("Tight JPEG data is not a JPEG image");
  if (width != r.w || height != r.h) return Fail("Tight JPEG image size differs from the rectangle");
  try {
    t.rgb.resize(size_t(r.w) * r.h * 3);
  } catch (const std::bad_alloc &) {
    return Fail("out of memory for Tight JPEG");
  }
  const PixelFormat &f = format_;
  const int bpp = BytesPerPixel();
  const bool tpixel = TPixelBytes(f) == 3;
  // A bitmap of 3-byte pels takes the image in its own blue-green-red order, copied row by row.
  const bool direct = tpixel && bitmapBits_ == 24;
  if (tjDecompress2(t.tj, t.jpeg.data(), static_cast<unsigned long>(length), t.rgb.data(), r.w, r.w * 3, r.h,
                    direct ? TJPF_BGR : TJPF_RGB, TJFLAG_STOPONWARNING) != 0)
    return Fail("Tight JPEG data could not be decoded");

  const int bandRows = std::max(1, std::min(r.h, int(kBandPixels / r.w)));
  for (int done = 0; done < r.h;) {
    const int rows = std::min(bandRows, r.h - done);
    const uint8_t *rgb = t.rgb.data() + size_t(done) * r.w * 3;
    uint8_t *wire = t.wire.data();
    if (direct) {
      DrawTripletRows(rgb, r.x, r.y + done, r.w, rows, true);
      done += rows;
      continue;
    }
    if (tpixel) {
      TPixelsToWire(f, rgb, wire, r.w * rows);
    } else {
      const int n = r.w * rows;
      for (int i = 0; i < n; ++i, rgb += 3, wire += bpp) {
        const uint32_t v = (uint32_t(rgb[0]) * f.redMax + 127) / 255 << f.redShift |
                           (uint32_t(rgb[1]) * f.greenMax + 127) / 255 << f.greenShift |
                           (uint32_t(rgb[2]) * f.blueMax + 127) / 255 << f.blueShift;
        StoreWire(f, wire, v);
      }
    }
    DrawWireRows(t.wire.data(), r.x, r.y + done, r.w, rows);
    done += rows;
  }
  return true;
}

}  // namespace glimra
