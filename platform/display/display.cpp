// Dispatch to the configured display driver. Headless keeps the screen in memory and does nothing else.
#include "display.h"

namespace pmgpi {
namespace display {

static DisplayMode g_mode = DisplayMode::Headless;
static bool g_open = false;

bool Open(DisplayMode mode, LONG *width, LONG *height) {
  g_mode = mode;
  g_open = false;
  if (mode != DisplayMode::Headless && !X11Open(mode == DisplayMode::X11Rootless, width, height)) return false;
  g_open = true;
  return true;
}

void Start() {
  if (g_open && g_mode != DisplayMode::Headless) X11Start();
}

void Close() {
  if (g_open && g_mode != DisplayMode::Headless) X11Close();
  g_open = false;
}

void Changed(const RECTL &r) {
  if (g_open && g_mode != DisplayMode::Headless) X11Changed(r);
}

void ScreenResized(LONG width, LONG height) {
  if (g_open && g_mode != DisplayMode::Headless) X11ScreenResized(width, height);
}

bool CanChangeMode() { return g_mode != DisplayMode::X11Rootless; }

void PointerChanged() {
  if (g_open && g_mode != DisplayMode::Headless) X11PointerChanged();
}

ULONG XWindowFor(HWND hwnd) { return (g_open && g_mode != DisplayMode::Headless) ? X11WindowFor(hwnd) : 0; }

bool Flush(ULONG timeoutMs) { return (g_open && g_mode != DisplayMode::Headless) ? X11Flush(timeoutMs) : true; }

}  // namespace display
}  // namespace pmgpi
