// A window on the demo desktop that shows a photograph-like picture (smooth colour fields, shaded discs
// with hard edges, fine grain), made here from code, for the viewers' checks of lossy encodings against the
// screen. It belongs to an emulated program of its own and goes away with the object.
#ifndef TESTS_COMMON_PHOTOWINDOW_H
#define TESTS_COMMON_PHOTOWINDOW_H

#include <os2.h>

#include <math.h>
#include <stdint.h>

#include <vector>

#include "desktop/pmfixture.h"

namespace orvtest {

class PhotoWindow {
public:
  // PM coordinates of the window's bottom-left corner, and its size.
  PhotoWindow(LONG x, LONG y, LONG cx, LONG cy) : x_(x), y_(y), cx_(cx), cy_(cy), bits_(Picture(cx, cy)) {
    pmfix::RecHandler() = [this](HWND hwnd, ULONG msg, MPARAM, MPARAM) {
      if (msg != WM_PAINT) return false;  // the program's only window, painted before its handle is known
      RECTL r;
      HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &r);
      BITMAPINFOHEADER2 bi = {};
      bi.cbFix = sizeof bi;
      bi.cx = static_cast<ULONG>(cx_);
      bi.cy = static_cast<ULONG>(cy_);
      bi.cPlanes = 1;
      bi.cBitCount = 24;
      POINTL pts[3] = {{0, 0}, {cx_, cy_}, {0, 0}};
      GpiDrawBits(hps, bits_.data(), reinterpret_cast<PBITMAPINFO2>(&bi), 3, pts, ROP_SRCCOPY, BBO_IGNORE);
      WinEndPaint(hps);
      return true;
    };
    hwnd_ = app_.MakeWindow(x, y, cx, cy);
  }
  ~PhotoWindow() {
    const HWND w = hwnd_;
    if (app_.Ok()) app_.Run([w] { return WinDestroyWindow(w); });
    pmfix::RecHandler() = nullptr;
  }
  PhotoWindow(const PhotoWindow &) = delete;
  PhotoWindow &operator=(const PhotoWindow &) = delete;

  bool Ok() const { return app_.Ok() && hwnd_ != NULLHANDLE; }
  HWND Window() const { return hwnd_; }
  // The window's area in RFB coordinates (origin top-left) on a screen of the given height.
  void Area(int screenHeight, int &left, int &top, int &right, int &bottom) const {
    left = x_;
    right = x_ + cx_;
    top = screenHeight - (y_ + cy_);
    bottom = screenHeight - y_;
  }

  // 24-bit rows, bottom-up, each padded to 4 bytes (blue, green, red).
  static std::vector<uint8_t> Picture(int w, int h) {
    const int stride = (w * 3 + 3) & ~3;
    std::vector<uint8_t> bits(size_t(stride) * h);
    uint32_t seed = 12345;
    for (int row = 0; row < h; ++row) {
      const int y = h - 1 - row;  // picture rows from the top
      for (int x = 0; x < w; ++x) {
        double r = 128 + 90 * sin(x / 37.0 + y / 53.0), g = 120 + 80 * cos(x / 29.0 - y / 41.0),
               b = 128 + 70 * sin((x + 2 * y) / 61.0);
        // Two shaded discs with hard edges.
        const double d1 = hypot(x - w * 0.3, y - h * 0.4), d2 = hypot(x - w * 0.7, y - h * 0.6);
        if (d1 < h * 0.25) r = 230 - d1, g = 60 + d1 / 2, b = 40;
        if (d2 < h * 0.2) r = 30, g = 90 + d2, b = 200 - d2 / 2;
        seed = seed * 1103515245u + 12345u;
        const int grain = int((seed >> 16) % 25) - 12;
        auto clamp = [](double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
        uint8_t *p = &bits[size_t(row) * stride + size_t(x) * 3];
        p[0] = clamp(b + grain);
        p[1] = clamp(g + grain);
        p[2] = clamp(r + grain);
      }
    }
    return bits;
  }

private:
  pmfix::App app_{PROG_PM, "PHOTO"};
  LONG x_, y_, cx_, cy_;
  std::vector<uint8_t> bits_;
  HWND hwnd_ = NULLHANDLE;
};

}  // namespace orvtest

#endif
