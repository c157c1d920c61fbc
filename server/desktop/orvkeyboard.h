// Keyboard mapping and injection: RFB key events (X keysyms with a down flag) played back into PM through
// the hook library's key playback. Printable Latin-1 keysyms become character keys, a fixed table maps
// function, cursor, editing and modifier keysyms to PM virtual keys, everything else is dropped.
// Ctrl-Alt-Del is never played back: it wakes the screen and switches to the server's own program.
#ifndef ORVKEYBOARD_H
#define ORVKEYBOARD_H

#include <os2.h>

// Called by a client thread for every accepted key event, with the main thread's anchor block.
void InjectKey(HAB hab, ULONG keysym, BOOL down);
// Puts Shift, Ctrl and Alt up in PM's keyboard state (the desktop thread, as it ends).
void ReleaseModifierKeys();

// One entry of the key map: the PM virtual key for a keysym above 0xFF and its extended flag. FALSE for a
// keysym the map does not know.
BOOL MapKeysym(ULONG keysym, UCHAR &vkey, BOOL &extended);

#endif
