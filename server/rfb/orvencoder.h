// Base class of every encoder; itself the raw encoding. Holds the per-client translation state.
#ifndef ORVENCODER_H
#define ORVENCODER_H

#include <stdint.h>
#include "pixelformat.h"
#include "rfbwire.h"
#include "translate.h"

namespace rfb {
struct Rect;
}

// The encoders' names of the RFB encoding numbers.
enum {
  orvEncodingRaw = rfbwire::encRaw,
  orvEncodingCopyRect = rfbwire::encCopyRect,
  orvEncodingRRE = rfbwire::encRRE,
  orvEncodingCoRRE = rfbwire::encCoRRE,
  orvEncodingHextile = rfbwire::encHextile,
  orvEncodingTight = rfbwire::encTight,
  orvEncodingZRLE = rfbwire::encZRLE
};

// Size of the rectangle header that starts every rectangle of a FramebufferUpdate.
const unsigned orvRectHeaderSize = rfbwire::kRectHeaderSize;

// Writes the 12-byte big-endian rectangle header (x, y, width, height, encoding) at dest.
void orvWriteRectHeader(uint8_t *dest, int x, int y, int width, int height, int32_t encoding);

// Writes a CopyRect rectangle (header for the destination, then source x and y) at dest; returns 16.
unsigned orvWriteCopyRect(uint8_t *dest, const rfb::Rect &destination, int sourceX, int sourceY);

class orvEncoder {
public:
  orvEncoder();
  // Slot 1: frees the translation table and the palette block.
  virtual ~orvEncoder();
  // Slot 2: called once by the encode manager after creating the encoder.
  virtual void Reset();
  // Slot 3: bound on the bytes EncodeRect can write for any rectangle inside a width x height screen.
  virtual unsigned OutputBufferSize(unsigned width, unsigned height);
  // Slot 4: the number of RFB rectangles EncodeRect writes for rect.
  virtual unsigned RectCount(const rfb::Rect &rect);
  // The same, counted on the pixels of source (a whole framebuffer in local format): an encoder whose split
  // of a rectangle follows its content plans it here, and EncodeRect of rect on the same pixels then
  // writes exactly this many rectangles. By default the count of RectCount(rect).
  virtual unsigned RectCountOn(const uint8_t *source, const rfb::Rect &rect);
  // Slot 5: converts rect of source (a whole framebuffer in local format) into packed client pixels at dest.
  virtual void ConvertRect(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect);
  // Slot 6: writes complete rectangles for rect to dest; returns the bytes written, 0 on failure.
  virtual unsigned EncodeRect(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect);

  bool ApplyLocalFormat(const PixelFormat &format, int width);
  bool ApplyRemoteFormat(const PixelFormat &format);
  bool SetTranslateFunction();
  // Fills count entries of 4 bytes (blue, green, red, unused) for a colour-map client.
  bool FillRemotePalette(uint8_t *entries, unsigned count);

  const PixelFormat &LocalFormat() const { return m_localformat; }
  const PixelFormat &RemoteFormat() const { return m_remoteformat; }
  const PixelFormat &TranslationFormat() const { return m_transformat; }
  int LocalBytesPerRow() const { return m_bytesPerRow; }
  // False while the current pair of formats is refused: nothing may be encoded then.
  bool CanTranslate() const { return m_transfunc != nullptr; }
  // True when the client's pixels are the local ones byte for byte (no translation).
  bool SameAsLocal() const { return m_transfunc == TranslateCopy; }

  orvEncoder(const orvEncoder &) = delete;
  orvEncoder &operator=(const orvEncoder &) = delete;

protected:
  TranslateFn m_transfunc;     // chosen by SetTranslateFunction
  uint8_t *m_transtable;       // lookup tables, or null
  uint8_t *m_localpalette;     // palette block of 4-byte entries, or null
  unsigned m_paletteEntries;   // entries in the palette block
  PixelFormat m_localformat;   // format of the framebuffer copy
  PixelFormat m_remoteformat;  // format the client asked for
  PixelFormat m_transformat;   // format produced: the remote format or BGR233
  int m_bytesPerRow;           // local bytes per framebuffer row
};

#endif
