// A client's side of the FramebufferUpdate rectangles: decodes raw, CopyRect, RRE, CoRRE, Hextile, ZRLE and
// Tight from their wire layouts into a framebuffer in the client's pixel format. The ZRLE inflate stream and
// the four Tight streams last as long as the decoder, as a client's do.
#ifndef TESTS_ENCODERS_WIREDECODE_H
#define TESTS_ENCODERS_WIREDECODE_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "pixelformat.h"

struct DecodeError : std::runtime_error {
  explicit DecodeError(const std::string &what) : std::runtime_error(what) {}
};

// What the decoder saw of one rectangle.
struct DecodedRect {
  int x = 0, y = 0, w = 0, h = 0;
  int32_t encoding = 0;
  size_t bytes = 0;  // on the wire, header included
  // Tight: 'F' fill, 'J' JPEG, 'C' copy, 'P' palette, 'M' two-colour palette, 'G' gradient; the reset bits.
  char tightKind = 0;
  int tightResets = 0;
};

// One ZRLE or Hextile tile as it was found in the data.
struct DecodedTile {
  int x = 0, y = 0, w = 0, h = 0;  // relative to the rectangle
  int subencoding = 0;             // ZRLE subencoding or Hextile mask
  size_t bytes = 0;                // ZRLE: inflated bytes; Hextile: bytes on the wire
};

class WireDecoder {
public:
  WireDecoder(const PixelFormat &client, int width, int height);
  ~WireDecoder();
  WireDecoder(const WireDecoder &) = delete;
  WireDecoder &operator=(const WireDecoder &) = delete;
  // A new client format, as after SetPixelFormat: the frame starts over, the ZRLE inflate stream goes on.
  void SetFormat(const PixelFormat &client);

  // Decodes one rectangle starting at data; returns the bytes it took. Throws DecodeError on bad data.
  size_t DecodeRect(const uint8_t *data, size_t length);
  // Decodes rectangles until the data is used up; returns their number.
  size_t DecodeAll(const uint8_t *data, size_t length);

  int BytesPerPixel() const { return bpp; }
  // Where the tiles of the last Hextile or ZRLE rectangle lay, as {x, y, w, h} in the order they came.
  std::vector<std::array<int, 4>> TilePlaces() const {
    std::vector<std::array<int, 4>> out;
    for (const DecodedTile &t : tiles) out.push_back({t.x, t.y, t.w, t.h});
    return out;
  }
  // Bytes of a ZRLE compressed pixel for this client, and whether they are the last bytes of a pixel.
  int CompressedPixelBytes() const { return cpixelBytes; }

  std::vector<uint8_t> frame;  // width x height pixels in the client's format, rows from the top
  std::vector<DecodedRect> rects;
  std::vector<DecodedTile> tiles;       // of the last Hextile or ZRLE rectangle
  std::vector<uint8_t> lastInflated;    // the inflated data of the last ZRLE rectangle
  std::vector<uint8_t> lastCompressed;  // the compressed data of the last ZRLE rectangle

private:
  uint8_t *Pixel(int x, int y) { return &frame[((size_t)y * width + x) * bpp]; }
  void Fill(int x, int y, int w, int h, const uint8_t *pixel);

  size_t Raw(const uint8_t *d, size_t n, int x, int y, int w, int h);
  size_t CopyRect(const uint8_t *d, size_t n, int x, int y, int w, int h);
  size_t SubrectList(const uint8_t *d, size_t n, int x, int y, int w, int h, bool shortCoords);
  size_t Hextile(const uint8_t *d, size_t n, int x, int y, int w, int h);
  size_t Zrle(const uint8_t *d, size_t n, int x, int y, int w, int h);
  size_t Tight(const uint8_t *d, size_t n, DecodedRect &r);
  void PutClientPixel(uint8_t *out, uint32_t r, uint32_t g, uint32_t b) const;
  void ZrleTiles(const uint8_t *d, size_t n, int x, int y, int w, int h);

  PixelFormat client;
  int width, height, bpp;
  int cpixelBytes;
  bool cpixelLast;
  z_stream inflater;
  bool inflaterReady = false;
  z_stream tightStreams[4];
  bool tightReady[4] = {false, false, false, false};
};

#endif
