// ZRLE encoding.
#include "orvencodezrle.h"

#include <string.h>
#include <new>

#include "orvlog.h"
#include "rfbrect.h"
#include "rfbwire.h"

namespace {

const int kTileSize = 64;
const size_t kTileBufferUnits = kTileSize * kTileSize + 1;  // 16388 bytes

std::unique_ptr<uint32_t[]> NewTileBuffer() {
  std::unique_ptr<uint32_t[]> p(new (std::nothrow) uint32_t[kTileBufferUnits]);
  if (!p) throw stream::Exception("orvEncodeZRLE: out of memory");
  return p;
}

std::unique_ptr<orvEncodeZRLE::TilePalette> NewPalette() {
  std::unique_ptr<orvEncodeZRLE::TilePalette> p(new (std::nothrow) orvEncodeZRLE::TilePalette);
  if (!p) throw stream::Exception("orvEncodeZRLE: out of memory");
  return p;
}

inline unsigned Slot(uint32_t p) { return (p ^ (p >> 17)) & 4095; }

inline void PaletteClear(orvEncodeZRLE::TilePalette &pal) {
  memset(pal.index, 0xFF, sizeof(pal.index));
  pal.count = 0;
}

// Counts c; while there is room, a colour not yet present gets the next index.
inline void PaletteInsert(orvEncodeZRLE::TilePalette &pal, uint32_t c) {
  if (pal.count < (unsigned)orvEncodeZRLE::TilePalette::maxColours) {
    unsigned s = Slot(c);
    while (pal.index[s] != 0xFF) {
      if (pal.key[s] == c) return;
      s++;
    }
    pal.index[s] = (uint8_t)pal.count;
    pal.key[s] = c;
    pal.colours[pal.count] = c;
  }
  pal.count++;
}

inline uint8_t PaletteLookup(const orvEncodeZRLE::TilePalette &pal, uint32_t c) {
  unsigned s = Slot(c);
  while (pal.index[s] != 0xFF && pal.key[s] != c) s++;
  return pal.index[s];
}

template <class PIXEL, int B, int OFFSET>
inline void PutPixel(stream::OutStream &os, PIXEL p) {
  os.Reserve(B);
  memcpy(os.WritePos(), reinterpret_cast<const uint8_t *>(&p) + OFFSET, B);
  os.Advance(B);
}

inline void PutRunLength(stream::OutStream &os, int length) {
  int v = length - 1;
  while (v >= 255) {
    os.PutU8(255);
    v -= 255;
  }
  os.PutU8((uint8_t)v);
}

}  // namespace

orvEncodeZRLE::orvEncodeZRLE()
    : m_tileBuffer(NewTileBuffer()),
      m_palette(NewPalette()),
      m_memStream(1024),
      m_zlibStream(0, 0),
      m_bufferBound(0) {}

orvEncodeZRLE::~orvEncodeZRLE() {}

unsigned orvEncodeZRLE::OutputBufferSize(unsigned width, unsigned height) {
  uint64_t size = (uint64_t)width * height * (m_transformat.bitsPerPixel / 8) * 3 / 2 + 28;
  m_bufferBound = size > UINT32_MAX ? UINT32_MAX : (unsigned)size;
  return m_bufferBound;
}

orvEncodeZRLE::PixelVariant orvEncodeZRLE::ChooseVariant() const {
  const PixelFormat &f = m_transformat;
  if (f.bitsPerPixel == 8) return pixel8;
  if (f.bitsPerPixel == 16) return pixel16;
  bool fitsLow = ((uint64_t)f.redMax << f.redShift) <= 0xFFFFFF &&
                 ((uint64_t)f.greenMax << f.greenShift) <= 0xFFFFFF &&
                 ((uint64_t)f.blueMax << f.blueShift) <= 0xFFFFFF;
  bool fitsHigh = f.redShift >= 8 && f.greenShift >= 8 && f.blueShift >= 8;
  bool big = f.bigEndian != 0;
  if ((fitsLow && !big) || (fitsHigh && big)) return pixel24First;
  if ((fitsLow && big) || (fitsHigh && !big)) return pixel24Last;
  return pixel32;
}

unsigned orvEncodeZRLE::EncodeRect(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect) {
  const int bpp = m_transformat.bitsPerPixel;
  if (bpp != 8 && bpp != 16 && bpp != 32) return 0;  // no supported client format set
  try {
    m_memStream.Rewind();
    const int x = rect.left, y = rect.top, w = rect.width(), h = rect.height();
    switch (ChooseVariant()) {
      case pixel8:
        CompressTiles<uint8_t, 1, 0>(source, x, y, w, h);
        break;
      case pixel16:
        CompressTiles<uint16_t, 2, 0>(source, x, y, w, h);
        break;
      case pixel24First:
        CompressTiles<uint32_t, 3, 0>(source, x, y, w, h);
        break;
      case pixel24Last:
        CompressTiles<uint32_t, 3, 1>(source, x, y, w, h);
        break;
      case pixel32:
        CompressTiles<uint32_t, 4, 0>(source, x, y, w, h);
        break;
    }
    size_t count = m_memStream.ByteCount();
    if (m_bufferBound != 0 && count > (size_t)m_bufferBound - 16) {
      orvlog.Print(0, "orvencodezrle : ZRLE rectangle of %zu bytes exceeds the client buffer of %u\n", count + 16,
                   m_bufferBound);
      return 0;
    }
    orvWriteRectHeader(dest, x, y, w, h, orvEncodingZRLE);
    rfbwire::Put32(dest + 12, (uint32_t)count);
    memcpy(dest + 16, m_memStream.Data(), count);
    return (unsigned)(16 + count);
  } catch (const stream::Exception &e) {
    orvlog.Print(0, "orvencodezrle : ZRLE EncodeRect error:%s\n", e.Text());
    return 0;
  }
}

template <class PIXEL, int B, int OFFSET>
void orvEncodeZRLE::CompressTiles(const uint8_t *source, int x, int y, int w, int h) {
  m_zlibStream.SetTarget(&m_memStream);
  PIXEL *tile = reinterpret_cast<PIXEL *>(m_tileBuffer.get());
  for (int ty = y; ty < y + h; ty += kTileSize) {
    int th = y + h - ty < kTileSize ? y + h - ty : kTileSize;
    for (int tx = x; tx < x + w; tx += kTileSize) {
      int tw = x + w - tx < kTileSize ? x + w - tx : kTileSize;
      ConvertRect(source, reinterpret_cast<uint8_t *>(tile), rfb::Rect(tx, ty, tx + tw, ty + th));
      WriteTile<PIXEL, B, OFFSET>(tile, tw, th);
    }
  }
  m_zlibStream.Flush();
}

template <class PIXEL, int B, int OFFSET>
void orvEncodeZRLE::WriteTile(PIXEL *p, int tw, int th) {
  stream::OutStream &os = m_zlibStream;
  TilePalette &pal = *m_palette;
  const int n = tw * th;

  PaletteClear(pal);
  p[n] = (PIXEL)~p[n - 1];  // end marker: no run continues past the last pixel

  int runs = 0, singles = 0;
  for (int i = 0; i < n;) {
    PIXEL c = p[i];
    if (p[i + 1] != c) {
      singles++;
      i++;
    } else {
      i += 2;
      while (p[i] == c) i++;
      runs++;
    }
    PaletteInsert(pal, c);
  }

  if (pal.count == 1) {
    os.PutU8(1);
    PutPixel<PIXEL, B, OFFSET>(os, p[0]);
    return;
  }

  // Size estimates; ties keep the earlier choice.
  unsigned best = (unsigned)n * B;
  bool runLength = false, usePalette = false;
  unsigned plain = (B + 1) * (unsigned)(runs + singles);
  if (plain < best) {
    runLength = true;
    best = plain;
  }
  if (pal.count < 128) {
    unsigned paletteRuns = B * pal.count + 2 * (unsigned)runs + (unsigned)singles;
    if (paletteRuns < best) {
      runLength = usePalette = true;
      best = paletteRuns;
    }
    if (pal.count < 17) {
      unsigned bits = pal.count <= 2 ? 1 : pal.count <= 4 ? 2 : 4;
      unsigned packed = B * pal.count + ((unsigned)n * bits) / 8;
      if (packed < best) {
        runLength = false;
        usePalette = true;
      }
    }
  }
  unsigned count = usePalette ? pal.count : 0;
  os.PutU8((uint8_t)(count + (runLength ? 128 : 0)));
  for (unsigned i = 0; i < count; i++) PutPixel<PIXEL, B, OFFSET>(os, (PIXEL)pal.colours[i]);

  if (runLength) {
    for (int i = 0; i < n;) {
      PIXEL c = p[i];
      int j = i + 1;
      while (p[j] == c) j++;
      int length = j - i;
      if (usePalette) {
        uint8_t index = PaletteLookup(pal, c);
        if (length <= 2) {
          os.PutU8(index);
          if (length == 2) os.PutU8(index);
        } else {
          os.PutU8((uint8_t)(index | 128));
          PutRunLength(os, length);
        }
      } else {
        PutPixel<PIXEL, B, OFFSET>(os, c);
        PutRunLength(os, length);
      }
      i = j;
    }
  } else if (usePalette) {
    const unsigned bits = count <= 2 ? 1 : count <= 4 ? 2 : 4;
    const PIXEL *row = p;
    for (int y = 0; y < th; y++, row += tw) {
      unsigned byte = 0, pending = 0;
      for (int x = 0; x < tw; x++) {
        byte = (byte << bits) | PaletteLookup(pal, row[x]);
        pending += bits;
        if (pending == 8) {
          os.PutU8((uint8_t)byte);
          byte = 0;
          pending = 0;
        }
      }
      if (pending > 0) os.PutU8((uint8_t)(byte << (8 - pending)));
    }
  } else if (B == (int)sizeof(PIXEL)) {
    os.PutBytes(p, (size_t)n * B);
  } else {
    for (int i = 0; i < n;) {
      size_t fit = os.Reserve(B, (size_t)(n - i));
      uint8_t *out = os.WritePos();
      for (size_t k = 0; k < fit; k++, i++, out += B)
        memcpy(out, reinterpret_cast<const uint8_t *>(&p[i]) + OFFSET, B);
      os.Advance(fit * B);
    }
  }
}
