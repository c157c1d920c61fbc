// Hextile encoding.
#include "orvencodehext.h"

#include <string.h>

#include "rfbrect.h"
#include "rfbsubrect.h"
#include "rfbwire.h"

namespace {

using namespace rfbwire;

// Colours of a tile in raster order: the first two distinct values, whether there are more, and which of
// the two is more frequent (ties go to the second).
template <class PIXEL>
void ExamineColours(const PIXEL *p, int n, bool &solid, bool &mono, PIXEL &bg, PIXEL &fg) {
  PIXEL c1 = p[0], c2 = 0;
  int n1 = 0, n2 = 0;
  solid = mono = true;
  for (int i = 0; i < n; i++) {
    if (p[i] == c1) {
      n1++;
    } else if (solid) {
      c2 = p[i];
      solid = false;
      n2 = 1;
    } else if (p[i] == c2) {
      n2++;
    } else {
      mono = false;
      break;
    }
  }
  if (n1 > n2) {
    bg = c1;
    fg = c2;
  } else {
    bg = c2;
    fg = c1;
  }
}

// Writes the count byte and the sub-rectangles of every pixel that differs from bg at out; the list may be
// at most limit bytes long. Returns its length, or 0 when it would be longer.
template <class PIXEL>
long TileSubrects(PIXEL *data, int w, int h, PIXEL bg, bool mono, uint8_t *out, long limit) {
  const long perSubrect = mono ? 2 : (long)sizeof(PIXEL) + 2;
  long length = 1;
  int count = 0;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      PIXEL c = data[y * w + x];
      if (c == bg) continue;
      int sw, sh;
      rfbwire::LargestSubrect(data, w, h, x, y, sw, sh);
      long newLength = length + perSubrect;
      if (newLength > limit) return 0;
      uint8_t *p = out + length;
      if (!mono) {
        memcpy(p, &c, sizeof(PIXEL));
        p += sizeof(PIXEL);
      }
      p[0] = (uint8_t)((x << 4) | y);
      p[1] = (uint8_t)(((sw - 1) << 4) | (sh - 1));
      length = newLength;
      count++;
      for (int yy = y; yy < y + sh; yy++)
        for (int xx = x; xx < x + sw; xx++) data[yy * w + xx] = bg;
    }
  }
  out[0] = (uint8_t)count;
  return length;
}

}  // namespace

void orvEncodeHexT::Reset() {}

unsigned orvEncodeHexT::OutputBufferSize(unsigned width, unsigned height) {
  uint64_t size = 12 + (uint64_t)width * height * (m_transformat.bitsPerPixel / 8) +
                  (uint64_t)((width >> 4) + 1) * ((height >> 4) + 1);
  return size > UINT32_MAX ? UINT32_MAX : (unsigned)size;
}

unsigned orvEncodeHexT::RectCount(const rfb::Rect &rect) { return 1; }

unsigned orvEncodeHexT::EncodeRect(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect) {
  orvWriteRectHeader(dest, rect.left, rect.top, rect.width(), rect.height(), orvEncodingHextile);
  unsigned n = 0;
  switch (m_transformat.bitsPerPixel) {
    case 8:
      n = EncodeTiles8(source, dest + 12, rect.left, rect.top, rect.width(), rect.height());
      break;
    case 16:
      n = EncodeTiles16(source, dest + 12, rect.left, rect.top, rect.width(), rect.height());
      break;
    case 32:
      n = EncodeTiles32(source, dest + 12, rect.left, rect.top, rect.width(), rect.height());
      break;
    default:
      return 0;
  }
  return 12 + n;
}

unsigned orvEncodeHexT::EncodeTiles8(const uint8_t *source, uint8_t *dest, int x, int y, int width, int height) {
  return EncodeTiles<uint8_t>(source, dest, x, y, width, height);
}

unsigned orvEncodeHexT::EncodeTiles16(const uint8_t *source, uint8_t *dest, int x, int y, int width, int height) {
  return EncodeTiles<uint16_t>(source, dest, x, y, width, height);
}

unsigned orvEncodeHexT::EncodeTiles32(const uint8_t *source, uint8_t *dest, int x, int y, int width, int height) {
  return EncodeTiles<uint32_t>(source, dest, x, y, width, height);
}

// Every tile is written in at most one mask byte plus its raw pixels: a tile whose colours and list would
// come out longer is sent raw. The rectangle thus stays within OutputBufferSize.
template <class PIXEL>
unsigned orvEncodeHexT::EncodeTiles(const uint8_t *source, uint8_t *dest, int rx, int ry, int rw, int rh) {
  const long bpp = sizeof(PIXEL);
  bool haveBg = false, haveFg = false;
  PIXEL bg = 0, fg = 0;
  uint8_t *out = dest;
  PIXEL tile[16 * 16];

  for (int y = ry; y < ry + rh; y += 16) {
    int h = ry + rh - y < 16 ? ry + rh - y : 16;
    for (int x = rx; x < rx + rw; x += 16) {
      int w = rx + rw - x < 16 ? rx + rw - x : 16;
      const rfb::Rect tileRect(x, y, x + w, y + h);
      const long rawBytes = (long)w * h * bpp;
      ConvertRect(source, reinterpret_cast<uint8_t *>(tile), tileRect);
      uint8_t *maskPos = out++;
      uint8_t mask = 0;
      long used = 0;  // bytes after the mask byte

      bool solid, mono;
      PIXEL newBg, newFg;
      ExamineColours(tile, w * h, solid, mono, newBg, newFg);
      if (!haveBg || newBg != bg) {
        mask |= hextileBackgroundSpecified;
        memcpy(out, &newBg, bpp);
        used += bpp;
        bg = newBg;
        haveBg = true;
      }
      if (!solid) {
        mask |= hextileAnySubrects;
        if (mono) {
          if (!haveFg || newFg != fg) {
            mask |= hextileForegroundSpecified;
            memcpy(out + used, &newFg, bpp);
            used += bpp;
            fg = newFg;
            haveFg = true;
          }
        } else {
          mask |= hextileSubrectsColoured;
          haveFg = false;
        }
        long n = TileSubrects(tile, w, h, bg, mono, out + used, rawBytes - used);
        if (n == 0) {
          haveBg = haveFg = false;
          mask = hextileRaw;
          ConvertRect(source, out, tileRect);
          used = rawBytes;
        } else {
          used += n;
        }
      }
      *maskPos = mask;
      out += used;
    }
  }
  return (unsigned)(out - dest);
}
