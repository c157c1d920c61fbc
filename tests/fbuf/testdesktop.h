// A small screen for the framebuffer-copy tests: an image in memory, laid out as the framebuffer copy
// (rows top-down, packed), that records every capture it is asked for.
#ifndef TESTS_FBUF_TESTDESKTOP_H
#define TESTS_FBUF_TESTDESKTOP_H

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "orvbuffer.h"
#include "rfbrect.h"

class TestDesktop : public orvScreenSource {
public:
  TestDesktop(int w, int h, const PixelFormat &f) { SetMode(w, h, f); }

  // A screen-mode change: new size and format, screen content cleared.
  void SetMode(int w, int h, const PixelFormat &f) {
    width = w;
    height = h;
    format = f;
    screen.assign((size_t)w * h * (f.bitsPerPixel / 8), 0);
  }
  int Bpp() const { return format.bitsPerPixel / 8; }
  uint8_t *Pixel(int x, int y) { return screen.data() + ((size_t)y * width + x) * Bpp(); }

  void DescribeScreen(ServerInitRecord &info) override {
    info.framebufferWidth = (uint16_t)width;
    info.framebufferHeight = (uint16_t)height;
    info.format = format;
  }
  unsigned FrameBufferSize() override { return (unsigned)screen.size(); }
  void CaptureRect(const rfb::Rect &r, uint8_t *buffer, unsigned size) override {
    captures.push_back(r);
    if (!r.enclosed_by(rfb::Rect(0, 0, width, height)) || r.is_empty() || size < screen.size()) {
      ADD_FAILURE() << "capture outside the screen: " << r.left << "," << r.top << "-" << r.right << ","
                    << r.bottom;
      return;
    }
    const size_t stride = (size_t)width * Bpp();
    for (int y = r.top; y < r.bottom; y++)
      memcpy(buffer + y * stride + r.left * Bpp(), screen.data() + y * stride + r.left * Bpp(),
             (size_t)r.width() * Bpp());
  }
  void RenderPointer(uint8_t *buffer, unsigned size) override {
    pointerRenders++;
    if (size >= (unsigned)Bpp()) memset(buffer, 0x77, Bpp());
  }
  rfb::Rect PointerRect() override { return pointer; }

  int width = 0, height = 0;
  PixelFormat format{};
  std::vector<uint8_t> screen;
  std::vector<rfb::Rect> captures;
  int pointerRenders = 0;
  rfb::Rect pointer;
};

#endif
