// Display drivers: headless (memory only) and x11 (desktop: one X window; rootless: one X window per
// top-level window). The graphics family calls these under its lock.
#ifndef DISPLAY_H
#define DISPLAY_H

#include "pmgpiint.h"

namespace pmgpi {
namespace display {

// Opens the driver; x11-rootless sets the screen size to the X screen's. False when it cannot start.
bool Open(DisplayMode mode, LONG *width, LONG *height);
// The screen exists: start showing it.
void Start();
void Close();
void Changed(const RECTL &r);
// The screen changed mode to this size (its pixels are already the new ones).
void ScreenResized(LONG width, LONG height);
// Whether the driver can follow a change of screen mode (the rootless one's screen is the X screen).
bool CanChangeMode();
void PointerChanged();
ULONG XWindowFor(HWND hwnd);
bool Flush(ULONG timeoutMs);

// The x11 driver (x11.cpp).
bool X11Open(bool rootless, LONG *width, LONG *height);
void X11Start();
void X11Close();
void X11Changed(const RECTL &r);
void X11ScreenResized(LONG width, LONG height);
void X11PointerChanged();
ULONG X11WindowFor(HWND hwnd);
bool X11Flush(ULONG timeoutMs);

}  // namespace display

// SIGUSR2 saves the screen to the file named by OS2_SCREENSHOT (shotsignal.cpp); called outside the lock.
void StartScreenshotSignal();
void StopScreenshotSignal();

// Composites the current pointer at the pointer position over 0x00RRGGBB pixels of a top-down image of the
// whole screen (used by the x11 driver and by the screenshot).
void CompositePointerRGB(ULONG *rgb, LONG width, LONG height);

}  // namespace pmgpi

#endif
