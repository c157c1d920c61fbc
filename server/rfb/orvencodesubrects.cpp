// Sub-rectangle search of RRE and CoRRE.
#include "orvencodesubrects.h"

#include <stdlib.h>
#include <string.h>

#include "orvencoder.h"
#include "rfbrect.h"
#include "rfbsubrect.h"
#include "rfbwire.h"

orvSubrectPixelBuffer::~orvSubrectPixelBuffer() { free(data); }

namespace {

using rfbwire::Put16;
using rfbwire::Put32;

template <class PIXEL>
PIXEL Background(const PIXEL *data, int w, int h) {
  return data[0];
}

// 8-bit pixels: the most frequent value; of equal counts, the one that reached the count first.
template <>
uint8_t Background<uint8_t>(const uint8_t *data, int w, int h) {
  unsigned counts[256];
  memset(counts, 0, sizeof(counts));
  long n = (long)w * h;
  uint8_t best = data[0];
  unsigned bestCount = 0;
  for (long i = 0; i < n; i++) {
    unsigned c = ++counts[data[i]];
    if (c > bestCount) {
      bestCount = c;
      best = data[i];
    }
  }
  return best;
}

// Writes the background and the sub-rectangles at dest. coordBytes is 2 (RRE) or 1 (CoRRE). The list's
// length may not exceed rawLimit, and once there are sub-rectangles not listLimit either; returns the
// length, or -1 when the list would be too long. count receives the number of sub-rectangles. The found
// sub-rectangles are painted over with the background in data.
template <class PIXEL>
long FindSubrects(PIXEL *data, int w, int h, uint8_t *dest, long rawLimit, long listLimit, int coordBytes,
                  uint32_t &count) {
  const long bpp = sizeof(PIXEL);
  const long perSubrect = bpp + 4 * coordBytes;
  long length = bpp;
  count = 0;
  if (length > rawLimit) return -1;
  PIXEL bg = Background<PIXEL>(data, w, h);
  const long limit = listLimit < rawLimit ? listLimit : rawLimit;
  memcpy(dest, &bg, bpp);

  for (int y = 0; y < h; y++) {
    PIXEL *row = data + (long)y * w;
    for (int x = 0; x < w; x++) {
      if (row[x] == bg) continue;
      PIXEL c = row[x];
      int sw, sh;
      rfbwire::LargestSubrect(data, w, h, x, y, sw, sh);
      long newLength = length + perSubrect;
      if (newLength > limit) return -1;
      uint8_t *p = dest + length;
      memcpy(p, &c, bpp);
      p += bpp;
      if (coordBytes == 2) {
        Put16(p, x);
        Put16(p + 2, y);
        Put16(p + 4, sw);
        Put16(p + 6, sh);
      } else {
        p[0] = (uint8_t)x;
        p[1] = (uint8_t)y;
        p[2] = (uint8_t)sw;
        p[3] = (uint8_t)sh;
      }
      length = newLength;
      count++;
      for (int yy = y; yy < y + sh; yy++) {
        PIXEL *r = data + (long)yy * w;
        for (int xx = x; xx < x + sw; xx++) r[xx] = bg;
      }
    }
  }
  return length;
}

}  // namespace

unsigned orvEncodeSubrectRect(orvEncoder &encoder, orvSubrectPixelBuffer &buffer, const uint8_t *source,
                              uint8_t *dest, const rfb::Rect &rect, int32_t encoding) {
  const int w = rect.width(), h = rect.height();
  const int bitsPerPixel = encoder.TranslationFormat().bitsPerPixel;
  const long bpp = bitsPerPixel / 8;
  const long pixelBytes = (long)w * h * bpp;
  const int coordBytes = encoding == orvEncodingRRE ? 2 : 1;
  if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 32) return 0;  // no supported client format

  orvWriteRectHeader(dest, rect.left, rect.top, w, h, encoding);
  if ((long)buffer.length < pixelBytes) {
    free(buffer.data);
    buffer.length = 0;
    buffer.data = (uint8_t *)malloc(pixelBytes + 1);
    if (!buffer.data) return encoder.orvEncoder::EncodeRect(source, dest, rect);
    buffer.length = (unsigned)pixelBytes;
  }
  encoder.ConvertRect(source, buffer.data, rect);

  // A list of sub-rectangles must fit the pixel buffer's length less the 16 bytes of header and count.
  // Whatever the list, the whole rectangle must not come out longer than its raw form (12 + pixel bytes):
  // that keeps every rectangle, and every CoRRE piece, within the client buffer.
  const long listLimit = (long)buffer.length - 16;
  const long rawLimit = pixelBytes - 4;
  uint32_t count = 0;
  long length = -1;
  switch (bitsPerPixel) {
    case 8:
      length = FindSubrects<uint8_t>(buffer.data, w, h, dest + 16, rawLimit, listLimit, coordBytes, count);
      break;
    case 16:
      length =
          FindSubrects<uint16_t>((uint16_t *)buffer.data, w, h, dest + 16, rawLimit, listLimit, coordBytes, count);
      break;
    case 32:
      length =
          FindSubrects<uint32_t>((uint32_t *)buffer.data, w, h, dest + 16, rawLimit, listLimit, coordBytes, count);
      break;
  }
  if (length < 0) return encoder.orvEncoder::EncodeRect(source, dest, rect);
  Put32(dest + 12, count);
  return (unsigned)(16 + length);
}
