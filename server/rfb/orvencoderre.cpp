// RRE encoding.
#include "orvencoderre.h"

#include "rfbrect.h"

unsigned orvEncodeRRE::EncodeRect(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect) {
  return orvEncodeSubrectRect(*this, m_pixels, source, dest, rect, orvEncodingRRE);
}
