// Window classes: registration, class records and class names.
#include "wm.h"

#include <algorithm>
#include <cstring>

namespace pmwin {

std::string ClassKey(PCSZ name) {
  uintptr_t v = (uintptr_t)name;
  if (v && v <= 0xffffffffu && (v & 0xffff0000u) == 0xffff0000u) return "#" + std::to_string(v & 0xffff);
  return name ? std::string(name) : std::string();
}

}  // namespace pmwin

using namespace pmwin;

extern "C" {

BOOL APIENTRY WinRegisterClass(HAB, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData) {
  if (!pszClassName || !pfnWndProc || cbWindowData > 1024) {
    SetError(PMERR_PARAMETER_OUT_OF_RANGE);
    return FALSE;
  }
  std::string key = ClassKey(pszClassName);
  if (key.empty() || key.size() > 255) {
    SetError(PMERR_INVALID_STRING_PARM);
    return FALSE;
  }
  if (!EnsureWorkstation()) return FALSE;
  std::lock_guard<std::mutex> l(g.mu);
  auto c = std::make_shared<Class>();
  c->name = key;
  c->proc = pfnWndProc;
  c->style = flStyle;
  c->cbData = cbWindowData;
  g.classes[key] = c;  // re-registration replaces; existing windows keep their class record
  return TRUE;
}

BOOL APIENTRY WinQueryClassInfo(HAB, PCSZ pszClassName, PCLASSINFO pClassInfo) {
  std::lock_guard<std::mutex> l(g.mu);
  auto it = g.classes.find(ClassKey(pszClassName));
  if (it == g.classes.end() || !pClassInfo) {
    SetError(PMERR_CLASS_NOT_FOUND);
    return FALSE;
  }
  pClassInfo->flClassStyle = it->second->style;
  pClassInfo->pfnWindowProc = it->second->proc;
  pClassInfo->cbWindowData = it->second->cbData;
  return TRUE;
}

LONG APIENTRY WinQueryClassName(HWND hwnd, LONG cchMax, PCHAR pch) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w || !pch || cchMax <= 0) {
    SetError(w ? PMERR_PARAMETER_OUT_OF_RANGE : PMERR_INVALID_HWND);
    return 0;
  }
  const std::string &n = w->cls ? w->cls->name : std::string("#32766");
  LONG len = std::min<LONG>((LONG)n.size(), cchMax - 1);
  memcpy(pch, n.data(), (size_t)len);
  pch[len] = 0;
  return len;
}

}  // extern "C"
