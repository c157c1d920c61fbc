// Pointers: the system pointer shapes, pointers made from bitmaps and from pointer files (resources), the
// current pointer and drawing a pointer into a presentation space. The pointer is never part of the
// framebuffer: the display drivers composite it like a hardware cursor.
#include "gpicore.h"
#include <pmwinint.h>
#include "../display/display.h"

#include <bsedos.h>

#include <algorithm>
#include <cstring>

namespace pmgpi {

static HPOINTER g_sys[SPTR_CPTR + 1];
static HPOINTER g_current = 0;
static bool g_currentSet = false;

// Shapes, top row first: '.' transparent, 'X' black, 'o' white, '^' inverted; icons also use colour letters.
struct Shape {
  LONG id;
  LONG xHot, yHotFromTop;
  const char *rows[32];
};

// clang-format off
static const Shape kShapes[] = {
    {SPTR_ARROW, 1, 1, {"X",
                        "XX",
                        "XoX",
                        "XooX",
                        "XoooX",
                        "XooooX",
                        "XoooooX",
                        "XooooooX",
                        "XoooooooX",
                        "XooooooooX",
                        "XoooooooooX",
                        "XooooooooooX",
                        "XoooooooXXXXX",
                        "XoooXoooX",
                        "XooX XoooX",
                        "XoX  XoooX",
                        "XX    XoooX",
                        "X     XoooX",
                        "       XoooX",
                        "       XoooX",
                        "        XXX", nullptr}},
    {SPTR_TEXT, 4, 8, {"XXX.XXX",
                       "...X...",
                       "...X...",
                       "...X...",
                       "...X...",
                       "...X...",
                       "...X...",
                       "...X...",
                       "...X...",
                       "...X...",
                       "...X...",
                       "...X...",
                       "...X...",
                       "...X...",
                       "...X...",
                       "XXX.XXX", nullptr}},
    {SPTR_WAIT, 8, 10, {"XXXXXXXXXXXXXXXXX",
                        "XoooooooooooooooX",
                        " XoooooooooooooX",
                        " XoXoXoXoXoXoXoX",
                        "  XoXoXoXoXoXoX",
                        "   XoXoXoXoXoX",
                        "    XoXoXoXoX",
                        "     XoXoXoX",
                        "      XoXoX",
                        "       XoX",
                        "       XoX",
                        "      XoooX",
                        "     XoooooX",
                        "    XoooXoooX",
                        "   XoooXoXoooX",
                        "  XoooXoXoXoooX",
                        " XoooXoXoXoXoooX",
                        " XoXoXoXoXoXoXoX",
                        "XoooooooooooooooX",
                        "XXXXXXXXXXXXXXXXX", nullptr}},
    {SPTR_MOVE, 8, 8, {"........X........",
                       ".......XoX.......",
                       "......XoooX......",
                       ".....XXXoXXX.....",
                       "....X...o...X....",
                       "...XX...o...XX...",
                       "..XoX...o...XoX..",
                       ".XooXXXXoXXXXooX.",
                       "Xooooooooooooooo X",
                       ".XooXXXXoXXXXooX.",
                       "..XoX...o...XoX..",
                       "...XX...o...XX...",
                       "....X...o...X....",
                       ".....XXXoXXX.....",
                       "......XoooX......",
                       ".......XoX.......",
                       "........X........", nullptr}},
    {SPTR_SIZEWE, 8, 4, {"...X.......X...",
                         "..XX.......XX..",
                         ".XoXXXXXXXXXoX.",
                         "XoooooooooooooX",
                         ".XoXXXXXXXXXoX.",
                         "..XX.......XX..",
                         "...X.......X...", nullptr}},
    {SPTR_SIZENS, 3, 7, {"...X...",
                         "..XoX..",
                         ".XoooX.",
                         "XXXoXXX",
                         "..XoX..",
                         "..XoX..",
                         "..XoX..",
                         "..XoX..",
                         "..XoX..",
                         "XXXoXXX",
                         ".XoooX.",
                         "..XoX..",
                         "...X...", nullptr}},
    {SPTR_SIZENWSE, 5, 5, {"XXXXXX.....",
                           "XooooX.....",
                           "XoooX......",
                           "XooXoX.....",
                           "XoX.XoX....",
                           "XX...XoX...",
                           ".....XoX.XX",
                           "......XoXoX",
                           ".......XooX",
                           "......XoooX",
                           ".....XXXXXX", nullptr}},
    {SPTR_SIZENESW, 5, 5, {".....XXXXXX",
                           ".....XooooX",
                           "......XoooX",
                           ".....XoXooX",
                           "....XoX.XoX",
                           "...XoX...XX",
                           "XX.XoX.....",
                           "XoXoX......",
                           "XooX.......",
                           "XoooX......",
                           "XXXXXX.....", nullptr}},
    {SPTR_ILLEGAL, 7, 7, {"....XXXXX....",
                          "..XXoooooXX..",
                          ".XooXXXXXooX.",
                          ".XoX....XooX.",
                          "XoX....XoXoX.",
                          "XoX...XoX.XoX",
                          "XoX..XoX..XoX",
                          "XoX.XoX...XoX",
                          ".XoXoX....XoX",
                          ".XooX....XoX.",
                          ".XooXXXXXooX.",
                          "..XXoooooXX..",
                          "....XXXXX....", nullptr}},
};
// clang-format on

static LONG ShapeWidth(const Shape &s) {
  LONG w = 0;
  for (int i = 0; i < 32 && s.rows[i]; ++i) w = std::max<LONG>(w, static_cast<LONG>(std::strlen(s.rows[i])));
  return w;
}

// Fills a pointer from an ASCII shape in a 32 x 32 cell.
static void FromShape(Pointer *p, const Shape &s) {
  p->cx = p->cy = 32;
  p->andMask.assign(32 * 32, 1);
  p->xorMask.assign(32 * 32, 0);
  p->xHot = s.xHot;
  p->yHot = 31 - s.yHotFromTop;
  for (int r = 0; r < 32 && s.rows[r]; ++r) {
    LONG y = 31 - r;
    const char *row = s.rows[r];
    for (LONG x = 0; row[x] && x < 32; ++x) {
      size_t i = static_cast<size_t>(y) * 32 + x;
      switch (row[x]) {
        case 'X':
          p->andMask[i] = 0;
          p->xorMask[i] = 0;
          break;
        case 'o':
          p->andMask[i] = 0;
          p->xorMask[i] = 1;
          break;
        case '^':
          p->andMask[i] = 1;
          p->xorMask[i] = 1;
          break;
        default: break;
      }
    }
  }
  (void)ShapeWidth;
}

// Icons of the message boxes and the application: a coloured disc or square with a white mark.
static void IconShape(Pointer *p, LONG id) {
  p->cx = p->cy = 32;
  p->isPointer = false;
  p->andMask.assign(32 * 32, 1);
  p->xorMask.assign(32 * 32, 0);
  p->color.assign(32 * 32, 0);
  p->hasColor = true;
  p->xHot = p->yHot = 16;
  ULONG fill = id == SPTR_ICONERROR         ? 0xD00000
               : id == SPTR_ICONWARNING     ? 0xE0C000
               : id == SPTR_ICONQUESTION    ? 0x0060C0
               : id == SPTR_ICONINFORMATION ? 0x0040C0
                                            : 0x208020;
  for (LONG y = 0; y < 32; ++y)
    for (LONG x = 0; x < 32; ++x) {
      LONG dx = x - 16, dy = y - 16;
      bool inside = id == SPTR_APPICON ? (x >= 3 && x < 29 && y >= 3 && y < 29) : (dx * dx + dy * dy <= 14 * 14);
      if (!inside) continue;
      size_t i = static_cast<size_t>(y) * 32 + x;
      p->andMask[i] = 0;
      bool edge = id == SPTR_APPICON ? (x == 3 || x == 28 || y == 3 || y == 28) : (dx * dx + dy * dy > 13 * 13);
      bool mark = false;
      if (id == SPTR_ICONERROR) mark = (std::abs(dx - dy) <= 1 || std::abs(dx + dy) <= 1) && std::abs(dx) < 8;
      else if (id == SPTR_ICONWARNING || id == SPTR_ICONINFORMATION || id == SPTR_ICONQUESTION)
        mark = std::abs(dx) <= 1 && ((id == SPTR_ICONINFORMATION) ? (dy < 6 || (dy >= 8 && dy <= 9)) && dy > -9
                                                                  : (dy > -4 || (dy <= -7 && dy >= -8)) && dy < 10);
      else if (id == SPTR_APPICON) mark = y >= 22 && y < 28 && x > 3 && x < 28;
      p->color[i] = edge ? 0x000000 : mark ? 0xFFFFFF : (id == SPTR_APPICON && y >= 22 ? 0x000080 : fill);
    }
}

// The 1-bit pointer bitmap of PM: double height, AND mask in the upper half, XOR mask in the lower half.
static HBITMAP MaskBitmap(const Pointer &p) {
  auto bm = std::make_unique<Bitmap>();
  bm->surf.width = p.cx;
  bm->surf.height = p.cy * 2;
  bm->surf.bits = 1;
  bm->surf.stride = StrideFor(p.cx, 1);
  bm->pixels.assign(static_cast<size_t>(bm->surf.stride) * bm->surf.height, 0);
  bm->surf.data = bm->pixels.data();
  bm->table = {0x000000, 0xFFFFFF};
  bm->surf.table = bm->table.data();
  bm->surf.tableSize = 2;
  for (LONG y = 0; y < p.cy; ++y)
    for (LONG x = 0; x < p.cx; ++x) {
      size_t i = static_cast<size_t>(y) * p.cx + x;
      WritePixel(bm->surf, x, y, p.xorMask[i]);
      WritePixel(bm->surf, x, y + p.cy, p.andMask[i]);
    }
  return Bitmaps().Add(std::move(bm));
}

static HBITMAP ColorBitmap(const Pointer &p) {
  auto bm = std::make_unique<Bitmap>();
  bm->surf.width = p.cx;
  bm->surf.height = p.cy;
  bm->surf.bits = 32;
  bm->surf.stride = p.cx * 4;
  bm->pixels.assign(static_cast<size_t>(bm->surf.stride) * p.cy, 0);
  bm->surf.data = bm->pixels.data();
  for (LONG y = 0; y < p.cy; ++y)
    for (LONG x = 0; x < p.cx; ++x) WritePixel(bm->surf, x, y, p.color[static_cast<size_t>(y) * p.cx + x]);
  return Bitmaps().Add(std::move(bm));
}

static HPOINTER AddPointer(std::unique_ptr<Pointer> p) {
  p->hbmPointer = MaskBitmap(*p);
  if (p->hasColor) p->hbmColor = ColorBitmap(*p);
  return Pointers().Add(std::move(p));
}

static HPOINTER SystemPointer(LONG id) {
  if (id < 1 || id > SPTR_CPTR) return 0;
  if (Pointers().Get(g_sys[id])) return g_sys[id];
  auto p = std::make_unique<Pointer>();
  p->system = true;
  const Shape *shape = nullptr;
  LONG want = id;
  if (id == SPTR_SIZE) want = SPTR_MOVE;
  if (id == SPTR_FILE || id == SPTR_FOLDER || id == SPTR_MULTFILE || id == SPTR_PROGRAM) want = SPTR_APPICON;
  for (const Shape &s : kShapes)
    if (s.id == want) shape = &s;
  if (shape) FromShape(p.get(), *shape);
  else IconShape(p.get(), want);
  g_sys[id] = AddPointer(std::move(p));
  return g_sys[id];
}

void ResetPointers() {
  Pointers().Clear();
  for (auto &h : g_sys) h = 0;
  g_current = 0;
  g_currentSet = false;
}

HPOINTER CurrentPointer() {
  Guard g(GpiLock());
  if (!g_currentSet) {
    g_current = SystemPointer(SPTR_ARROW);
    g_currentSet = true;
  }
  return Pointers().Get(g_current) ? g_current : 0;
}

// Draws pointer p with its lower-left corner at surface point (x, y) of the target.
bool DrawPointerAt(const Target &t, LONG x, LONG y, Pointer *p, ULONG fs) {
  LONG scale = (fs & DP_MINI) ? 2 : 1;
  LONG w = p->cx / scale, h = p->cy / scale;
  Surface s = t.surf;
  ULONG black = PixelFromRGB(s, 0x000000), white = PixelFromRGB(s, 0xFFFFFF);
  ULONG mask = s.bits >= 32 ? 0xFFFFFF : ((1u << s.bits) - 1);
  RECTL area{x, y, x + w, y + h};
  for (const RECTL &c : t.clip) {
    RECTL r = Intersect(area, c);
    if (Empty(r)) continue;
    for (LONG py = r.yBottom; py < r.yTop; ++py)
      for (LONG px = r.xLeft; px < r.xRight; ++px) {
        if ((fs & DP_HALFTONED) && ((px + py) & 1)) continue;
        size_t i = static_cast<size_t>((py - y) * scale) * p->cx + static_cast<size_t>((px - x) * scale);
        BYTE a = p->andMask[i], xr = p->xorMask[i];
        ULONG d = ReadPixel(s, px, py), out;
        if (a && !xr) continue;
        if (a && xr) {
          if (s.bits <= 8) out = PixelFromRGB(s, ~ReadRGB(s, px, py) & 0xFFFFFF);
          else out = ~d & mask;
        } else if (!xr) {
          out = (p->hasColor && !p->color.empty()) ? PixelFromRGB(s, p->color[i]) : black;
        } else {
          out = white;
        }
        if (fs & DP_INVERTED) out = (s.bits <= 8) ? PixelFromRGB(s, ~ReadRGB(s, px, py) & 0xFFFFFF) : (~d & mask);
        WritePixel(s, px, py, out);
      }
    NoteChanged(t, r);
  }
  return true;
}

void CompositePointerRGB(ULONG *rgb, LONG width, LONG height) {
  Guard g(GpiLock());
  HPOINTER h = CurrentPointer();
  Pointer *p = Pointers().Get(h);
  if (!p) return;
  POINTL pos = pmwin::PointerPosition();
  LONG x0 = pos.x - p->xHot, y0 = pos.y - p->yHot;
  for (LONG py = 0; py < p->cy; ++py)
    for (LONG px = 0; px < p->cx; ++px) {
      LONG sx = x0 + px, sy = y0 + py;
      if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
      size_t i = static_cast<size_t>(py) * p->cx + px;
      ULONG &d = rgb[static_cast<size_t>(height - 1 - sy) * width + sx];
      BYTE a = p->andMask[i], xr = p->xorMask[i];
      if (a && !xr) continue;
      if (a && xr) d = ~d & 0xFFFFFF;
      else if (!xr) d = p->hasColor ? p->color[i] : 0;
      else d = 0xFFFFFF;
    }
}

// Reads AND/XOR masks from a 1-bit double-height bitmap and colours from an optional colour bitmap.
static bool FillFromBitmaps(Pointer *p, Bitmap *mask, Bitmap *color) {
  if (mask) MaterializeBitmap(mask);
  if (color) MaterializeBitmap(color);
  if (!mask || mask->surf.height < 2 || mask->surf.width < 1 || mask->surf.width > 256 || mask->surf.height > 512)
    return false;
  p->cx = mask->surf.width;
  p->cy = mask->surf.height / 2;
  size_t n = static_cast<size_t>(p->cx) * p->cy;
  p->andMask.assign(n, 0);
  p->xorMask.assign(n, 0);
  for (LONG y = 0; y < p->cy; ++y)
    for (LONG x = 0; x < p->cx; ++x) {
      auto bit = [&](LONG yy) {
        return mask->surf.bits == 1 ? ReadPixel(mask->surf, x, yy) != 0 : ReadRGB(mask->surf, x, yy) > 0x7FFFFF;
      };
      p->xorMask[static_cast<size_t>(y) * p->cx + x] = bit(y);
      p->andMask[static_cast<size_t>(y) * p->cx + x] = bit(y + p->cy);
    }
  if (color) {
    p->hasColor = true;
    p->color.assign(n, 0);
    for (LONG y = 0; y < p->cy && y < color->surf.height; ++y)
      for (LONG x = 0; x < p->cx && x < color->surf.width; ++x)
        p->color[static_cast<size_t>(y) * p->cx + x] = ReadRGB(color->surf, x, y);
  }
  return true;
}

static HPOINTER FromData(const BYTE *data, ULONG size) {
  auto p = std::make_unique<Pointer>();
  if (!ReadPointerFile(data, size, p.get())) return 0;
  return AddPointer(std::move(p));
}

}  // namespace pmgpi

using namespace pmgpi;

extern "C" {

HPOINTER APIENTRY WinQuerySysPointer(HWND hwndDesktop, LONG lId, BOOL fCopy) {
  Guard g(GpiLock());
  HPOINTER h = SystemPointer(lId);
  if (!h) {
    SetError(ERR_INV_PARAMETER);
    return 0;
  }
  if (!fCopy) return h;
  Pointer *p = Pointers().Get(h);
  auto copy = std::make_unique<Pointer>(*p);
  copy->system = false;
  return AddPointer(std::move(copy));
}

BOOL APIENTRY WinSetPointer(HWND hwndDesktop, HPOINTER hptrNew) {
  Guard g(GpiLock());
  if (hptrNew && !Pointers().Get(hptrNew)) {
    SetError(ERR_INV_HPTR);
    return FALSE;
  }
  CurrentPointer();
  bool changed = g_current != hptrNew;
  g_current = hptrNew;
  g_currentSet = true;
  if (changed) DisplayPointerChanged();
  return TRUE;
}

HPOINTER APIENTRY WinQueryPointer(HWND hwndDesktop) { return CurrentPointer(); }

BOOL APIENTRY WinQueryPointerInfo(HPOINTER hptr, PPOINTERINFO pi) {
  Guard g(GpiLock());
  Pointer *p = Pointers().Get(hptr);
  if (!p || !pi) {
    SetError(ERR_INV_HPTR);
    return FALSE;
  }
  pi->fPointer = p->isPointer ? TRUE : FALSE;
  pi->xHotspot = p->xHot;
  pi->yHotspot = p->yHot;
  pi->hbmPointer = p->hbmPointer;
  pi->hbmColor = p->hbmColor;
  pi->hbmMiniPointer = 0;
  pi->hbmMiniColor = 0;
  return TRUE;
}

BOOL APIENTRY WinDrawPointer(HPS hps, LONG x, LONG y, HPOINTER hptr, ULONG fs) {
  Guard g(GpiLock());
  PS *ps = PSs().Get(hps);
  Pointer *p = Pointers().Get(hptr);
  if (!ps || !p) {
    SetError(ps ? ERR_INV_HPTR : ERR_INV_HPS);
    return FALSE;
  }
  Target t;
  if (!ResolveTarget(ps, &t)) return FALSE;
  return DrawPointerAt(t, std::clamp<LONG>(x, -0x1FFFFFFF, 0x1FFFFFFF) + t.origin.x,
                       std::clamp<LONG>(y, -0x1FFFFFFF, 0x1FFFFFFF) + t.origin.y, p, fs)
             ? TRUE
             : FALSE;
}

HPOINTER APIENTRY WinCreatePointer(HWND hwndDesktop, HBITMAP hbmPointer, BOOL fPointer, LONG xHot, LONG yHot) {
  Guard g(GpiLock());
  auto p = std::make_unique<Pointer>();
  if (!FillFromBitmaps(p.get(), Bitmaps().Get(hbmPointer), nullptr)) {
    SetError(ERR_INV_HBITMAP);
    return 0;
  }
  p->isPointer = fPointer != FALSE;
  p->xHot = std::clamp<LONG>(xHot, 0, p->cx - 1);
  p->yHot = std::clamp<LONG>(yHot, 0, p->cy - 1);
  return AddPointer(std::move(p));
}

HPOINTER APIENTRY WinCreatePointerIndirect(HWND hwndDesktop, PPOINTERINFO pi) {
  Guard g(GpiLock());
  if (!pi) return 0;
  Bitmap *color = pi->hbmColor ? Bitmaps().Get(pi->hbmColor) : nullptr;
  if (pi->hbmColor && !color) {
    SetError(ERR_INV_HBITMAP);
    return 0;
  }
  auto p = std::make_unique<Pointer>();
  if (!FillFromBitmaps(p.get(), Bitmaps().Get(pi->hbmPointer), color)) {
    SetError(ERR_INV_HBITMAP);
    return 0;
  }
  p->isPointer = pi->fPointer != FALSE;
  p->xHot = std::clamp<LONG>(pi->xHotspot, 0, p->cx - 1);
  p->yHot = std::clamp<LONG>(pi->yHotspot, 0, p->cy - 1);
  return AddPointer(std::move(p));
}

BOOL APIENTRY WinDestroyPointer(HPOINTER hptr) {
  Guard g(GpiLock());
  Pointer *p = Pointers().Get(hptr);
  if (!p || p->system) {
    SetError(ERR_INV_HPTR);
    return FALSE;
  }
  HBITMAP a = p->hbmPointer, b = p->hbmColor;
  if (Bitmap *bm = Bitmaps().Get(a)) DropPending(bm);
  if (Bitmap *bm = Bitmaps().Get(b)) DropPending(bm);
  Pointers().Remove(hptr);
  Bitmaps().Remove(a);
  Bitmaps().Remove(b);
  if (g_current == hptr) {
    g_current = SystemPointer(SPTR_ARROW);
    DisplayPointerChanged();
  }
  return TRUE;
}

HPOINTER APIENTRY WinCreatePointerFromData(HWND hwndDesktop, const BYTE *pbData, ULONG cbData) {
  Guard g(GpiLock());
  if (!pbData) return 0;
  HPOINTER h = FromData(pbData, cbData);
  if (!h) SetError(ERR_INV_PARAMETER);
  return h;
}

HPOINTER APIENTRY WinLoadPointer(HWND hwndDesktop, HMODULE hmod, ULONG idres) {
  PVOID data = nullptr;
  ULONG size = 0;
  if (DosQueryResourceSize(hmod, RT_POINTER, idres, &size) != 0 ||
      DosGetResource(hmod, RT_POINTER, idres, &data) != 0 || !data) {
    SetError(0x100a);  // PMERR_RESOURCE_NOT_FOUND
    return 0;
  }
  HPOINTER h = WinCreatePointerFromData(hwndDesktop, static_cast<const BYTE *>(data), size);
  DosFreeResource(data);
  return h;
}

}  // extern "C"
