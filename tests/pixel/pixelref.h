// An independent per-pixel reference for format conversion, written from the format definitions (no
// tables), used to check what the library's routines produce.
#ifndef TESTS_PIXEL_PIXELREF_H
#define TESTS_PIXEL_PIXELREF_H

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "pixelformat.h"

namespace pixelref {

inline PixelFormat TrueColour(int bpp, int depth, bool big, int rm, int gm, int bm, int rs, int gs, int bs) {
  PixelFormat f;
  memset(&f, 0, sizeof f);
  f.bitsPerPixel = (uint8_t)bpp;
  f.depth = (uint8_t)depth;
  f.bigEndian = big ? 1 : 0;
  f.trueColour = 1;
  f.redMax = (uint16_t)rm;
  f.greenMax = (uint16_t)gm;
  f.blueMax = (uint16_t)bm;
  f.redShift = (uint8_t)rs;
  f.greenShift = (uint8_t)gs;
  f.blueShift = (uint8_t)bs;
  return f;
}

inline PixelFormat ColourMap8() {
  PixelFormat f;
  memset(&f, 0, sizeof f);
  f.bitsPerPixel = 8;
  f.depth = 8;
  return f;
}

inline PixelFormat Local16() { return TrueColour(16, 16, false, 31, 63, 31, 11, 5, 0); }
inline PixelFormat Local32() { return TrueColour(32, 32, false, 255, 255, 255, 16, 8, 0); }

// Reads pixel x of a host-order row.
inline uint32_t ReadHost(const uint8_t *row, int x, int bpp) {
  if (bpp == 8) return row[x];
  if (bpp == 16) {
    uint16_t v;
    memcpy(&v, row + 2 * x, 2);
    return v;
  }
  uint32_t v;
  memcpy(&v, row + 4 * x, 4);
  return v;
}

// Writes value in the byte order of the format.
inline void WritePixel(uint8_t *out, uint32_t v, const PixelFormat &f) {
  const int n = f.bitsPerPixel / 8;
  for (int i = 0; i < n; i++) {
    const int shift = f.bigEndian ? 8 * (n - 1 - i) : 8 * i;
    out[i] = (uint8_t)(v >> shift);
  }
}

inline uint32_t Rescale(uint32_t v, uint32_t inMax, uint32_t outMax) {
  return (uint32_t)(((uint64_t)v * outMax + inMax / 2) / inMax);
}

// Converts one true-colour pixel value of format in into a pixel value of format out.
inline uint32_t Convert(uint32_t p, const PixelFormat &in, const PixelFormat &out) {
  uint32_t r = (p >> in.redShift) & in.redMax, g = (p >> in.greenShift) & in.greenMax,
           b = (p >> in.blueShift) & in.blueMax;
  uint64_t v = ((uint64_t)Rescale(r, in.redMax, out.redMax) << out.redShift) |
               ((uint64_t)Rescale(g, in.greenMax, out.greenMax) << out.greenShift) |
               ((uint64_t)Rescale(b, in.blueMax, out.blueMax) << out.blueShift);
  return (uint32_t)v;
}

// A framebuffer of w x h random pixels in the local format (host order, rows packed).
inline std::vector<uint8_t> RandomFrame(int w, int h, const PixelFormat &f, unsigned seed) {
  std::vector<uint8_t> fb((size_t)w * h * f.bitsPerPixel / 8);
  std::mt19937 rng(seed);
  for (auto &b : fb) b = (uint8_t)rng();
  return fb;
}

}  // namespace pixelref

#endif
