// Test screens, pictures and the reference conversion.
#include "refpixels.h"

#include <string.h>

#include <random>

PixelFormat MakeFormat(int bpp, int depth, bool bigEndian, bool trueColour, int redMax, int greenMax, int blueMax,
                       int redShift, int greenShift, int blueShift) {
  PixelFormat f;
  memset(&f, 0, sizeof(f));
  f.bitsPerPixel = (uint8_t)bpp;
  f.depth = (uint8_t)depth;
  f.bigEndian = bigEndian ? 1 : 0;
  f.trueColour = trueColour ? 1 : 0;
  f.redMax = (uint16_t)redMax;
  f.greenMax = (uint16_t)greenMax;
  f.blueMax = (uint16_t)blueMax;
  f.redShift = (uint8_t)redShift;
  f.greenShift = (uint8_t)greenShift;
  f.blueShift = (uint8_t)blueShift;
  return f;
}

std::vector<NamedFormat> LocalFormats() {
  return {{"local8map", kLocal8}, {"local16", kLocal16}, {"local32", kLocal32}};
}

std::vector<NamedFormat> ClientFormats() {
  return {{"c8map", kClient8Map},         {"c8true", kClient8True},       {"c16le", kClient16LE},
          {"c16be", kClient16BE},         {"c32le", kClient32LE},         {"c32be", kClient32BE},
          {"c32highle", kClient32HighLE}, {"c32highbe", kClient32HighBE}, {"c32wide", kClient32Wide}};
}

Screen::Screen(const PixelFormat &f, int w, int h) : format(f), width(w), height(h) {
  pixels.assign((size_t)w * h * (f.bitsPerPixel / 8), 0);
}

uint32_t Screen::Get(int x, int y) const {
  const uint8_t *p = &pixels[(size_t)y * BytesPerRow() + (size_t)x * BytesPerPixel()];
  uint32_t v = 0;
  for (int i = BytesPerPixel() - 1; i >= 0; i--) v = v << 8 | p[i];  // little-endian screens
  return v;
}

void Screen::Set(int x, int y, uint32_t v) {
  uint8_t *p = &pixels[(size_t)y * BytesPerRow() + (size_t)x * BytesPerPixel()];
  for (int i = 0; i < BytesPerPixel(); i++, v >>= 8) p[i] = (uint8_t)v;
}

void Screen::FillRect(int x, int y, int w, int h, uint32_t v) {
  for (int j = y; j < y + h && j < height; j++)
    for (int i = x; i < x + w && i < width; i++)
      if (i >= 0 && j >= 0) Set(i, j, v);
}

uint32_t Screen::Colour(int r, int g, int b) const {
  r &= 255, g &= 255, b &= 255;
  if (!format.trueColour) return (uint32_t)((r >> 5) << 5 | (g >> 5) << 2 | (b >> 6));
  auto field = [](int v, int max, int shift) { return (uint32_t)((v * max + 127) / 255) << shift; };
  return field(r, format.redMax, format.redShift) | field(g, format.greenMax, format.greenShift) |
         field(b, format.blueMax, format.blueShift);
}

void PaintDesktop(Screen &s, unsigned seed) {
  std::mt19937 rng(seed);
  s.FillRect(0, 0, s.width, s.height, s.Colour(0, 128, 128));
  const uint32_t black = s.Colour(0, 0, 0), white = s.Colour(255, 255, 255), grey = s.Colour(192, 192, 192);
  const uint32_t title = s.Colour(0, 0, 160), titleText = s.Colour(255, 255, 0);
  const int windows = 3 + (int)(rng() % 3);
  for (int k = 0; k < windows; k++) {
    int w = s.width / 3 + (int)(rng() % (unsigned)(s.width / 2 + 1));
    int h = s.height / 3 + (int)(rng() % (unsigned)(s.height / 2 + 1));
    int x = (int)(rng() % (unsigned)s.width) - w / 4, y = (int)(rng() % (unsigned)s.height) - h / 4;
    s.FillRect(x, y, w, h, grey);
    s.FillRect(x, y, w, 1, white);
    s.FillRect(x, y + h - 1, w, 1, black);
    s.FillRect(x, y, 1, h, white);
    s.FillRect(x + w - 1, y, 1, h, black);
    s.FillRect(x + 3, y + 3, w - 6, 12, title);
    s.FillRect(x + 4, y + 18, w - 8, h - 22, white);
    // Lines of text: glyphs of 5 x 7 cells with a space between words.
    for (int ty = y + 21; ty + 8 < y + h - 4; ty += 10) {
      for (int tx = x + 6; tx + 6 < x + w - 6; tx += 6) {
        if (rng() % 7 == 0) continue;
        uint32_t bits = (uint32_t)rng();
        for (int gy = 0; gy < 7; gy++)
          for (int gx = 0; gx < 5; gx++)
            if (bits >> ((gy * 5 + gx) % 32) & 1) s.FillRect(tx + gx, ty + gy, 1, 1, black);
      }
    }
    for (int tx = x + 8; tx + 6 < x + w / 2; tx += 6)
      for (int gy = 0; gy < 7; gy++)
        if (rng() % 3) s.FillRect(tx + (int)(rng() % 5), y + 5 + gy, 1, 1, titleText);
  }
  // A few icons of random colours.
  for (int k = 0; k < 4; k++) {
    int x = 4 + k * 40, y = s.height - 36;
    for (int j = 0; j < 32; j++)
      for (int i = 0; i < 32; i++)
        if ((i - 16) * (i - 16) + (j - 16) * (j - 16) < 200)
          s.FillRect(x + i, y + j, 1, 1, s.Colour((int)(rng() % 256), (int)(rng() % 256), (int)(rng() % 256)));
  }
}

void PaintPhoto(Screen &s, unsigned seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < s.height; y++)
    for (int x = 0; x < s.width; x++) {
      int noise = (int)(rng() % 17) - 8;
      int r = x * 255 / (s.width > 1 ? s.width - 1 : 1) + noise;
      int g = y * 255 / (s.height > 1 ? s.height - 1 : 1) + noise;
      int b = ((x + y) * 128 / (s.width + s.height)) + 64 + noise;
      r = r < 0 ? 0 : r > 255 ? 255 : r;
      g = g < 0 ? 0 : g > 255 ? 255 : g;
      b = b < 0 ? 0 : b > 255 ? 255 : b;
      s.Set(x, y, s.Colour(r, g, b));
    }
}

void PaintNoise(Screen &s, unsigned seed) {
  std::mt19937 rng(seed);
  uint32_t mask = s.format.bitsPerPixel == 32 ? 0xFFFFFFu : (1u << s.format.bitsPerPixel) - 1;
  for (int y = 0; y < s.height; y++)
    for (int x = 0; x < s.width; x++) s.Set(x, y, (uint32_t)rng() & mask);
}

void PaintFewColours(Screen &s, int colours, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> table;
  for (int i = 0; i < colours; i++)
    table.push_back(s.Colour((int)(rng() % 256), (int)(rng() % 256), (int)(rng() % 256)));
  for (int y = 0; y < s.height; y++)
    for (int x = 0; x < s.width; x++) s.Set(x, y, table[rng() % table.size()]);
}

void PaintChess(Screen &s, int cell) {
  uint32_t a = s.Colour(255, 255, 255), b = s.Colour(0, 0, 0);
  for (int y = 0; y < s.height; y++)
    for (int x = 0; x < s.width; x++) s.Set(x, y, ((x / cell + y / cell) & 1) ? b : a);
}

void PaintHextileLimit(Screen &s, bool coloured, int clientBpp, unsigned seed) {
  std::mt19937 rng(seed);
  // Sub-rectangles that fit behind the count byte: mono 2 bytes each, coloured 2 + pixel bytes each.
  const int per = coloured ? 2 + clientBpp : 2;
  int k = (16 * 16 * clientBpp - 1) / per;
  if (k > 128) k = 128;
  const uint32_t colourA = s.Colour(255, 255, 255), colourB = s.Colour(0, 0, 0);
  for (int ty = 0; ty < s.height; ty += 16)
    for (int tx = 0; tx < s.width; tx += 16) {
      bool swap = ((tx / 16 + ty / 16) & 1) != 0;
      uint32_t bg = swap ? colourB : colourA, fg = swap ? colourA : colourB;
      int placed = 0;
      for (int j = 0; j < 16; j++)
        for (int i = 0; i < 16; i++) {
          uint32_t v = bg;
          if (((i + j) & 1) && placed < k) {
            v = coloured ? s.Colour((int)(rng() % 256), (int)(rng() % 256), (int)(rng() % 256)) : fg;
            if (v == bg) v = fg;
            placed++;
          }
          if (tx + i < s.width && ty + j < s.height) s.Set(tx + i, ty + j, v);
        }
    }
}

void ReferencePalette(const uint32_t *reported, unsigned count, uint32_t palette[256]) {
  for (unsigned i = 0; i < 256; i++) {
    if (i < count)
      palette[i] = reported[i] & 0xFFFFFF;
    else
      palette[i] = ((i & 1) ? 0xFF0000u : 0) | ((i & 2) ? 0x00FF00u : 0) | ((i & 4) ? 0x0000FFu : 0);
  }
}

namespace {

uint32_t Scale(uint32_t v, uint32_t inMax, uint32_t outMax) { return (v * outMax + inMax / 2) / inMax; }

}  // namespace

void ReferencePixel(const PixelFormat &local, const uint32_t palette[256], const PixelFormat &client, uint32_t in,
                    uint8_t *out) {
  uint32_t v;
  if (!client.trueColour && !local.trueColour) {
    v = in;
  } else {
    // A colour-map client of a true-colour screen gets BGR233 pixels.
    uint32_t rMax = 7, gMax = 7, bMax = 3, rShift = 0, gShift = 3, bShift = 6;
    if (client.trueColour) {
      rMax = client.redMax, gMax = client.greenMax, bMax = client.blueMax;
      rShift = client.redShift, gShift = client.greenShift, bShift = client.blueShift;
    }
    uint32_t r, g, b;
    if (local.trueColour) {
      r = Scale((in >> local.redShift) & local.redMax, local.redMax, rMax);
      g = Scale((in >> local.greenShift) & local.greenMax, local.greenMax, gMax);
      b = Scale((in >> local.blueShift) & local.blueMax, local.blueMax, bMax);
    } else {
      uint32_t c = palette[in & 255];
      r = ((c >> 16 & 255) * rMax + 127) / 255;
      g = ((c >> 8 & 255) * gMax + 127) / 255;
      b = ((c & 255) * bMax + 127) / 255;
    }
    v = r << rShift | g << gShift | b << bShift;
  }
  int bytes = client.bitsPerPixel / 8;
  for (int i = 0; i < bytes; i++) {
    int shift = client.bigEndian && bytes > 1 ? 8 * (bytes - 1 - i) : 8 * i;
    out[i] = (uint8_t)(v >> shift);
  }
}

std::vector<uint8_t> ReferenceFrame(const Screen &s, const uint32_t palette[256], const PixelFormat &client) {
  int bytes = client.bitsPerPixel / 8;
  std::vector<uint8_t> out((size_t)s.width * s.height * bytes);
  for (int y = 0; y < s.height; y++)
    for (int x = 0; x < s.width; x++)
      ReferencePixel(s.format, palette, client, s.Get(x, y), &out[((size_t)y * s.width + x) * bytes]);
  return out;
}
