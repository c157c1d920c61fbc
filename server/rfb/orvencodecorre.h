// CoRRE encoding (type 4): RRE with 8-bit coordinates, so rectangles are cut into pieces of at most
// 255 x 255 pixels; the piece size drifts at run time towards what compresses better.
#ifndef ORVENCODECORRE_H
#define ORVENCODECORRE_H

#include <random>

#include "orvencoder.h"
#include "orvencodesubrects.h"

class orvEncodeCoRRE : public orvEncoder {
public:
  orvEncodeCoRRE();
  ~orvEncodeCoRRE() override {}

  // Bounds every piece list of a full-screen rectangle, whatever piece size the adaptation reaches.
  unsigned OutputBufferSize(unsigned width, unsigned height) override;
  // Adjusts the piece size when statistics are ready, then counts the pieces of rect.
  unsigned RectCount(const rfb::Rect &rect) override;
  unsigned EncodeRect(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect) override;

  // Sets the largest piece width and height, each held within 8..255.
  virtual void SetMaxSize(unsigned width, unsigned height);
  // Encodes rect as pieces in bands of the maximum height from the top, each band from the left.
  virtual unsigned EncodeSplit(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect);
  // Encodes one piece as a CoRRE rectangle, or raw where that is not longer.
  virtual unsigned EncodeSingle(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect);

  unsigned MaxWidth() const { return m_maxWidth; }
  unsigned MaxHeight() const { return m_maxHeight; }

private:
  void Adjust();

  orvSubrectPixelBuffer m_pixels;
  unsigned m_maxWidth;
  unsigned m_maxHeight;
  unsigned m_encodedBytes;
  unsigned m_rawBytes;
  unsigned m_prevEncodedBytes;
  unsigned m_prevRawBytes;
  int m_step;
  int m_threshold;
  bool m_statsReady;
  std::minstd_rand m_random;
};

#endif
