// The pointer drawn into the captured picture, and the clipboard in both directions: PM's CF_TEXT with CR LF
// line ends on one side, RFB's LF-only text on the other.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "orvdesktop.h"
#include "orvhooks.h"

void orvDesktop::RenderPointer(uint8_t *buffer, unsigned bufferSize) {
  if (!m_hptrCurrent || !m_hpsMem) return;
  POINTL pos;
  if (!WinQueryPointerPos(HWND_DESKTOP, &pos)) return;
  POINTERINFO info;
  memset(&info, 0, sizeof(info));
  const BOOL described = WinQueryPointerInfo(m_hptrCurrent, &info);
  if (described) {
    pos.x -= info.xHotspot;
    pos.y -= info.yHotspot;
  }
  const HBITMAP previous = GpiSetBitmap(m_hpsMem, m_hbmMem);
  if (previous == HBM_ERROR) return;
  SIZEL dim;
  const BOOL drawn = WinDrawPointer(m_hpsMem, pos.x, pos.y, m_hptrCurrent, DP_NORMAL);
  if (!drawn || !described || !GpiQueryBitmapDimension(info.hbmPointer, &dim))
    WinDrawPointer(m_hpsMem, pos.x, pos.y, WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE), DP_NORMAL);
  GpiSetBitmap(m_hpsMem, previous);

  const int h = ScreenHeight();
  const LONG cx = WinQuerySysValue(HWND_DESKTOP, SV_CXPOINTER);
  const LONG cy = WinQuerySysValue(HWND_DESKTOP, SV_CYPOINTER);
  m_pointerRect = rfb::Rect(pos.x, h - (pos.y + cy), pos.x + cx, h - pos.y).intersect(m_bmrect);
  if (m_pointerRect.is_empty()) {
    m_pointerRect = rfb::Rect();
    return;
  }
  ReadRows(m_pointerRect, buffer, bufferSize);
}

// WM_DRAWCLIPBOARD: text copied on the workstation goes to every client, without CR characters.
void orvDesktop::OnDrawClipboard() {
  if (!m_clipboardSeen.load() || !m_clipboardActive.load()) {
    // The notification that comes when the window becomes viewer is not a change.
    m_clipboardSeen = TRUE;
    return;
  }
  HAB hab = MainAnchorBlock();
  if (!hab) hab = m_hab;
  char *text = nullptr;
  if (WinOpenClipbrd(hab)) {
    const char *data = (const char *)WinQueryClipbrdData(hab, CF_TEXT);
    if (data) text = strdup(data);
    WinCloseClipbrd(hab);
  }
  if (text) {
    char *out = text;  // CRs removed in place: the copy only gets shorter
    for (const char *in = text; *in; in++)
      if (*in != '\r') *out++ = *in;
    *out = 0;
    if (m_server) {
      omni_mutex_lock l(m_updateLock);
      m_server->ClipTextChanged(text);
    }
    free(text);
  }
  m_clipboardSeen = TRUE;
}

// Text of a client for the PM clipboard: each LF becomes CR LF.
void orvDesktop::SetClipboardText(const char *text) {
  if (!text) return;
  const size_t length = strlen(text);
  char *converted = new (std::nothrow) char[2 * length + 1];
  if (!converted) return;
  size_t n = 0;
  for (size_t i = 0; i < length; i++) {
    if (text[i] == '\n') converted[n++] = '\r';
    converted[n++] = text[i];
  }
  converted[n] = 0;

  if (!WinOpenClipbrd(m_hab)) {
    delete[] converted;
    return;
  }
  WinEmptyClipbrd(m_hab);
  PVOID shared = nullptr;
  if (n + 2 <= DOS_MAX_ALLOC &&
      DosAllocSharedMem(&shared, nullptr, (ULONG)(n + 2), PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_TILE | OBJ_GIVEABLE) ==
          NO_ERROR) {
    memcpy(shared, converted, n + 1);
    // The clipboard owns the memory once it took it; a refusal leaves it with us.
    if (!WinSetClipbrdData(m_hab, (uintptr_t)shared, CF_TEXT, CFI_POINTER)) DosFreeMem(shared);
  }
  delete[] converted;
  WinCloseClipbrd(m_hab);
}
