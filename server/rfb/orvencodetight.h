// Tight encoding (type 7). A rectangle counted on its pixels (RectCountOn) first gives up its large areas of
// one colour, each sent as a single fill rectangle; what is left, or a rectangle counted without its
// pixels, is cut into tiles of at most 256 x 256 pixels. Each tile goes out as its own rectangle, coded by
// its colours: one colour as a fill, up to 256 as a palette (a bit map for two), more as JPEG when the
// client allows it, else the pixels themselves or their differences from a gradient prediction, deflated
// through one of four zlib streams that last as long as the encoder.
#ifndef ORVENCODETIGHT_H
#define ORVENCODETIGHT_H

#include <stdint.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "orvencoder.h"
#include "rfbrect.h"

struct z_stream_s;

class orvEncodeTight : public orvEncoder {
public:
  enum { kMaxTile = 256, kStreams = 4, kNoJpeg = -1 };

  orvEncodeTight();
  ~orvEncodeTight() override;

  // quality: JPEG quality level 0-9, or kNoJpeg; compression: level 0-9 of the zlib streams. A level that
  // changes starts the streams afresh (the client is told by the reset bits).
  void SetOptions(int quality, int compression);
  int Quality() const { return m_quality; }
  int Compression() const { return m_compression; }

  unsigned OutputBufferSize(unsigned width, unsigned height) override;
  unsigned RectCount(const rfb::Rect &rect) override;
  // Plans the split of rect on the pixels of source and keeps the plan for the EncodeRect of that rect.
  unsigned RectCountOn(const uint8_t *source, const rfb::Rect &rect) override;
  // Returns 0 (and logs) when zlib or JPEG fails or the data would not fit the client buffer.
  unsigned EncodeRect(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect) override;

  orvEncodeTight(const orvEncodeTight &) = delete;
  orvEncodeTight &operator=(const orvEncodeTight &) = delete;

private:
  // A part of a planned rectangle: one colour throughout, or to be cut into tiles.
  struct Part {
    rfb::Rect rect;
    bool solid;
  };
  // Splits rect of source (local pixels) into areas of one colour and the rest, appended to parts.
  void Plan(const uint8_t *source, const rfb::Rect &rect, std::vector<Part> &parts) const;
  bool SolidArea(const uint8_t *source, int x0, int y0, int x1, int y1, const uint8_t *colour) const;
  // Writes rect as tiles of at most kMaxTile, or as fills of one colour; returns the bytes, 0 on failure.
  unsigned EncodeTiles(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect);
  unsigned EncodeSolid(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect);
  // Encodes one tile (client pixels in m_tile) at dest; returns the bytes written, 0 on failure.
  unsigned EncodeTile(uint8_t *dest, const rfb::Rect &tile);
  unsigned CountColours(int n, unsigned limit);
  bool JpegAllowed() const;
  bool GradientAllowed() const;
  bool GradientWins(int w, int h) const;
  unsigned WriteFill(uint8_t *d);
  unsigned WritePalette(uint8_t *d, int w, int h);
  unsigned WriteGradient(uint8_t *d, int w, int h);
  unsigned WriteCopy(uint8_t *d, int w, int h);
  unsigned WriteJpeg(uint8_t *d, int w, int h, unsigned limit);
  // Control byte, compact length and deflated data of the filtered bytes in m_filtered (or them as they are
  // when fewer than 12). head holds the bytes between control byte and data. Returns bytes written.
  unsigned WriteBasic(uint8_t *d, int stream, const uint8_t *head, unsigned headLength, size_t length);
  unsigned TPixelBytes() const;
  void PutTPixel(uint8_t *d, uint32_t pixel) const;
  uint32_t PixelAt(int i) const;

  int m_quality;
  int m_compression;
  uint8_t m_resetPending;  // streams the client must start afresh before their next use
  struct z_stream_s *m_streams[kStreams];
  int m_streamLevel[kStreams];
  int m_streamStrategy[kStreams];   // zlib strategy each stream runs with
  int m_indexStrategy;              // the one the palette tile being written wants
  std::vector<uint8_t> m_tile;      // one tile in client pixels
  std::vector<uint8_t> m_filtered;  // the filtered bytes before deflating
  std::vector<uint8_t> m_deflated;  // deflate output
  std::vector<uint8_t> m_rgb;       // JPEG input
  std::vector<uint8_t> m_jpeg;      // JPEG output
  void *m_tj;                       // TurboJPEG compressor, made on first use
  std::vector<uint32_t> m_colours;  // palette of the current tile
  std::unique_ptr<uint32_t[]> m_hashKey;
  std::unique_ptr<int16_t[]> m_hashIndex;
  // Plans made by RectCountOn for rectangles not yet encoded, by left, top, right, bottom.
  std::map<std::array<int, 4>, std::vector<Part>> m_plans;
};

#endif
