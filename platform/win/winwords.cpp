// Window words: the class's extra bytes of each window and the reserved QWL_/QWS_ indices.
#include "wm.h"

#include <cstring>

using namespace pmwin;

extern "C" {

// ---- window words ---------------------------------------------------------------------------------------
static bool WordRange(Window *w, LONG index, size_t size) {
  // Pointer-sized values may sit in a 4-byte slot, as on 32-bit PM; the record keeps 8 bytes of slack.
  size_t need = size > 4 ? 4 : size;
  return index >= 0 && w->cls && (size_t)index + need <= w->cls->cbData && (size_t)index + size <= w->words.size();
}

BOOL APIENTRY WinSetWindowULong(HWND hwnd, LONG index, ULONG ul) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  if (index == QWL_STYLE) {
    ULONG before = w->style;
    w->style = ul;
    if ((before ^ ul) & WS_VISIBLE) LayoutChangedLocked();
    return TRUE;
  }
  if (!WordRange(w, index, 4)) {
    SetError(PMERR_PARAMETER_OUT_OF_RANGE);
    return FALSE;
  }
  memcpy(&w->words[(size_t)index], &ul, 4);
  return TRUE;
}

ULONG APIENTRY WinQueryWindowULong(HWND hwnd, LONG index) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return 0;
  }
  switch (index) {
    case QWL_STYLE: return w->style;
    case QWL_HMQ: return w->hmq;
    case QWS_ID: return w->id;
    default: break;
  }
  if (!WordRange(w, index, 4)) {
    SetError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  ULONG v;
  memcpy(&v, &w->words[(size_t)index], 4);
  return v;
}

BOOL APIENTRY WinSetWindowUShort(HWND hwnd, LONG index, USHORT us) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  if (index == QWS_ID) {
    w->id = us;
    return TRUE;
  }
  if (!WordRange(w, index, 2)) {
    SetError(PMERR_PARAMETER_OUT_OF_RANGE);
    return FALSE;
  }
  memcpy(&w->words[(size_t)index], &us, 2);
  return TRUE;
}

USHORT APIENTRY WinQueryWindowUShort(HWND hwnd, LONG index) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return 0;
  }
  if (index == QWS_ID) return (USHORT)w->id;
  if (!WordRange(w, index, 2)) {
    SetError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  USHORT v;
  memcpy(&v, &w->words[(size_t)index], 2);
  return v;
}

BOOL APIENTRY WinSetWindowPtr(HWND hwnd, LONG index, PVOID p) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  if (index == QWP_PFNWP) {
    if (!p) return FALSE;
    w->proc = (PFNWP)p;
    return TRUE;
  }
  if (!WordRange(w, index, sizeof(void *))) {
    SetError(PMERR_PARAMETER_OUT_OF_RANGE);
    return FALSE;
  }
  memcpy(&w->words[(size_t)index], &p, sizeof(p));
  return TRUE;
}

PVOID APIENTRY WinQueryWindowPtr(HWND hwnd, LONG index) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return nullptr;
  }
  if (index == QWP_PFNWP) return (PVOID)w->proc;
  if (!WordRange(w, index, sizeof(void *))) {
    SetError(PMERR_PARAMETER_OUT_OF_RANGE);
    return nullptr;
  }
  PVOID p;
  memcpy(&p, &w->words[(size_t)index], sizeof(p));
  return p;
}

BOOL APIENTRY WinSetWindowBits(HWND hwnd, LONG index, ULONG flData, ULONG flMask) {
  TS().lastError = 0;
  ULONG v = WinQueryWindowULong(hwnd, index);
  if (TS().lastError) return FALSE;
  return WinSetWindowULong(hwnd, index, (v & ~flMask) | (flData & flMask));
}

}  // extern "C"
