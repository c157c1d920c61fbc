// The RFB 3.3 wire forms that the server and the viewer share: message, encoding and security numbers,
// the sizes of the fixed records and the big-endian byte helpers. Every multi-byte number on the wire is
// big-endian.
#ifndef RFBWIRE_H
#define RFBWIRE_H

#include <stdint.h>

namespace rfbwire {

// Client-to-server message types.
enum : uint8_t {
  msgSetPixelFormat = 0,
  msgFixColourMapEntries = 1,
  msgSetEncodings = 2,
  msgFramebufferUpdateRequest = 3,
  msgKeyEvent = 4,
  msgPointerEvent = 5,
  msgClientCutText = 6,
};

// Server-to-client message types.
enum : uint8_t {
  msgFramebufferUpdate = 0,
  msgSetColourMapEntries = 1,
  msgBell = 2,
  msgServerCutText = 3,
};

// Encoding numbers.
enum : int32_t {
  encRaw = 0,
  encCopyRect = 1,
  encRRE = 2,
  encCoRRE = 4,
  encHextile = 5,
  encTight = 7,
  encZRLE = 16,
  // Pseudo-encodings a Tight client lists: JPEG quality levels 0-9 and zlib compression levels 0-9.
  encTightQuality0 = -32,
  encTightQuality9 = -23,
  encTightCompress0 = -256,
  encTightCompress9 = -247,
};

// Pseudo-encodings: a client lists them to say which pseudo-rectangles it understands. Rich cursor: the
// pointer's shape (x, y = hot spot, pixels then a bit mask); pointer position: x, y; desktop size: the new
// framebuffer size. Only the rich cursor carries data.
enum : int32_t {
  encRichCursor = -239,
  encPointerPos = -232,
  encDesktopSize = -223,
};

// Sub-encoding bits of a Hextile tile.
enum : uint8_t {
  hextileRaw = 1,
  hextileBackgroundSpecified = 2,
  hextileForegroundSpecified = 4,
  hextileAnySubrects = 8,
  hextileSubrectsColoured = 16,
};

// Security types of the server's first word, and the results of the password challenge.
enum : uint32_t { securityFailed = 0, securityNone = 1, securityChallenge = 2, securityTls = 19 };
// The subtypes of securityTls: anonymous TLS or TLS with an X.509 server certificate, each with no inner
// authentication or the DES challenge inside it.
enum : uint32_t { tlsAnonNone = 257, tlsAnonChallenge = 258, tlsX509None = 260, tlsX509Challenge = 261 };
enum : uint32_t { authOK = 0, authFailed = 1 };

// Sizes of the fixed records: the rectangle header (x, y, width, height, encoding), the pixel format, and
// ServerInit without the name.
const unsigned kRectHeaderSize = 12;
const unsigned kPixelFormatSize = 16;
const unsigned kServerInitSize = 24;

inline uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Get32(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline void Put16(uint8_t *p, unsigned v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void Put32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The 12-byte rectangle header at p.
inline void PutRectHeader(uint8_t *p, int x, int y, int width, int height, int32_t encoding) {
  Put16(p, static_cast<unsigned>(x));
  Put16(p + 2, static_cast<unsigned>(y));
  Put16(p + 4, static_cast<unsigned>(width));
  Put16(p + 6, static_cast<unsigned>(height));
  Put32(p + 8, static_cast<uint32_t>(encoding));
}

}  // namespace rfbwire

#endif
