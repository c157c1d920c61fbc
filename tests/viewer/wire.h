// Builds RFB byte streams from the wire layouts for the viewer tests (big-endian numbers; pixels in the
// viewer's announced formats: 4 bytes little-endian 0x00RRGGBB, or one BGR233 byte).
#ifndef TESTS_VIEWER_WIRE_H
#define TESTS_VIEWER_WIRE_H

#include <stdint.h>

#include <string>
#include <vector>

struct Wire {
  std::vector<uint8_t> b;
  int bpp = 4;  // bytes per pixel of the pixels written with Px

  explicit Wire(int bytesPerPixel = 4) : bpp(bytesPerPixel) {}
  Wire &U8(uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Wire &U16(uint32_t v) { return U8(v >> 8).U8(v); }
  Wire &U32(uint32_t v) { return U16(v >> 16).U16(v); }
  Wire &Px(uint32_t v) {
    if (bpp == 1) return U8(v);
    return U8(v).U8(v >> 8).U8(v >> 16).U8(v >> 24);
  }
  Wire &Text(const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Wire &Bytes(const std::vector<uint8_t> &v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  // A rectangle header.
  Wire &Rect(int x, int y, int w, int h, int32_t encoding) {
    return U16(x).U16(y).U16(w).U16(h).U32(static_cast<uint32_t>(encoding));
  }
  // FramebufferUpdate message header.
  Wire &Update(int rects) { return U8(0).U8(0).U16(rects); }
};

#endif
