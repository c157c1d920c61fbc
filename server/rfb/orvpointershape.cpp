#include "orvpointershape.h"

#include <string.h>

#include "orvencoder.h"
#include "rfbwire.h"

void orvDrawPointer(const orvPointerState &p, const PixelFormat &local, uint8_t *picture, int bytesPerRow,
                    const rfb::Rect &clip) {
  if (p.Hidden() || !picture) return;
  const rfb::Rect r = p.Area().intersect(clip);
  if (r.is_empty()) return;
  const int bpp = local.bitsPerPixel / 8;
  // Inverting a true-colour pixel flips the bits of its three fields; a colour-map pixel takes the
  // pointer's own colour instead (the inverse of an index is no colour).
  uint32_t fields = 0;
  if (local.trueColour)
    fields = ((uint32_t)local.redMax << local.redShift) | ((uint32_t)local.greenMax << local.greenShift) |
             ((uint32_t)local.blueMax << local.blueShift);
  for (int y = r.top; y < r.bottom; y++) {
    const int sy = y - p.origin.y;
    uint8_t *row = picture + (size_t)y * bytesPerRow;
    for (int x = r.left; x < r.right; x++) {
      const int sx = x - p.origin.x;
      if (!p.Masked(sx, sy)) continue;
      uint8_t *d = row + (size_t)x * bpp;
      if (fields && p.Inverted(sx, sy)) {
        uint32_t v = 0;
        memcpy(&v, d, (size_t)bpp);
        v ^= fields;
        memcpy(d, &v, (size_t)bpp);
      } else {
        memcpy(d, &p.pixels[((size_t)sy * p.width + sx) * bpp], (size_t)bpp);
      }
    }
  }
}

void orvAppendPseudoRect(std::vector<uint8_t> &out, int x, int y, int width, int height, int32_t encoding) {
  uint8_t header[rfbwire::kRectHeaderSize];
  rfbwire::PutRectHeader(header, x, y, width, height, encoding);
  out.insert(out.end(), header, header + sizeof(header));
}

bool orvAppendRichCursor(const orvPointerState &p, orvEncoder &encoder, std::vector<uint8_t> &out) {
  if (p.Hidden()) {
    orvAppendPseudoRect(out, 0, 0, 0, 0, rfbwire::encRichCursor);
    return true;
  }
  if (!encoder.CanTranslate()) return false;
  const int outBpp = encoder.TranslationFormat().bitsPerPixel / 8;
  orvAppendPseudoRect(out, p.hotX, p.hotY, p.width, p.height, rfbwire::encRichCursor);
  const size_t start = out.size();
  const size_t rowOut = (size_t)p.width * outBpp;
  const size_t inRow = (size_t)p.width * (encoder.LocalFormat().bitsPerPixel / 8);
  out.resize(start + rowOut * p.height);
  // One row at a time: the encoder steps through its source at the framebuffer's row width.
  for (int y = 0; y < p.height; y++)
    encoder.ConvertRect(&p.pixels[(size_t)y * inRow], &out[start + rowOut * y], rfb::Rect(0, 0, p.width, 1));
  out.insert(out.end(), p.mask.begin(), p.mask.end());
  return true;
}
