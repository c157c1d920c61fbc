// Palettes and colour tables: palettes selected into spaces, logical colour tables, real colours and the
// nearest colour of the device.
#include "gpicore.h"
#include <pmwinint.h>

#include <algorithm>
#include <cstring>

using namespace pmgpi;

extern "C" {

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
        for (LONG i = 0; i < lCount; ++i)
          ps->logTable[static_cast<size_t>(lStart + i)] = static_cast<ULONG>(alTable[i]) & 0xFFFFFF;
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
        old->selectedIn.erase(std::remove(old->selectedIn.begin(), old->selectedIn.end(), hps),
                              old->selectedIn.end());
      ps->palette = 0;
      ApplyPSColorsToBitmap(ps);
      return TRUE;
    }
    default: SetError(ERR_INV_PARAMETER); return FALSE;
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
  for (LONG i = lStart; i < static_cast<LONG>(t.size()) && n < lCount; ++i)
    alArray[n++] = static_cast<LONG>(t[static_cast<size_t>(i)]);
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

}  // extern "C"
