// What RRE and CoRRE share: one rectangle described as a background pixel plus solid sub-rectangles.
#ifndef ORVENCODESUBRECTS_H
#define ORVENCODESUBRECTS_H

#include <stdint.h>

class orvEncoder;
namespace rfb {
struct Rect;
}

// The rectangle's converted pixels, kept between calls; grows to the largest rectangle, never shrinks.
struct orvSubrectPixelBuffer {
  uint8_t *data = nullptr;
  unsigned length = 0;  // usable length; the block is one byte longer
  ~orvSubrectPixelBuffer();
};

// Writes one RRE (encoding 2, 16-bit coordinates) or CoRRE (encoding 4, 8-bit coordinates) rectangle at dest,
// or a raw rectangle where that would be shorter or the pixel buffer cannot grow. Never writes more than
// the raw form of the rectangle, 12 + width x height x client bytes per pixel. Returns the bytes written.
unsigned orvEncodeSubrectRect(orvEncoder &encoder, orvSubrectPixelBuffer &buffer, const uint8_t *source,
                              uint8_t *dest, const rfb::Rect &rect, int32_t encoding);

#endif
