// Reading the whole screen as RGB (optionally with the pointer) and saving it as a PNG file.
#include "display.h"
#include "../gpi/gpicore.h"

#include <os2emugfx.h>
#include <png.h>

#include <cstdio>
#include <vector>

namespace pmgpi {

// Top-down 0x00RRGGBB copy of the screen; false when no workstation runs.
static bool ReadScreen(std::vector<ULONG> *rgb, LONG *w, LONG *h, bool withPointer) {
  Guard g(GpiLock());
  if (!GetScreen()) return false;
  Surface s = ScreenSurface();
  *w = s.width;
  *h = s.height;
  rgb->resize(static_cast<size_t>(s.width) * s.height);
  for (LONG y = 0; y < s.height; ++y) {
    ULONG *out = rgb->data() + static_cast<size_t>(s.height - 1 - y) * s.width;
    for (LONG x = 0; x < s.width; ++x) out[x] = ReadRGB(s, x, y);
  }
  if (withPointer) CompositePointerRGB(rgb->data(), s.width, s.height);
  return true;
}

}  // namespace pmgpi

using namespace pmgpi;

extern "C" {

BOOL APIENTRY Os2GfxReadScreenRGB(PULONG aulRGB, ULONG cEntries, BOOL fPointer) {
  std::vector<ULONG> rgb;
  LONG w, h;
  if (!aulRGB || !ReadScreen(&rgb, &w, &h, fPointer != FALSE) || cEntries < rgb.size()) return FALSE;
  std::copy(rgb.begin(), rgb.end(), aulRGB);
  return TRUE;
}

BOOL APIENTRY Os2GfxSaveScreenPNG(PCSZ pszPath, BOOL fPointer) {
  std::vector<ULONG> rgb;
  LONG w, h;
  if (!pszPath || !ReadScreen(&rgb, &w, &h, fPointer != FALSE)) return FALSE;
  FILE *f = std::fopen(pszPath, "wb");
  if (!f) return FALSE;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    if (png) png_destroy_write_struct(&png, nullptr);
    std::fclose(f);
    return FALSE;
  }
  std::vector<png_byte> row(static_cast<size_t>(w) * 3);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    std::remove(pszPath);
    return FALSE;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (LONG y = 0; y < h; ++y) {
    const ULONG *in = rgb.data() + static_cast<size_t>(y) * w;
    for (LONG x = 0; x < w; ++x) {
      row[static_cast<size_t>(3 * x)] = static_cast<png_byte>(in[x] >> 16);
      row[static_cast<size_t>(3 * x + 1)] = static_cast<png_byte>(in[x] >> 8);
      row[static_cast<size_t>(3 * x + 2)] = static_cast<png_byte>(in[x]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  bool ok = std::fclose(f) == 0;
  return ok ? TRUE : FALSE;
}

}  // extern "C"
