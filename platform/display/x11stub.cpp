// Placeholder until the x11 driver lands.
#include "display.h"
namespace pmgpi { namespace display {
bool X11Open(bool, LONG *, LONG *) { return false; }
void X11Start() {}
void X11Close() {}
void X11Changed(const RECTL &) {}
void X11PointerChanged() {}
ULONG X11WindowFor(HWND) { return 0; }
bool X11Flush(ULONG) { return true; }
}}
