// CoRRE encoding.
#include "orvencodecorre.h"

#include <stdint.h>
#include <time.h>

#include "rfbrect.h"

namespace {

const unsigned kMinPiece = 8;
const unsigned kMaxPiece = 255;

unsigned Clamp(long v, long lo, long hi) { return (unsigned)(v < lo ? lo : v > hi ? hi : v); }

// Pieces along one side: a side that fits is one piece, even when it is empty.
unsigned Pieces(int length, unsigned maxLength) {
  if (length <= (int)maxLength) return 1;
  return ((unsigned)length + maxLength - 1) / maxLength;
}

}  // namespace

orvEncodeCoRRE::orvEncodeCoRRE()
    : m_maxWidth(24),
      m_maxHeight(24),
      m_encodedBytes(0),
      m_rawBytes(0),
      m_prevEncodedBytes(0),
      m_prevRawBytes(0),
      m_step(1),
      m_threshold(50),
      m_statsReady(false),
      m_random((unsigned)time(nullptr)) {}

unsigned orvEncodeCoRRE::OutputBufferSize(unsigned width, unsigned height) {
  // Each piece is at most its raw form (header plus pixels), and the pieces are most numerous at the
  // smallest piece size, so count them at 8 x 8 rather than at the size in use now.
  uint64_t pieces = (uint64_t)Pieces((int)width, kMinPiece) * Pieces((int)height, kMinPiece);
  uint64_t size = pieces * 12 + (uint64_t)width * height * (m_transformat.bitsPerPixel / 8);
  return size > UINT32_MAX ? UINT32_MAX : (unsigned)size;
}

void orvEncodeCoRRE::SetMaxSize(unsigned width, unsigned height) {
  m_maxWidth = Clamp(width, kMinPiece, kMaxPiece);
  m_maxHeight = Clamp(height, kMinPiece, kMaxPiece);
}

void orvEncodeCoRRE::Adjust() {
  m_statsReady = false;
  uint32_t newScore = m_encodedBytes * m_prevRawBytes;
  uint32_t oldScore = m_rawBytes * m_prevEncodedBytes;
  if (newScore <= oldScore) {
    m_threshold = (int)Clamp(m_threshold + m_step, 5, 95);
    SetMaxSize((unsigned)((long)m_maxWidth + m_step), (unsigned)((long)m_maxHeight + m_step));
  }
  m_step = (int)(m_random() % 99) < m_threshold ? 1 : -1;
  m_prevEncodedBytes = m_encodedBytes;
  m_prevRawBytes = m_rawBytes;
  m_encodedBytes = m_rawBytes = 0;
}

unsigned orvEncodeCoRRE::RectCount(const rfb::Rect &rect) {
  if (m_statsReady) Adjust();
  return Pieces(rect.height(), m_maxHeight) * Pieces(rect.width(), m_maxWidth);
}

unsigned orvEncodeCoRRE::EncodeRect(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect) {
  unsigned bytes = EncodeSplit(source, dest, rect);
  if (rect.width() > (int)m_maxWidth || rect.height() > (int)m_maxHeight) {
    m_statsReady = true;
    m_encodedBytes += bytes;
    m_rawBytes += 12 + (unsigned)rect.width() * rect.height() * (m_transformat.bitsPerPixel / 8);
  }
  return bytes;
}

// The same order as cutting off the top band and then the left piece, again and again, without the
// recursion depth that a wide screen and small pieces would need.
unsigned orvEncodeCoRRE::EncodeSplit(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect) {
  if (rect.height() <= (int)m_maxHeight && rect.width() <= (int)m_maxWidth) return EncodeSingle(source, dest, rect);
  unsigned total = 0;
  int top = rect.top;
  do {
    int bottom = rect.bottom - top > (int)m_maxHeight ? top + (int)m_maxHeight : rect.bottom;
    int left = rect.left;
    do {
      int right = rect.right - left > (int)m_maxWidth ? left + (int)m_maxWidth : rect.right;
      unsigned n = EncodeSingle(source, dest + total, rfb::Rect(left, top, right, bottom));
      if (n == 0) return 0;
      total += n;
      left = right;
    } while (left < rect.right);
    top = bottom;
  } while (top < rect.bottom);
  return total;
}

unsigned orvEncodeCoRRE::EncodeSingle(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect) {
  return orvEncodeSubrectRect(*this, m_pixels, source, dest, rect, orvEncodingCoRRE);
}
