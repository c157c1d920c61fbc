// Hextile encoding (type 5): 16 x 16 tiles, each raw or a background plus solid sub-rectangles, with the
// background and foreground carried over from tile to tile.
#ifndef ORVENCODEHEXT_H
#define ORVENCODEHEXT_H

#include "orvencoder.h"

class orvEncodeHexT : public orvEncoder {
public:
  orvEncodeHexT() {}
  ~orvEncodeHexT() override {}

  void Reset() override;
  unsigned OutputBufferSize(unsigned width, unsigned height) override;
  unsigned RectCount(const rfb::Rect &rect) override;
  unsigned EncodeRect(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect) override;

  // The tiles of one rectangle for 8, 16 and 32 client bits per pixel; return the bytes written.
  virtual unsigned EncodeTiles8(const uint8_t *source, uint8_t *dest, int x, int y, int width, int height);
  virtual unsigned EncodeTiles16(const uint8_t *source, uint8_t *dest, int x, int y, int width, int height);
  virtual unsigned EncodeTiles32(const uint8_t *source, uint8_t *dest, int x, int y, int width, int height);

private:
  template <class PIXEL>
  unsigned EncodeTiles(const uint8_t *source, uint8_t *dest, int x, int y, int width, int height);
};

#endif
