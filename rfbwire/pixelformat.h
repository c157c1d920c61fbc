// The RFB pixel-format record, the fixed BGR233 format and the screen description that ServerInit carries.
#ifndef PIXELFORMAT_H
#define PIXELFORMAT_H

#include <stdint.h>

// 16 bytes on the wire in this order; in memory the maxima are in host byte order (the message code swaps them).
struct PixelFormat {
  uint8_t bitsPerPixel;  // 8, 16 or 32
  uint8_t depth;         // useful bits
  uint8_t bigEndian;     // non-zero: most significant byte first
  uint8_t trueColour;    // non-zero: red, green, blue fields; zero: colour-map index
  uint16_t redMax;
  uint16_t greenMax;
  uint16_t blueMax;
  uint8_t redShift;
  uint8_t greenShift;
  uint8_t blueShift;
  uint8_t pad1;
  uint8_t pad2;
  uint8_t pad3;
};
static_assert(sizeof(PixelFormat) == 16, "PixelFormat must stay 16 bytes");

// The server-init record: framebuffer size, local format and the length of the desktop name.
struct ServerInitRecord {
  uint16_t framebufferWidth;
  uint16_t framebufferHeight;
  PixelFormat format;
  uint32_t nameLength;
};

// 8 bits per pixel, true colour: red in bits 0-2, green in bits 3-5, blue in bits 6-7. Offered to clients
// that want colour-map pixels while the screen is true colour.
extern const PixelFormat BGR233;

// Field-wise equality of two records (padding ignored).
bool PixelFormatFieldsEqual(const PixelFormat &a, const PixelFormat &b);

// True when a true-colour format's maxima are non-zero and every field, at its shift, lies inside
// bitsPerPixel; colour-map formats always pass. Shifts and maxima come from the peer, so every
// routine that shifts by them relies on this check.
bool PixelFormatFieldsFit(const PixelFormat &format);

// The bits a format's pixels use: the sum of the three fields' widths for true colour (24 for 8-8-8, 16 for
// 5-6-5), bitsPerPixel for a colour map. What depth should say.
unsigned PixelFormatUsedBits(const PixelFormat &format);

// Converts the three maxima between host order and wire order (big-endian) in a 16-byte wire record.
void PixelFormatToWire(const PixelFormat &format, uint8_t wire[16]);
void PixelFormatFromWire(const uint8_t wire[16], PixelFormat &format);

#endif
