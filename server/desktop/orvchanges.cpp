// Change detection of the desktop thread: polling of the screen in quarter strips, of the active window and
// of the window under the pointer, the text-window test, and turning a move of the active window into a
// shift of the framebuffer copy with a copied region.
#include <string.h>

#include "orvdesktop.h"
#include "orvhooks.h"

BOOL orvDesktop::WindowRectRFB(HWND w, rfb::Rect &out) {
  RECTL r;
  if (!WinQueryWindowRect(w, &r)) return FALSE;
  if (!WinMapWindowPoints(w, HWND_DESKTOP, (PPOINTL)&r, 2)) return FALSE;
  const int h = ScreenHeight();
  out = rfb::Rect(r.xLeft, h - r.yTop, r.xRight, h - r.yBottom);
  return TRUE;
}

void orvDesktop::AddPollAreas(rfb::Region &check) {
  if (!m_server) return;
  if (m_server->PollFullScreen()) {
    const int q = m_qtrScreen.height();
    check = check.Union(rfb::Region(m_qtrScreen.translate(rfb::Point(0, m_pollCycle * q))));
    m_pollCycle = (m_pollCycle + 1) % 4;
  }
  if (m_server->PollForeground()) {
    const HWND w = WinQueryActiveWindow(HWND_DESKTOP);
    if (w) PollWindowArea(check, w);
  }
  if (m_server->PollUnderCursor()) {
    POINTL p;
    if (WinQueryPointerPos(HWND_DESKTOP, &p)) {
      const HWND w = WinWindowFromPoint(HWND_DESKTOP, &p, FALSE);
      if (w) PollWindowArea(check, w);
    }
  }
}

void orvDesktop::PollWindowArea(rfb::Region &region, HWND w) {
  if (m_server && m_server->PollOnEventOnly()) {
    // HadRemoteInput is a fan-out question: asked with the update lock held (lock order).
    omni_mutex_lock l(m_updateLock);
    if (!m_server->HadRemoteInput()) return;
  }
  if (m_server && m_server->PollConsoleOnly() && !IsTextWindow(w)) return;
  rfb::Rect r;
  if (!WindowRectRFB(w, r)) return;
  r = r.intersect(m_bmrect);
  if (!r.is_empty()) region = region.Union(rfb::Region(r));
}

BOOL orvDesktop::IsTextWindow(HWND w) {
  char name[10];
  const LONG n = WinQueryClassName(w, sizeof(name), name);
  if (n != 2 || strncmp(name, "#1", 2) != 0) return FALSE;
  const HWND client = WinWindowFromID(w, FID_CLIENT);
  if (!client) return FALSE;
  if (WinQueryClassName(client, sizeof(name), name) <= 0) return FALSE;
  name[sizeof(name) - 1] = 0;
  return strcmp(name, "Shield") == 0 || strncmp(name, "OIRC", 4) == 0;
}

BOOL orvDesktop::NoteActiveWindow() {
  const HWND w = WinQueryActiveWindow(HWND_DESKTOP);
  if (w == m_activeWindow) return FALSE;
  rfb::Rect now;
  const bool readable = w && WinIsWindowVisible(w) && WindowRectRFB(w, now);
  m_activeWindow = w;
  m_activeRect = readable ? now : rfb::Rect();
  return TRUE;
}

void orvDesktop::DetectWindowMove(rfb::UpdateTracker &clipped) {
  if (NoteActiveWindow()) return;
  const HWND w = m_activeWindow;
  rfb::Rect now;
  const bool readable = w && WinIsWindowVisible(w) && WindowRectRFB(w, now);
  if (!readable) {
    m_activeRect = rfb::Rect();
    return;
  }
  const rfb::Rect old = m_activeRect;
  m_activeRect = now;
  if (now.is_empty() || old.is_empty()) return;
  if (now.left == old.left && now.top == old.top) return;

  // What the window uncovered is compared in this pass: the area it left is repainted by what lies
  // beneath, which need not come with a report (the desktop background may be filled directly).
  m_uncovered = m_uncovered.Union(rfb::Region(old.intersect(m_bmrect)).Subtract(rfb::Region(now)));

  const rfb::Point d(now.left - old.left, now.top - old.top);
  rfb::Rect dest = now.intersect(m_bmrect);
  if (dest.is_empty()) return;
  const rfb::Rect src = dest.translate(rfb::Point(-d.x, -d.y)).intersect(m_bmrect);
  dest = src.translate(d);
  if (src.is_empty() || dest.is_empty()) return;
  m_buffer.ShiftRect(dest, d);
  clipped.MarkCopied(rfb::Region(dest), d);
}
