// The encoder base: translation set-up for a pair of pixel formats, the palette data for colour-map
// clients, and the raw encoding.
#include "orvencoder.h"

#include <stdlib.h>
#include <string.h>

#include "colourmap.h"
#include "orvlog.h"
#include "rfbrect.h"

void orvWriteRectHeader(uint8_t *d, int x, int y, int width, int height, int32_t encoding) {
  rfbwire::PutRectHeader(d, x, y, width, height, encoding);
}

unsigned orvWriteCopyRect(uint8_t *d, const rfb::Rect &dst, int sourceX, int sourceY) {
  orvWriteRectHeader(d, dst.left, dst.top, dst.width(), dst.height(), orvEncodingCopyRect);
  rfbwire::Put16(d + 12, (unsigned)sourceX);
  rfbwire::Put16(d + 14, (unsigned)sourceY);
  return 16;
}

orvEncoder::orvEncoder()
    : m_transfunc(nullptr), m_transtable(nullptr), m_localpalette(nullptr), m_paletteEntries(0), m_bytesPerRow(0) {
  memset(&m_localformat, 0, sizeof(m_localformat));
  memset(&m_remoteformat, 0, sizeof(m_remoteformat));
  memset(&m_transformat, 0, sizeof(m_transformat));
}

orvEncoder::~orvEncoder() {
  FreeTranslateTable(&m_transtable);
  free(m_localpalette);
  m_localpalette = nullptr;
}

void orvEncoder::Reset() {}

unsigned orvEncoder::OutputBufferSize(unsigned width, unsigned height) {
  uint64_t n = orvRectHeaderSize + (uint64_t)width * height * (m_transformat.bitsPerPixel / 8);
  // A size that does not fit is returned as the largest value, so that allocating it fails.
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : (unsigned)n;
}

unsigned orvEncoder::RectCount(const rfb::Rect &) { return 1; }

unsigned orvEncoder::RectCountOn(const uint8_t *, const rfb::Rect &rect) { return RectCount(rect); }

void orvEncoder::ConvertRect(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect) {
  if (!m_transfunc || rect.is_empty() || rect.left < 0 || rect.top < 0) return;
  const uint8_t *pos =
      source + (size_t)m_bytesPerRow * rect.top + (size_t)rect.left * (m_localformat.bitsPerPixel / 8);
  m_transfunc(m_transtable, &m_localformat, &m_transformat, pos, dest, m_bytesPerRow, rect.width(), rect.height());
}

unsigned orvEncoder::EncodeRect(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect) {
  const int w = rect.width(), h = rect.height();
  orvWriteRectHeader(dest, rect.left, rect.top, w, h, orvEncodingRaw);
  ConvertRect(source, dest + orvRectHeaderSize, rect);
  return orvRectHeaderSize + (unsigned)w * (unsigned)h * (m_transformat.bitsPerPixel / 8);
}

bool orvEncoder::ApplyLocalFormat(const PixelFormat &format, int width) {
  m_localformat = format;
  m_bytesPerRow = format.bitsPerPixel * width / 8;
  return SetTranslateFunction();
}

bool orvEncoder::ApplyRemoteFormat(const PixelFormat &format) {
  m_remoteformat = format;
  return SetTranslateFunction();
}

static bool SameFormat(const PixelFormat &local, const PixelFormat &trans) {
  if (local.bitsPerPixel != trans.bitsPerPixel || local.depth != trans.depth) return false;
  if ((local.trueColour != 0) != (trans.trueColour != 0)) return false;
  if (trans.bitsPerPixel != 8 && (local.bigEndian != 0) != (trans.bigEndian != 0)) return false;
  if (trans.trueColour) {
    if (local.redMax != trans.redMax || local.greenMax != trans.greenMax || local.blueMax != trans.blueMax)
      return false;
    if (local.redShift != trans.redShift || local.greenShift != trans.greenShift ||
        local.blueShift != trans.blueShift)
      return false;
  }
  return true;
}

bool orvEncoder::SetTranslateFunction() {
  orvlog.Print(9, "orvencoder : settranslatefunction called\n");
  // Until a routine is chosen for this pair nothing is converted: an older routine would write pixels of
  // the previous size into a buffer sized for the new format.
  m_transfunc = nullptr;
  m_transformat = m_remoteformat;
  const int tbpp = m_transformat.bitsPerPixel, lbpp = m_localformat.bitsPerPixel;
  if (tbpp != 8 && tbpp != 16 && tbpp != 32) {
    orvlog.Print(8, "orvencoder : only 8, 16 or 32 bits supported remotely - %d requested\n", tbpp);
    return false;
  }
  if (lbpp != 8 && lbpp != 16 && lbpp != 32) {
    orvlog.Print(0, "orvencoder : only 8, 16 or 32 bits supported locally - %d in use\n", lbpp);
    return false;
  }
  if (!m_transformat.trueColour && tbpp != 8) {
    orvlog.Print(0, "orvencoder : only 8-bit palette format supported remotely\n");
    return false;
  }
  if (!m_localformat.trueColour && lbpp != 8) {
    orvlog.Print(0, "orvencoder : only 8-bit palette format supported locally\n");
    return false;
  }
  // Shifts and maxima index the tables and shift pixels: a field outside the pixel is refused.
  if (!PixelFormatFieldsFit(m_transformat)) {
    orvlog.Print(8, "orvencoder : remote colour fields do not fit %d bits per pixel\n", tbpp);
    return false;
  }
  if (!PixelFormatFieldsFit(m_localformat)) {
    orvlog.Print(0, "orvencoder : local colour fields do not fit %d bits per pixel\n", lbpp);
    return false;
  }

  if (!m_transformat.trueColour) {
    if (!m_localformat.trueColour) {
      orvlog.Print(9, "orvencoder : no encoding required - both 8-bit palettized\n");
      m_transfunc = TranslateCopy;
      return true;
    }
    orvlog.Print(9, "orvencoder : local truecolour, remote palettized.  using BGR233 palette\n");
    m_transformat = BGR233;
  }

  if (m_localformat.trueColour) {
    if (SameFormat(m_localformat, m_transformat)) {
      orvlog.Print(9, "orvencoder : no translation required\n");
      m_transfunc = TranslateCopy;
      return true;
    }
    const int in = TranslateIndex(lbpp), out = TranslateIndex(m_transformat.bitsPerPixel);
    if (lbpp == 16) {
      orvlog.Print(9, "orvencoder : single LUT used\n");
      m_transfunc = TranslateByTable[in][out];
      BuildTrueColourTable[out](&m_transtable, &m_localformat, &m_transformat);
    } else {
      orvlog.Print(9, "orvencoder : triple LUT used\n");
      m_transfunc = TranslateByComponents[in][out];
      BuildComponentTables[out](&m_transtable, &m_localformat, &m_transformat);
    }
  } else {
    orvlog.Print(9, "orvencoder : using 8-bit colourmap to truecolour translation\n");
    const int in = TranslateIndex(lbpp), out = TranslateIndex(m_transformat.bitsPerPixel);
    m_transfunc = TranslateByTable[in][out];
    InitColourMapSingleTable[out](&m_transtable, &m_localformat, &m_transformat);
  }
  if (!m_transtable) {
    // Without a table the routine would read through a null pointer.
    m_transfunc = nullptr;
    return false;
  }
  return true;
}

bool orvEncoder::FillRemotePalette(uint8_t *entries, unsigned count) {
  orvlog.Print(9, "orvencoder : remote palette data requested\n");
  if (!m_localformat.trueColour && !SetTranslateFunction()) return false;
  if (m_remoteformat.trueColour) return false;

  if (m_localformat.trueColour) {
    // A refused client format leaves the translation format unusable; only BGR233 has a palette here.
    if (!PixelFormatFieldsEqual(m_transformat, BGR233)) {
      orvlog.Print(0, "orvencoder : failed to obtain colour map data!\n");
      return false;
    }
    orvlog.Print(9, "orvencoder : generating BGR233 palette data\n");
    const PixelFormat &f = m_transformat;
    const unsigned n = 1u << f.bitsPerPixel;
    free(m_localpalette);
    m_paletteEntries = 0;
    m_localpalette = static_cast<uint8_t *>(calloc(n, 4));
    if (m_localpalette) {
      m_paletteEntries = n;
      for (unsigned i = 0; i < n; i++) {
        uint8_t *e = m_localpalette + 4 * i;
        e[0] = (uint8_t)(((i >> f.blueShift) & f.blueMax) * 255 / f.blueMax);
        e[1] = (uint8_t)(((i >> f.greenShift) & f.greenMax) * 255 / f.greenMax);
        e[2] = (uint8_t)(((i >> f.redShift) & f.redMax) * 255 / f.redMax);
      }
    }
  } else {
    orvlog.Print(9, "orvencoder : generating 8-bit palette data\n");
    static const PixelFormat rgb32 = {32, 24, 0, 1, 255, 255, 255, 16, 8, 0, 0, 0, 0};
    InitColourMapSingleTable[2](&m_localpalette, &m_localformat, &rgb32);
    m_paletteEntries = m_localpalette ? 1u << m_localformat.bitsPerPixel : 0;
  }
  if (!m_localpalette) {
    orvlog.Print(0, "orvencoder : failed to obtain colour map data!\n");
    return false;
  }
  // Never read past the block, whatever count the caller asks for.
  if (count > m_paletteEntries) return false;
  memcpy(entries, m_localpalette, (size_t)count * 4);
  return true;
}
