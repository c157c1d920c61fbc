#include "orvclientinput.h"

#define INCL_WIN
#include <os2.h>

ULONG orvPointerFlags(uint8_t lastMask, uint8_t mask, bool moved, bool swapped) {
  ULONG flags = moved ? static_cast<ULONG>(kPtrMoved) : 0;
  const uint8_t changed = static_cast<uint8_t>(lastMask ^ mask);
  if (changed & 0x01) {
    const bool down = (mask & 0x01) != 0;
    if (!swapped)
      flags |= down ? ULONG(kPtrButton1Down) : ULONG(kPtrButton1Up);
    else
      flags |= down ? ULONG(kPtrButton2Down) : ULONG(kPtrButton2Up);
  }
  if (changed & 0x02) flags |= (mask & 0x02) ? ULONG(kPtrButton3Down) : ULONG(kPtrButton3Up);
  if (changed & 0x04) {
    const bool down = (mask & 0x04) != 0;
    if (!swapped)
      flags |= down ? ULONG(kPtrButton2Down) : ULONG(kPtrButton2Up);
    else
      flags |= down ? ULONG(kPtrButton1Down) : ULONG(kPtrButton1Up);
  }
  return flags;
}

bool orvButtonsSwapped() { return WinQuerySysValue(HWND_DESKTOP, SV_SWAPBUTTON) != 0; }
