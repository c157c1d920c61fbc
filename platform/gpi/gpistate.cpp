// The graphics family's state: the lock, the handle tables, the screen and its configuration, colours,
// drawing targets of presentation spaces and the screen operations of the window manager.
#include "gpicore.h"
#include <pmwinint.h>
#include <os2emu.h>
#include "../display/display.h"

#include <os2emugfx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pmgpi {

std::recursive_mutex &GpiLock() {
  static std::recursive_mutex m;
  return m;
}
std::recursive_mutex &ScreenLock() { return GpiLock(); }

HandleTable<DC> &DCs() {
  static HandleTable<DC> t(Kind::DC);
  return t;
}
HandleTable<PS> &PSs() {
  static HandleTable<PS> t(Kind::PS);
  return t;
}
HandleTable<Bitmap> &Bitmaps() {
  static HandleTable<Bitmap> t(Kind::Bitmap);
  return t;
}
HandleTable<Palette> &Palettes() {
  static HandleTable<Palette> t(Kind::Palette);
  return t;
}
HandleTable<Pointer> &Pointers() {
  static HandleTable<Pointer> t(Kind::Pointer);
  return t;
}

void SetError(ULONG err) { pmwin::SetLastError(err); }

// ---- colours ------------------------------------------------------------------------------------------------------
const ULONG *DefaultColors16() {
  static const ULONG c[16] = {0xFFFFFF, 0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF, 0xFFFF00, 0x000000,
                              0x808080, 0x000080, 0x800000, 0x800080, 0x008000, 0x008080, 0x808000, 0xCCCCCC};
  return c;
}

void DefaultPalette256(ULONG *out) {
  static const ULONG first[16] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xCCCCCC,
                                  0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
  for (int i = 0; i < 16; ++i) out[i] = first[i];
  int n = 16;
  static const ULONG level[6] = {0, 0x33, 0x66, 0x99, 0xCC, 0xFF};
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) out[n++] = (level[r] << 16) | (level[g] << 8) | level[b];
  for (int i = 0; n < 256; ++i, ++n) {
    ULONG v = static_cast<ULONG>(8 + i * 10);
    out[n] = (v << 16) | (v << 8) | v;
  }
}

static ULONG g_sysColors[SYSCLR_CSYSCOLORS];
static bool g_sysColorsInit = false;

static void InitSysColors() {
  if (g_sysColorsInit) return;
  g_sysColorsInit = true;
  for (auto &c : g_sysColors) c = 0xCCCCCC;
  auto set = [](LONG id, ULONG rgb) { g_sysColors[id - SYSCLR_SHADOWHILITEBGND] = rgb; };
  set(SYSCLR_SHADOWHILITEBGND, 0x808080);
  set(SYSCLR_SHADOWHILITEFGND, 0xFFFFFF);
  set(SYSCLR_SHADOWTEXT, 0x808080);
  set(SYSCLR_ENTRYFIELD, 0xFFFFFF);
  set(SYSCLR_MENUDISABLEDTEXT, 0x808080);
  set(SYSCLR_MENUHILITE, 0xFFFFFF);
  set(SYSCLR_MENUHILITEBGND, 0x000080);
  set(SYSCLR_PAGEBACKGROUND, 0xFFFFFF);
  set(SYSCLR_FIELDBACKGROUND, 0xCCCCCC);
  set(SYSCLR_BUTTONLIGHT, 0xFFFFFF);
  set(SYSCLR_BUTTONMIDDLE, 0xCCCCCC);
  set(SYSCLR_BUTTONDARK, 0x808080);
  set(SYSCLR_BUTTONDEFAULT, 0x000000);
  set(SYSCLR_TITLEBOTTOM, 0x808080);
  set(SYSCLR_SHADOW, 0x808080);
  set(SYSCLR_ICONTEXT, 0xFFFFFF);
  set(SYSCLR_DIALOGBACKGROUND, 0xCCCCCC);
  set(SYSCLR_HILITEFOREGROUND, 0xFFFFFF);
  set(SYSCLR_HILITEBACKGROUND, 0x808080);
  set(SYSCLR_INACTIVETITLETEXTBGND, 0xCCCCCC);
  set(SYSCLR_ACTIVETITLETEXTBGND, 0x000080);
  set(SYSCLR_INACTIVETITLETEXT, 0x808080);
  set(SYSCLR_ACTIVETITLETEXT, 0xFFFFFF);
  set(SYSCLR_OUTPUTTEXT, 0x000000);
  set(SYSCLR_WINDOWSTATICTEXT, 0x000080);
  set(SYSCLR_SCROLLBAR, 0xE0E0E0);
  set(SYSCLR_BACKGROUND, 0x4070A0);
  set(SYSCLR_ACTIVETITLE, 0x000080);
  set(SYSCLR_INACTIVETITLE, 0xCCCCCC);
  set(SYSCLR_MENU, 0xCCCCCC);
  set(SYSCLR_WINDOW, 0xFFFFFF);
  set(SYSCLR_WINDOWFRAME, 0x000000);
  set(SYSCLR_MENUTEXT, 0x000000);
  set(SYSCLR_WINDOWTEXT, 0x000000);
  set(SYSCLR_TITLETEXT, 0xFFFFFF);
  set(SYSCLR_ACTIVEBORDER, 0xCCCCCC);
  set(SYSCLR_INACTIVEBORDER, 0xCCCCCC);
  set(SYSCLR_APPWORKSPACE, 0xFFFFE0);
  set(SYSCLR_HELPBACKGROUND, 0xFFFFFF);
  set(SYSCLR_HELPTEXT, 0x000080);
  set(SYSCLR_HELPHILITE, 0x008080);
}

ULONG SysColorRGB(LONG sysclr) {
  Guard g(GpiLock());
  InitSysColors();
  if (sysclr < SYSCLR_SHADOWHILITEBGND || sysclr > SYSCLR_HELPHILITE) return 0;
  return g_sysColors[sysclr - SYSCLR_SHADOWHILITEBGND];
}

ULONG ColorToRGB(PS *ps, LONG color, bool background) {
  switch (color) {
    case CLR_WHITE: return 0xFFFFFF;
    case CLR_BLACK: return 0x000000;
    case CLR_FALSE: return 0x000000;
    case CLR_TRUE: return 0xFFFFFF;
    case CLR_DEFAULT: color = background ? CLR_BACKGROUND : CLR_NEUTRAL; break;
    default: break;
  }
  if (color < 0) {
    if (color >= SYSCLR_SHADOWHILITEBGND && color <= SYSCLR_HELPHILITE) return SysColorRGB(color);
    return 0;
  }
  if (ps && ps->rgbMode) return static_cast<ULONG>(color) & 0xFFFFFF;
  if (ps && !ps->logTable.empty()) {
    if (static_cast<size_t>(color) < ps->logTable.size())
      return ps->logTable[static_cast<size_t>(color)] & 0xFFFFFF;
    if (color < 16) return DefaultColors16()[color];
    return 0;
  }
  if (ps && ps->palette) {
    if (Palette *p = Palettes().Get(ps->palette))
      if (static_cast<size_t>(color) < p->entries.size()) return p->entries[static_cast<size_t>(color)] & 0xFFFFFF;
  }
  if (color < 16) return DefaultColors16()[color];
  return 0;
}

// ---- the screen --------------------------------------------------------------------------------------------------
static Screen g_screen;
static std::vector<BYTE> g_screenPixels;
static bool g_running = false;

Screen *GetScreen() { return g_running ? &g_screen : nullptr; }

Surface ScreenSurface() {
  Surface s;
  if (!g_running) return s;
  s.width = g_screen.width;
  s.height = g_screen.height;
  s.bits = g_screen.bits;
  s.stride = g_screen.stride;
  s.data = g_screen.pixels;
  if (g_screen.bits == 8) {
    s.table = g_screen.palette;
    s.tableSize = 256;
  }
  return s;
}

// Bitmaps that hold deferred screen copies.
static size_t g_pendingBitmaps = 0;

// In-process configuration set by Os2GfxConfigure.
static bool g_cfgSet = false;
static GraphicsConfig g_cfg;
static bool g_displaySet = false;

bool ParseScreenText(const char *text, GraphicsConfig *cfg) {
  if (!text) return false;
  long w = 0, h = 0, b = 0;
  char tail = 0;
  if (std::sscanf(text, "%ldx%ldx%ld%c", &w, &h, &b, &tail) != 3) return false;
  if (w < 1 || h < 1 || w > 16384 || h > 16384) return false;
  if (b != 8 && b != 16 && b != 24 && b != 32) return false;
  if (static_cast<uint64_t>(StrideFor(static_cast<LONG>(w), static_cast<ULONG>(b))) * static_cast<uint64_t>(h) >
      (512ull << 20))
    return false;
  cfg->width = static_cast<LONG>(w);
  cfg->height = static_cast<LONG>(h);
  cfg->bits = static_cast<ULONG>(b);
  return true;
}

bool ParseDisplayMode(const char *text, DisplayMode *mode) {
  if (!text) return false;
  if (!std::strcmp(text, "headless")) *mode = DisplayMode::Headless;
  else if (!std::strcmp(text, "x11")) *mode = DisplayMode::X11;
  else if (!std::strcmp(text, "x11-rootless")) *mode = DisplayMode::X11Rootless;
  else return false;
  return true;
}

static bool QueryValue(const char *name, std::string *out) {
  char buf[128];
  if (Os2EmuQueryConfig(name, buf, sizeof buf)) {
    *out = buf;
    return true;
  }
  const char *e = std::getenv(name);
  if (!e) return false;
  *out = e;
  return true;
}

GraphicsConfig CurrentConfig() {
  Guard g(GpiLock());
  GraphicsConfig cfg;
  std::string v;
  if (g_cfgSet) {
    cfg.width = g_cfg.width;
    cfg.height = g_cfg.height;
    cfg.bits = g_cfg.bits;
  } else if (QueryValue("OS2_SCREEN", &v) && !v.empty() && !ParseScreenText(v.c_str(), &cfg)) {
    std::fprintf(stderr, "os2 : OS2_SCREEN \"%s\" is not WIDTHxHEIGHTxBITS, using 1024x768x32\n", v.c_str());
  }
  if (g_displaySet) {
    cfg.display = g_cfg.display;
  } else if (QueryValue("OS2_DISPLAY", &v) && !v.empty() && !ParseDisplayMode(v.c_str(), &cfg.display)) {
    std::fprintf(stderr, "os2 : OS2_DISPLAY \"%s\" unknown, using headless\n", v.c_str());
  }
  return cfg;
}

static void OnPointerMoved(LONG, LONG) { DisplayPointerChanged(); }

static bool StartGraphicsLocked();

bool StartGraphics() {
  StopGraphics();
  if (!StartGraphicsLocked()) return false;
  StartScreenshotSignal();
  return true;
}

static bool StartGraphicsLocked() {
  Guard g(GpiLock());
  GraphicsConfig cfg = CurrentConfig();
  LONG w = cfg.width, h = cfg.height;
  if (!display::Open(cfg.display, &w, &h)) return false;
  g_screen = Screen();
  g_screen.width = w;
  g_screen.height = h;
  g_screen.bits = cfg.bits;
  g_screen.stride = StrideFor(w, cfg.bits);
  try {
    g_screenPixels.assign(static_cast<size_t>(g_screen.stride) * static_cast<size_t>(h), 0);
  } catch (...) {
    display::Close();
    return false;
  }
  g_screen.pixels = g_screenPixels.data();
  if (cfg.bits == 8) {
    DefaultPalette256(g_screen.palette);
    g_screen.paletteSize = 256;
  }
  g_running = true;
  Surface s = ScreenSurface();
  FillSurfaceRect(s, RECTL{0, 0, w, h}, PixelFromRGB(s, SysColorRGB(SYSCLR_BACKGROUND)), FM_OVERPAINT);
  pmwin::SetPointerMovedCallback(OnPointerMoved);
  display::Start();
  return true;
}

bool ChangeScreenMode(LONG cx, LONG cy, ULONG bits) {
  char text[64];
  std::snprintf(text, sizeof text, "%ldx%ldx%lu", (long)cx, (long)cy, (unsigned long)bits);
  GraphicsConfig cfg;
  if (!ParseScreenText(text, &cfg)) return false;
  Guard g(GpiLock());
  if (!g_running || !display::CanChangeMode()) return false;
  std::vector<BYTE> pixels;
  try {
    pixels.assign(static_cast<size_t>(StrideFor(cx, bits)) * static_cast<size_t>(cy), 0);
  } catch (...) {
    return false;
  }
  // Deferred copies from the old screen are made now, while it is still there.
  Bitmaps().ForEach([](LHANDLE, Bitmap *bm) { MaterializeBitmap(bm); });
  g_screenPixels.swap(pixels);
  g_screen.width = cx;
  g_screen.height = cy;
  g_screen.bits = bits;
  g_screen.stride = StrideFor(cx, bits);
  g_screen.pixels = g_screenPixels.data();
  if (bits == 8) {
    DefaultPalette256(g_screen.palette);
    g_screen.paletteSize = 256;
  } else {
    g_screen.paletteSize = 0;
  }
  Surface s = ScreenSurface();
  FillSurfaceRect(s, RECTL{0, 0, cx, cy}, PixelFromRGB(s, SysColorRGB(SYSCLR_BACKGROUND)), FM_OVERPAINT);
  display::ScreenResized(cx, cy);
  return true;
}

void StopGraphics() {
  // The driver stops first, without the graphics lock: its thread may be waiting for it.
  static std::mutex stopMu;
  std::lock_guard<std::mutex> once(stopMu);
  StopScreenshotSignal();
  display::Close();
  Guard g(GpiLock());
  if (!g_running) return;
  pmwin::SetPointerMovedCallback(nullptr);
  PSs().Clear();
  DCs().Clear();
  Bitmaps().Clear();
  g_pendingBitmaps = 0;
  Palettes().Clear();
  ResetPointers();
  ResetFonts();
  ResetPresParams();
  g_running = false;
  g_screen = Screen();
  g_screenPixels.clear();
  g_screenPixels.shrink_to_fit();
}

void DisplayScreenChanged(const RECTL &r) {
  if (g_running) display::Changed(r);
}
void DisplayPointerChanged() {
  if (g_running) display::PointerChanged();
}
void ScreenChanged(const RECTL &r) { DisplayScreenChanged(r); }
void PointerChanged() { DisplayPointerChanged(); }

// ---- drawing targets --------------------------------------------------------------------------------------------
static std::vector<RECTL> IntersectLists(const std::vector<RECTL> &a, const std::vector<RECTL> &b) {
  std::vector<RECTL> out;
  for (const RECTL &x : a)
    for (const RECTL &y : b) {
      RECTL r = Intersect(x, y);
      if (!Empty(r)) out.push_back(r);
    }
  return out;
}

void AddPending(Bitmap *bm, const RECTL &dst, LONG sx, LONG sy) {
  if (bm->pending.size() >= 64) MaterializeBitmap(bm);  // a long list is moved at once
  bool wasEmpty = bm->pending.empty();
  // Entries wholly covered by the new one are superseded.
  auto covered = [&](const Bitmap::Pending &p) {
    return p.dst.xLeft >= dst.xLeft && p.dst.xRight <= dst.xRight && p.dst.yBottom >= dst.yBottom &&
           p.dst.yTop <= dst.yTop;
  };
  bm->pending.erase(std::remove_if(bm->pending.begin(), bm->pending.end(), covered), bm->pending.end());
  bm->pending.push_back(Bitmap::Pending{dst, sx, sy});
  if (wasEmpty) ++g_pendingBitmaps;
}

void MaterializeBitmap(Bitmap *bm) {
  if (bm->pending.empty()) return;
  Surface scr = ScreenSurface();
  if (scr.data) {
    for (const Bitmap::Pending &p : bm->pending)
      BlitSurface(bm->surf, p.dst.xLeft, p.dst.yBottom, scr, p.sx, p.sy, p.dst.xRight - p.dst.xLeft,
                  p.dst.yTop - p.dst.yBottom, 0xCC, 0);
  }
  bm->pending.clear();
  --g_pendingBitmaps;
}

void DropPending(Bitmap *bm) {
  if (bm->pending.empty()) return;
  bm->pending.clear();
  --g_pendingBitmaps;
}

void BeforeScreenWrite() {
  if (!g_pendingBitmaps) return;
  Bitmaps().ForEach([](LHANDLE, Bitmap *bm) { MaterializeBitmap(bm); });
}

bool ResolveTarget(PS *ps, Target *t, Use use) {
  if (ps->kind == PSKind::Memory) {
    Bitmap *bm = Bitmaps().Get(ps->bitmap);
    if (!bm) return false;
    if (use != Use::BlitTarget) MaterializeBitmap(bm);
    t->bitmap = bm;
    t->surf = bm->surf;
    t->origin = POINTL{0, 0};
    t->clip.assign(1, RECTL{0, 0, bm->surf.width, bm->surf.height});
    t->screen = false;
    return true;
  }
  if (!g_running || ps->dead) return false;
  if (use != Use::Read) BeforeScreenWrite();
  t->surf = ScreenSurface();
  t->screen = true;
  t->bitmap = nullptr;
  RECTL whole{0, 0, g_screen.width, g_screen.height};
  if (ps->kind == PSKind::Screen) {
    t->origin = POINTL{0, 0};
    t->clip.assign(1, whole);
  } else {
    uint64_t gen = pmwin::LayoutGeneration();
    if (gen != ps->clipGen || ps->clip.empty()) {
      ps->clip.clear();
      ps->origin = POINTL{0, 0};
      RECTL wr;
      bool clipKids = pmwin::ClipsChildren(ps->hwnd);
      if (!pmwin::WindowScreenRect(ps->hwnd, &wr) || !pmwin::VisibleRects(ps->hwnd, clipKids, &ps->clip)) {
        ps->dead = true;
        return false;
      }
      ps->origin = POINTL{wr.xLeft, wr.yBottom};
      ps->clipGen = gen;
    }
    t->origin = ps->origin;
    t->clip = ps->clip;
  }
  if (ps->hasLimit) t->clip = IntersectLists(t->clip, ps->limit);
  std::vector<RECTL> clipped;
  for (const RECTL &r : t->clip) {
    RECTL c = Intersect(r, whole);
    if (!Empty(c)) clipped.push_back(c);
  }
  t->clip.swap(clipped);
  return true;
}

void NoteChanged(const Target &t, const RECTL &r) {
  if (t.screen && !Empty(r)) DisplayScreenChanged(r);
}

void FillTargetRect(const Target &t, const RECTL &r, ULONG pixel, LONG mix) {
  for (const RECTL &c : t.clip) {
    RECTL x = Intersect(r, c);
    if (Empty(x)) continue;
    FillSurfaceRect(t.surf, x, pixel, mix);
    NoteChanged(t, x);
  }
}

void FillTargetHalftone(const Target &t, const RECTL &r, ULONG pixel, LONG mix) {
  for (const RECTL &c : t.clip) {
    RECTL x = Intersect(r, c);
    if (Empty(x)) continue;
    for (LONG py = x.yBottom; py < x.yTop; ++py)
      for (LONG px = x.xLeft + ((x.xLeft + py) & 1); px < x.xRight; px += 2)
        WritePixel(t.surf, px, py,
                   (mix == FM_DEFAULT || mix == FM_OVERPAINT)
                       ? pixel
                       : MixPixel(mix, pixel, ReadPixel(t.surf, px, py), t.surf.bits));
    NoteChanged(t, x);
  }
}

void SetTargetPel(const Target &t, LONG x, LONG y, ULONG pixel, LONG mix) {
  for (const RECTL &c : t.clip) {
    if (x >= c.xLeft && x < c.xRight && y >= c.yBottom && y < c.yTop) {
      ULONG d = ReadPixel(t.surf, x, y);
      WritePixel(t.surf, x, y,
                 (mix == FM_DEFAULT || mix == FM_OVERPAINT) ? pixel : MixPixel(mix, pixel, d, t.surf.bits));
      NoteChanged(t, RECTL{x, y, x + 1, y + 1});
      return;
    }
  }
}

// ---- screen operations of the window manager ------------------------------------------------------------------
void CopyScreenArea(const RECTL &source, LONG dx, LONG dy, const std::vector<RECTL> &clip) {
  Guard g(GpiLock());
  if (!g_running) return;
  Surface s = ScreenSurface();
  RECTL whole{0, 0, s.width, s.height};
  RECTL src = Intersect(source, whole);
  if (Empty(src)) return;
  RECTL dst{src.xLeft + dx, src.yBottom + dy, src.xRight + dx, src.yTop + dy};
  BeforeScreenWrite();
  // Copy every clip part from a snapshot of the source, so overlapping parts never read moved pixels.
  std::vector<RECTL> parts;
  for (const RECTL &c : clip) {
    RECTL d = Intersect(Intersect(dst, c), whole);
    if (!Empty(d)) parts.push_back(d);
  }
  if (parts.empty()) return;
  LONG bpp = static_cast<LONG>(s.bits / 8);
  LONG w = src.xRight - src.xLeft, h = src.yTop - src.yBottom;
  std::vector<BYTE> snap(static_cast<size_t>(w) * bpp * h);
  for (LONG y = 0; y < h; ++y)
    std::memcpy(&snap[static_cast<size_t>(y) * w * bpp], s.Row(src.yBottom + y) + src.xLeft * bpp,
                static_cast<size_t>(w) * bpp);
  for (const RECTL &d : parts) {
    size_t n = static_cast<size_t>(d.xRight - d.xLeft) * bpp;
    for (LONG y = d.yBottom; y < d.yTop; ++y) {
      LONG sy = y - dy - src.yBottom, sx = d.xLeft - dx - src.xLeft;
      std::memcpy(s.Row(y) + d.xLeft * bpp, &snap[(static_cast<size_t>(sy) * w + sx) * bpp], n);
    }
    DisplayScreenChanged(d);
  }
}

void FillScreenRects(const std::vector<RECTL> &rects, ULONG rgb) {
  Guard g(GpiLock());
  if (!g_running) return;
  BeforeScreenWrite();
  Surface s = ScreenSurface();
  ULONG p = PixelFromRGB(s, rgb);
  for (const RECTL &r : rects) {
    RECTL c = Intersect(r, RECTL{0, 0, s.width, s.height});
    if (Empty(c)) continue;
    FillSurfaceRect(s, c, p, FM_OVERPAINT);
    DisplayScreenChanged(c);
  }
}

bool ParseFontNameSize(const char *text, LONG *points, std::string *face) {
  if (!text) return false;
  const char *dot = std::strchr(text, '.');
  if (!dot || dot == text || !dot[1]) return false;
  long v = 0;
  for (const char *p = text; p < dot; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > 999) return false;
  }
  if (v < 1) return false;
  *points = static_cast<LONG>(v);
  *face = dot + 1;
  return true;
}

}  // namespace pmgpi

using namespace pmgpi;

// ---- os2emugfx.h -----------------------------------------------------------------------------------------------------
extern "C" {

BOOL APIENTRY Os2GfxConfigure(LONG cx, LONG cy, ULONG cBitCount, PCSZ pszDisplay) {
  GraphicsConfig c;
  char text[64];
  std::snprintf(text, sizeof text, "%ldx%ldx%lu", static_cast<long>(cx), static_cast<long>(cy),
                static_cast<unsigned long>(cBitCount));
  if (!ParseScreenText(text, &c)) return FALSE;
  DisplayMode mode = DisplayMode::Headless;
  if (pszDisplay && !ParseDisplayMode(pszDisplay, &mode)) return FALSE;
  Guard g(GpiLock());
  g_cfg.width = c.width;
  g_cfg.height = c.height;
  g_cfg.bits = c.bits;
  g_cfgSet = true;
  if (pszDisplay) {
    g_cfg.display = mode;
    g_displaySet = true;
  }
  return TRUE;
}

VOID APIENTRY Os2GfxResetConfig(VOID) {
  Guard g(GpiLock());
  g_cfgSet = false;
  g_displaySet = false;
}

BOOL APIENTRY Os2GfxQueryScreen(POS2SCREENINFO p) {
  if (!p) return FALSE;
  Guard g(GpiLock());
  if (!g_running) return FALSE;
  p->cx = g_screen.width;
  p->cy = g_screen.height;
  p->cBitCount = g_screen.bits;
  p->cbStride = g_screen.stride;
  p->pbBits = g_screen.pixels;
  p->cPalette = g_screen.paletteSize;
  std::memcpy(p->aulPalette, g_screen.palette, sizeof p->aulPalette);
  return TRUE;
}

VOID APIENTRY Os2GfxLockScreen(VOID) { GpiLock().lock(); }
VOID APIENTRY Os2GfxUnlockScreen(VOID) { GpiLock().unlock(); }

LONG APIENTRY Os2GfxQueryPel(LONG x, LONG y) {
  Guard g(GpiLock());
  if (!g_running || x < 0 || y < 0 || x >= g_screen.width || y >= g_screen.height) return -1;
  return static_cast<LONG>(ReadRGB(ScreenSurface(), x, y));
}

// Tells every top-level window (posted, outside the graphics lock), as PM does when the colours change.
static void PostToTopLevels(ULONG msg) {
  for (HWND h : pmwin::TopLevelWindows()) WinPostMsg(h, msg, MPVOID, MPVOID);
}

BOOL APIENTRY Os2GfxSetPaletteEntries(ULONG ulStart, ULONG ulCount, const ULONG *aulRGB) {
  {
    Guard g(GpiLock());
    if (!g_running || g_screen.bits != 8 || !aulRGB || ulStart > 256 || ulCount > 256 - ulStart) return FALSE;
    for (ULONG i = 0; i < ulCount; ++i) g_screen.palette[ulStart + i] = aulRGB[i] & 0xFFFFFF;
    DisplayScreenChanged(RECTL{0, 0, g_screen.width, g_screen.height});
  }
  PostToTopLevels(WM_REALIZEPALETTE);
  return TRUE;
}

BOOL APIENTRY Os2GfxWriteScreen(LONG x, LONG y, LONG cx, LONG cy, const BYTE *pbBits, LONG cbStride) {
  Guard g(GpiLock());
  if (!g_running || !pbBits || cx < 0 || cy < 0) return FALSE;
  Surface s = ScreenSurface();
  LONG bpp = static_cast<LONG>(s.bits / 8);
  if (cbStride < cx * bpp) return FALSE;
  RECTL r = Intersect(RECTL{x, y, x + cx, y + cy}, RECTL{0, 0, s.width, s.height});
  if (Empty(r)) return TRUE;
  BeforeScreenWrite();
  for (LONG row = r.yBottom; row < r.yTop; ++row)
    std::memcpy(s.Row(row) + r.xLeft * bpp,
                pbBits + static_cast<size_t>(row - y) * cbStride + static_cast<size_t>(r.xLeft - x) * bpp,
                static_cast<size_t>(r.xRight - r.xLeft) * bpp);
  DisplayScreenChanged(r);
  return TRUE;
}

ULONG APIENTRY Os2GfxQueryX11Window(HWND hwnd) { return display::XWindowFor(hwnd); }
BOOL APIENTRY Os2GfxFlushDisplay(ULONG ms) { return display::Flush(ms) ? TRUE : FALSE; }

}  // extern "C"

static BOOL SetSysColorsLocked(ULONG flFormat, LONG clrFirst, ULONG cclr, PLONG pclr);

extern "C" BOOL APIENTRY WinSetSysColors(HWND hwndDesktop, ULONG flOptions, ULONG flFormat, LONG clrFirst,
                                         ULONG cclr, PLONG pclr) {
  if (!SetSysColorsLocked(flFormat, clrFirst, cclr, pclr)) return FALSE;
  PostToTopLevels(WM_SYSCOLORCHANGE);
  return TRUE;
}

static BOOL SetSysColorsLocked(ULONG flFormat, LONG clrFirst, ULONG cclr, PLONG pclr) {
  Guard g(GpiLock());
  InitSysColors();
  if (!pclr || cclr > static_cast<ULONG>(SYSCLR_CSYSCOLORS)) return FALSE;
  if (flFormat == LCOLF_INDRGB) {
    for (ULONG i = 0; i + 1 < cclr; i += 2) {
      LONG id = pclr[i];
      if (id >= SYSCLR_SHADOWHILITEBGND && id <= SYSCLR_HELPHILITE)
        g_sysColors[id - SYSCLR_SHADOWHILITEBGND] = static_cast<ULONG>(pclr[i + 1]) & 0xFFFFFF;
    }
  } else if (flFormat == LCOLF_CONSECRGB) {
    if (clrFirst < SYSCLR_SHADOWHILITEBGND || clrFirst + static_cast<LONG>(cclr) - 1 > SYSCLR_HELPHILITE)
      return FALSE;
    for (ULONG i = 0; i < cclr; ++i)
      g_sysColors[clrFirst - SYSCLR_SHADOWHILITEBGND + static_cast<LONG>(i)] =
          static_cast<ULONG>(pclr[i]) & 0xFFFFFF;
  } else {
    return FALSE;
  }
  return TRUE;
}
