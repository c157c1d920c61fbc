// Attributes of a presentation space: foreground and background colours and mixes.
#include "gpicore.h"
#include <pmwinint.h>

#include <algorithm>
#include <cstring>

using namespace pmgpi;

extern "C" {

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
