// Presentation parameters of windows (colours and fonts that controls draw with), inherited from the
// parent chain. Stored here by window handle; the window manager drops them when a window is destroyed.
#include "gpicore.h"
#include <pmwinint.h>

#include <cstring>
#include <map>

namespace pmgpi {

namespace {
std::map<HWND, std::map<ULONG, std::vector<BYTE>>> &Params() {
  static std::map<HWND, std::map<ULONG, std::vector<BYTE>>> p;
  return p;
}

bool IsWindow(HWND hwnd) {
  RECTL r;
  return pmwin::WindowScreenRect(hwnd, &r);
}

HWND Canonical(HWND hwnd) { return pmwin::Resolve(hwnd); }

// Looks for one id on hwnd only; copies up to cbBuf bytes.
bool Find(HWND hwnd, ULONG id, std::vector<BYTE> *out) {
  Guard g(GpiLock());
  auto w = Params().find(hwnd);
  if (w == Params().end()) return false;
  auto p = w->second.find(id);
  if (p == w->second.end()) return false;
  *out = p->second;
  return true;
}
}  // namespace

void DropPresParams(HWND hwnd) {
  Guard g(GpiLock());
  Params().erase(hwnd);
}

void ResetPresParams() { Params().clear(); }

}  // namespace pmgpi

using namespace pmgpi;

extern "C" {

BOOL APIENTRY WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam) {
  hwnd = Canonical(hwnd);
  if (!IsWindow(hwnd) || (cbParam && !pbParam) || cbParam > 4096 || id == 0) return FALSE;
  {
    Guard g(GpiLock());
    const BYTE *b = static_cast<const BYTE *>(pbParam);
    Params()[hwnd][id] = std::vector<BYTE>(b, b + cbParam);
  }
  // Told without the graphics lock held: the window procedure may draw.
  WinSendMsg(hwnd, WM_PRESPARAMCHANGED, MPFROMLONG(id), MPVOID);
  return TRUE;
}

BOOL APIENTRY WinRemovePresParam(HWND hwnd, ULONG id) {
  hwnd = Canonical(hwnd);
  bool removed = false;
  {
    Guard g(GpiLock());
    auto w = Params().find(hwnd);
    if (w != Params().end()) removed = w->second.erase(id) > 0;
  }
  if (removed) WinSendMsg(hwnd, WM_PRESPARAMCHANGED, MPFROMLONG(id), MPVOID);
  return removed ? TRUE : FALSE;
}

ULONG APIENTRY WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG pulId, ULONG cbBuf, PVOID pbBuf,
                                 ULONG fs) {
  hwnd = Canonical(hwnd);
  if (!IsWindow(hwnd) || (cbBuf && !pbBuf)) return 0;
  HWND w = hwnd;
  // Bounded walk up the parent chain.
  for (int depth = 0; w && depth < 64; ++depth) {
    for (int k = 0; k < 2; ++k) {
      ULONG id = k == 0 ? id1 : id2;
      if (!id) continue;
      std::vector<BYTE> v;
      if (!Find(w, id, &v)) continue;
      bool asIndex = (k == 0 && (fs & QPF_ID1COLORINDEX)) || (k == 1 && (fs & QPF_ID2COLORINDEX));
      if (asIndex && v.size() >= 4) {
        LONG index;
        std::memcpy(&index, v.data(), 4);
        ULONG rgb = ColorToRGB(nullptr, index, false);
        std::memcpy(v.data(), &rgb, 4);
        v.resize(4);
      }
      ULONG n = static_cast<ULONG>(std::min<size_t>(v.size(), cbBuf));
      if (n) std::memcpy(pbBuf, v.data(), n);
      if (pulId) *pulId = id;
      return n;
    }
    if (fs & QPF_NOINHERIT) break;
    HWND parent = WinQueryWindow(w, QW_PARENT);
    if (parent == w || parent == Canonical(HWND_DESKTOP)) break;
    w = parent;
  }
  return 0;
}

}  // extern "C"
