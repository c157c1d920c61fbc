// ZRLE encoding (type 16): 64 x 64 tiles, each coded raw, solid, as a packed palette or with run lengths,
// all through one zlib stream that lasts as long as the encoder.
#ifndef ORVENCODEZRLE_H
#define ORVENCODEZRLE_H

#include <stdint.h>
#include <memory>

#include "orvencoder.h"
#include "streams.h"

class orvEncodeZRLE : public orvEncoder {
public:
  // Throws stream::Exception when zlib cannot be initialised.
  orvEncodeZRLE();
  ~orvEncodeZRLE() override;

  unsigned OutputBufferSize(unsigned width, unsigned height) override;
  // Returns 0 (and logs) when a stream fails or the rectangle would not fit the client buffer.
  unsigned EncodeRect(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect) override;

  // Per-tile colour table, built afresh for every tile.
  struct TilePalette {
    enum { maxColours = 127, slots = 4096 + 127 };
    uint32_t colours[maxColours];
    unsigned count;
    uint8_t index[slots];
    uint32_t key[slots];
  };

private:
  enum PixelVariant { pixel8, pixel16, pixel24First, pixel24Last, pixel32 };
  PixelVariant ChooseVariant() const;
  template <class PIXEL, int B, int OFFSET>
  void CompressTiles(const uint8_t *source, int x, int y, int w, int h);
  template <class PIXEL, int B, int OFFSET>
  void WriteTile(PIXEL *pixels, int w, int h);

  // Declared in this order so that the zlib stream, which flushes into the memory stream, goes first.
  std::unique_ptr<uint32_t[]> m_tileBuffer;  // 64 x 64 pixels of up to 4 bytes plus one for the end marker
  std::unique_ptr<TilePalette> m_palette;    // working storage of one WriteTile call, kept off the stack
  stream::MemOutStream m_memStream;
  stream::ZlibOutStream m_zlibStream;
  unsigned m_bufferBound;  // last figure handed out by OutputBufferSize, 0 before
};

#endif
