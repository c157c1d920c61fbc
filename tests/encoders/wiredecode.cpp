// Rectangle decoders written from the wire layouts of the RFB encodings.
#include "wiredecode.h"

#include <string.h>
#include <turbojpeg.h>

namespace {

struct Cursor {
  const uint8_t *d;
  size_t n;
  size_t pos = 0;
  Cursor(const uint8_t *data, size_t length) : d(data), n(length) {}
  const uint8_t *Take(size_t k) {
    if (k > n - pos) throw DecodeError("data ends early at byte " + std::to_string(pos));
    const uint8_t *p = d + pos;
    pos += k;
    return p;
  }
  unsigned U8() { return *Take(1); }
  unsigned U16() {
    const uint8_t *p = Take(2);
    return (unsigned)p[0] << 8 | p[1];
  }
  uint32_t U32() {
    const uint8_t *p = Take(4);
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
  }
  bool AtEnd() const { return pos == n; }
};

void CheckInside(int x, int y, int w, int h, int W, int H, const char *what) {
  if (x < 0 || y < 0 || w < 0 || h < 0 || x + w > W || y + h > H)
    throw DecodeError(std::string(what) + " outside its frame: " + std::to_string(x) + "," + std::to_string(y) +
                      " " + std::to_string(w) + "x" + std::to_string(h));
}

}  // namespace

WireDecoder::WireDecoder(const PixelFormat &c, int w, int h) : width(w), height(h) {
  memset(&inflater, 0, sizeof(inflater));
  SetFormat(c);
}

void WireDecoder::SetFormat(const PixelFormat &c) {
  client = c;
  bpp = c.bitsPerPixel / 8;
  frame.assign((size_t)width * height * bpp, 0);
  // ZRLE compressed pixels: 32-bit true-colour pixels whose colours fit in three bytes travel as those
  // three bytes.
  cpixelBytes = bpp;
  cpixelLast = false;
  if (bpp == 4 && c.trueColour) {
    bool fitLow = ((uint64_t)c.redMax << c.redShift) < (1u << 24) &&
                  ((uint64_t)c.greenMax << c.greenShift) < (1u << 24) &&
                  ((uint64_t)c.blueMax << c.blueShift) < (1u << 24);
    bool fitHigh = c.redShift > 7 && c.greenShift > 7 && c.blueShift > 7;
    if (fitLow || fitHigh) {
      cpixelBytes = 3;
      // The three significant bytes: at the start of a little-endian pixel whose colours sit low, at its end
      // when they sit high; the other way round for big-endian.
      bool lowFirst = fitLow && !c.bigEndian;
      bool highFirst = fitHigh && c.bigEndian;
      cpixelLast = !(lowFirst || highFirst);
    }
  }
}

WireDecoder::~WireDecoder() {
  if (inflaterReady) inflateEnd(&inflater);
  for (int i = 0; i < 4; i++)
    if (tightReady[i]) inflateEnd(&tightStreams[i]);
}

void WireDecoder::Fill(int x, int y, int w, int h, const uint8_t *pixel) {
  for (int j = y; j < y + h; j++)
    for (int i = x; i < x + w; i++) memcpy(Pixel(i, j), pixel, bpp);
}

size_t WireDecoder::DecodeAll(const uint8_t *data, size_t length) {
  size_t pos = 0, count = 0;
  while (pos < length) {
    pos += DecodeRect(data + pos, length - pos);
    count++;
  }
  return count;
}

size_t WireDecoder::DecodeRect(const uint8_t *data, size_t length) {
  Cursor c(data, length);
  DecodedRect r;
  r.x = c.U16();
  r.y = c.U16();
  r.w = c.U16();
  r.h = c.U16();
  r.encoding = (int32_t)c.U32();
  CheckInside(r.x, r.y, r.w, r.h, width, height, "rectangle");
  const uint8_t *body = data + 12;
  size_t left = length - 12, used = 0;
  switch (r.encoding) {
    case 0:
      used = Raw(body, left, r.x, r.y, r.w, r.h);
      break;
    case 1:
      used = CopyRect(body, left, r.x, r.y, r.w, r.h);
      break;
    case 2:
      used = SubrectList(body, left, r.x, r.y, r.w, r.h, false);
      break;
    case 4:
      used = SubrectList(body, left, r.x, r.y, r.w, r.h, true);
      break;
    case 5:
      used = Hextile(body, left, r.x, r.y, r.w, r.h);
      break;
    case 16:
      used = Zrle(body, left, r.x, r.y, r.w, r.h);
      break;
    case 7:
      used = Tight(body, left, r);
      break;
    default:
      throw DecodeError("unknown encoding " + std::to_string(r.encoding));
  }
  r.bytes = 12 + used;
  rects.push_back(r);
  return r.bytes;
}

size_t WireDecoder::Raw(const uint8_t *d, size_t n, int x, int y, int w, int h) {
  Cursor c(d, n);
  for (int j = 0; j < h; j++) memcpy(Pixel(x, y + j), c.Take((size_t)w * bpp), (size_t)w * bpp);
  return c.pos;
}

size_t WireDecoder::CopyRect(const uint8_t *d, size_t n, int x, int y, int w, int h) {
  Cursor c(d, n);
  int sx = c.U16(), sy = c.U16();
  CheckInside(sx, sy, w, h, width, height, "CopyRect source");
  // The source first, whole, as source and destination may overlap.
  const size_t row = (size_t)w * bpp;
  std::vector<uint8_t> copy(row * h);
  for (int j = 0; j < h; j++) memcpy(&copy[j * row], Pixel(sx, sy + j), row);
  for (int j = 0; j < h; j++) memcpy(Pixel(x, y + j), &copy[j * row], row);
  return c.pos;
}

// RRE (16-bit coordinates) and CoRRE (8-bit coordinates).
size_t WireDecoder::SubrectList(const uint8_t *d, size_t n, int x, int y, int w, int h, bool shortCoords) {
  Cursor c(d, n);
  uint32_t count = c.U32();
  Fill(x, y, w, h, c.Take(bpp));
  if (shortCoords && (w > 255 || h > 255)) throw DecodeError("CoRRE rectangle larger than 255");
  for (uint32_t k = 0; k < count; k++) {
    const uint8_t *pixel = c.Take(bpp);
    int sx, sy, sw, sh;
    if (shortCoords) {
      sx = c.U8(), sy = c.U8(), sw = c.U8(), sh = c.U8();
    } else {
      sx = c.U16(), sy = c.U16(), sw = c.U16(), sh = c.U16();
    }
    CheckInside(sx, sy, sw, sh, w, h, "sub-rectangle");
    Fill(x + sx, y + sy, sw, sh, pixel);
  }
  return c.pos;
}

size_t WireDecoder::Hextile(const uint8_t *d, size_t n, int x, int y, int w, int h) {
  Cursor c(d, n);
  tiles.clear();
  uint8_t bg[4], fg[4];
  bool haveBg = false, haveFg = false;
  for (int ty = 0; ty < h; ty += 16) {
    int th = h - ty < 16 ? h - ty : 16;
    for (int tx = 0; tx < w; tx += 16) {
      int tw = w - tx < 16 ? w - tx : 16;
      size_t start = c.pos;
      unsigned mask = c.U8();
      if (mask & 1) {
        for (int j = 0; j < th; j++) memcpy(Pixel(x + tx, y + ty + j), c.Take((size_t)tw * bpp), (size_t)tw * bpp);
        haveBg = haveFg = false;  // undefined for the next tile
      } else {
        if (mask & 2) {
          memcpy(bg, c.Take(bpp), bpp);
          haveBg = true;
        }
        if (!haveBg) throw DecodeError("Hextile tile without a background");
        Fill(x + tx, y + ty, tw, th, bg);
        if (mask & 4) {
          memcpy(fg, c.Take(bpp), bpp);
          haveFg = true;
        }
        if (mask & 8) {
          unsigned count = c.U8();
          for (unsigned k = 0; k < count; k++) {
            const uint8_t *pixel;
            if (mask & 16) {
              pixel = c.Take(bpp);
            } else {
              if (!haveFg) throw DecodeError("Hextile sub-rectangle without a foreground");
              pixel = fg;
            }
            unsigned pos = c.U8(), size = c.U8();
            int sx = pos >> 4, sy = pos & 15, sw = (size >> 4) + 1, sh = (size & 15) + 1;
            CheckInside(sx, sy, sw, sh, tw, th, "Hextile sub-rectangle");
            Fill(x + tx + sx, y + ty + sy, sw, sh, pixel);
          }
        }
      }
      DecodedTile t;
      t.x = tx, t.y = ty, t.w = tw, t.h = th, t.subencoding = (int)mask, t.bytes = c.pos - start;
      tiles.push_back(t);
    }
  }
  return c.pos;
}

size_t WireDecoder::Zrle(const uint8_t *d, size_t n, int x, int y, int w, int h) {
  Cursor c(d, n);
  uint32_t length = c.U32();
  const uint8_t *compressed = c.Take(length);
  lastCompressed.assign(compressed, compressed + length);
  if (!inflaterReady) {
    if (inflateInit(&inflater) != Z_OK) throw DecodeError("inflateInit failed");
    inflaterReady = true;
  }
  std::vector<uint8_t> out;
  inflater.next_in = const_cast<uint8_t *>(compressed);
  inflater.avail_in = length;
  uint8_t chunk[4096];
  // Runs until the input is used up and zlib has nothing more to give: a sync-flush point ends every
  // rectangle, so all of its data is there.
  do {
    inflater.next_out = chunk;
    inflater.avail_out = sizeof(chunk);
    int rc = inflate(&inflater, Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw DecodeError("inflate failed: " + std::to_string(rc));
    size_t got = sizeof(chunk) - inflater.avail_out;
    if (rc == Z_BUF_ERROR && got == 0 && inflater.avail_in > 0) throw DecodeError("inflate made no progress");
    out.insert(out.end(), chunk, chunk + got);
  } while (inflater.avail_in > 0 || inflater.avail_out == 0);
  lastInflated = out;
  ZrleTiles(out.data(), out.size(), x, y, w, h);
  return c.pos;
}

void WireDecoder::ZrleTiles(const uint8_t *d, size_t n, int x, int y, int w, int h) {
  Cursor c(d, n);
  tiles.clear();
  auto cpixel = [&](uint8_t *pixel) {
    memset(pixel, 0, 4);
    memcpy(pixel + (cpixelLast ? bpp - cpixelBytes : 0), c.Take(cpixelBytes), cpixelBytes);
  };
  auto runLength = [&]() {
    size_t length = 1;
    unsigned b;
    do {
      b = c.U8();
      length += b;
    } while (b == 255);
    return length;
  };
  for (int ty = 0; ty < h; ty += 64) {
    int th = h - ty < 64 ? h - ty : 64;
    for (int tx = 0; tx < w; tx += 64) {
      int tw = w - tx < 64 ? w - tx : 64;
      size_t start = c.pos;
      unsigned sub = c.U8();
      uint8_t palette[128][4];
      uint8_t pixel[4];
      unsigned paletteSize = 0;
      if (sub == 0) {
        for (int j = 0; j < th; j++)
          for (int i = 0; i < tw; i++) {
            cpixel(pixel);
            memcpy(Pixel(x + tx + i, y + ty + j), pixel, bpp);
          }
      } else if (sub == 1) {
        cpixel(pixel);
        Fill(x + tx, y + ty, tw, th, pixel);
      } else if (sub <= 16) {
        paletteSize = sub;
        for (unsigned k = 0; k < paletteSize; k++) cpixel(palette[k]);
        unsigned bits = paletteSize == 2 ? 1 : paletteSize <= 4 ? 2 : 4;
        for (int j = 0; j < th; j++) {
          unsigned byte = 0, have = 0;
          for (int i = 0; i < tw; i++) {
            if (have == 0) {
              byte = c.U8();
              have = 8;
            }
            have -= bits;
            unsigned index = (byte >> have) & ((1u << bits) - 1);
            if (index >= paletteSize) throw DecodeError("packed index outside the palette");
            memcpy(Pixel(x + tx + i, y + ty + j), palette[index], bpp);
          }
          if (have > 0 && (byte & ((1u << have) - 1)) != 0) throw DecodeError("packed row padding not zero");
        }
      } else if (sub == 128 || sub >= 130) {
        paletteSize = sub == 128 ? 0 : sub - 128;
        for (unsigned k = 0; k < paletteSize; k++) cpixel(palette[k]);
        size_t total = (size_t)tw * th, done = 0;
        while (done < total) {
          size_t length;
          if (paletteSize == 0) {
            cpixel(pixel);
            length = runLength();
          } else {
            unsigned index = c.U8();
            length = 1;
            if (index & 128) {
              index &= 127;
              length = runLength();
            }
            if (index >= paletteSize) throw DecodeError("run index outside the palette");
            memcpy(pixel, palette[index], 4);
          }
          if (length > total - done) throw DecodeError("run past the end of the tile");
          for (size_t k = 0; k < length; k++, done++)
            memcpy(Pixel(x + tx + (int)(done % tw), y + ty + (int)(done / tw)), pixel, bpp);
        }
      } else {
        throw DecodeError("reserved ZRLE subencoding " + std::to_string(sub));
      }
      DecodedTile t;
      t.x = tx, t.y = ty, t.w = tw, t.h = th, t.subencoding = (int)sub, t.bytes = c.pos - start;
      tiles.push_back(t);
    }
  }
  if (!c.AtEnd()) throw DecodeError("ZRLE data left over after the last tile");
}

// Tight. A TPIXEL is three bytes red, green, blue for 32-bit true colour of depth 24 with maxima 255,
// otherwise a client pixel.
namespace {

size_t CompactLength(Cursor &c) {
  size_t v = c.U8();
  if (v & 0x80) {
    v &= 0x7F;
    size_t b = c.U8();
    v |= (b & 0x7F) << 7;
    if (b & 0x80) v |= (size_t)c.U8() << 14;
  }
  return v;
}

uint32_t ReadPixel(const PixelFormat &f, const uint8_t *p) {
  if (f.bitsPerPixel == 8) return p[0];
  if (f.bitsPerPixel == 16) return f.bigEndian ? (uint32_t)(p[0] << 8 | p[1]) : (uint32_t)(p[1] << 8 | p[0]);
  return f.bigEndian ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
                     : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

void WritePixel(const PixelFormat &f, uint8_t *p, uint32_t v) {
  const int n = f.bitsPerPixel / 8;
  for (int k = 0; k < n; k++) p[f.bigEndian ? n - 1 - k : k] = (uint8_t)(v >> (8 * k));
}

}  // namespace

void WireDecoder::PutClientPixel(uint8_t *out, uint32_t r, uint32_t g, uint32_t b) const {
  WritePixel(client, out, r << client.redShift | g << client.greenShift | b << client.blueShift);
}

size_t WireDecoder::Tight(const uint8_t *d, size_t n, DecodedRect &r) {
  Cursor c(d, n);
  const bool tpixel3 = client.bitsPerPixel == 32 && client.trueColour && client.depth == 24 &&
                       client.redMax == 255 && client.greenMax == 255 && client.blueMax == 255;
  const size_t tpb = tpixel3 ? 3 : (size_t)bpp;
  if (r.w > 2048) throw DecodeError("Tight rectangle wider than 2048");
  auto tpixel = [&](const uint8_t *p, uint8_t *out) {
    if (tpixel3)
      PutClientPixel(out, p[0], p[1], p[2]);
    else
      memcpy(out, p, (size_t)bpp);
  };
  const unsigned control = c.U8();
  r.tightResets = (int)(control & 0x0F);
  for (int i = 0; i < 4; i++)
    if ((control & (1u << i)) && tightReady[i]) {
      inflateEnd(&tightStreams[i]);
      tightReady[i] = false;
    }
  const unsigned type = control >> 4;
  if (type == 8) {
    r.tightKind = 'F';
    uint8_t px[4];
    tpixel(c.Take(tpb), px);
    Fill(r.x, r.y, r.w, r.h, px);
    return c.pos;
  }
  if (type == 9) {
    r.tightKind = 'J';
    if (!client.trueColour || bpp == 1) throw DecodeError("JPEG for a client without 16 or 32-bit true colour");
    const size_t length = CompactLength(c);
    const uint8_t *jpeg = c.Take(length);
    tjhandle tj = tjInitDecompress();
    int jw = 0, jh = 0, sub = 0, space = 0;
    std::vector<uint8_t> rgb((size_t)r.w * r.h * 3);
    const bool ok = tjDecompressHeader3(tj, jpeg, (unsigned long)length, &jw, &jh, &sub, &space) == 0 &&
                    jw == r.w && jh == r.h &&
                    tjDecompress2(tj, jpeg, (unsigned long)length, rgb.data(), r.w, r.w * 3, r.h, TJPF_RGB, 0) == 0;
    tjDestroy(tj);
    if (!ok) throw DecodeError("bad JPEG image");
    for (int j = 0; j < r.h; j++)
      for (int i = 0; i < r.w; i++) {
        const uint8_t *p = &rgb[((size_t)j * r.w + i) * 3];
        PutClientPixel(Pixel(r.x + i, r.y + j), (p[0] * client.redMax + 127u) / 255,
                       (p[1] * client.greenMax + 127u) / 255, (p[2] * client.blueMax + 127u) / 255);
      }
    return c.pos;
  }
  if (type > 7) throw DecodeError("bad Tight compression type " + std::to_string(type));
  const int stream = (int)(type & 3);
  const unsigned filter = (type & 4) ? c.U8() : 0;
  std::vector<uint8_t> palette;
  size_t dataLength = 0;
  if (filter == 0) {
    r.tightKind = 'C';
    dataLength = (size_t)r.w * r.h * tpb;
  } else if (filter == 1) {
    const unsigned colours = c.U8() + 1;
    if (colours < 2) throw DecodeError("palette of one colour");
    palette.resize((size_t)colours * bpp);
    for (unsigned i = 0; i < colours; i++) tpixel(c.Take(tpb), &palette[(size_t)i * bpp]);
    r.tightKind = colours == 2 ? 'M' : 'P';
    dataLength = colours == 2 ? (size_t)((r.w + 7) / 8) * r.h : (size_t)r.w * r.h;
  } else if (filter == 2) {
    r.tightKind = 'G';
    if (!client.trueColour || bpp == 1) throw DecodeError("gradient for a client without 16 or 32-bit true colour");
    dataLength = (size_t)r.w * r.h * tpb;
  } else {
    throw DecodeError("bad Tight filter " + std::to_string(filter));
  }
  std::vector<uint8_t> data(dataLength);
  if (dataLength < 12) {
    memcpy(data.data(), c.Take(dataLength), dataLength);
  } else {
    const size_t length = CompactLength(c);
    const uint8_t *packed = c.Take(length);
    z_stream &zs = tightStreams[stream];
    if (!tightReady[stream]) {
      memset(&zs, 0, sizeof(zs));
      if (inflateInit(&zs) != Z_OK) throw DecodeError("inflateInit failed");
      tightReady[stream] = true;
    }
    zs.next_in = const_cast<uint8_t *>(packed);
    zs.avail_in = (uInt)length;
    zs.next_out = data.data();
    zs.avail_out = (uInt)dataLength;
    const int rc = inflate(&zs, Z_SYNC_FLUSH);
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || zs.avail_out != 0 || zs.avail_in != 0)
      throw DecodeError("Tight zlib data does not give the pixels: " + std::to_string(rc));
  }
  if (filter == 1) {
    const size_t colours = palette.size() / bpp;
    for (int j = 0; j < r.h; j++)
      for (int i = 0; i < r.w; i++) {
        const size_t index = colours == 2 ? (data[(size_t)j * ((r.w + 7) / 8) + i / 8] >> (7 - i % 8)) & 1
                                          : data[(size_t)j * r.w + i];
        if (index >= colours) throw DecodeError("palette index out of range");
        memcpy(Pixel(r.x + i, r.y + j), &palette[index * bpp], (size_t)bpp);
      }
  } else if (filter == 0) {
    for (int j = 0; j < r.h; j++)
      for (int i = 0; i < r.w; i++) tpixel(&data[((size_t)j * r.w + i) * tpb], Pixel(r.x + i, r.y + j));
  } else {
    // Gradient: each component is the prediction left + above - above-left (clamped; outside counts as 0)
    // plus the sent difference, modulo max + 1.
    const int max[3] = {tpixel3 ? 255 : client.redMax, tpixel3 ? 255 : client.greenMax,
                        tpixel3 ? 255 : client.blueMax};
    const int shift[3] = {client.redShift, client.greenShift, client.blueShift};
    std::vector<int> comps((size_t)r.w * r.h * 3);
    auto at = [&](int i, int j, int k) { return i < 0 || j < 0 ? 0 : comps[((size_t)j * r.w + i) * 3 + k]; };
    for (int j = 0; j < r.h; j++)
      for (int i = 0; i < r.w; i++) {
        const uint8_t *p = &data[((size_t)j * r.w + i) * tpb];
        const uint32_t v = tpixel3 ? 0 : ReadPixel(client, p);
        for (int k = 0; k < 3; k++) {
          int pred = at(i - 1, j, k) + at(i, j - 1, k) - at(i - 1, j - 1, k);
          pred = pred < 0 ? 0 : pred > max[k] ? max[k] : pred;
          const int diff = tpixel3 ? p[k] : (int)((v >> shift[k]) & (uint32_t)max[k]);
          comps[((size_t)j * r.w + i) * 3 + k] = (pred + diff) % (max[k] + 1);
        }
        const size_t o = ((size_t)j * r.w + i) * 3;
        if (tpixel3)
          PutClientPixel(Pixel(r.x + i, r.y + j), comps[o], comps[o + 1], comps[o + 2]);
        else
          WritePixel(client, Pixel(r.x + i, r.y + j),
                     (uint32_t)comps[o] << shift[0] | (uint32_t)comps[o + 1] << shift[1] |
                         (uint32_t)comps[o + 2] << shift[2]);
      }
  }
  return c.pos;
}
