// What a client's protocol thread plays back into PM: key events through the keyboard mapper, pointer
// events through the hook library's pointer playback, with the button flags computed here.
#ifndef ORVCLIENTINPUT_H
#define ORVCLIENTINPUT_H

#include <os2def.h>
#include <stdint.h>

// Pointer flags of the hook library's pointer playback.
enum : ULONG {
  kPtrMoved = 0x01,
  kPtrButton1Down = 0x02,
  kPtrButton1Up = 0x04,
  kPtrButton2Down = 0x08,
  kPtrButton2Up = 0x10,
  kPtrButton3Down = 0x20,
  kPtrButton3Up = 0x40,
};

// The playback flags for an RFB button mask after the previous one. RFB's left button is PM button 1 and
// its right button PM button 2, exchanged when PM's buttons are swapped; the middle one is PM button 3.
// Mask bits 3 to 7 are ignored.
ULONG orvPointerFlags(uint8_t lastMask, uint8_t mask, bool moved, bool buttonsSwapped);

// Whether PM's mouse buttons are swapped.
bool orvButtonsSwapped();
// Screen height for the y flip between RFB and PM.
int orvScreenHeight();
// Plays a key back (keysym, down) through the keyboard mapper.
void orvPlayKey(ULONG keysym, BOOL down);
// Plays a pointer event back: flags as above, x and y in PM coordinates.
void orvPlayPointer(ULONG flags, LONG x, LONG y);

#endif
