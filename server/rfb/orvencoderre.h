// RRE encoding (type 2): a background pixel plus solid sub-rectangles with 16-bit coordinates.
#ifndef ORVENCODERRE_H
#define ORVENCODERRE_H

#include "orvencoder.h"
#include "orvencodesubrects.h"

class orvEncodeRRE : public orvEncoder {
public:
  orvEncodeRRE() {}
  ~orvEncodeRRE() override {}
  // One RRE rectangle, or a raw one where that is not longer.
  unsigned EncodeRect(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect) override;

private:
  orvSubrectPixelBuffer m_pixels;
};

#endif
