// The pointer drawn into the captured picture, and the clipboard in both directions: PM's CF_TEXT with CR LF
// line ends on one side, RFB's LF-only text on the other.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "orvdesktop.h"
#include "orvhooks.h"

// The pointer's image, read the way PM draws it: once on black and once on white, into a small bitmap of the
// screen's format. A pixel that shows the background both times is transparent; one that is the same both
// times is the pointer's colour; one that turns white on black and black on white inverts what lies below.
BOOL orvDesktop::ReadPointerShape(HPOINTER pointer, orvPointerState &out) {
  POINTERINFO info;
  memset(&info, 0, sizeof(info));
  if (!pointer || !m_hpsMem || !WinQueryPointerInfo(pointer, &info)) return FALSE;
  LONG cx = WinQuerySysValue(HWND_DESKTOP, SV_CXPOINTER), cy = WinQuerySysValue(HWND_DESKTOP, SV_CYPOINTER);
  BITMAPINFOHEADER2 header;
  memset(&header, 0, sizeof(header));
  header.cbFix = sizeof(header);
  if (info.hbmPointer && GpiQueryBitmapInfoHeader(info.hbmPointer, &header) && header.cx > 0 && header.cy > 1) {
    cx = (LONG)header.cx;
    cy = (LONG)header.cy / 2;  // AND and XOR masks one above the other
  }
  if (cx <= 0 || cy <= 0 || cx > 256 || cy > 256) return FALSE;

  auto bmi = m_bminfo;
  bmi.bmi.cx = (USHORT)cx;
  bmi.bmi.cy = (USHORT)cy;
  const HBITMAP image = GpiCreateBitmap(m_hpsMem, (PBITMAPINFOHEADER2)&bmi.bmi, 0, nullptr, nullptr);
  if (!image) return FALSE;
  const HBITMAP previous = GpiSetBitmap(m_hpsMem, image);
  if (previous == HBM_ERROR) {
    GpiDeleteBitmap(image);
    return FALSE;
  }
  const int bpp = m_scrinfo.format.bitsPerPixel / 8;
  const size_t stride = ((size_t)cx * bpp + 3) & ~(size_t)3;
  std::vector<uint8_t> shots[4];  // black, pointer on black, white, pointer on white; rows bottom-up
  bool ok = true;
  for (int i = 0; i < 2 && ok; i++) {
    RECTL all = {0, 0, cx, cy};
    WinFillRect(m_hpsMem, &all, i == 0 ? CLR_BLACK : CLR_WHITE);
    for (int k = 0; k < 2 && ok; k++) {
      if (k == 1) WinDrawPointer(m_hpsMem, 0, 0, pointer, DP_NORMAL);
      std::vector<uint8_t> &shot = shots[i * 2 + k];
      shot.assign(stride * cy, 0);
      ok = GpiQueryBitmapBits(m_hpsMem, 0, cy, shot.data(), (PBITMAPINFO2)&bmi.bmi) == cy;
    }
  }
  GpiSetBitmap(m_hpsMem, previous);
  GpiDeleteBitmap(image);
  if (!ok) return FALSE;

  out.width = (int)cx;
  out.height = (int)cy;
  out.hotX = std::min<int>(std::max<int>((int)info.xHotspot, 0), (int)cx - 1);
  // PM counts the hot spot from the bottom; the picture puts the pointer's top row at y - (cy - yHot).
  out.hotY = std::min<int>(std::max<int>((int)(cy - info.yHotspot), 0), (int)cy - 1);
  out.pixels.assign((size_t)cx * cy * bpp, 0);
  out.mask.assign((size_t)out.RowBytes() * cy, 0);
  out.invert.assign(out.mask.size(), 0);
  for (int y = 0; y < (int)cy; y++) {
    const size_t line = (size_t)(cy - 1 - y) * stride;  // image row y is scan line cy - 1 - y
    for (int x = 0; x < (int)cx; x++) {
      const uint8_t *px[4];
      for (int i = 0; i < 4; i++) px[i] = &shots[i][line + (size_t)x * bpp];
      const bool onBlack = memcmp(px[0], px[1], (size_t)bpp) == 0, onWhite = memcmp(px[2], px[3], (size_t)bpp) == 0;
      if (onBlack && onWhite) continue;  // transparent
      const uint8_t bit = (uint8_t)(0x80 >> (x % 8));
      out.mask[(size_t)y * out.RowBytes() + x / 8] |= bit;
      // Same on both backgrounds: the pointer's colour. Otherwise it inverts; a client-drawn pointer shows
      // it as it looks on white (black).
      if (memcmp(px[1], px[3], (size_t)bpp) != 0) out.invert[(size_t)y * out.RowBytes() + x / 8] |= bit;
      memcpy(&out.pixels[((size_t)y * cx + x) * bpp], px[3], (size_t)bpp);
    }
  }
  return TRUE;
}

void orvDesktop::RenderPointer(uint8_t *, unsigned) {
  // The pointer's own state only: the framebuffer copy stays without it (each client draws it into its
  // own picture, or is sent the shape).
  // The shape on the screen is the one set last, whichever program set it: a frame sets its sizing
  // pointers while it handles the move, after the hook has reported the move.
  HPOINTER now = WinQueryPointer(HWND_DESKTOP);
  if (!now) now = m_hptrCurrent;
  if (now != m_shapeHandle || !m_shapeRead) {
    orvPointerState shape;
    if (!now || !ReadPointerShape(now, shape)) shape = orvPointerState();  // hidden
    // Another handle with the same image (a viewer on this screen that shows the shape it was sent, say)
    // is no new shape.
    const bool same = m_shapeRead && shape.width == m_pointer.width && shape.height == m_pointer.height &&
                      shape.hotX == m_pointer.hotX && shape.hotY == m_pointer.hotY &&
                      shape.pixels == m_pointer.pixels && shape.mask == m_pointer.mask &&
                      shape.invert == m_pointer.invert;
    if (same) {
      shape.serial = m_pointer.serial;
    } else {
      shape.serial = m_pointer.serial + 1 ? m_pointer.serial + 1 : 1;
    }
    m_pointer = std::move(shape);
    m_shapeHandle = now;
    m_shapeRead = TRUE;
  }
  POINTL pos;
  if (!WinQueryPointerPos(HWND_DESKTOP, &pos)) return;
  const int h = ScreenHeight();
  m_pointer.position = rfb::Point(pos.x, h - pos.y);
  m_pointer.origin = rfb::Point(pos.x - m_pointer.hotX, h - pos.y - m_pointer.hotY);
  m_pointerRect = m_pointer.Area().intersect(m_bmrect);
  if (m_pointerRect.is_empty()) m_pointerRect = rfb::Rect();
}

BOOL orvDesktop::PointerShapeChanged() {
  const HPOINTER now = WinQueryPointer(HWND_DESKTOP);
  return (now ? now : m_hptrCurrent) != m_shapeHandle;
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
      DosAllocSharedMem(&shared, nullptr, (ULONG)(n + 2),
                        PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_TILE | OBJ_GIVEABLE) == NO_ERROR) {
    memcpy(shared, converted, n + 1);
    // The clipboard owns the memory once it took it; a refusal leaves it with us.
    if (!WinSetClipbrdData(m_hab, (uintptr_t)shared, CF_TEXT, CFI_POINTER)) DosFreeMem(shared);
  }
  delete[] converted;
  WinCloseClipbrd(m_hab);
}
