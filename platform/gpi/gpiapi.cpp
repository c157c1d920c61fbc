// Device contexts, presentation spaces, bitmaps, bitmap bits, bit-block transfer, palettes, colour tables
// and attributes.
#include "gpicore.h"
#include "pmwinlink.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace pmgpi {

static PS *GetPS(HPS hps) {
  PS *ps = PSs().Get(hps);
  if (!ps) SetError(ERR_INV_HPS);
  return ps;
}

// The colours that a PS's palette or logical colour table gives to an index bitmap selected into it.
static void ApplyPSColorsToBitmap(PS *ps) {
  Bitmap *bm = Bitmaps().Get(ps->bitmap);
  if (!bm || bm->surf.bits > 8) return;
  const std::vector<ULONG> *src = nullptr;
  Palette *pal = Palettes().Get(ps->palette);
  if (pal) src = &pal->entries;
  else if (!ps->logTable.empty() && !ps->rgbMode) src = &ps->logTable;
  if (!src) return;
  size_t n = bm->table.size();
  for (size_t i = 0; i < n; ++i) bm->table[i] = i < src->size() ? ((*src)[i] & 0xFFFFFF) : 0;
}

HWND WindowOfPS(HPS hps) {
  Guard g(GpiLock());
  PS *ps = PSs().Get(hps);
  if (!ps) return 0;
  return ps->kind == PSKind::Memory ? 0 : ps->hwnd;
}

HPS CreateWindowPS(HWND hwnd, const std::vector<RECTL> *limit) {
  Guard g(GpiLock());
  if (!GetScreen()) return 0;
  auto ps = std::make_unique<PS>();
  ps->kind = PSKind::Window;
  ps->hwnd = hwnd;
  ps->cached = true;
  ps->options = PU_PELS | GPIT_MICRO | GPIA_ASSOC;
  if (limit) {
    ps->hasLimit = true;
    ps->limit = *limit;
  }
  auto dc = std::make_unique<DC>();
  dc->kind = DCKind::Window;
  dc->hwnd = hwnd;
  HDC hdc = DCs().Add(std::move(dc));
  if (!hdc) return 0;
  ps->hdc = hdc;
  HPS h = PSs().Add(std::move(ps));
  if (!h) {
    DCs().Remove(hdc);
    return 0;
  }
  DCs().Get(hdc)->ps = h;
  return h;
}

bool SetWindowPSLimit(HPS hps, const std::vector<RECTL> *limit) {
  Guard g(GpiLock());
  PS *ps = PSs().Get(hps);
  if (!ps || ps->kind == PSKind::Memory) return false;
  ps->hasLimit = limit != nullptr;
  ps->limit = limit ? *limit : std::vector<RECTL>();
  return true;
}

static void FreePS(HPS hps, PS *ps) {
  if (Bitmap *bm = Bitmaps().Get(ps->bitmap)) bm->selectedIn = 0;
  if (Palette *pal = Palettes().Get(ps->palette))
    pal->selectedIn.erase(std::remove(pal->selectedIn.begin(), pal->selectedIn.end(), hps), pal->selectedIn.end());
  if (DC *dc = DCs().Get(ps->hdc)) {
    dc->ps = 0;
    if (ps->cached) DCs().Remove(ps->hdc);
  }
  PSs().Remove(hps);
}

bool DestroyWindowPS(HPS hps) {
  Guard g(GpiLock());
  PS *ps = PSs().Get(hps);
  if (!ps || !ps->cached) return false;
  FreePS(hps, ps);
  return true;
}

void WindowDestroyed(HWND hwnd) {
  Guard g(GpiLock());
  PSs().ForEach([&](LHANDLE, PS *ps) {
    if (ps->kind == PSKind::Window && ps->hwnd == hwnd) ps->dead = true;
  });
  // The window's device context goes with it, unless a presentation space still uses it.
  std::vector<HDC> gone;
  DCs().ForEach([&](LHANDLE h, DC *d) {
    if (d->kind == DCKind::Window && d->hwnd == hwnd && !PSs().Get(d->ps)) gone.push_back(h);
  });
  for (HDC h : gone) DCs().Remove(h);
  DropPresParams(hwnd);
}

}  // namespace pmgpi

using namespace pmgpi;

extern "C" {

// ---- device contexts ---------------------------------------------------------------------------------------------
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
  if (pmwin::WindowScreenRect) {
    RECTL r;
    if (!pmwin::WindowScreenRect(hwnd, &r)) {
      SetError(0x1001);
      return 0;
    }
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
      case CAPS_VERTICAL_RESOLUTION: case CAPS_HORIZONTAL_RESOLUTION: v = 3780; break;  // pels per metre, 96 dpi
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
      case CAPS_MARKER_HEIGHT: case CAPS_MARKER_WIDTH: v = 8; break;
      case CAPS_PHYS_COLORS: v = bits >= 24 ? 16777216 : (bits == 16 ? 65536 : 256); break;
      case CAPS_COLOR_INDEX: v = bits > 8 ? 16777215 : 255; break;
      case CAPS_HORIZONTAL_FONT_RES: case CAPS_VERTICAL_FONT_RES: v = 96; break;
      default: v = 0; break;
    }
    alArray[i] = v;
  }
  return TRUE;
}

// ---- presentation spaces -------------------------------------------------------------------------------------------
HPS APIENTRY GpiCreatePS(HAB hab, HDC hdc, PSIZEL psizlSize, ULONG flOptions) {
  Guard g(GpiLock());
  auto ps = std::make_unique<PS>();
  ps->options = flOptions;
  if (psizlSize) ps->size = *psizlSize;
  DC *dc = nullptr;
  if (flOptions & GPIA_ASSOC) {
    dc = DCs().Get(hdc);
    if (!dc || dc->ps) {
      SetError(ERR_INV_HDC);
      return GPI_ERROR;
    }
    ps->hdc = hdc;
    if (dc->kind == DCKind::Window) {
      ps->kind = PSKind::Window;
      ps->hwnd = dc->hwnd;
    }
  }
  HPS h = PSs().Add(std::move(ps));
  if (!h) {
    SetError(ERR_INSUFFICIENT_MEMORY);
    return GPI_ERROR;
  }
  if (dc) dc->ps = h;
  return h;
}

BOOL APIENTRY GpiDestroyPS(HPS hps) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return FALSE;
  FreePS(hps, ps);
  return TRUE;
}

BOOL APIENTRY GpiAssociate(HPS hps, HDC hdc) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps || ps->cached) return FALSE;
  if (hdc == 0) {
    if (DC *old = DCs().Get(ps->hdc)) old->ps = 0;
    if (Bitmap *bm = Bitmaps().Get(ps->bitmap)) bm->selectedIn = 0;
    ps->bitmap = 0;
    ps->hdc = 0;
    ps->kind = PSKind::Memory;
    return TRUE;
  }
  DC *dc = DCs().Get(hdc);
  if (!dc || dc->ps || ps->hdc) {
    SetError(ERR_INV_HDC);
    return FALSE;
  }
  dc->ps = hps;
  ps->hdc = hdc;
  ps->kind = dc->kind == DCKind::Window ? PSKind::Window : PSKind::Memory;
  ps->hwnd = dc->hwnd;
  ps->clipGen = ~0ull;
  return TRUE;
}

ULONG APIENTRY GpiQueryPS(HPS hps, PSIZEL psizlSize) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return GPI_ERROR;
  if (psizlSize) {
    *psizlSize = ps->size;
    if (ps->kind == PSKind::Screen)
      if (Screen *s = GetScreen()) *psizlSize = SIZEL{s->width, s->height};
  }
  ULONG opts = ps->options;
  if (!(opts & 0x00FC)) opts |= PU_PELS;
  return opts;
}

HDC APIENTRY GpiQueryDevice(HPS hps) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return HDC_ERROR;
  return ps->hdc;
}

HPS APIENTRY WinGetScreenPS(HWND hwndDesktop) {
  Guard g(GpiLock());
  if (!GetScreen()) {
    SetError(ERR_NO_SCREEN);
    return 0;
  }
  auto ps = std::make_unique<PS>();
  ps->kind = PSKind::Screen;
  ps->hwnd = hwndDesktop;
  ps->cached = true;
  ps->options = PU_PELS | GPIT_MICRO | GPIA_ASSOC;
  auto dc = std::make_unique<DC>();
  dc->kind = DCKind::Screen;
  HDC hdc = DCs().Add(std::move(dc));
  if (!hdc) return 0;
  ps->hdc = hdc;
  HPS h = PSs().Add(std::move(ps));
  if (!h) {
    DCs().Remove(hdc);
    return 0;
  }
  DCs().Get(hdc)->ps = h;
  return h;
}

// The window manager defines WinReleasePS; this one serves programs that use graphics without it.
__attribute__((weak)) BOOL APIENTRY WinReleasePS(HPS hps) { return DestroyWindowPS(hps) ? TRUE : FALSE; }

BOOL APIENTRY GpiResetPS(HPS hps, ULONG flOptions) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return FALSE;
  ps->color = ps->backColor = CLR_DEFAULT;
  ps->mix = FM_DEFAULT;
  ps->backMix = BM_DEFAULT;
  ps->rgbMode = false;
  ps->logTable.clear();
  ps->pos = POINTL{0, 0};
  ps->charSet = LCID_DEFAULT;
  ps->inArea = false;
  ps->areaFigures.clear();
  if (flOptions & GRES_ALL) ps->fonts.clear();
  return TRUE;
}

BOOL APIENTRY GpiErase(HPS hps) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return FALSE;
  Target t;
  if (!ResolveTarget(ps, &t)) return FALSE;
  // The reset colour: the default background whatever the colour mode (0 would be black in RGB mode).
  ULONG p = PixelFromRGB(t.surf, ps->rgbMode ? DefaultColors16()[CLR_BACKGROUND] : ColorToRGB(ps, CLR_BACKGROUND, true));
  for (const RECTL &c : t.clip) {
    FillSurfaceRect(t.surf, c, p, FM_OVERPAINT);
    NoteChanged(t, c);
  }
  return TRUE;
}

// ---- bitmaps ---------------------------------------------------------------------------------------------------
namespace {
struct HeaderInfo {
  LONG cx = 0, cy = 0;
  ULONG planes = 1, bits = 0;
  bool oldForm = false;  // 12-byte header: RGB triples
  ULONG headerSize = 0;
};

bool ReadHeader(const void *p, HeaderInfo *h) {
  if (!p) return false;
  ULONG cbFix;
  std::memcpy(&cbFix, p, 4);
  if (cbFix == sizeof(BITMAPINFOHEADER)) {
    const BITMAPINFOHEADER *o = static_cast<const BITMAPINFOHEADER *>(p);
    h->cx = o->cx;
    h->cy = o->cy;
    h->planes = o->cPlanes;
    h->bits = o->cBitCount;
    h->oldForm = true;
  } else if (cbFix >= 16 && cbFix <= sizeof(BITMAPINFOHEADER2)) {
    const BITMAPINFOHEADER2 *n = static_cast<const BITMAPINFOHEADER2 *>(p);
    if (n->cx > 0x7FFF || n->cy > 0x7FFF) return false;
    h->cx = static_cast<LONG>(n->cx);
    h->cy = static_cast<LONG>(n->cy);
    h->planes = n->cPlanes;
    h->bits = n->cBitCount;
    h->oldForm = false;
  } else {
    return false;
  }
  h->headerSize = cbFix;
  if (h->planes == 0) h->planes = 1;
  return h->planes == 1 && ValidBitCount(h->bits);
}

// Colour table of a bits-per-pel <= 8 image described by a header with its table after it.
void ReadTable(const void *p, const HeaderInfo &h, std::vector<ULONG> *out) {
  ULONG n = 1u << h.bits;
  out->assign(n, 0);
  const BYTE *t = static_cast<const BYTE *>(p) + h.headerSize;
  for (ULONG i = 0; i < n; ++i) {
    if (h.oldForm) (*out)[i] = (static_cast<ULONG>(t[3 * i + 2]) << 16) | (t[3 * i + 1] << 8) | t[3 * i];
    else (*out)[i] = (static_cast<ULONG>(t[4 * i + 2]) << 16) | (t[4 * i + 1] << 8) | t[4 * i];
  }
}

void WriteTable(void *p, const HeaderInfo &h, const std::vector<ULONG> &table) {
  ULONG n = 1u << h.bits;
  BYTE *t = static_cast<BYTE *>(p) + h.headerSize;
  for (ULONG i = 0; i < n; ++i) {
    ULONG c = i < table.size() ? table[i] : 0;
    if (h.oldForm) {
      t[3 * i] = static_cast<BYTE>(c);
      t[3 * i + 1] = static_cast<BYTE>(c >> 8);
      t[3 * i + 2] = static_cast<BYTE>(c >> 16);
    } else {
      t[4 * i] = static_cast<BYTE>(c);
      t[4 * i + 1] = static_cast<BYTE>(c >> 8);
      t[4 * i + 2] = static_cast<BYTE>(c >> 16);
      t[4 * i + 3] = 0;
    }
  }
}

void DefaultTableFor(ULONG bits, std::vector<ULONG> *t) {
  if (bits == 1) {
    t->assign({0x000000, 0xFFFFFF});
  } else if (bits == 4) {
    t->assign(DefaultColors16(), DefaultColors16() + 16);
  } else {
    t->assign(256, 0);
    Screen *s = GetScreen();
    if (s && s->bits == 8) std::copy(s->palette, s->palette + 256, t->begin());
    else DefaultPalette256(t->data());
  }
}

// Converts scan lines between a bitmap and a caller's buffer of another format.
void ConvertRows(const Surface &from, LONG fromY, const Surface &to, LONG toY, LONG rows, LONG width) {
  if (from.bits == to.bits && (from.bits > 8 || (from.tableSize == to.tableSize && from.table && to.table &&
                                                 !std::memcmp(from.table, to.table, from.tableSize * 4)))) {
    size_t n = static_cast<size_t>(std::min(from.stride, to.stride));
    if (from.stride == to.stride) {
      std::memcpy(to.Row(toY), from.Row(fromY), n * static_cast<size_t>(rows));
      return;
    }
    for (LONG i = 0; i < rows; ++i) std::memcpy(to.Row(toY + i), from.Row(fromY + i), n);
    return;
  }
  for (LONG i = 0; i < rows; ++i) std::memset(to.Row(toY + i), 0, static_cast<size_t>(to.stride));
  ConvertSurfaceRows(from, fromY, to, toY, rows, width);
}
}  // namespace

HBITMAP APIENTRY GpiCreateBitmap(HPS hps, PBITMAPINFOHEADER2 pbmpNew, ULONG flOptions, PBYTE pbInitData,
                                 PBITMAPINFO2 pbmiInfoTable) {
  Guard g(GpiLock());
  HeaderInfo h;
  // Sizes are bounded before anything is allocated: 16384 pels a side and 512 MiB of pels.
  if (!ReadHeader(pbmpNew, &h) || h.cx < 1 || h.cy < 1 || h.cx > 16384 || h.cy > 16384 ||
      static_cast<uint64_t>(StrideFor(h.cx, h.bits)) * static_cast<uint64_t>(h.cy) > (512ull << 20)) {
    SetError(ERR_INV_BITMAP_DIMENSION);
    return GPI_ERROR;
  }
  auto bm = std::make_unique<Bitmap>();
  bm->surf.width = h.cx;
  bm->surf.height = h.cy;
  bm->surf.bits = h.bits;
  bm->surf.stride = StrideFor(h.cx, h.bits);
  try {
    bm->pixels.assign(static_cast<size_t>(bm->surf.stride) * static_cast<size_t>(h.cy), 0);
  } catch (const std::bad_alloc &) {
    SetError(ERR_INSUFFICIENT_MEMORY);
    return GPI_ERROR;
  }
  bm->surf.data = bm->pixels.data();
  if (h.bits <= 8) {
    DefaultTableFor(h.bits, &bm->table);
    bm->surf.table = bm->table.data();
    bm->surf.tableSize = static_cast<ULONG>(bm->table.size());
  }
  HBITMAP hbm = Bitmaps().Add(std::move(bm));
  if (!hbm) {
    SetError(ERR_INSUFFICIENT_MEMORY);
    return GPI_ERROR;
  }
  if ((flOptions & CBM_INIT) && pbInitData && pbmiInfoTable) {
    // Initial bits: draw them through a temporary selection.
    Bitmap *b = Bitmaps().Get(hbm);
    HeaderInfo ih;
    if (ReadHeader(pbmiInfoTable, &ih)) {
      Surface src;
      src.width = b->surf.width;
      src.height = b->surf.height;
      src.bits = ih.bits;
      src.stride = StrideFor(src.width, ih.bits);
      src.data = pbInitData;
      std::vector<ULONG> table;
      if (ih.bits <= 8) {
        ReadTable(pbmiInfoTable, ih, &table);
        src.table = table.data();
        src.tableSize = static_cast<ULONG>(table.size());
      }
      ConvertRows(src, 0, b->surf, 0, b->surf.height, b->surf.width);
    }
  }
  return hbm;
}

BOOL APIENTRY GpiDeleteBitmap(HBITMAP hbm) {
  Guard g(GpiLock());
  Bitmap *bm = Bitmaps().Get(hbm);
  if (!bm) {
    SetError(ERR_INV_HBITMAP);
    return FALSE;
  }
  // A bitmap still selected is taken out of its presentation space first, so it is never leaked.
  if (PS *ps = PSs().Get(bm->selectedIn)) ps->bitmap = 0;
  bool inPointer = false;
  Pointers().ForEach([&](LHANDLE, Pointer *p) {
    if (p->hbmPointer == hbm || p->hbmColor == hbm) inPointer = true;
  });
  if (inPointer) {
    SetError(ERR_BITMAP_IS_SELECTED);
    return FALSE;
  }
  DropPending(bm);
  Bitmaps().Remove(hbm);
  return TRUE;
}

HBITMAP APIENTRY GpiSetBitmap(HPS hps, HBITMAP hbm) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return HBM_ERROR;
  DC *dc = DCs().Get(ps->hdc);
  if (ps->kind != PSKind::Memory || !dc || dc->kind != DCKind::Memory) {
    SetError(ERR_INV_HDC);
    return HBM_ERROR;
  }
  HBITMAP prev = ps->bitmap;
  if (hbm == 0) {
    if (Bitmap *old = Bitmaps().Get(prev)) old->selectedIn = 0;
    ps->bitmap = 0;
    return prev;
  }
  Bitmap *bm = Bitmaps().Get(hbm);
  if (!bm) {
    SetError(ERR_INV_HBITMAP);
    return HBM_ERROR;
  }
  if (bm->selectedIn && bm->selectedIn != hps && PSs().Get(bm->selectedIn)) {
    SetError(ERR_BITMAP_IS_SELECTED);
    return HBM_ERROR;
  }
  if (Bitmap *old = Bitmaps().Get(prev)) old->selectedIn = 0;
  bm->selectedIn = hps;
  ps->bitmap = hbm;
  ApplyPSColorsToBitmap(ps);
  return prev;
}

BOOL APIENTRY GpiQueryBitmapDimension(HBITMAP hbm, PSIZEL psizl) {
  Guard g(GpiLock());
  Bitmap *bm = Bitmaps().Get(hbm);
  if (!bm || !psizl) {
    SetError(bm ? ERR_INV_PARAMETER : ERR_INV_HBITMAP);
    return FALSE;
  }
  *psizl = bm->dimensionSet ? bm->dimension : SIZEL{bm->surf.width, bm->surf.height};
  return TRUE;
}

BOOL APIENTRY GpiSetBitmapDimension(HBITMAP hbm, PSIZEL psizl) {
  Guard g(GpiLock());
  Bitmap *bm = Bitmaps().Get(hbm);
  if (!bm || !psizl) return FALSE;
  bm->dimension = *psizl;
  bm->dimensionSet = true;
  return TRUE;
}

BOOL APIENTRY GpiQueryBitmapParameters(HBITMAP hbm, PBITMAPINFOHEADER p) {
  Guard g(GpiLock());
  Bitmap *bm = Bitmaps().Get(hbm);
  if (!bm || !p) {
    SetError(ERR_INV_HBITMAP);
    return FALSE;
  }
  p->cbFix = sizeof(BITMAPINFOHEADER);
  p->cx = static_cast<USHORT>(bm->surf.width);
  p->cy = static_cast<USHORT>(bm->surf.height);
  p->cPlanes = 1;
  p->cBitCount = static_cast<USHORT>(bm->surf.bits);
  return TRUE;
}

BOOL APIENTRY GpiQueryBitmapInfoHeader(HBITMAP hbm, PBITMAPINFOHEADER2 p) {
  Guard g(GpiLock());
  Bitmap *bm = Bitmaps().Get(hbm);
  if (!bm || !p) {
    SetError(ERR_INV_HBITMAP);
    return FALSE;
  }
  ULONG cb = p->cbFix;
  if (cb == sizeof(BITMAPINFOHEADER)) return GpiQueryBitmapParameters(hbm, reinterpret_cast<PBITMAPINFOHEADER>(p));
  if (cb < 16 || cb > sizeof(BITMAPINFOHEADER2)) cb = sizeof(BITMAPINFOHEADER2);
  BITMAPINFOHEADER2 h;
  std::memset(&h, 0, sizeof h);
  h.cbFix = cb;
  h.cx = static_cast<ULONG>(bm->surf.width);
  h.cy = static_cast<ULONG>(bm->surf.height);
  h.cPlanes = 1;
  h.cBitCount = static_cast<USHORT>(bm->surf.bits);
  std::memcpy(p, &h, cb);
  return TRUE;
}

LONG APIENTRY GpiQueryBitmapBits(HPS hps, LONG lScanStart, LONG lScans, PBYTE pbBuffer, PBITMAPINFO2 pbmi) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return GPI_ALTERROR;
  Bitmap *bm = Bitmaps().Get(ps->bitmap);
  if (!bm) {
    SetError(ERR_NO_BITMAP_SELECTED);
    return GPI_ALTERROR;
  }
  HeaderInfo h;
  if (!ReadHeader(pbmi, &h) || !pbBuffer || lScanStart < 0 || lScans < 0) {
    SetError(ERR_INV_PARAMETER);
    return GPI_ALTERROR;
  }
  // The header tells the caller the bitmap's size, as PM fills it in.
  if (h.oldForm) {
    reinterpret_cast<PBITMAPINFOHEADER>(pbmi)->cx = static_cast<USHORT>(bm->surf.width);
    reinterpret_cast<PBITMAPINFOHEADER>(pbmi)->cy = static_cast<USHORT>(bm->surf.height);
  } else {
    pbmi->cx = static_cast<ULONG>(bm->surf.width);
    pbmi->cy = static_cast<ULONG>(bm->surf.height);
  }
  if (lScanStart >= bm->surf.height) return 0;
  LONG rows = std::min(lScans, bm->surf.height - lScanStart);
  Surface out;
  out.width = bm->surf.width;
  out.height = rows;
  out.bits = h.bits;
  out.stride = StrideFor(out.width, h.bits);
  out.data = pbBuffer;
  std::vector<ULONG> table;
  if (h.bits <= 8) {
    if (bm->surf.bits <= 8 && bm->surf.bits == h.bits) table = bm->table;
    else DefaultTableFor(h.bits, &table);
    table.resize(1u << h.bits, 0);
    out.table = table.data();
    out.tableSize = static_cast<ULONG>(table.size());
    WriteTable(pbmi, h, table);
  }
  if (!bm->pending.empty()) {
    if (h.bits == bm->surf.bits && out.stride == bm->surf.stride && (h.bits > 8 || table == bm->table)) {
      // The deferred parts come straight from the screen, the rest of each row from the bitmap.
      Surface scr = ScreenSurface();
      size_t bpp = h.bits / 8;
      std::pair<LONG, LONG> spans[65];  // the list never holds more than 64 entries
      for (LONG y = lScanStart; y < lScanStart + rows; ++y) {
        BYTE *row = out.Row(y - lScanStart);
        size_t ns = 0;
        for (const Bitmap::Pending &p : bm->pending)
          if (y >= p.dst.yBottom && y < p.dst.yTop && ns < 65) spans[ns++] = {p.dst.xLeft, p.dst.xRight};
        std::sort(spans, spans + ns);
        LONG x = 0;
        for (size_t k = 0; k < ns; ++k) {
          const auto &sp = spans[k];
          if (sp.first > x) std::memcpy(row + x * bpp, bm->surf.Row(y) + x * bpp, static_cast<size_t>(sp.first - x) * bpp);
          x = std::max(x, sp.second);
        }
        // The rest of the row, padding included.
        LONG rowBytes = out.stride;
        if (x * static_cast<LONG>(bpp) < rowBytes)
          std::memcpy(row + x * bpp, bm->surf.Row(y) + x * bpp, static_cast<size_t>(rowBytes - x * static_cast<LONG>(bpp)));
        for (const Bitmap::Pending &p : bm->pending)
          if (y >= p.dst.yBottom && y < p.dst.yTop)
            std::memcpy(row + p.dst.xLeft * bpp, scr.Row(p.sy + (y - p.dst.yBottom)) + p.sx * bpp,
                        static_cast<size_t>(p.dst.xRight - p.dst.xLeft) * bpp);
      }
      return rows;
    }
    MaterializeBitmap(bm);
  }
  ConvertRows(bm->surf, lScanStart, out, 0, rows, out.width);
  return rows;
}

LONG APIENTRY GpiSetBitmapBits(HPS hps, LONG lScanStart, LONG lScans, PBYTE pbBuffer, PBITMAPINFO2 pbmi) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return GPI_ALTERROR;
  Bitmap *bm = Bitmaps().Get(ps->bitmap);
  if (!bm) {
    SetError(ERR_NO_BITMAP_SELECTED);
    return GPI_ALTERROR;
  }
  HeaderInfo h;
  if (!ReadHeader(pbmi, &h) || !pbBuffer || lScanStart < 0 || lScans < 0) {
    SetError(ERR_INV_PARAMETER);
    return GPI_ALTERROR;
  }
  if (lScanStart >= bm->surf.height) return 0;
  MaterializeBitmap(bm);
  LONG rows = std::min(lScans, bm->surf.height - lScanStart);
  Surface in;
  in.width = bm->surf.width;
  in.height = rows;
  in.bits = h.bits;
  in.stride = StrideFor(in.width, h.bits);
  in.data = pbBuffer;
  std::vector<ULONG> table;
  if (h.bits <= 8) {
    ReadTable(pbmi, h, &table);
    in.table = table.data();
    in.tableSize = static_cast<ULONG>(table.size());
  }
  ConvertRows(in, 0, bm->surf, lScanStart, rows, in.width);
  return rows;
}

}  // extern "C"

// ---- bit-block transfer ------------------------------------------------------------------------------------------
namespace pmgpi {

// Transfers src area [sx0,sx1) x [sy0,sy1) of `src` (surface coordinates) into the target rectangle
// `dst` (surface coordinates of the target), scaling when the sizes differ, within the target's clip.
static void TransferTo(const Target &t, const RECTL &dst, const Surface &src, LONG sx0, LONG sy0, LONG sw, LONG sh,
                       ULONG rop, ULONG pattern) {
  LONG dw = dst.xRight - dst.xLeft, dh = dst.yTop - dst.yBottom;
  if (dw <= 0 || dh <= 0) return;
  bool stretch = src.data && (sw != dw || sh != dh);
  // A plain copy from the screen into a bitmap of the same format is deferred (Bitmap::Pending).
  Surface scr = ScreenSurface();
  bool deferScreen = t.bitmap && !stretch && rop == 0xCC && src.data && src.data == scr.data && src.bits == t.surf.bits &&
                     src.bits >= 8 && (src.bits > 8 || (t.surf.table && src.table && t.surf.tableSize == src.tableSize &&
                                                        !std::memcmp(t.surf.table, src.table, src.tableSize * 4)));
  if (t.bitmap && !deferScreen) MaterializeBitmap(t.bitmap);
  for (const RECTL &c : t.clip) {
    RECTL d = Intersect(dst, c);
    if (Empty(d)) continue;
    if (!src.data) {
      BlitSurface(t.surf, d.xLeft, d.yBottom, t.surf, d.xLeft, d.yBottom, d.xRight - d.xLeft, d.yTop - d.yBottom, rop,
                  pattern);
      NoteChanged(t, d);
      continue;
    }
    if (!stretch) {
      // Keep only what has source pixels.
      LONG offX = sx0 - dst.xLeft, offY = sy0 - dst.yBottom;
      RECTL s{d.xLeft + offX, d.yBottom + offY, d.xRight + offX, d.yTop + offY};
      s = Intersect(s, RECTL{0, 0, src.width, src.height});
      if (Empty(s)) continue;
      LONG dx0 = s.xLeft - offX, dy0 = s.yBottom - offY;
      if (deferScreen) {
        AddPending(t.bitmap, RECTL{dx0, dy0, dx0 + s.xRight - s.xLeft, dy0 + s.yTop - s.yBottom}, s.xLeft, s.yBottom);
        continue;
      }
      BlitSurface(t.surf, dx0, dy0, src, s.xLeft, s.yBottom, s.xRight - s.xLeft, s.yTop - s.yBottom, rop, pattern);
      NoteChanged(t, RECTL{s.xLeft - offX, s.yBottom - offY, s.xRight - offX, s.yTop - offY});
      continue;
    }
    // Stretching, nearest pel; through a scratch surface so overlap does not matter.
    LONG w = d.xRight - d.xLeft, h = d.yTop - d.yBottom;
    Surface tmp;
    tmp.width = w;
    tmp.height = h;
    tmp.bits = t.surf.bits;
    tmp.stride = StrideFor(w, t.surf.bits);
    tmp.table = t.surf.table;
    tmp.tableSize = t.surf.tableSize;
    std::vector<BYTE> buf(static_cast<size_t>(tmp.stride) * h);
    tmp.data = buf.data();
    std::vector<BYTE> valid(static_cast<size_t>(w) * h, 0);
    for (LONG y = 0; y < h; ++y) {
      LONG syy = sy0 + static_cast<LONG>((static_cast<int64_t>(d.yBottom + y - dst.yBottom) * sh) / dh);
      for (LONG x = 0; x < w; ++x) {
        LONG sxx = sx0 + static_cast<LONG>((static_cast<int64_t>(d.xLeft + x - dst.xLeft) * sw) / dw);
        if (sxx < 0 || syy < 0 || sxx >= src.width || syy >= src.height) continue;
        if (src.bits == tmp.bits && src.bits > 8) WritePixel(tmp, x, y, ReadPixel(src, sxx, syy));
        else WritePixel(tmp, x, y, PixelFromRGB(tmp, ReadRGB(src, sxx, syy)));
        valid[static_cast<size_t>(y) * w + x] = 1;
      }
    }
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x)
        if (valid[static_cast<size_t>(y) * w + x])
          BlitSurface(t.surf, d.xLeft + x, d.yBottom + y, tmp, x, y, 1, 1, rop, pattern);
    NoteChanged(t, d);
  }
}

// Caller coordinates are clamped far outside any surface before the origin is added.
static inline LONG Cl(LONG v) { return std::clamp<LONG>(v, -0x1FFFFFFF, 0x1FFFFFFF); }
static RECTL Offset(const RECTL &r, POINTL o) {
  return RECTL{Cl(r.xLeft) + o.x, Cl(r.yBottom) + o.y, Cl(r.xRight) + o.x, Cl(r.yTop) + o.y};
}

static bool RopNeedsSource(ULONG rop) { return ((rop >> 2) & 0x33) != (rop & 0x33); }

}  // namespace pmgpi

extern "C" {

LONG APIENTRY GpiBitBlt(HPS hpsTarget, HPS hpsSource, LONG lCount, PPOINTL aptl, LONG lRop, ULONG flOptions) {
  Guard g(GpiLock());
  PS *tps = GetPS(hpsTarget);
  if (!tps) return GPI_ERROR;
  if (!aptl || (lCount != 2 && lCount != 3 && lCount != 4)) {
    SetError(ERR_INV_PARAMETER);
    return GPI_ERROR;
  }
  ULONG rop = static_cast<ULONG>(lRop) & 0xFF;
  bool needSrc = RopNeedsSource(rop);
  if (needSrc && lCount < 3) {
    SetError(ERR_INV_PARAMETER);
    return GPI_ERROR;
  }
  Target t;
  if (!ResolveTarget(tps, &t, Use::BlitTarget)) {
    SetError(tps->kind == PSKind::Memory ? ERR_NO_BITMAP_SELECTED : ERR_NO_SCREEN);
    return GPI_ERROR;
  }
  RECTL dst{std::min(aptl[0].x, aptl[1].x), std::min(aptl[0].y, aptl[1].y), std::max(aptl[0].x, aptl[1].x),
            std::max(aptl[0].y, aptl[1].y)};
  dst = Offset(dst, t.origin);
  ULONG pattern = PixelFromRGB(t.surf, ColorToRGB(tps, tps->color, false));
  Surface src;
  LONG sx = 0, sy = 0, sw = dst.xRight - dst.xLeft, sh = dst.yTop - dst.yBottom;
  std::vector<BYTE> srcCopy;
  if (needSrc) {
    PS *sps = GetPS(hpsSource);
    if (!sps) return GPI_ERROR;
    Target st;
    if (!ResolveTarget(sps, &st, Use::Read)) {
      SetError(sps->kind == PSKind::Memory ? ERR_NO_BITMAP_SELECTED : ERR_NO_SCREEN);
      return GPI_ERROR;
    }
    src = st.surf;
    sx = Cl(aptl[2].x) + st.origin.x;
    sy = Cl(aptl[2].y) + st.origin.y;
    if (lCount == 4) {
      sw = std::abs(Cl(aptl[3].x) - Cl(aptl[2].x));
      sh = std::abs(Cl(aptl[3].y) - Cl(aptl[2].y));
      sx = std::min(Cl(aptl[2].x), Cl(aptl[3].x)) + st.origin.x;
      sy = std::min(Cl(aptl[2].y), Cl(aptl[3].y)) + st.origin.y;
    }
  }
  TransferTo(t, dst, src, sx, sy, sw, sh, rop, pattern);
  return GPI_OK;
}

LONG APIENTRY GpiWCBitBlt(HPS hpsTarget, HBITMAP hbmSource, LONG lCount, PPOINTL aptl, LONG lRop, ULONG flOptions) {
  Guard g(GpiLock());
  PS *tps = GetPS(hpsTarget);
  Bitmap *bm = Bitmaps().Get(hbmSource);
  if (!tps || !bm || !aptl || (lCount != 3 && lCount != 4)) {
    SetError(bm ? ERR_INV_PARAMETER : ERR_INV_HBITMAP);
    return GPI_ERROR;
  }
  Target t;
  if (!ResolveTarget(tps, &t, Use::BlitTarget)) return GPI_ERROR;
  MaterializeBitmap(bm);
  RECTL dst{std::min(aptl[0].x, aptl[1].x), std::min(aptl[0].y, aptl[1].y), std::max(aptl[0].x, aptl[1].x),
            std::max(aptl[0].y, aptl[1].y)};
  dst = Offset(dst, t.origin);
  LONG sx = Cl(aptl[2].x), sy = Cl(aptl[2].y), sw = dst.xRight - dst.xLeft, sh = dst.yTop - dst.yBottom;
  if (lCount == 4) {
    sw = std::abs(Cl(aptl[3].x) - Cl(aptl[2].x));
    sh = std::abs(Cl(aptl[3].y) - Cl(aptl[2].y));
    sx = std::min(Cl(aptl[2].x), Cl(aptl[3].x));
    sy = std::min(Cl(aptl[2].y), Cl(aptl[3].y));
  }
  ULONG pattern = PixelFromRGB(t.surf, ColorToRGB(tps, tps->color, false));
  TransferTo(t, dst, bm->surf, sx, sy, sw, sh, static_cast<ULONG>(lRop) & 0xFF, pattern);
  return GPI_OK;
}

LONG APIENTRY GpiDrawBits(HPS hps, PVOID pBits, PBITMAPINFO2 pbmi, LONG lCount, PPOINTL aptl, LONG lRop,
                          ULONG flOptions) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return GPI_ERROR;
  HeaderInfo h;
  if (!pBits || !aptl || (lCount != 3 && lCount != 4) || !ReadHeader(pbmi, &h) || h.cx < 1 || h.cy < 1) {
    SetError(ERR_INV_PARAMETER);
    return GPI_ERROR;
  }
  Target t;
  if (!ResolveTarget(ps, &t)) return GPI_ERROR;
  Surface src;
  src.width = h.cx;
  src.height = h.cy;
  src.bits = h.bits;
  src.stride = StrideFor(h.cx, h.bits);
  src.data = static_cast<BYTE *>(pBits);
  std::vector<ULONG> table;
  if (h.bits <= 8) {
    ReadTable(pbmi, h, &table);
    src.table = table.data();
    src.tableSize = static_cast<ULONG>(table.size());
  }
  RECTL dst{std::min(aptl[0].x, aptl[1].x), std::min(aptl[0].y, aptl[1].y), std::max(aptl[0].x, aptl[1].x),
            std::max(aptl[0].y, aptl[1].y)};
  dst = Offset(dst, t.origin);
  LONG sx = Cl(aptl[2].x), sy = Cl(aptl[2].y), sw = dst.xRight - dst.xLeft, sh = dst.yTop - dst.yBottom;
  if (lCount == 4) {
    sw = std::abs(Cl(aptl[3].x) - Cl(aptl[2].x));
    sh = std::abs(Cl(aptl[3].y) - Cl(aptl[2].y));
    sx = std::min(Cl(aptl[2].x), Cl(aptl[3].x));
    sy = std::min(Cl(aptl[2].y), Cl(aptl[3].y));
  }
  ULONG pattern = PixelFromRGB(t.surf, ColorToRGB(ps, ps->color, false));
  TransferTo(t, dst, src, sx, sy, sw, sh, static_cast<ULONG>(lRop) & 0xFF, pattern);
  return GPI_OK;
}

// ---- palettes and colour tables ------------------------------------------------------------------------------------
HPAL APIENTRY GpiCreatePalette(HAB hab, ULONG flOptions, ULONG ulFormat, ULONG ulCount, PULONG aulTable) {
  Guard g(GpiLock());
  if (ulFormat != LCOLF_CONSECRGB || ulCount == 0 || ulCount > 256 || !aulTable) {
    SetError(ERR_INV_PARAMETER);
    return GPI_ERROR;
  }
  auto p = std::make_unique<Palette>();
  p->entries.resize(ulCount);
  for (ULONG i = 0; i < ulCount; ++i) p->entries[i] = aulTable[i] & 0xFFFFFF;
  HPAL h = Palettes().Add(std::move(p));
  if (!h) SetError(ERR_INSUFFICIENT_MEMORY);
  return h;
}

BOOL APIENTRY GpiDeletePalette(HPAL hpal) {
  Guard g(GpiLock());
  Palette *p = Palettes().Get(hpal);
  if (!p) {
    SetError(ERR_INV_HPAL);
    return FALSE;
  }
  for (HPS h : p->selectedIn)
    if (PS *ps = PSs().Get(h))
      if (ps->palette == hpal) ps->palette = 0;
  Palettes().Remove(hpal);
  return TRUE;
}

HPAL APIENTRY GpiSelectPalette(HPS hps, HPAL hpal) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return PAL_ERROR;
  Palette *p = nullptr;
  if (hpal) {
    p = Palettes().Get(hpal);
    if (!p) {
      SetError(ERR_INV_HPAL);
      return PAL_ERROR;
    }
  }
  HPAL prev = ps->palette;
  if (Palette *old = Palettes().Get(prev))
    old->selectedIn.erase(std::remove(old->selectedIn.begin(), old->selectedIn.end(), hps), old->selectedIn.end());
  ps->palette = hpal;
  if (p) {
    p->selectedIn.push_back(hps);
    ps->rgbMode = false;
    ps->logTable.clear();
  }
  ApplyPSColorsToBitmap(ps);
  return prev;
}

HPAL APIENTRY GpiQueryPalette(HPS hps) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  return ps ? ps->palette : PAL_ERROR;
}

LONG APIENTRY GpiQueryPaletteInfo(HPAL hpal, HPS hps, ULONG flOptions, ULONG ulStart, ULONG ulCount, PULONG aul) {
  Guard g(GpiLock());
  Palette *p = Palettes().Get(hpal);
  if (!p) {
    SetError(ERR_INV_HPAL);
    return PAL_ERROR;
  }
  if (ulCount == 0) return static_cast<LONG>(p->entries.size());
  if (!aul) return PAL_ERROR;
  LONG n = 0;
  for (ULONG i = ulStart; i < p->entries.size() && static_cast<ULONG>(n) < ulCount; ++i) aul[n++] = p->entries[i];
  return n;
}

BOOL APIENTRY GpiSetPaletteEntries(HPAL hpal, ULONG ulFormat, ULONG ulStart, ULONG ulCount, PULONG aul) {
  Guard g(GpiLock());
  Palette *p = Palettes().Get(hpal);
  if (!p || ulFormat != LCOLF_CONSECRGB || !aul || ulStart > p->entries.size() ||
      ulCount > p->entries.size() - ulStart) {
    SetError(p ? ERR_INV_PARAMETER : ERR_INV_HPAL);
    return FALSE;
  }
  for (ULONG i = 0; i < ulCount; ++i) p->entries[ulStart + i] = aul[i] & 0xFFFFFF;
  for (HPS h : p->selectedIn)
    if (PS *ps = PSs().Get(h)) ApplyPSColorsToBitmap(ps);
  return TRUE;
}

BOOL APIENTRY GpiCreateLogColorTable(HPS hps, ULONG flOptions, LONG lFormat, LONG lStart, LONG lCount,
                                     PLONG alTable) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return FALSE;
  if (flOptions & LCOL_RESET) {
    ps->logTable.clear();
    ps->rgbMode = false;
  }
  switch (lFormat) {
    case LCOLF_RGB:
      ps->rgbMode = true;
      ps->logTable.clear();
      return TRUE;
    case LCOLF_DEFAULT:
      ps->rgbMode = false;
      ps->logTable.clear();
      return TRUE;
    case LCOLF_CONSECRGB:
    case LCOLF_INDRGB: {
      if (lCount < 0 || lStart < 0 || lCount > 4096 || (lCount > 0 && !alTable)) {
        SetError(ERR_INV_PARAMETER);
        return FALSE;
      }
      if (ps->logTable.empty()) ps->logTable.assign(DefaultColors16(), DefaultColors16() + 16);
      ps->rgbMode = false;
      if (lFormat == LCOLF_CONSECRGB) {
        if (static_cast<size_t>(lStart + lCount) > ps->logTable.size())
          ps->logTable.resize(static_cast<size_t>(lStart + lCount), 0);
        for (LONG i = 0; i < lCount; ++i) ps->logTable[static_cast<size_t>(lStart + i)] = static_cast<ULONG>(alTable[i]) & 0xFFFFFF;
      } else {
        if (lCount % 2) {
          SetError(ERR_INV_PARAMETER);
          return FALSE;
        }
        for (LONG i = 0; i + 1 < lCount; i += 2) {
          LONG idx = alTable[i];
          if (idx < 0 || idx >= 4096) continue;
          if (static_cast<size_t>(idx) >= ps->logTable.size()) ps->logTable.resize(static_cast<size_t>(idx) + 1, 0);
          ps->logTable[static_cast<size_t>(idx)] = static_cast<ULONG>(alTable[i + 1]) & 0xFFFFFF;
        }
      }
      if (Palette *old = Palettes().Get(ps->palette))
        old->selectedIn.erase(std::remove(old->selectedIn.begin(), old->selectedIn.end(), hps), old->selectedIn.end());
      ps->palette = 0;
      ApplyPSColorsToBitmap(ps);
      return TRUE;
    }
    default:
      SetError(ERR_INV_PARAMETER);
      return FALSE;
  }
}

LONG APIENTRY GpiQueryLogColorTable(HPS hps, ULONG flOptions, LONG lStart, LONG lCount, PLONG alArray) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps || lStart < 0 || lCount < 0 || (lCount && !alArray)) return -1;  // QLCT_ERROR
  if (ps->rgbMode) return -2;                                              // QLCT_RGB
  std::vector<ULONG> t = ps->logTable;
  if (t.empty()) t.assign(DefaultColors16(), DefaultColors16() + 16);
  LONG n = 0;
  for (LONG i = lStart; i < static_cast<LONG>(t.size()) && n < lCount; ++i) alArray[n++] = static_cast<LONG>(t[static_cast<size_t>(i)]);
  return n;
}

LONG APIENTRY GpiQueryRealColors(HPS hps, ULONG flOptions, LONG lStart, LONG lCount, PLONG alColors) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return GPI_ALTERROR;
  if (lStart < 0 || lCount < 0 || (lCount > 0 && !alColors)) {
    SetError(ERR_INV_PARAMETER);
    return GPI_ALTERROR;
  }
  std::vector<ULONG> colors;
  Target t;
  if (ps->kind == PSKind::Memory) {
    Bitmap *bm = Bitmaps().Get(ps->bitmap);
    if (bm && bm->surf.bits <= 8) colors = bm->table;
    else if (Palette *p = Palettes().Get(ps->palette)) colors = p->entries;
  } else {
    Screen *s = GetScreen();
    if (!s) {
      SetError(ERR_NO_SCREEN);
      return GPI_ALTERROR;
    }
    if (s->bits == 8) colors.assign(s->palette, s->palette + 256);
  }
  if (colors.empty()) {
    // A true-colour device: its colours are not a table; give the 16 standard colours as PM does.
    colors.assign(DefaultColors16(), DefaultColors16() + 16);
  }
  LONG n = 0;
  for (LONG i = lStart; i < static_cast<LONG>(colors.size()) && n < lCount; ++i) {
    if (flOptions & LCOLOPT_INDEX) {
      if (n + 1 >= lCount) break;
      alColors[n++] = i;
    }
    alColors[n++] = static_cast<LONG>(colors[static_cast<size_t>(i)]);
  }
  return n;
}

LONG APIENTRY GpiQueryColorIndex(HPS hps, ULONG flOptions, LONG lRgb) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return GPI_ALTERROR;
  if (ps->rgbMode) return lRgb & 0xFFFFFF;
  std::vector<ULONG> t = ps->logTable;
  if (t.empty()) {
    if (Palette *p = Palettes().Get(ps->palette)) t = p->entries;
    else t.assign(DefaultColors16(), DefaultColors16() + 16);
  }
  return static_cast<LONG>(NearestIndex(t.data(), static_cast<ULONG>(t.size()), static_cast<ULONG>(lRgb)));
}

LONG APIENTRY GpiQueryRGBColor(HPS hps, ULONG flOptions, LONG lColor) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return GPI_ALTERROR;
  return static_cast<LONG>(ColorToRGB(ps, lColor, false));
}

LONG APIENTRY GpiQueryNearestColor(HPS hps, ULONG flOptions, LONG lRgbIn) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return GPI_ALTERROR;
  Target t;
  if (!ResolveTarget(ps, &t, Use::Read)) return lRgbIn & 0xFFFFFF;
  ULONG p = PixelFromRGB(t.surf, static_cast<ULONG>(lRgbIn));
  Surface one = t.surf;
  BYTE px[4] = {0, 0, 0, 0};
  one.data = px;
  one.stride = 4;
  one.width = one.height = 1;
  WritePixel(one, 0, 0, p);
  return static_cast<LONG>(ReadRGB(one, 0, 0));
}

// ---- attributes --------------------------------------------------------------------------------------------------
BOOL APIENTRY GpiSetColor(HPS hps, LONG lColor) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return FALSE;
  ps->color = lColor;
  return TRUE;
}
LONG APIENTRY GpiQueryColor(HPS hps) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  return ps ? ps->color : CLR_ERROR;
}
BOOL APIENTRY GpiSetBackColor(HPS hps, LONG lColor) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return FALSE;
  ps->backColor = lColor;
  return TRUE;
}
LONG APIENTRY GpiQueryBackColor(HPS hps) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  return ps ? ps->backColor : CLR_ERROR;
}
BOOL APIENTRY GpiSetMix(HPS hps, LONG lMix) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps || lMix < FM_DEFAULT || lMix > FM_ONE) return FALSE;
  ps->mix = lMix;
  return TRUE;
}
LONG APIENTRY GpiQueryMix(HPS hps) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  return ps ? ps->mix : FM_ERROR;
}
BOOL APIENTRY GpiSetBackMix(HPS hps, LONG lMix) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps || lMix < BM_DEFAULT || lMix > BM_LEAVEALONE) return FALSE;
  ps->backMix = lMix;
  return TRUE;
}
LONG APIENTRY GpiQueryBackMix(HPS hps) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  return ps ? ps->backMix : BM_ERROR;
}

}  // extern "C"
