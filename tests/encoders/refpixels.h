// Test screens in the local format, test pictures, and an independent per-pixel conversion to a client
// format that the decoded rectangles are compared with.
#ifndef TESTS_ENCODERS_REFPIXELS_H
#define TESTS_ENCODERS_REFPIXELS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "pixelformat.h"

PixelFormat MakeFormat(int bpp, int depth, bool bigEndian, bool trueColour, int redMax, int greenMax, int blueMax,
                       int redShift, int greenShift, int blueShift);

struct NamedFormat {
  std::string name;
  PixelFormat format;
};

// Constant-initialised, so that tables of other files may copy them during static initialisation.
// Fields: bitsPerPixel, depth, bigEndian, trueColour, red/green/blue max, red/green/blue shift.
// Screens: 8-bit colour map, 16-bit 565 and 32-bit 888, all little-endian.
constexpr PixelFormat kLocal8 = {8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr PixelFormat kLocal16 = {16, 16, 0, 1, 31, 63, 31, 11, 5, 0, 0, 0, 0};
constexpr PixelFormat kLocal32 = {32, 24, 0, 1, 255, 255, 255, 16, 8, 0, 0, 0, 0};
// Clients: 8-bit colour map and true colour; 16 and 32 bits in both byte orders; 32-bit formats whose
// colours lie in the high three bytes, and one that needs all four bytes.
constexpr PixelFormat kClient8Map = {8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr PixelFormat kClient8True = {8, 8, 0, 1, 7, 7, 3, 5, 2, 0, 0, 0, 0};
constexpr PixelFormat kClient16LE = {16, 16, 0, 1, 31, 63, 31, 11, 5, 0, 0, 0, 0};
constexpr PixelFormat kClient16BE = {16, 15, 1, 1, 31, 31, 31, 10, 5, 0, 0, 0, 0};
constexpr PixelFormat kClient32LE = {32, 24, 0, 1, 255, 255, 255, 16, 8, 0, 0, 0, 0};
constexpr PixelFormat kClient32BE = {32, 24, 1, 1, 255, 255, 255, 0, 8, 16, 0, 0, 0};
constexpr PixelFormat kClient32HighLE = {32, 24, 0, 1, 255, 255, 255, 24, 16, 8, 0, 0, 0};
constexpr PixelFormat kClient32HighBE = {32, 24, 1, 1, 255, 255, 255, 8, 16, 24, 0, 0, 0};
constexpr PixelFormat kClient32Wide = {32, 30, 0, 1, 1023, 1023, 1023, 20, 10, 0, 0, 0, 0};
std::vector<NamedFormat> LocalFormats();
std::vector<NamedFormat> ClientFormats();

// A framebuffer in a local format: rows from the top, no gaps.
struct Screen {
  PixelFormat format;
  int width, height;
  std::vector<uint8_t> pixels;

  Screen(const PixelFormat &f, int w, int h);
  int BytesPerPixel() const { return format.bitsPerPixel / 8; }
  int BytesPerRow() const { return width * BytesPerPixel(); }
  uint32_t Get(int x, int y) const;
  void Set(int x, int y, uint32_t v);
  void FillRect(int x, int y, int w, int h, uint32_t v);
  // A local pixel for an 8-bit colour; colour-map screens get an index derived from it.
  uint32_t Colour(int r, int g, int b) const;
};

// Pictures.
void PaintDesktop(Screen &s, unsigned seed);                  // background, windows with title bars and text, icons
void PaintPhoto(Screen &s, unsigned seed);                    // smooth gradients with noise
void PaintNoise(Screen &s, unsigned seed);                    // every pixel random
void PaintFewColours(Screen &s, int colours, unsigned seed);  // random pixels from a few colours
void PaintChess(Screen &s, int cell);                         // two colours in cell x cell squares
// Per 16 x 16 tile: a near-chessboard whose list of single-pixel sub-rectangles is as long as a Hextile tile
// allows, with background and foreground changing from tile to tile.
void PaintHextileLimit(Screen &s, bool coloured, int clientBpp, unsigned seed);

// The screen palette as the colour-map translation sees it: the reported entries, then the fallback colours
// (red, green, blue 255 by bits 0, 1, 2 of the index). Entries are 0x00RRGGBB.
void ReferencePalette(const uint32_t *reported, unsigned count, uint32_t palette[256]);

// The client pixel of a local pixel, stored in the client's byte order at out.
void ReferencePixel(const PixelFormat &local, const uint32_t palette[256], const PixelFormat &client, uint32_t in,
                    uint8_t *out);
// The whole screen converted.
std::vector<uint8_t> ReferenceFrame(const Screen &s, const uint32_t palette[256], const PixelFormat &client);

#endif
