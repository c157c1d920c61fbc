// Presentation spaces: memory and window spaces, association with device contexts, the screen space,
// reset and erase.
#include "gpicore.h"
#include <pmwinint.h>

#include <algorithm>
#include <cstring>

namespace pmgpi {

PS *GetPS(HPS hps) {
  PS *ps = PSs().Get(hps);
  if (!ps) SetError(ERR_INV_HPS);
  return ps;
}

// The colours that a PS's palette or logical colour table gives to an index bitmap selected into it.
void ApplyPSColorsToBitmap(PS *ps) {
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
  ULONG p =
      PixelFromRGB(t.surf, ps->rgbMode ? DefaultColors16()[CLR_BACKGROUND] : ColorToRGB(ps, CLR_BACKGROUND, true));
  for (const RECTL &c : t.clip) {
    FillSurfaceRect(t.surf, c, p, FM_OVERPAINT);
    NoteChanged(t, c);
  }
  return TRUE;
}

}  // extern "C"
