// The pixel-format record and its checks.
#include "pixelformat.h"

#include <initializer_list>

const PixelFormat BGR233 = {8, 8, 0, 1, 7, 7, 3, 0, 3, 6, 0, 0, 0};

bool PixelFormatFieldsEqual(const PixelFormat &a, const PixelFormat &b) {
  return a.bitsPerPixel == b.bitsPerPixel && a.depth == b.depth && a.bigEndian == b.bigEndian &&
         a.trueColour == b.trueColour && a.redMax == b.redMax && a.greenMax == b.greenMax &&
         a.blueMax == b.blueMax && a.redShift == b.redShift && a.greenShift == b.greenShift &&
         a.blueShift == b.blueShift;
}

static bool FieldFits(unsigned max, unsigned shift, unsigned bits) {
  if (max == 0) return false;
  unsigned width = 0;
  while (max >> width) width++;
  return shift + width <= bits;
}

bool PixelFormatFieldsFit(const PixelFormat &f) {
  if (!f.trueColour) return true;
  return FieldFits(f.redMax, f.redShift, f.bitsPerPixel) && FieldFits(f.greenMax, f.greenShift, f.bitsPerPixel) &&
         FieldFits(f.blueMax, f.blueShift, f.bitsPerPixel);
}

unsigned PixelFormatUsedBits(const PixelFormat &f) {
  if (!f.trueColour) return f.bitsPerPixel;
  unsigned bits = 0;
  for (unsigned max : {unsigned(f.redMax), unsigned(f.greenMax), unsigned(f.blueMax)})
    while (max) {
      bits++;
      max >>= 1;
    }
  return bits;
}

void PixelFormatToWire(const PixelFormat &f, uint8_t w[16]) {
  w[0] = f.bitsPerPixel;
  w[1] = f.depth;
  w[2] = f.bigEndian;
  w[3] = f.trueColour;
  w[4] = (uint8_t)(f.redMax >> 8);
  w[5] = (uint8_t)f.redMax;
  w[6] = (uint8_t)(f.greenMax >> 8);
  w[7] = (uint8_t)f.greenMax;
  w[8] = (uint8_t)(f.blueMax >> 8);
  w[9] = (uint8_t)f.blueMax;
  w[10] = f.redShift;
  w[11] = f.greenShift;
  w[12] = f.blueShift;
  w[13] = w[14] = w[15] = 0;
}

void PixelFormatFromWire(const uint8_t w[16], PixelFormat &f) {
  f.bitsPerPixel = w[0];
  f.depth = w[1];
  f.bigEndian = w[2];
  f.trueColour = w[3];
  f.redMax = (uint16_t)((w[4] << 8) | w[5]);
  f.greenMax = (uint16_t)((w[6] << 8) | w[7]);
  f.blueMax = (uint16_t)((w[8] << 8) | w[9]);
  f.redShift = w[10];
  f.greenShift = w[11];
  f.blueShift = w[12];
  f.pad1 = f.pad2 = f.pad3 = 0;
}
