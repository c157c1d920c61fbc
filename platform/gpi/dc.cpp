// Device contexts: memory and window DCs and their capabilities.
#include "gpicore.h"
#include <pmwinint.h>

#include <algorithm>
#include <cstring>

using namespace pmgpi;

extern "C" {

HDC APIENTRY DevOpenDC(HAB hab, LONG lType, PCSZ pszToken, LONG lCount, PDEVOPENDATA pdopData, HDC hdcComp) {
  Guard g(GpiLock());
  auto dc = std::make_unique<DC>();
  if (lType == OD_MEMORY) dc->kind = DCKind::Memory;
  else if (lType == OD_INFO || lType == OD_DIRECT || lType == OD_QUEUED) dc->kind = DCKind::Info;
  else {
    SetError(ERR_INV_PARAMETER);
    return DEV_ERROR;
  }
  HDC h = DCs().Add(std::move(dc));
  if (!h) SetError(ERR_INSUFFICIENT_MEMORY);
  return h;
}

HMF APIENTRY DevCloseDC(HDC hdc) {
  Guard g(GpiLock());
  DC *dc = DCs().Get(hdc);
  if (!dc || dc->kind == DCKind::Window) {
    SetError(ERR_INV_HDC);
    return DEV_ERROR;
  }
  if (PS *ps = PSs().Get(dc->ps)) ps->hdc = 0;
  DCs().Remove(hdc);
  return DEV_OK;
}

HDC APIENTRY WinOpenWindowDC(HWND hwnd) {
  Guard g(GpiLock());
  RECTL r;
  if (!pmwin::WindowScreenRect(hwnd, &r)) {
    SetError(0x1001);
    return 0;
  }
  // A window has one device context: asking again gives the same one.
  HDC existing = 0;
  DCs().ForEach([&](LHANDLE h, DC *d) {
    if (d->kind == DCKind::Window && d->hwnd == hwnd && !existing) {
      PS *ps = PSs().Get(d->ps);
      if (!ps || !ps->cached) existing = h;
    }
  });
  if (existing) return existing;
  auto dc = std::make_unique<DC>();
  dc->kind = DCKind::Window;
  dc->hwnd = hwnd;
  return DCs().Add(std::move(dc));
}

BOOL APIENTRY DevQueryCaps(HDC hdc, LONG lStart, LONG lCount, PLONG alArray) {
  Guard g(GpiLock());
  DC *dc = DCs().Get(hdc);
  if (!dc) {
    SetError(ERR_INV_HDC);
    return FALSE;
  }
  if (lStart < 0 || lCount < 0 || (lCount > 0 && !alArray)) {
    SetError(ERR_INV_PARAMETER);
    return FALSE;
  }
  Screen *scr = GetScreen();
  LONG w = scr ? scr->width : 1024, h = scr ? scr->height : 768;
  LONG bits = scr ? static_cast<LONG>(scr->bits) : 32;
  if (dc->kind == DCKind::Memory) {
    if (PS *ps = PSs().Get(dc->ps))
      if (Bitmap *bm = Bitmaps().Get(ps->bitmap)) {
        w = bm->surf.width;
        h = bm->surf.height;
      }
  }
  for (LONG i = 0; i < lCount; ++i) {
    LONG v = 0;
    switch (lStart + i) {
      case CAPS_FAMILY: v = dc->kind == DCKind::Memory ? OD_MEMORY : OD_DIRECT; break;
      case CAPS_IO_CAPS: v = 4; break;
      case CAPS_TECHNOLOGY: v = CAPS_TECH_RASTER_DISPLAY; break;
      case CAPS_DRIVER_VERSION: v = 0x300; break;
      case CAPS_HEIGHT: v = h; break;
      case CAPS_WIDTH: v = w; break;
      case CAPS_HEIGHT_IN_CHARS: v = h / 16; break;
      case CAPS_WIDTH_IN_CHARS: v = w / 8; break;
      case CAPS_VERTICAL_RESOLUTION:
      case CAPS_HORIZONTAL_RESOLUTION: v = 3780; break;  // pels per metre, 96 dpi
      case CAPS_CHAR_HEIGHT: v = 16; break;
      case CAPS_CHAR_WIDTH: v = 8; break;
      case CAPS_SMALL_CHAR_HEIGHT: v = 8; break;
      case CAPS_SMALL_CHAR_WIDTH: v = 8; break;
      case CAPS_COLORS: v = bits >= 24 ? 16777216 : (bits == 16 ? 65536 : 256); break;
      case CAPS_COLOR_PLANES: v = 1; break;
      case CAPS_COLOR_BITCOUNT: v = bits; break;
      case CAPS_COLOR_TABLE_SUPPORT: v = 1; break;
      case CAPS_MOUSE_BUTTONS: v = 3; break;
      case CAPS_FOREGROUND_MIX_SUPPORT: v = 0x0F; break;
      case CAPS_BACKGROUND_MIX_SUPPORT: v = 0x03; break;
      case CAPS_WINDOW_BYTE_ALIGNMENT: v = 1; break;
      case CAPS_BITMAP_FORMATS: v = 5; break;
      case CAPS_RASTER_CAPS: v = 1; break;
      case CAPS_MARKER_HEIGHT:
      case CAPS_MARKER_WIDTH: v = 8; break;
      case CAPS_PHYS_COLORS: v = bits >= 24 ? 16777216 : (bits == 16 ? 65536 : 256); break;
      case CAPS_COLOR_INDEX: v = bits > 8 ? 16777215 : 255; break;
      case CAPS_HORIZONTAL_FONT_RES:
      case CAPS_VERTICAL_FONT_RES: v = 96; break;
      default: v = 0; break;
    }
    alArray[i] = v;
  }
  return TRUE;
}

}  // extern "C"
